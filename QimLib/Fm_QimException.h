// The question shown when the server answers a job with an error that may
// be ignored: the message beside a question icon, "Игнорировать" / "Нет".
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qimlib {

class TFmQimException : public QDialog {
    Q_OBJECT
public:
    explicit TFmQimException(QWidget* owner = nullptr);

    QPlainTextEdit* Message;
    QLabel* Icon;
    QFrame* Bevel;
    QWidget* Panel;
    QPushButton* btnYes;
    QPushButton* btnCancel;

    // Trims the text, ends it with a full stop unless it ends with "!", "."
    // or "?", and sizes the window to it (at most half the screen's width and
    // a third of its height; longer texts scroll).
    void SetMessage(const QString& text);
    QString MessageText() const { return FMessage; }
    // Result codes: QMessageBox::Yes (ignore), No, Cancel (Escape / close).

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QString FMessage;
    int FMessageLeft = 8;
    int FMessageTop = 8;
};

// The confirmation of the session code: true when the user chose to ignore.
bool ConfirmIgnorableError(const QString& message);

} // namespace qimlib
