/*
 * Runs one source page of the script IDE around a Scintilla editor and keeps the debugger's line
 * lists, the bookmarks and the gutter marks in step with the text. A change in the number of lines
 * reaches EditorModified, which renumbers the breakpoint and executable-line lists and then calls
 * Repaint; Repaint rebuilds the debugger marks from those lists, the script engine and the IDE
 * window. Bookmarks live as marker handles inside the editor instead, so they follow the text
 * without a list. Line numbers are 1-based in the lists and page methods but 0-based in editor
 * calls, so they are converted where the editor is called.
 */
#include "scripthost/Fm_Editor.h"

#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_Debug.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"
#include "script/fsScript.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QFile>
#include <QKeyEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QDir>

#include <algorithm>
#include <vector>

namespace brisca {

namespace {

// Marker numbers: the debugger images first (their order is the image order),
// then the ten bookmarks, then the three special line backgrounds.
enum {
    // The numbers also serve as loop bounds and offsets: Repaint clears 0..3 and 14..16 and leaves
    // the bookmarks 4..13 alone, and the gutter mask covers the first 14. A new mark has to fit
    // these ranges, or it is cleared or shown with the wrong group.
    mkExecutable = 0,
    mkBreakpointOk = 1,
    mkBreakpointBad = 2,
    mkExecPoint = 3,
    mkBookmark0 = 4,
    mkExecLine = 14,
    mkErrorLine = 15,
    mkStackLine = 16,
};

// Draws the 16 by 16 picture of one gutter mark on a transparent ground, for indexes 0 to 13.
// Numbers without a case of their own are bookmarks, so index 9 draws the digit 9 - 4 = 5.
QImage drawImage(int index) {
    QImage pm(16, 16, QImage::Format_ARGB32_Premultiplied);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case mkExecutable:
        p.setBrush(QColor(0, 0, 200));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
        break;
    case mkBreakpointOk:
    case mkBreakpointBad:
        p.setBrush(QColor(220, 0, 0));
        p.setPen(QColor(128, 0, 0));
        p.drawRect(2, 2, 11, 11);
        if (index == mkBreakpointOk) {
            p.setPen(QPen(QColor(0, 200, 0), 2));
            p.drawLine(4, 8, 7, 11);
            p.drawLine(7, 11, 12, 4);
        } else {
            p.setPen(QPen(QColor(255, 230, 0), 2));
            p.drawLine(4, 4, 11, 11);
            p.drawLine(11, 4, 4, 11);
        }
        break;
    case mkExecPoint: {
        p.setBrush(QColor(0, 0, 255));
        p.setPen(Qt::NoPen);
        const QPointF arrow[] = {{2, 5}, {8, 5}, {8, 1}, {15, 8}, {8, 15}, {8, 11}, {2, 11}};
        p.drawPolygon(arrow, 7);
        break;
    }
    default: { // bookmarks 0..9
        p.setBrush(QColor(0, 128, 128));
        p.setPen(QColor(0, 64, 64));
        p.drawRect(1, 1, 13, 13);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(1, 1, 13, 13), Qt::AlignCenter, QString::number(index - mkBookmark0));
    }
    }
    return pm;
}

// The gutter images, drawn once for every page.
const QImage& image(int index) {
    // A static local is filled at the first call, when the application and its fonts exist, and
    // not at program start. The list holds 14 images, so the index must stay below 14; the three
    // line backgrounds have no picture.
    static const std::vector<QImage> images = [] {
        std::vector<QImage> all;
        for (int i = 0; i < 14; ++i) all.push_back(drawImage(i));
        return all;
    }();
    return images[size_t(index)];
}

// Unit names of the call stack are compared as the engine compares names.
bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool sameFile(const QString& a, const QString& b) { return SameSourceFile(a, b); }

constexpr int kTextIndicator = 8;

} // namespace

// Rewrites the numbers in place, so the list keeps the order in which its entries were added. With
// firstLine 5 and count 2, "4" stays and "5" becomes "7".
void LinesInserted(QStringList& lines, int firstLine, int count) {
    for (QString& s : lines) {
        const int n = s.toInt();
        if (n >= firstLine) s = QString::number(n + count);
    }
}

// After a removal i stays where it is, because the next entry has moved into the freed place. With
// firstLine 4 and count 2, the list 3, 5, 9 becomes 3, 7.
void LinesDeleted(QStringList& lines, int firstLine, int count) {
    for (int i = 0; i < lines.size();) {
        const int n = lines[i].toInt();
        if (n >= firstLine && n < firstLine + count) {
            lines.removeAt(i);
            continue;
        }
        if (n >= firstLine + count) lines[i] = QString::number(n - count);
        ++i;
    }
}

