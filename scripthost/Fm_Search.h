#pragma once
// The search and replace dialogs of the script IDE and the window that
// confirms one replacement beside the match. The dialogs keep nothing between
// uses: the IDE window presets them from its search state and reads them back.

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;

namespace brisca {

// A history text: the entries of a drop-down list joined by CR LF, newest first.
QString ComboHistory(const QComboBox* box, int limit);
void SetComboHistory(QComboBox* box, const QString& history);
// Puts a confirmed text first in the box's history, once.
void PushHistory(QComboBox* box);

class TFmTextSearch : public QDialog {
    Q_OBJECT
public:
    explicit TFmTextSearch(QWidget* owner = nullptr);

    QComboBox* cbSearchText = nullptr;
    QCheckBox* cbSearchCaseSensitive = nullptr;
    QCheckBox* cbSearchWholeWords = nullptr;
    QCheckBox* cbSearchFromCursor = nullptr;
    QCheckBox* cbSearchSelectedOnly = nullptr;
    QCheckBox* cbRegularExpression = nullptr;
    QRadioButton* rbForward = nullptr;
    QRadioButton* rbBackward = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    bool GetSearchBackwards() const;
    void SetSearchBackwards(bool value);
    bool GetSearchCaseSensitive() const;
    void SetSearchCaseSensitive(bool value);
    bool GetSearchFromCursor() const;
    void SetSearchFromCursor(bool value);
    bool GetSearchInSelection() const;
    void SetSearchInSelection(bool value);
    bool GetSearchWholeWords() const;
    void SetSearchWholeWords(bool value);
    bool GetSearchRegularExpression() const;
    void SetSearchRegularExpression(bool value);
    QString GetSearchText() const;
    void SetSearchText(const QString& value);
    // At most the ten newest entries.
    QString GetSearchTextHistory() const;
    void SetSearchTextHistory(const QString& value);

    // Ends the dialog; a confirmed non-empty text moves to the top of its history.
    void done(int result) override;

protected:
    QGridLayout* FGrid = nullptr; // row 1 is free for the replacement text
};

class TFmTextReplace : public TFmTextSearch {
    Q_OBJECT
public:
    explicit TFmTextReplace(QWidget* owner = nullptr);

    QComboBox* cbReplaceText = nullptr;
    QString GetReplaceText() const;
    void SetReplaceText(const QString& value);
    QString GetReplaceTextHistory() const;
    void SetReplaceTextHistory(const QString& value);

    void done(int result) override;
};

// Asks before one replacement: Yes, No, Cancel and Yes to all (the dialog's
// result is the QMessageBox button).
class TFmReplace : public QDialog {
    Q_OBJECT
public:
    explicit TFmReplace(QWidget* owner = nullptr);
    ~TFmReplace() override;

    QLabel* lblConfirmation = nullptr;
    QPushButton* btnReplace = nullptr;
    QPushButton* btnSkip = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnReplaceAll = nullptr;

    // Sets the question for the searched text and places the window beside the
    // match: editorRect is the editor's area, x and y1 the match's top left and
    // y2 the bottom of its line, all in screen coordinates.
    void PrepareShow(const QRect& editorRect, int x, int y1, int y2, const QString& found, const QString& with);
};

extern QPointer<TFmReplace> FmReplace;

} // namespace brisca
