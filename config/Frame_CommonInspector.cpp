/*
 * Draws and edits a two-column list of names and values whose content stays with the owner. For
 * each row the grid asks the frame's Do... methods for text, level, state, style and fonts, and
 * those pass the question to the owner's On... callbacks. One line edit, laid over the current
 * value cell, does the editing: UpdateEdit loads it, typing sends the text out at once through
 * onEditorEdited and DoInspectorApply, and ApplyPending sends what is left before the editor moves
 * on. FPendingRow names the row the editor's text belongs to, -1 for none. Rebuild rows between
 * BeginUpdate and EndUpdate.
 */
#include "Frame_CommonInspector.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace dorvex {

namespace {
// Colours of the current row's band: green for a row that can be changed, red for an esNotEdit
// one, each as a fill and its outline. UpdateEdit takes the same fills for the editor's base, so
// the editor blends into the band beneath it.
const QColor kBandEdit(206, 255, 206);
const QColor kBandEditLine(0, 128, 0);
const QColor kBandRead(255, 206, 206);
const QColor kBandReadLine(Qt::red);
const QColor kWindow(Qt::white);
const QColor kBtnFace(240, 240, 240);
const QColor kDotted(192, 192, 192);
const QColor kBoxFill(255, 255, 210);
// Value highlights: the changed fill wins over the non-default one, see drawCell.
const QColor kChangedFill(206, 255, 255);
const QColor kNonDefaultFill(255, 255, 202);
const QColor kNavy(0, 0, 128);
const QColor kDelimiterDark(128, 128, 128);
const QColor kDelimiterLight(255, 251, 240);

// The three tests overlap on purpose of the styles: esEditBtn is typed text plus a dialog,
// esEditDropDown typed text plus a list, while esDropdown and esButton leave the line edit
// read-only.
bool editableStyle(TCellEditStyleEx s) { return s == esEdit || s == esEditBtn || s == esEditDropDown; }
bool listStyle(TCellEditStyleEx s) { return s == esDropdown || s == esEditDropDown; }
bool dialogStyle(TCellEditStyleEx s) { return s == esEditBtn || s == esButton; }

// Leaves out the control characters a configuration file cannot hold (tabs
// and line breaks stay: the file writes them as references); true when any
// was left out.
bool withoutControlCharacters(QString& text) {
    // Comparing lengths is enough to report a removal, as nothing is ever added: "a", 0x01, "b",
    // tab becomes "ab" and a tab, 4 characters down to 3, and the result is true.
    const qsizetype before = text.size();
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; });
    return text.size() != before;
}
} // namespace

// ---------------------------------------------------------------- editor

TInplaceEditEx::TInplaceEditEx(TStringGridInspector* grid) : QLineEdit(grid->viewport()), FGrid(grid) {
    setFrame(false);
    // values of any length: the line edit's own limit would cut a long value on a mere visit
    setMaxLength(std::numeric_limits<int>::max());
    // textEdited comes only from the user's edits, not from setText, so loading a row or
    // completing a word in code does not run onEditorEdited again.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { FGrid->onEditorEdited(t); });
}

// Keys are offered in order: undo, the grid's Ctrl commands, row movement, and only then the line
// edit itself.
void TInplaceEditEx::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (ctrl && e->key() == Qt::Key_Z) {
        // Ctrl+Z undoes the typing on this row and sends the old text out.
        if (isVisible() && text() != FSaved && !isReadOnly() && FPendingRow >= 0) {
            // The text is put back before it is sent, so a callback that reads ItemValue already
            // meets the old text.
            setText(FSaved);
            auto* frame = FGrid->FFrame;
            frame->DoSetEditValue(1, FPendingRow, FSaved);
            selectAll();
        }
        // Ctrl+Z ends here even when there is nothing to restore, so the line edit's own
        // step-by-step undo does not run.
        return;
    }
    if (FGrid->handleCtrlKey(e)) return;
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Row movement belongs to the grid: its keyPressEvent calls SetRow, which sends unsent
        // text and loads the editor for the new row.
        QApplication::sendEvent(FGrid, e);
        return;
    default:
        break;
    }
    // Marks a typed printable character, which lets onEditorEdited complete the word. Backspace
    // does not set it; otherwise an erased tail would be completed again at once. It must be set
    // before the base call, because textEdited is emitted from inside it.
    if (!e->text().isEmpty() && e->text().at(0).unicode() >= 32) FComplete = true;
    QLineEdit::keyPressEvent(e);
}

void TInplaceEditEx::contextMenuEvent(QContextMenuEvent* e) {
    // Replaces the line edit's standard menu with the owner's menu for the value column.
    FGrid->FFrame->DoInspectorPopupMenu(1, FGrid->Row(), this);
    e->accept();
}

// ---------------------------------------------------------------- grid

TStringGridInspector::TStringGridInspector(TCommonInspectorFrame* frame) : QAbstractScrollArea(frame), FFrame(frame) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TStringGridInspector::onTimer);
    FEditor = new TInplaceEditEx(this);
    FEditor->hide();
    FButton = new QToolButton(viewport());
    // The button takes no focus, so a click on it leaves the keyboard in the editor.
    FButton->setFocusPolicy(Qt::NoFocus);
    FButton->setAutoRaise(true);
    FButton->hide();
    connect(FButton, &QToolButton::clicked, this, [this] {
        // The style is asked at the click, not stored with the button, because the one button
        // serves whichever row is current.
        TCellEditStyleEx st = FFrame->ItemStyle(FRow);
        if (listStyle(st))
            DoDropDown();
        else if (dialogStyle(st))
            FFrame->DoInspectorItemBtnClick(FRow);
    });
}

TStringGridInspector::~TStringGridInspector() { FTimer->stop(); }