TFmEditor::TFmEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FmEditor"));
    // -1 means that the bookmark is not set. The array has no initialiser in the class, so it must
    // be filled before BookmarkLine or SetBookmark reads it.
    for (int& h : FBookmarkHandles) h = -1;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Editor = new QsciScintilla(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    layout->addWidget(Editor);

    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(11); // the editor measures fonts in points
    FLexer = new QsciLexerPascal(Editor);
    FLexer->setDefaultFont(font);
    FLexer->setFont(font);
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (int style : {QsciLexerPascal::Comment, QsciLexerPascal::CommentParenthesis, QsciLexerPascal::CommentLine})
        FLexer->setColor(grey, style);
    FLexer->setColor(QColor(0, 128, 0), QsciLexerPascal::Number);
    FLexer->setColor(QColor(128, 0, 0), QsciLexerPascal::SingleQuotedString);
    Editor->setLexer(FLexer);
    Editor->setUtf8(true);
    Editor->setAutoIndent(true);
    Editor->setIndentationsUseTabs(false);
    Editor->setTabWidth(2);
    Editor->setWrapMode(QsciScintilla::WrapNone);

    // margin 0: line numbers; margin 1: the debugger marks and bookmarks
    QFont gutterFont = font;
    gutterFont.setPointSize(10);
    Editor->setMarginsFont(gutterFont);
    Editor->setMarginType(0, QsciScintilla::NumberMargin);
    Editor->setMarginWidth(0, QStringLiteral("00000"));
    Editor->setMarginType(1, QsciScintilla::SymbolMargin);
    Editor->setMarginWidth(1, 20);
    Editor->setMarginSensitivity(1, true);
    Editor->setMarginSensitivity(0, true);
    Editor->setMarginMarkerMask(0, 0);
    // Bits 0..13 put the debugger marks and the bookmarks into margin 1. The background marks
    // 14..16 are in neither mask, so they colour the line and take no place in the gutter.
    Editor->setMarginMarkerMask(1, (1 << 14) - 1);
    for (int i = 0; i < 14; ++i) Editor->markerDefine(image(i), i);
    // Same order as mkExecLine, mkErrorLine and mkStackLine, since the loop adds the array index
    // to mkExecLine.
    const QColor special[3] = {QColor(0, 0, 255), QColor(128, 0, 0), QColor(192, 220, 192)};
    for (int i = 0; i < 3; ++i) {
        Editor->markerDefine(QsciScintilla::Background, mkExecLine + i);
        Editor->setMarkerBackgroundColor(special[i], mkExecLine + i);
    }
    // the text of the execution point and of the error line is drawn in the window colour
    Editor->indicatorDefine(QsciScintilla::TextColorIndicator, kTextIndicator);
    Editor->setIndicatorForegroundColor(palette().color(QPalette::Base), kTextIndicator);

    // Set before the signals below are connected, so the starter text neither stamps ModifiedTime
    // nor runs EditorModified. Clearing the flag makes a new page count as unmodified.
    Editor->setText(QStringLiteral("begin\nend."));
    Editor->setModified(false);

    // Keys of the IDE that the code editor's own command set would take: page switching
    // (Ctrl+Up/Down, handled by the window), loading the stack (Shift+Ctrl+L) and the bookmarks
    // (Ctrl+Shift+0..9 set or clear, Ctrl+0..9 go), which the page handles below.
    const int ctrl = int(Qt::ControlModifier), shift = int(Qt::ShiftModifier);
    QList<int> ideKeys{ctrl | Qt::Key_Up, ctrl | Qt::Key_Down, ctrl | shift | Qt::Key_L};
    for (int d = 0; d < 10; ++d) ideKeys << (ctrl | (Qt::Key_0 + d)) << (ctrl | shift | (Qt::Key_0 + d));
    // More than one command may be bound to a key, so the search repeats until boundTo finds none.
    // Each pass has to clear the main or the alternate key that matched, or the loop would not
    // end.
    for (int key : ideKeys)
        while (QsciCommand* cmd = Editor->standardCommands()->boundTo(key)) {
            if (cmd->key() == key) cmd->setKey(0);
            if (cmd->alternateKey() == key) cmd->setAlternateKey(0);
        }
    Editor->installEventFilter(this);

    // Both margins are sensitive, so a click on the line number works like one on the marks beside
    // it. The editor reports 0-based rows, hence the + 1.
    connect(Editor, &QsciScintilla::marginClicked, this,
            [this](int, int line, Qt::KeyboardModifiers) { ToggleBreakpoint(line + 1); });
    connect(Editor, &QsciScintilla::textChanged, this, [this] { ModifiedTime = QDateTime::currentDateTime(); });
    connect(Editor, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int, int linesAdded, int, int, int, int, int) {
                EditorModified(position, type, linesAdded);
            });

    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("PopupMenu"));
    FPopup->setLayoutDirection(Qt::RightToLeft);
    Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Editor, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuPopup();
        FPopup->popup(Editor->mapToGlobal(at));
    });
}

