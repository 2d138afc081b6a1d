#pragma once
// The error dialog: an error icon, the message sized to its text, an
// expandable details panel, and two actions that save an error report as a
// text file or a screen shot.

#include <QDialog>
#include <QString>

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace zembo {

class TFmException : public QDialog {
    Q_OBJECT
public:
    // The create step: caption (a script failure gives "Ошибка при выполнении
    // скрипта" and writes ScriptStack.xml), layout, icon.
    explicit TFmException(QWidget* owner = nullptr);
    ~TFmException() override;

    void SetMessage(const QString& text);
    void SetAlterMessage(const QString& text);
    // What happens when the dialog is shown: error sound, details hidden,
    // details button enabled only with details, both texts to the program log.
    void FormShow();

    QString MessageText() const { return FMessage; }
    QString AlterMessageText() const { return FAlterMessage; }
    bool DetailsShown() const;
    // The six lines of the error report (CR LF after each).
    QString ReportText() const;
    // Writes the report in CP1251; throws rtl::EFCreateError on failure.
    void SaveReport(const QString& fileName) const;
    // Saves a copy of the whole desktop as BMP; throws rtl::EFCreateError on failure.
    void SaveScreen(const QString& fileName) const;

    // Punctuation of both texts: trimmed, "." added unless it ends in "!", "." or "?".
    static QString Punctuate(const QString& text);

    QWidget* PanelMessage;
    QPlainTextEdit* Message;
    QPushButton* ButtonOk;
    QPushButton* ButtonAlter;
    QPushButton* Button3;
    QPushButton* Button4;
    QFrame* Bevel;
    QWidget* PanelAlterMessage;
    QPlainTextEdit* AlterMessage;
    QLabel* Icon;
    QAction* aAlterShow;
    QAction* aAlterHide;
    QAction* aFileSave;
    QAction* aScreenSave;
    QTimer* Timer;

    void reject() override; // Esc closes with the OK result

private:
    void alterShow();
    void alterHide();
    void fileSave();
    void screenSave();
    QString chooseFile(const QString& filter, const QString& suffix);
    void updateAlterButton();

    QString FMessage;
    QString FAlterMessage;
    QString FScreenFile;
    int FAlterHeight = 0;
    int FAlterMinimum = 0;
    bool FAlterShown = true;
};

} // namespace zembo