// A new count drops every object link, so objects have to be set after it; an unchanged count
// keeps them. There is at least one row even for 0: the frame shows an empty list by hiding the
// grid, not by a count of zero.
void TStringGridInspector::SetRowCount(int n) {
    n = std::max(n, 1);
    if (n != FRowCount) {
        FRowCount = n;
        FObjects.assign(static_cast<size_t>(n), nullptr);
        FRowOfObject.clear(); // no row has an object yet
        FRowOfObjectValid = true;
        // FRow is moved without SetRow, so the editor is not reloaded here; that is left to a
        // later UpdateEdit.
        if (FRow >= n) FRow = n - 1;
    }
    updateScroll();
    viewport()->update();
}

// The height must be positive, since CellAt and SetRow divide by it.
void TStringGridInspector::SetDefaultRowHeight(int h) {
    FRowHeight = h;
    updateScroll();
    viewport()->update();
}

void TStringGridInspector::SetDelimiterPos(int v) {
    // Keeps the width asked for apart from the width shown: fitDelimiter cuts only FDelimiter, so
    // a split squeezed by a narrow window comes back when the window widens.
    FDelimiterWanted = std::max(v, CellMinimalWidth);
    FDelimiterSet = true;
    fitDelimiter();
    placeEditor();
    viewport()->update();
}

void TStringGridInspector::fitDelimiter() {
    // A split restored before the layout gave the grid its width is shown
    // as asked once the width is there, not cut to the width of the moment.
    const int w = viewport()->width();
    // Without a split asked for, the columns start out equal.
    int wanted = FDelimiterSet ? FDelimiterWanted : w / 2;
    if (!FDelimiterSet && FFrame && !FFrame->Empty()) {
        // No split asked for: the names get the room they need while the values keep theirs,
        // rather than names cut with "…" beside a half-empty value column.
        QFont bold = font(); // some names are drawn bold: measured as the widest they can be
        bold.setBold(true);
        const QFontMetrics fm(bold);
        int names = 0, values = 0;
        // Asks the owner for the texts of all rows, so the cost grows with the row count on each
        // resize until a split is set. Only first lines are measured, because drawCell shows no
        // more than that.
        for (int row = 0; row < FRowCount; ++row) {
            int level = 0;
            FFrame->DoInspectorItemLevel(row, level);
            QString name, value;
            FFrame->DoInspectorGetText(0, row, name);
            FFrame->DoInspectorGetText(1, row, value);
            names = std::max(names, (level + 1) * LevelWidth + fm.horizontalAdvance(name.section(u'\n', 0, 0)) + 12);
            values = std::max(values, fm.horizontalAdvance(value.section(u'\n', 0, 0)) + 16);
        }
        // The name column can only grow beyond half. With a width of 300, names of 180 and values
        // of 90 (CellMinimalWidth being no larger), it becomes min(180, 210) = 180; with values of
        // 200 only 100 would be left for names, so it stays at 150.
        if (names > wanted) wanted = std::max(wanted, std::min(names, w - std::max(values, CellMinimalWidth)));
    }
    // The outer max decides when the viewport is narrower than two minimal columns: the names keep
    // their minimum and the values take what remains.
    FDelimiter = std::max(CellMinimalWidth, std::min(wanted, w - CellMinimalWidth));
}

void* TStringGridInspector::Object(int row) const {
    if (row < 0 || row >= static_cast<int>(FObjects.size())) return nullptr;
    return FObjects[static_cast<size_t>(row)];
}

// Rows outside the list are ignored. An object may stand in several rows; the map remembers the
// first of them.
void TStringGridInspector::SetObject(int row, void* obj) {
    if (row < 0 || row >= static_cast<int>(FObjects.size())) return;
    void*& slot = FObjects[static_cast<size_t>(row)];
    if (slot == obj) return viewport()->update();
    // Filling an empty row keeps the map (the object's first row is the
    // smaller one); taking an object off a row rebuilds it at the next look.
    if (slot || !FRowOfObjectValid)
        FRowOfObjectValid = false;
    else if (obj) {
        // An object set at row 5 and then at row 2 is mapped to 2; setting it at row 7 as well
        // changes nothing.
        const auto [it, added] = FRowOfObject.try_emplace(obj, row);
        if (!added && it->second > row) it->second = row;
    }
    slot = obj;
    viewport()->update();
}

int TStringGridInspector::RowOfObject(const void* obj) const {
    if (!obj) { // the first row without an object (the map holds rows with one)
        // This lookup is a linear scan, unlike the one for a real object.
        const auto it = std::find(FObjects.begin(), FObjects.end(), nullptr);
        return it == FObjects.end() ? -1 : int(it - FObjects.begin());
    }
    if (!FRowOfObjectValid) {
        FRowOfObject.clear();
        FRowOfObject.reserve(FObjects.size());
        // Going upwards, try_emplace keeps the first entry, so a repeated object is again mapped
        // to its smallest row.
        for (size_t i = 0; i < FObjects.size(); ++i)
            if (FObjects[i]) FRowOfObject.try_emplace(FObjects[i], int(i));
        FRowOfObjectValid = true;
    }
    const auto it = FRowOfObject.find(obj);
    return it == FRowOfObject.end() ? -1 : it->second;
}

// The scroll bar counts rows, not pixels, so its value is the top row itself.
int TStringGridInspector::TopRow() const { return verticalScrollBar()->value(); }

// Viewport coordinates. With row 3 on top and a height of 20, row 5 starts at y = 40; rows above
// the top get a negative y, which placeEditor uses to hide the editor.
QRect TStringGridInspector::CellRect(int col, int row) const {
    const int y = (row - TopRow()) * FRowHeight;
    if (col == 0) return QRect(0, y, FDelimiter, FRowHeight);
    return QRect(FDelimiter, y, viewport()->width() - FDelimiter, FRowHeight);
}

// When the point is beside the rows or below the last one, the result is false and both col and
// row stay -1; contextMenuEvent passes these values on.
bool TStringGridInspector::CellAt(const QPoint& p, int& col, int& row) const {
    col = -1;
    row = -1;
    if (p.y() < 0 || p.x() < 0 || p.x() >= viewport()->width()) return false;
    const int r = TopRow() + p.y() / FRowHeight;
    if (r >= FRowCount) return false;
    row = r;
    col = p.x() < FDelimiter ? 0 : 1;
    return true;
}

