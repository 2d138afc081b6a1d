#pragma once
// One page of the script IDE: a Pascal source file in a code editor, with the
// breakpoints and the executable lines of the last compile, which follow the
// text when lines are inserted or deleted, the gutter marks of the debugger
// and the three special line colours (execution point, last error, inspected
// call-stack entry).

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

class QsciScintilla;
class QsciLexerPascal;
class QMenu;

namespace brisca {

// Keeps a list of decimal line numbers in step with the text: lines inserted
// from firstLine on (1-based, the number the first new line has) move down,
// lines deleted from firstLine on (1-based, before the deletion) go away and
// the lines after them move up.
void LinesInserted(QStringList& lines, int firstLine, int count);
void LinesDeleted(QStringList& lines, int firstLine, int count);

class TFmEditor : public QWidget {
    Q_OBJECT
public:
    explicit TFmEditor(QWidget* parent = nullptr);
    ~TFmEditor() override;

    QsciScintilla* Editor = nullptr;
    QString FileName; // full path of the source file; empty until loaded or saved
    QString PfeName;  // FileName with the extension ".pfe"
    QDateTime ModifiedTime;
    QStringList Breakpoints;     // 1-based line numbers in decimal, in the order set
    QStringList ExecutableLines; // filled by the IDE after a compile

    // Throws rtl::EFOpenError / EFCreateError when the file cannot be read or written.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);

    bool Modified() const;
    void SetModified(bool modified);
    QString Text() const;
    int CaretLine() const; // 1-based
    // Puts the caret at the start of the 1-based line and centres that line.
    void GotoLineCentred(int line);
    // Bookmarks 0..9: (line 1-based, number) in the editor's order.
    QList<QPair<int, int>> Bookmarks() const;
    void SetBookmark(int number, int line);
    void ToggleBreakpoint(int line);
    // Redraws the debugger marks and the special lines from the current state.
    void Repaint();
    // The file name without folder and extension (the tab caption).
    QString Caption() const;
    // The context menu of breakpoints and bookmarks (rebuilt on each opening).
    QMenu* PopupMenu() const { return FPopup; }
    void PopupMenuPopup();

signals:
    void CaptionChanged(TFmEditor* page);

private:
    void EditorModified(int position, int type, int linesAdded);
    void setCaption();
    QsciLexerPascal* FLexer = nullptr;
    QMenu* FPopup = nullptr;
    int FBookmarkHandles[10];
    int FSpecialLines[3] = {-1, -1, -1};
};

} // namespace brisca