TFmEditor::~TFmEditor() = default;

namespace {
// The bookmark number of a Ctrl+digit or Ctrl+Shift+digit key, -1 for other keys. With Shift
// held, keyboards give the digit key's shifted sign, so the key's native code counts too.
int bookmarkKey(const QKeyEvent* e) {
    // Digits of the numeric keypad carry an extra modifier, dropped here so that they count too. A
    // further modifier such as Alt then fails the exact comparison and gives -1.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier && mods != (Qt::ControlModifier | Qt::ShiftModifier)) return -1;
    if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) return e->key() - Qt::Key_0;
    // The position in the string is the digit: ')' stands at 0 and '%' at 5. The 0x80 bound keeps
    // out special keys, whose codes do not fit a QChar.
    static const QString shifted = QStringLiteral(")!@#$%^&*(");
    const qsizetype at = e->key() < 0x80 ? shifted.indexOf(QChar(e->key())) : -1;
    if (at >= 0) return int(at);
    // On Windows the virtual-key codes of the digit row equal the characters '0' to '9', whatever
    // sign the layout puts on the shifted key.
    const quint32 native = e->nativeVirtualKey();
    if (native >= '0' && native <= '9') return int(native - '0');
    return -1;
}
} // namespace

bool TFmEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Editor && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Up/Down belong to the window (page switching): the editor's scroll area would
        // take them as plain arrows, so they pass it by, unaccepted, to the parents
        if (event->type() == QEvent::KeyPress && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            key->ignore();
            return true;
        }
        const int n = bookmarkKey(key);
        if (n >= 0) {
            // Qt sends ShortcutOverride before it looks for a matching shortcut; accepting it
            // makes the key arrive again as a KeyPress. The bookmark work is left to that second
            // event, as doing it in both would toggle twice.
            if (event->type() == QEvent::ShortcutOverride) {
                key->accept(); // the page's own keys go before any shortcut
                return true;
            }
            // Without Shift, a bookmark that is not set leaves the caret where it is, but the key
            // is still consumed.
            if (key->modifiers() & Qt::ShiftModifier)
                ToggleBookmark(n, CaretLine());
            else if (const int line = BookmarkLine(n); line > 0)
                GotoLineCentred(line);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Asks the editor where the marker is now, so the answer is right after edits above it. The result
// 0 cannot clash with a real line, which lets ToggleBookmark compare it directly with the caret
// line.
int TFmEditor::BookmarkLine(int number) const {
    if (number < 0 || number > 9 || FBookmarkHandles[number] < 0) return 0;
    const int line = Editor->markerLine(FBookmarkHandles[number]);
    return line >= 0 ? line + 1 : 0;
}

void TFmEditor::ToggleBookmark(int number, int line) {
    if (number < 0 || number > 9) return;
    if (BookmarkLine(number) == line) {
        Editor->markerDeleteHandle(FBookmarkHandles[number]);
        FBookmarkHandles[number] = -1;
        return;
    }
    SetBookmark(number, line);
}

bool SameSourceFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    auto canonical = [](const QString& f) {
        const QFileInfo fi(f);
        // The canonical path is empty for a file that does not exist, such as one deleted
        // meanwhile. The cleaned absolute path is compared then, so that two missing files do not
        // look equal just because both results are empty.
        const QString c = fi.canonicalFilePath();
        return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
    };
    return a == b || canonical(a) == canonical(b);
}