void TStringGridInspector::updateScroll() {
    // Counts whole rows only. A viewport 210 high with rows of 20 shows 10, so 25 rows give a
    // range of 0 to 15 and the last row can be scrolled fully into view.
    const int visible = std::max(1, viewport()->height() / std::max(FRowHeight, 1));
    verticalScrollBar()->setRange(0, std::max(0, FRowCount - visible));
    verticalScrollBar()->setPageStep(visible);
}

void TStringGridInspector::ReDraw() {
    viewport()->repaint();
    if (FRowCount > 0 && isVisible()) UpdateEdit();
}

// Makes a row current. An index outside the list is ignored, not clamped. FRow changes first, yet
// the old row's text still goes to the right place, since ApplyPending uses FPendingRow rather
// than FRow.
void TStringGridInspector::SetRow(int row) {
    if (row < 0 || row >= FRowCount) return;
    FRow = row;
    // keep the row in view
    const int visible = std::max(1, viewport()->height() / FRowHeight);
    // Scrolls as little as possible: with 10 visible rows from row 0, going to row 12 puts row 3
    // on top, which makes 12 the last whole row.
    if (row < TopRow())
        verticalScrollBar()->setValue(row);
    else if (row >= TopRow() + visible)
        verticalScrollBar()->setValue(row - visible + 1);
    ApplyPending();
    viewport()->update();
    UpdateEdit();
}

void TStringGridInspector::ApplyPending() {
    const int row = FEditor->FPendingRow;
    // Cleared before the text is sent: the owner's callback may redraw the grid, and ReDraw comes
    // back here through UpdateEdit; the same text would otherwise go out again.
    FEditor->FPendingRow = -1;
    if (row < 0 || row >= FRowCount || !FEditor->isVisible()) return;
    // Only typed text is still unsent here: a pick from the list or the
    // "..." button went out when it was made.
    // A row merely visited sends nothing back.
    if (editableStyle(FFrame->ItemStyle(row)) && FEditor->IsChange()) FFrame->DoInspectorApply(row, FEditor->text());
}

// Loads the editor from the current row. Nothing happens while painting is locked or the grid is
// hidden, so a caller that unlocks the grid has to call it afterwards.
void TStringGridInspector::UpdateEdit() {
    if (FPaintLocked || !isVisible() || FRowCount <= 0) return;
    // Must come before the text is replaced below, or typing not yet sent would be lost.
    ApplyPending();
    FEditor->FPendingRow = FRow;
    QString text;
    FFrame->DoInspectorGetText(1, FRow, text);
    const TCellEditStyleEx style = FFrame->ItemStyle(FRow);
    QFont font = this->font();
    QColor color = Qt::black;
    FFrame->DoEditorFont(FRow, font, color);
    FEditor->setFont(font);
    QPalette pal = FEditor->palette();
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::Base, style == esNotEdit ? kBandRead : kBandEdit);
    FEditor->setPalette(pal);
    FEditor->setReadOnly(!editableStyle(style));
    // Filled as the row is entered, because both completion while typing and DoDropDown read this
    // list without asking the owner again.
    if (listStyle(style)) FFrame->DoUpdateItemDropDownList(FRow);
    FEditor->setText(text);
    FEditor->Save();
    if (style == esNotEdit)
        FEditor->deselect();
    else
        FEditor->selectAll();
    FEditor->setCursorPosition(style == esNotEdit ? 0 : text.size());
    // Selected once more because setCursorPosition clears the selection. A value is thus ready to
    // be overtyped, while a read-only one shows its beginning.
    if (style != esNotEdit) FEditor->selectAll();
    placeEditor();
}

// Lays the editor and its button over the value cell of FRow, or hides both when no row is loaded,
// the cell is scrolled out of view or it is too narrow. Needed after anything that moves CellRect:
// scrolling, resizing or a new split.
void TStringGridInspector::placeEditor() {
    if (!FEditor || FRowCount <= 0 || FEditor->FPendingRow < 0 || !isVisible()) {
        if (FEditor) FEditor->hide();
        if (FButton) FButton->hide();
        return;
    }
    const QRect cell = CellRect(1, FRow);
    if (cell.bottom() < 0 || cell.top() > viewport()->height() || cell.width() <= 4) {
        FEditor->hide();
        FButton->hide();
        return;
    }
    const int h = FRowHeight;
    QRect r(QPoint(cell.left() + 2, cell.top() + 1), QPoint(cell.right() - 2, cell.top() + h - 4));
    const TCellEditStyleEx style = FFrame->ItemStyle(FRow);
    if (listStyle(style) || dialogStyle(style)) {
        // Leaves room as wide as the row is high for the button. With a height of 20 and a cell
        // ending at 299, the editor ends at 279 and the button takes 280 to 294.
        r.setRight(cell.right() - h);
        FButton->setText(listStyle(style) ? QStringLiteral("▾") : QStringLiteral("…"));
        FButton->setGeometry(r.right() + 1, r.top() + 1, h - 5, h - 6);
        FButton->show();
        FButton->raise();
    } else {
        FButton->hide();
    }
    FEditor->setGeometry(r);
    FEditor->show();
    FEditor->raise();
}

// Receives each edit and sends the whole text to the owner at once, completed from the list when
// the style allows it. Without a loaded row the edit is dropped.
void TStringGridInspector::onEditorEdited(const QString& typed) {
    if (FEditor->FPendingRow < 0) return;
    QString text = typed;
    if (withoutControlCharacters(text)) FEditor->setText(text); // pasted into the line itself
    const TCellEditStyleEx style = FFrame->ItemStyle(FEditor->FPendingRow);
    if (FEditor->FComplete && style == esEditDropDown) {
        FEditor->FComplete = false;
        // The first entry that starts with the typed text wins, whatever its case. Typing "mo"
        // with "Monday" in the list gives "Monday" with "nday" selected, so the next character
        // overwrites the proposed tail. The owner receives the full "Monday".
        const QString up = text.toUpper();
        if (!up.isEmpty()) {
            for (const QString& entry : FFrame->DropDownList()) {
                if (entry.toUpper().startsWith(up)) {
                    const int typedLen = text.size();
                    text = entry;
                    FEditor->setText(entry);
                    FEditor->setSelection(typedLen, entry.size() - typedLen);
                    break;
                }
            }
        }
    }
    // Reset after every edit, so a completion needs a newly typed character.
    FEditor->FComplete = false;
    FFrame->DoInspectorApply(FEditor->FPendingRow, text);
}

