#pragma once
// One page of the script IDE: a Pascal source file in a code editor, with the
// breakpoints and the executable lines of the last compile, which follow the
// text when lines are inserted or deleted, the gutter marks of the debugger
// and the three special line colours (execution point, last error, inspected
// call-stack entry).

#include "rtl/CodePage.h"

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

// One file: the two names lead to the same file (canonical absolute paths compared
// exactly, letter case included); two empty names are one unsaved page.
bool SameSourceFile(const QString& a, const QString& b);
// A script source decoded as the script engine decodes it (UTF-8 with or without a byte
// order mark, else Windows-1251); encoding receives the form to write it back in.
QString ReadSourceText(const QByteArray& bytes, rtl::TextFileEncoding* encoding = nullptr);
// The first 1-based line holding a character the encoding cannot hold; 0 when none.
int UnencodableLine(const QString& text, rtl::TextFileEncoding encoding);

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
    rtl::TextFileEncoding Encoding = rtl::TextFileEncoding::Utf8; // the form the file is saved in
    QStringList Breakpoints;     // 1-based line numbers in decimal, in the order set
    QStringList ExecutableLines; // filled by the IDE after a compile

    // Throws rtl::EFOpenError / EFCreateError when the file cannot be read or written, or
    // its text cannot be held by the encoding the file was read in.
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
    // The 1-based line of bookmark number, 0 when it is not set.
    int BookmarkLine(int number) const;
    // Sets the bookmark on the line, or clears it when it is on that line already.
    void ToggleBookmark(int number, int line);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditorModified(int position, int type, int linesAdded);
    void setCaption();
    QsciLexerPascal* FLexer = nullptr;
    QMenu* FPopup = nullptr;
    int FBookmarkHandles[10];
    int FSpecialLines[3] = {-1, -1, -1};
};

} // namespace brisca