QString ReadSourceText(const QByteArray& bytes, rtl::TextFileEncoding* encoding) {
    rtl::TextFileEncoding found = rtl::TextFileEncoding::Utf8;
    const QString text = rtl::DecodeTextFile(bytes, &found);
    // plain ASCII reads the same in both; it is kept as UTF-8 like a new page
    if (found == rtl::TextFileEncoding::Cp1251 &&
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        found = rtl::TextFileEncoding::Utf8;
    if (encoding) *encoding = found;
    return text;
}

// A '?' as the code of a character from 0x80 up marks one without a place in the encoding; a real
// question mark lies below 0x80 and is not mistaken for it. The count rises at a line feed, so a
// bad character after the first one gives 2.
int UnencodableLine(const QString& text, rtl::TextFileEncoding encoding) {
    if (encoding != rtl::TextFileEncoding::Cp1251) return 0;
    int line = 1;
    for (QChar c : text) {
        if (c == u'\n') ++line;
        if (c.unicode() >= 0x80 && rtl::AnsiOrd(c) == '?') return line;
    }
    return 0;
}



void TFmEditor::EditorModified(int position, int type, int linesAdded) {
    if (linesAdded == 0 || !(type & (QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT)))
        return;
    // the text before the position is the same before and after the change
    const int line = int(Editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, position));
    const int lineStart = int(Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
    // a change at the start of a line moves that line itself; inside a line, the lines after it
    const int first = (position == lineStart ? line : line + 1) + 1;
    if (linesAdded > 0) {
        LinesInserted(ExecutableLines, first, linesAdded);
        LinesInserted(Breakpoints, first, linesAdded);
    } else {
        LinesDeleted(ExecutableLines, first, -linesAdded);
        LinesDeleted(Breakpoints, first, -linesAdded);
    }
    Repaint();
}

void TFmEditor::LoadFromFile(const QString& fileName) {
    FileName = fileName;
    PfeName = QFileInfo(fileName).path() + u'/' + QFileInfo(fileName).completeBaseName() + QStringLiteral(".pfe");
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(rtl::CannotOpenFileText(fileName, rtl::OpenFailureReason(f)));
    const QString text = ReadSourceText(f.readAll(), &Encoding);
    // The lists are emptied before setText, because replacing the text sends change notices to
    // EditorModified, which would otherwise renumber the lines of the old file.
    Breakpoints.clear();
    ExecutableLines.clear();
    Editor->setText(text);
    for (int& h : FBookmarkHandles) h = -1;
    // Must follow setText, whose textChanged signal has just stamped the current time.
    ModifiedTime = QFileInfo(fileName).lastModified();
    Editor->setModified(false);
    setCaption();
    fs::TfsScript* s = fsScript();
    // When the engine's last error lies in this file, the page opens at that line. An empty
    // ErrorUnit does not match, since a loaded page has a name.
    if (sameFile(s->ErrorUnit, FileName)) GotoLineCentred(fs::fsPosToPoint(s->ErrorPos).y());
    Repaint();
}

void TFmEditor::SaveToFile(const QString& fileName) {
    // The text goes back in the encoding it was read in; text that encoding cannot hold is
    // refused before anything is written, never saved with characters lost.
    const QString text = Editor->text();
    const int bad = UnencodableLine(text, Encoding);
    if (bad > 0)
        throw rtl::EFCreateError(
            QStringLiteral("Cannot save file \"%1\": line %2 has characters that Windows-1251 cannot hold.")
                .arg(fileName)
                .arg(bad));
    rtl::WriteFileAtomic(fileName, rtl::EncodeTextFile(text, Encoding));
    // The names and the modified flag change after the write has returned, so a throw leaves the
    // page modified and under its old name.
    FileName = fileName;
    PfeName = QFileInfo(fileName).path() + u'/' + QFileInfo(fileName).completeBaseName() + QStringLiteral(".pfe");
    Editor->setModified(false);
    setCaption();
}

void TFmEditor::setCaption() { emit CaptionChanged(this); }

QString TFmEditor::Caption() const {
    return FileName.isEmpty() ? QStringLiteral("New") : QFileInfo(FileName).completeBaseName();
}

bool TFmEditor::Modified() const { return Editor->isModified(); }
void TFmEditor::SetModified(bool modified) { Editor->setModified(modified); }
QString TFmEditor::Text() const { return Editor->text(); }

int TFmEditor::CaretLine() const {
    int line = 0, index = 0;
    Editor->getCursorPosition(&line, &index);
    return line + 1;
}

void TFmEditor::GotoLineCentred(int line) {
    if (line < 1) return;
    Editor->setCursorPosition(line - 1, 0);
    const int onScreen = int(Editor->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN));
    Editor->setFirstVisibleLine(qMax(0, line - 1 - onScreen / 2));
}

QList<QPair<int, int>> TFmEditor::Bookmarks() const {
    QList<QPair<int, int>> marks;
    for (int n = 0; n < 10; ++n) {
        if (FBookmarkHandles[n] < 0) continue;
        const int line = Editor->markerLine(FBookmarkHandles[n]);
        if (line >= 0) marks.append({line + 1, n});
    }
    // The marks were collected by number, and a stable sort keeps that order for bookmarks that
    // share a line.
    std::stable_sort(marks.begin(), marks.end(), [](auto a, auto b) { return a.first < b.first; });
    return marks;
}