void TStringGridInspector::DoDropDown() {
    const QStringList& list = FFrame->DropDownList();
    if (list.isEmpty() || !FEditor->isVisible()) return;
    // The popup is created once and refilled on each opening; as a child of the grid it is deleted
    // with it.
    if (!FPopup) {
        FPopup = new QListWidget(this);
        FPopup->setWindowFlags(Qt::Popup);
        connect(FPopup, &QListWidget::itemActivated, this, [this] { onPopupChosen(); });
        connect(FPopup, &QListWidget::itemClicked, this, [this] { onPopupChosen(); });
    }
    FPopup->clear();
    FPopup->setFont(font());
    FPopup->addItems(list);
    const QRect cell = CellRect(1, FRow);
    const int itemH = FPopup->fontMetrics().height() + 2;
    QPoint below = viewport()->mapToGlobal(cell.bottomLeft());
    const QRect desk = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Rows that fit below the cell. On a screen 1080 high from 0, with the cell ending at 1000 and
    // itemH 19, that is 80 / 20 = 4. A list of 10 does not fit and opens upwards: from a cell top
    // of 980 it is 10 * 20 + 4 = 204 high and starts at 776.
    int n = (desk.height() + desk.top() - below.y()) / (itemH + 1);
    int top = below.y();
    bool up = false;
    if (n <= 1 || n < list.size()) {
        const QPoint above = viewport()->mapToGlobal(cell.topLeft());
        n = (above.y() - desk.top()) / (itemH + 1);
        top = above.y();
        up = true;
    }
    n = std::max(1, std::min<int>(n, static_cast<int>(list.size())));
    const int height = n * (itemH + 1) + 4;
    if (up) top -= height;
    FPopup->setGeometry(below.x(), top, cell.width(), height);
    const QString cur = FEditor->text().toUpper();
    // Preselects the entry equal to the editor's text, ignoring case; with no match the list opens
    // without a row chosen here.
    for (int i = 0; i < list.size(); ++i)
        if (list[i].toUpper() == cur) {
            FPopup->setCurrentRow(i);
            break;
        }
    FPopup->show();
    FPopup->raise();
    FPopup->setFocus();
}

void TStringGridInspector::CloseDropDown() {
    if (FPopup) FPopup->hide();
}

void TStringGridInspector::onPopupChosen() {
    if (!FPopup || !FPopup->currentItem()) return;
    const QString text = FPopup->currentItem()->text();
    FPopup->hide();
    FEditor->setText(text);
    // setText does not report a user edit, so the pick has to be sent explicitly.
    if (FEditor->FPendingRow >= 0) FFrame->DoInspectorApply(FEditor->FPendingRow, text);
    FEditor->selectAll();
    FEditor->setFocus();
}

// Ctrl commands shared by the grid and the editor, which both ask here first. True means the key
// is used up, even when the row's style or state gives it nothing to do; false lets the caller
// handle it.
bool TStringGridInspector::handleCtrlKey(QKeyEvent* e) {
    if (!(e->modifiers() & Qt::ControlModifier) || FRowCount <= 0 || FFrame->Empty()) return false;
    const int key = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    const TCellEditStyleEx style = FFrame->ItemStyle(FRow);
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (listStyle(style))
            DoDropDown();
        else if (dialogStyle(style))
            FFrame->DialogClick();
        return true;
    }
    if (keypad && (key == Qt::Key_Asterisk || key == Qt::Key_Plus || key == Qt::Key_Minus)) {
        const TInspectorItemState s = FFrame->ItemState(FRow);
        // The asterisk toggles, plus only expands and minus only collapses. A row in state sNormal
        // has nothing to open, so the keys leave it alone.
        if (key == Qt::Key_Asterisk && s != sNormal)
            FFrame->SetItemState(FRow, s == sCollapsed ? sExpanded : sCollapsed);
        else if (key == Qt::Key_Plus && s == sCollapsed)
            FFrame->SetItemState(FRow, sExpanded);
        else if (key == Qt::Key_Minus && s == sExpanded)
            FFrame->SetItemState(FRow, sCollapsed);
        return true;
    }
    return false;
}

void TStringGridInspector::keyPressEvent(QKeyEvent* e) {
    if (handleCtrlKey(e)) return;
    // A page is the number of whole visible rows; the targets are clamped to the list, as SetRow
    // would ignore an index beyond it.
    const int visible = std::max(1, viewport()->height() / FRowHeight);
    switch (e->key()) {
    case Qt::Key_Up:
        SetRow(std::max(0, FRow - 1));
        return;
    case Qt::Key_Down:
        SetRow(std::min(FRowCount - 1, FRow + 1));
        return;
    case Qt::Key_PageUp:
        SetRow(std::max(0, FRow - visible));
        return;
    case Qt::Key_PageDown:
        SetRow(std::min(FRowCount - 1, FRow + visible));
        return;
    case Qt::Key_Home:
        if (e->modifiers() & Qt::ControlModifier) SetRow(0);
        return;
    case Qt::Key_End:
        if (e->modifiers() & Qt::ControlModifier) SetRow(FRowCount - 1);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
    }
}

void TStringGridInspector::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The order matters: placeEditor reads FDelimiter and the top row through CellRect, so both
    // are brought up to date before it.
    fitDelimiter();
    updateScroll();
    placeEditor();
}

// The pixel offsets are not needed: rows are drawn from TopRow, so the viewport is repainted whole
// and the editor, a real widget, is moved separately.
void TStringGridInspector::scrollContentsBy(int, int) {
    viewport()->update();
    placeEditor();
}

void TStringGridInspector::mousePressEvent(QMouseEvent* e) {
    FTimer->stop();
    const QPoint p = e->position().toPoint();
    // A press during a drag of the split only ends the drag; it selects nothing.
    if (FDragging) {
        FDragging = false;
        viewport()->unsetCursor();
        return;
    }
    if (e->buttons() == Qt::LeftButton && e->modifiers() == Qt::NoModifier && inHotZone(p.x())) {
        FDragging = true;
        viewport()->setCursor(Qt::SplitHCursor);
        return;
    }
    int col = -1, row = -1;
    if (!CellAt(p, col, row)) return;
    setFocus();
    if (col == 1) {
        // SetRow comes before the focus change, so the editor already holds the clicked row's
        // value when it gets the keyboard.
        if (row != FRow) SetRow(row);
        FEditor->setFocus();
        return;
    }
    const QRect cell = CellRect(0, row);
    if (p.x() < cell.right() - 2 && row != FRow) SetRow(row);
    const TInspectorItemState s = FFrame->ItemState(row);
    if (s != sNormal) {
        int level = 0;
        FFrame->DoInspectorItemLevel(row, level);
        const int edge = cell.left() + (level + 1) * LevelWidth;
        // The same place as the box in drawCell, one pixel larger each way because the drawn
        // outline reaches one pixel beyond the rectangle. The two calculations must be changed
        // together.
        const QRect box(edge - SqOfs - SqSize, cell.top() + (FRowHeight - SqSize) / 2, SqSize + 1, SqSize + 1);
        if (box.contains(p)) {
            FFrame->DoInspectorItemNewState(row, s == sCollapsed ? sExpanded : sCollapsed);
            viewport()->update();
        }
    }
    // A press in the top 10 pixels starts moving upwards after 100 ms; onTimer then repeats it
    // every 30 ms. A move or release of the mouse stops the timer.
    if (p.y() <= 10 && row >= TopRow()) FTimer->start(100);
}

void TStringGridInspector::mouseMoveEvent(QMouseEvent* e) {
    FTimer->stop();
    const QPoint p = e->position().toPoint();
    if (FDragging) {
        // The button was let go without a release reaching the grid, so the drag ends here.
        if (!(e->buttons() & Qt::LeftButton)) {
            FDragging = false;
            viewport()->unsetCursor();
            return;
        }
        // The upper bound is raised to the lower one because std::clamp requires them in order,
        // which a very narrow viewport would break.
        const int v =
            std::clamp(p.x(), CellMinimalWidth, std::max(CellMinimalWidth, viewport()->width() - CellMinimalWidth));
        if (v != FDelimiter) SetDelimiterPos(v);
        return;
    }
    if (inHotZone(p.x()))
        viewport()->setCursor(Qt::SplitHCursor);
    else if (viewport()->cursor().shape() == Qt::SplitHCursor)
        viewport()->unsetCursor();
    if (e->buttons() == Qt::LeftButton && e->modifiers() == Qt::NoModifier) {
        int col = -1, row = -1;
        // Moving over the names with the left button down makes each row passed the current one;
        // the strip next to the split is left out.
        if (CellAt(p, col, row) && p.x() < CellRect(0, row).right() - 2 && row != FRow) SetRow(row);
        if (p.y() <= 10) FTimer->start(30);
    }
}

void TStringGridInspector::mouseReleaseEvent(QMouseEvent*) {
    FTimer->stop();
    if (FDragging) {
        FDragging = false;
        viewport()->unsetCursor();
    }
}

void TStringGridInspector::mouseDoubleClickEvent(QMouseEvent* e) {
    int col = -1, row = -1;
    if (CellAt(e->position().toPoint(), col, row)) FFrame->DoInspectorDblClick(col, row);
}

void TStringGridInspector::onTimer() {
    // A pointer at rest sends no move events, so its position is read from the screen. The
    // repetition ends at row 0 or once the pointer leaves the top strip.
    const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
    int col = -1, row = -1;
    if (CellAt(p, col, row) && p.y() <= 10 && FRow > 0) {
        SetRow(FRow - 1);
        FTimer->start(30);
    }
}

void TStringGridInspector::contextMenuEvent(QContextMenuEvent* e) {
    int col = -1, row = -1;
    CellAt(e->pos(), col, row);
    FFrame->DoInspectorPopupMenu(col, row, this);
}

bool TStringGridInspector::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        int col = -1, row = -1;
        if (CellAt(he->pos(), col, row)) {
            QString hint;
            FFrame->DoInspectorHintShow(col, row, hint);
            if (hint.trimmed().isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(he->globalPos(), hint, viewport(), CellRect(col, row));
        }
        // Handled even without a hint, so the default tooltip processing does not run.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void TStringGridInspector::paintEvent(QPaintEvent*) {
    // While locked, the owner may be halfway through changing the rows, so none of them is asked
    // for.
    if (FPaintLocked) return;
    QPainter p(viewport());
    const int w = viewport()->width();
    p.fillRect(viewport()->rect(), kBtnFace);
    const int top = TopRow();
    int bottom = 0;
    for (int row = top; row < FRowCount; ++row) {
        const QRect r0 = CellRect(0, row);
        if (r0.top() > viewport()->height()) break;
        drawCell(p, 0, row, r0);
        drawCell(p, 1, row, CellRect(1, row));
        bottom = r0.bottom() + 1;
    }
    if (FRowCount > 0 && !FFrame->Empty()) {
        // The split line ends with the last row when the rows do not fill the viewport, otherwise
        // it runs the full height.
        const int h = bottom < viewport()->height() ? bottom - 1 : viewport()->height();
        if (h > 0) {
            p.setPen(kDelimiterDark);
            p.drawLine(FDelimiter, 0, FDelimiter, h);
            p.setPen(kDelimiterLight);
            p.drawLine(FDelimiter + 1, 0, FDelimiter + 1, h);
        }
    }
    Q_UNUSED(w);
}