void TFmEditor::SetBookmark(int number, int line) {
    if (number < 0 || number > 9 || line < 1 || line > Editor->lines()) return;
    if (FBookmarkHandles[number] >= 0) Editor->markerDeleteHandle(FBookmarkHandles[number]);
    FBookmarkHandles[number] = Editor->markerAdd(line - 1, mkBookmark0 + number);
}

// A line without code is accepted as well; Repaint then draws it with the crossed image.
void TFmEditor::ToggleBreakpoint(int line) {
    const QString n = QString::number(line);
    if (Breakpoints.contains(n))
        Breakpoints.removeAll(n);
    else
        Breakpoints.append(n);
    Repaint();
}

// Clears and redraws everything except the bookmarks, whose markers are their sole record. One
// special line is coloured at most: the execution point comes first, then the last error, then the
// selected call-stack entry, and execLine stops the later ones.
void TFmEditor::Repaint() {
    for (int m = mkExecutable; m <= mkExecPoint; ++m) Editor->markerDeleteAll(m);
    for (int m = mkExecLine; m <= mkStackLine; ++m) Editor->markerDeleteAll(m);
    const int count = Editor->lines();
    Editor->clearIndicatorRange(0, 0, count, 0, kTextIndicator);
    auto lightText = [this](int row) {
        Editor->fillIndicatorRange(row - 1, 0, row - 1, Editor->text(row - 1).size(), kTextIndicator);
    };
    auto valid = [count](int l) { return l >= 1 && l <= count; };
    QSet<int> marked;
    for (const QString& s : ExecutableLines) {
        const int l = s.toInt();
        if (!valid(l)) continue;
        // A line with a breakpoint gets no dot, because the loop below gives it the breakpoint
        // image.
        if (!Breakpoints.contains(s)) Editor->markerAdd(l - 1, mkExecutable);
    }
    for (const QString& s : Breakpoints) {
        const int l = s.toInt();
        if (valid(l)) Editor->markerAdd(l - 1, ExecutableLines.contains(s) ? mkBreakpointOk : mkBreakpointBad);
    }
    fs::TfsScript* s = fsScript();
    TFmCompiler* ide = FmCompiler;
    bool execLine = false;
    if (ide && s->Running() && ide->FPaused && sameFile(ide->FCurrentUnit, FileName)) {
        const int row = fs::fsPosToPoint(ide->FCurrentPos).y();
        if (valid(row)) {
            // The arrow replaces the dot or breakpoint image of this row; the breakpoint itself
            // stays in the list and shows again once execution moves on.
            for (int m = mkExecutable; m <= mkBreakpointBad; ++m) Editor->markerDelete(row - 1, m);
            Editor->markerAdd(row - 1, mkExecPoint);
            Editor->markerAdd(row - 1, mkExecLine);
            lightText(row);
            execLine = true;
        }
    }
    if (!execLine && !FileName.isEmpty() && s->ErrorUnit == FileName) {
        const int row = fs::fsPosToPoint(s->ErrorPos).y();
        if (valid(row)) {
            Editor->markerAdd(row - 1, mkErrorLine);
            lightText(row);
            execLine = true;
        }
    }
    if (!execLine && !s->Running() && FmStack && FmStack->Stack->hasFocus()) {
        // Column 0 of the entry holds the position and column 1 the unit name, which is compared
        // with the caption because that too has no folder or extension.
        QTreeWidgetItem* item = FmStack->Stack->currentItem();
        if (item && sameName(item->text(1), Caption())) {
            const int row = fs::fsPosToPoint(item->text(0)).y();
            if (valid(row)) Editor->markerAdd(row - 1, mkStackLine);
        }
    }
}

void TFmEditor::PopupMenuPopup() {
    // Rebuilt from nothing at each opening, so the line numbers captured by the actions match the
    // text at that moment. Breakpoints come first in the order they were set, then the bookmarks
    // from top to bottom.
    FPopup->clear();
    auto lineText = [this](int n) {
        return QString::number(n) + QStringLiteral(" - ") + Editor->text(n - 1).trimmed();
    };
    for (const QString& s : Breakpoints) {
        const int n = s.toInt();
        FPopup->addAction(QIcon(QPixmap::fromImage(image(mkBreakpointOk))), lineText(n), this,
                          [this, n] { GotoLineCentred(n); });
    }
    for (const auto& mark : Bookmarks()) {
        const int n = mark.first;
        FPopup->addAction(QIcon(QPixmap::fromImage(image(mkBookmark0 + mark.second))), lineText(n), this,
                          [this, n] { GotoLineCentred(n); });
    }
}

} // namespace brisca