// Paints in layers: background, dotted bottom line, level gutter with box or arrow, band of the
// current row, then the value highlight and the text. An empty inspector gets the background only.
void TStringGridInspector::drawCell(QPainter& p, int col, int row, const QRect& rc) {
    // right and bottom lie one past the cell, since QRect::right() and bottom() return the last
    // pixel inside; hence the many "- 1" below.
    const int left = rc.left(), topY = rc.top(), right = rc.right() + 1, bottom = rc.bottom() + 1;
    const bool current = row == FRow;
    const TCellEditStyleEx style = FFrame->ItemStyle(row);
    const QColor fill = current ? (style == esNotEdit ? kBandRead : kBandEdit) : kWindow;
    const QColor line = current ? (style == esNotEdit ? kBandReadLine : kBandEditLine) : kWindow;
    p.fillRect(rc, fill);
    if (FFrame->Empty()) return;
    p.setPen(kDotted);
    for (int x = left; x < right; x += 2) p.drawPoint(x, bottom - 1);

    int level = 0;
    FFrame->DoInspectorItemLevel(row, level);
    const int indent = (level + 1) * LevelWidth;
    const int edge = left + indent;
    const bool last = row == FRowCount - 1;
    if (col == 0) {
        // level gutter
        p.fillRect(QRect(QPoint(left, topY), QPoint(edge - 1, bottom - 1)), kBtnFace);
        p.setPen(Qt::black);
        p.drawLine(edge, topY, edge, bottom - 1);
        const TInspectorItemState st = FFrame->ItemState(row);
        if (st != sNormal) {
            const QRect box(edge - SqOfs - SqSize, topY + (FRowHeight - SqSize) / 2, SqSize, SqSize);
            p.setBrush(kBoxFill);
            p.setPen(Qt::blue);
            p.drawRoundedRect(box, 2, 2);
            const int mid = box.top() + SqSize / 2;
            p.drawLine(box.left() + 2, mid, box.right() - 2, mid);
            // The vertical stroke turns the minus of an expanded row into the plus of a collapsed
            // one.
            if (st == sCollapsed)
                p.drawLine(box.left() + SqSize / 2, box.top() + 2, box.left() + SqSize / 2, box.bottom() - 2);
        } else if (current) {
            // An arrow pointing right marks a current row without a box. Were LevelWidth 16 and
            // the row 20 high, q would be 4 and h 5, with corners at (3, 4), (9, 9) and (3, 14)
            // from the row's own level.
            const int q = LevelWidth / 4, h = (bottom - topY) / 4, x0 = left + LevelWidth * level;
            const QPoint p1(x0 + q - 1, topY + h - 1), p2(p1.x() + q + q / 2, p1.y() + h), p3(p1.x(), p1.y() + 2 * h);
            const QPoint tri[3] = {p1, p2, p3};
            p.setBrush(Qt::green);
            p.setPen(Qt::black);
            p.drawPolygon(tri, 3);
            const QPoint tri2[3] = {p1 + QPoint(2, 0), p2 + QPoint(2, 0), p3 + QPoint(2, 0)};
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(tri2, 3);
        }
        if (last) p.drawLine(edge, bottom - 1, right, bottom - 1);
    } else if (last) {
        p.setPen(Qt::black);
        p.drawLine(left, bottom - 1, right, bottom - 1);
    }
    // selection band of the current row
    if (current) {
        const int half = (right - left) / 2;
        p.setPen(line);
        p.setBrush(fill);
        // Each cell rounds only its outer end: a rounded rectangle is drawn over part of the cell,
        // then a flat fill and two straight lines cover its inner side. Value and name cells thus
        // join into one band.
        if (col == 1) {
            p.drawRoundedRect(QRect(QPoint(right - half, topY), QPoint(right - 1, bottom - 2)), Round, Round);
            p.fillRect(QRect(QPoint(left, topY + 1), QPoint(right - Round - 2, bottom - 3)), fill);
            p.drawLine(left, topY, right - Round - 1, topY);
            p.drawLine(left, bottom - 2, right - Round - 1, bottom - 2);
        } else {
            p.drawRoundedRect(QRect(QPoint(edge + 1, topY), QPoint(edge + half, bottom - 2)), Round, Round);
            p.fillRect(QRect(QPoint(edge + Round + 1, topY + 1), QPoint(right - 1, bottom - 3)), fill);
            p.drawLine(edge + Round + 1, topY, right, topY);
            p.drawLine(edge + Round + 1, bottom - 2, right, bottom - 2);
        }
    }
    // The editor covers this cell and shows the value itself; text painted here could differ from
    // what is being typed.
    if (col == 1 && current && FEditor->isVisible()) return;
    QFont font = this->font();
    QColor textColor = Qt::blue;
    FFrame->DoDrawFont(col, row, font, textColor, current);
    QRect tr = rc.adjusted(col == 0 ? indent + 1 : 0, 0, 0, 0).adjusted(3, 3, -1, -2);
    if (col == 1) {
        bool changed = false;
        FFrame->DoChangesValue(row, changed);
        bool isDefault = true;
        // The default is asked for only when the value is unchanged, so a changed value is drawn
        // as changed even if it is not the default. isDefault starts as true, which leaves rows
        // plain when no callback answers.
        if (!changed) FFrame->DoDefaultValue(row, isDefault);
        if (changed || !isDefault) {
            p.setBrush(changed ? kChangedFill : kNonDefaultFill);
            p.setPen(changed ? QColor(Qt::blue) : QColor(Qt::yellow));
            p.drawRoundedRect(QRect(QPoint(left + 2, topY + 1), QPoint(right - 2, bottom - 2)), Round, Round);
            tr.adjust(3, 0, -2, 0);
            // Overrides the colour that DoDrawFont chose; the font it chose stays.
            textColor = kNavy;
        }
    }
    QString text;
    FFrame->DoInspectorGetText(col, row, text);
    p.setFont(font);
    p.setPen(textColor);
    // Shows the first line only, cut with an ellipsis to the cell's width. The carriage return is
    // removed because a CR LF break leaves it at the end of that line.
    const QString shown = p.fontMetrics().elidedText(text.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')),
                                                     Qt::ElideRight, tr.width());
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---------------------------------------------------------------- frame

TCommonInspectorFrame::TCommonInspectorFrame(QWidget* parent) : QWidget(parent) {
    resize(368, 424);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    FGrid = new TStringGridInspector(this);
    lay->addWidget(FGrid);
    FGrid->hide();
    // Still gives the hidden grid one row; ItemsCount reports 0 because the grid is hidden.
    FGrid->SetRowCount(0);
}

// The grid is a child widget, deleted by the base class after this frame's own members, so the
// flag is raised before that begins.
TCommonInspectorFrame::~TCommonInspectorFrame() { FUpdating = true; }

// isVisibleTo asks whether the grid would show once the frame does, so the count is right even
// before the frame itself is on screen.
int TCommonInspectorFrame::ItemsCount() const { return FGrid->isVisibleTo(this) ? FGrid->RowCount() : 0; }

void TCommonInspectorFrame::SetItemsCount(int n) {
    if (n > 0) {
        FGrid->SetRowCount(n);
        if (!FGrid->isVisibleTo(this)) FGrid->show();
        return;
    }
    if (FGrid->isVisibleTo(this)) {
        FGrid->hide();
        // Text still in the editor is dropped, not sent, since its row is gone.
        FGrid->FEditor->FPendingRow = -1;
        FGrid->FEditor->hide();
        FGrid->FButton->hide();
        // With the grid hidden this reaches OnEmptyPopupMenu with row -1, unless an update is
        // running.
        DoInspectorPopupMenu(0, -1, this);
    }
}

QString TCommonInspectorFrame::ItemName(int i) {
    QString t;
    DoInspectorGetText(0, i, t);
    return t;
}

QString TCommonInspectorFrame::ItemValue(int i) {
    // For the row being edited the editor's text is the answer, which may be newer than what the
    // owner holds.
    if (i == FGrid->Row() && FGrid->FEditor->FPendingRow == i && FGrid->FEditor->isVisible())
        return FGrid->FEditor->text();
    QString t;
    DoInspectorGetText(1, i, t);
    return t;
}

void TCommonInspectorFrame::SetItemValue(int i, const QString& v) {
    if (ItemsCount() <= 0) return;
    DoSetEditValue(1, i, v);
    // Reloads the editor from the owner, so it shows the value the owner kept, which may differ
    // from the one passed in.
    if (i == FGrid->Row()) FGrid->UpdateEdit();
}

void TCommonInspectorFrame::DoSetEditValue(int, int row, const QString& v) {
    // The editor is changed first, so it already agrees with the value when the owner's callback
    // runs.
    if (FGrid->FEditor->FPendingRow == row) FGrid->FEditor->setText(v);
    DoInspectorApply(row, v);
}

TInspectorItemState TCommonInspectorFrame::ItemState(int i) {
    TInspectorItemState s = sNormal;
    DoInspectorItemState(i, s);
    return s;
}

void TCommonInspectorFrame::SetItemState(int i, TInspectorItemState s) {
    // Asking for the state the row already has does not reach the owner, so OnItemSetState hears
    // only of real changes.
    if (ItemState(i) == s) return;
    DoInspectorItemNewState(i, s);
    FGrid->viewport()->update();
}

TCellEditStyleEx TCommonInspectorFrame::ItemStyle(int i) {
    TCellEditStyleEx s = esNotEdit;
    DoInspectorItemStyle(i, s);
    return s;
}

int TCommonInspectorFrame::ItemIndex() const { return ItemsCount() > 0 ? FGrid->Row() : -1; }

void TCommonInspectorFrame::SetItemIndex(int i) {
    if (FGrid->isVisibleTo(this)) FGrid->SetRow(i);
}

void TCommonInspectorFrame::SetRowSize(TInspectorRowSize v) {
    if (v == FRowSize) return;
    FRowSize = v;
    QFont f = FGrid->font();
    f.setPointSize(v == rsSmall ? 8 : 10);
    FGrid->setFont(f);
    // Font and row height change together: 8 points with rows of 20, 10 points with rows of 24.
    FGrid->SetDefaultRowHeight(v == rsSmall ? 20 : 24);
    ReDraw();
}

// Not counted: after two calls the first EndUpdate already ends the update, and the second does
// nothing.
void TCommonInspectorFrame::BeginUpdate() {
    FUpdating = true;
    FGrid->SetPaintLocked(true);
}

void TCommonInspectorFrame::EndUpdate() {
    if (!FUpdating) return;
    FUpdating = false;
    // Must be unlocked before UpdateEdit below, which returns at once while painting is locked.
    FGrid->SetPaintLocked(false);
    FGrid->viewport()->update();
    FGrid->FEditor->FPendingRow = -1; // the rows changed under the editor: drop its text
    FGrid->UpdateEdit();
}

int TCommonInspectorFrame::IndexOfObject(const void* obj) const {
    // No answer during an update, when the rows are still being filled. Otherwise a null obj finds
    // the first row without an object.
    if (!FGrid->isVisibleTo(this) || FUpdating) return -1;
    return FGrid->RowOfObject(obj);
}

void TCommonInspectorFrame::MoveToItem(int i) {
    if (ItemsCount() <= 0 || i <= 0 || i >= ItemsCount()) return;
    QCursor::setPos(FGrid->viewport()->mapToGlobal(FGrid->CellRect(1, i).center()));
}

void TCommonInspectorFrame::EditApply() {
    auto* ed = FGrid->FEditor;
    const int row = FGrid->Row();
    if (!ed->isVisible() || ItemsCount() <= 0 || ed->isReadOnly()) return;
    QString cur;
    DoInspectorGetText(1, row, cur);
    // Compared with the owner's current value, so text that typing has already delivered is not
    // sent twice.
    if (ed->text() == cur) return;
    DoInspectorApply(row, ed->text());
    // Tells ApplyPending, which UpdateEdit calls first, that nothing is left to send; the editor
    // is then reloaded with the owner's value.
    FGrid->FEditor->FPendingRow = -1;
    FGrid->UpdateEdit();
}

bool TCommonInspectorFrame::IsEditorChange() const {
    if (ItemIndex() <= 0) return false;
    return FGrid->FEditor->IsChange();
}

void TCommonInspectorFrame::DropDown() {
    if (ItemIndex() >= 0 && FGrid->FEditor->isVisible()) FGrid->DoDropDown();
}

void TCommonInspectorFrame::DialogClick() {
    if (ItemIndex() >= 0 && FGrid->FEditor->isVisible()) DoInspectorItemBtnClick(FGrid->Row());
}

void TCommonInspectorFrame::EditClipboardCopy() {
    auto* ed = FGrid->FEditor;
    if (ItemsCount() <= 0 || !ed->isVisible()) return;
    // Without a selection the whole value is copied.
    QGuiApplication::clipboard()->setText(ed->hasSelectedText() ? ed->selectedText() : ed->text());
}

void TCommonInspectorFrame::EditClipboardPaste() {
    auto* ed = FGrid->FEditor;
    if (ItemsCount() <= 0 || !ed->isVisible() || ed->isReadOnly()) return;
    QString clip = QGuiApplication::clipboard()->text();
    withoutControlCharacters(clip);
    if (clip.isEmpty()) return;
    // Replaces the selection, or the whole value when nothing is selected: with "cd" selected in
    // "abcdef", pasting "XY" gives "abXYef", and without a selection just "XY".
    if (ed->hasSelectedText()) {
        QString t = ed->text();
        t.replace(ed->selectionStart(), ed->selectedText().size(), clip);
        ed->setText(t);
    } else {
        ed->setText(clip);
    }
    // The pasted text goes out as typed text does, so neither the change
    // check nor a redrawing of the rows can miss it.
    FGrid->onEditorEdited(ed->text());
}

// ---------------------------------------------------------------- dispatch

void TCommonInspectorFrame::DoInspectorDblClick(int col, int row) {
    if (quiet()) return;
    if (col == 0) {
        if (OnDblClickName) OnDblClickName(row);
    } else if (OnDblClickValue) {
        OnDblClickValue(row);
    }
}

// The text is left as passed in when no callback is set, so callers that start with an empty
// string show an empty cell.
void TCommonInspectorFrame::DoInspectorGetText(int col, int row, QString& text) {
    if (quiet()) return;
    if (col == 0) {
        if (OnGetTextName) OnGetTextName(row, text);
    } else if (OnGetTextValue) {
        OnGetTextValue(row, text);
    }
}

void TCommonInspectorFrame::DoInspectorItemLevel(int row, int& level) {
    if (!quiet() && OnItemLevel) OnItemLevel(row, level);
}

void TCommonInspectorFrame::DoInspectorItemState(int row, TInspectorItemState& state) {
    if (!quiet() && OnItemState) OnItemState(row, state);
}

void TCommonInspectorFrame::DoInspectorItemStyle(int row, TCellEditStyleEx& style) {
    // Whatever the caller passed in, a row is read-only unless the owner says otherwise.
    style = esNotEdit;
    if (!quiet() && OnItemStyle) OnItemStyle(row, style);
}

void TCommonInspectorFrame::DoInspectorItemNewState(int row, TInspectorItemState state) {
    if (!quiet() && OnItemSetState) OnItemSetState(row, state);
}

void TCommonInspectorFrame::DoInspectorItemBtnClick(int row) {
    if (!quiet() && OnItemBtnClick) OnItemBtnClick(row);
}

void TCommonInspectorFrame::DoInspectorHintShow(int col, int row, QString& hint) {
    if (!quiet() && OnItemHint) OnItemHint(col, row, hint);
}

void TCommonInspectorFrame::DoInspectorApply(int row, const QString& value) {
    if (!quiet() && OnApply) OnApply(row, value);
}

// Tests FUpdating itself, so that an empty list can still offer its own menu. Any col other than 0
// counts as the value column: a click below the last row calls OnValuePopupMenu with row -1, which
// the handler must accept.
void TCommonInspectorFrame::DoInspectorPopupMenu(int col, int row, QWidget* control) {
    if (FUpdating) return;
    if (FGrid->RowCount() <= 0 || !FGrid->isVisibleTo(this)) {
        if (OnEmptyPopupMenu) OnEmptyPopupMenu(row, control);
        return;
    }
    if (col == 0) {
        if (OnNamePopupMenu) OnNamePopupMenu(row, control);
    } else if (OnValuePopupMenu) {
        OnValuePopupMenu(row, control);
    }
}

void TCommonInspectorFrame::DoUpdateItemDropDownList(int row) {
    // The list is handed over as the previous row left it; it is not cleared here, so replacing
    // its entries is up to the handler.
    if (OnItemDropDownList) OnItemDropDownList(row, FDropDownList);
}

void TCommonInspectorFrame::DoDrawFont(int col, int row, QFont& font, QColor& color, bool focused) {
    if (quiet()) return;
    if (col == 0) {
        if (OnDrawNameFont) OnDrawNameFont(row, font, color, focused);
    } else if (OnDrawValueFont) {
        OnDrawValueFont(row, font, color, focused);
    }
}

void TCommonInspectorFrame::DoEditorFont(int row, QFont& font, QColor& color) {
    if (!quiet() && OnEditorFont) OnEditorFont(row, font, color, true);
}

void TCommonInspectorFrame::DoChangesValue(int row, bool& changed) {
    if (OnChangesValue) OnChangesValue(row, changed);
}

void TCommonInspectorFrame::DoDefaultValue(int row, bool& isDefault) {
    if (!FUpdating && OnDefaultValue) OnDefaultValue(row, isDefault);
}

} // namespace dorvex
