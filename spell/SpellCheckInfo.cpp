/*
 * Shows the spelling state as a tick or a cross and turns each suggestion into a menu item that
 * rewrites the text of its control. InplaceList fills the menu and keeps, in FReplaceList, a
 * record for each suggestion action; a click leads through ReplaceText to the component in
 * FSender, which finds the control by position, and then to ReplaceInControl. The event filter
 * sees the buttons' mouse events for dragging and the parent's resizes for keeping FRightGap. That
 * gap is measured in Repaint, so Repaint has to follow any placing of the frame from outside, or
 * the next resize moves the frame by an old gap.
 */
#include "SpellCheckInfo.h"

#include "Lintara.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

namespace lintara {

namespace {

QPixmap ArrowGlyph() {
    QPixmap pm(10, 10);
    // A new pixmap has undefined pixels, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(1, 3), QPointF(9, 3), QPointF(5, 8)}));
    return pm;
}

// "abc" in a frame with a green tick (ok) or a red cross.
QPixmap AbcGlyph(bool ok) {
    QPixmap pm(25, 25);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawRect(QRectF(1.5, 1.5, 22, 22));
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 20, 20));
    p.drawText(QRect(2, 2, 21, 11), Qt::AlignCenter, QStringLiteral("abc"));
    QPen mark(ok ? QColor(0, 150, 0) : QColor(210, 0, 0), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    if (ok) {
        QPainterPath tick;
        tick.moveTo(7, 17);
        tick.lineTo(11, 21);
        tick.lineTo(19, 13);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(8, 13.5), QPointF(17, 21.5));
        p.drawLine(QPointF(17, 13.5), QPointF(8, 21.5));
    }
    return pm;
}

QToolButton* MakeButton(QWidget* parent, const char* name, const QPixmap& glyph) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(QIcon(glyph));
    b->setIconSize(glyph.size());
    // A click on the frame leaves the keyboard focus in the control being edited.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Captions are shown as set: no accelerator keys.
QString Caption(const QString& text) {
    QString s = text;
    return s.replace(u'&', QStringLiteral("&&"));
}

// Gives false for null and for widgets that are no edit control. Setting the whole text moves the
// cursor and empties the undo history, so the caret goes through ReplaceWholeWord, which may
// adjust it, and is put back afterwards.
bool ReplaceInControl(QWidget* control, const QString& mistake, const QString& correct) {
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        int caret = e->cursorPosition();
        const QString text = ReplaceWholeWord(e->text(), mistake, correct, &caret);
        e->setText(text);
        e->setCursorPosition(caret);
        return true;
    }
    QTextEdit* te = qobject_cast<QTextEdit*>(control);
    QPlainTextEdit* pe = qobject_cast<QPlainTextEdit*>(control);
    if (!te && !pe) return false;
    QTextCursor cursor = te ? te->textCursor() : pe->textCursor();
    int caret = cursor.position();
    const QString text = ReplaceWholeWord(te ? te->toPlainText() : pe->toPlainText(), mistake, correct, &caret);
    if (te)
        te->setPlainText(text);
    else
        pe->setPlainText(text);
    cursor = te ? te->textCursor() : pe->textCursor();
    // A position past the end would be refused, so the caret is held to the new text's length.
    cursor.setPosition(qMin(caret, int(text.size())));
    if (te)
        te->setTextCursor(cursor);
    else
        pe->setTextCursor(cursor);
    return true;
}

} // namespace

TSpellCheckInfo::TSpellCheckInfo(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("SpellCheckInfo"));
    setFrameShape(QFrame::NoFrame);
    // 41 is the 26 of the tick or cross plus the 15 of the arrow.
    setFixedSize(41, 25);

    Menu = new QMenu(this);
    Menu->setObjectName(QStringLiteral("Menu"));

    SpellOk = MakeButton(this, "SpellOk", AbcGlyph(true));
    SpellOk->setGeometry(0, 0, 26, 25);
    SpellNOk = MakeButton(this, "SpellNOk", AbcGlyph(false));
    // Same place as the tick: the two take turns, and ChangeSpell keeps one of them shown.
    SpellNOk->setGeometry(0, 0, 26, 25);
    SpellNOk->hide();
    ResolveListShower = MakeButton(this, "ResolveListShower", ArrowGlyph());
    ResolveListShower->setGeometry(26, 0, 15, 25);
    ResolveListShower->setEnabled(false);
    connect(ResolveListShower, &QToolButton::clicked, this, &TSpellCheckInfo::ResolveListShowerClick);
    // The buttons cover the frame, so a drag has to be caught in their events. The owner is
    // filtered for its resizes.
    for (QToolButton* b : {SpellOk, SpellNOk}) b->installEventFilter(this);
    if (owner) owner->installEventFilter(this);
}

TSpellCheckInfo::~TSpellCheckInfo() = default;

// Asks isVisibleTo(this) instead of isVisible, because isVisible is false for both buttons while
// the frame itself is hidden. With true on a hidden frame the tick goes, the cross and the arrow
// come on, and the frame is shown last.
void TSpellCheckInfo::ChangeSpell(bool aError) {
    SpellOk->setVisible(!aError);
    SpellNOk->setVisible(!SpellOk->isVisibleTo(this));
    ResolveListShower->setEnabled(SpellNOk->isVisibleTo(this));
    setVisible(aError);
}

// An empty map leaves menu, records and frame as they were. A map with entries ends in the error
// state whatever its trackers hold, so the caller decides whether there are mistakes to show.
void TSpellCheckInfo::InplaceList(QObject* Sender, const TTrackerMap& aWList) {
    if (aWList.isEmpty()) return;
    FSender = Sender;
    // The keys are addresses of actions about to be deleted. A stale one could match a new action
    // made at the same address and give it a wrong replacement.
    FReplaceList.clear();
    // the sub-menus of the last list go with it (clear() would leave them as children)
    for (QMenu* sub : Menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
    Menu->clear();
    for (auto it = aWList.cbegin(); it != aWList.cend(); ++it) {
        const TControlTracker& tracker = it.value();
        for (const QString& mistake : tracker.GetMistakes()) {
            QMenu* item = Menu->addMenu(Caption(mistake));
            const QStringList suggestions = tracker.Suggessions(mistake);
            if (suggestions.isEmpty()) {
                // This item gets no record and no connection, so choosing it changes nothing.
                item->addAction(QStringLiteral("Нет вариантов"));
                continue;
            }
            for (const QString& s : suggestions) {
                QAction* sub = item->addAction(Caption(s));
                // The record keeps the plain words, not the captions, where each "&" is doubled.
                FReplaceList.insert(sub, TObjRecord{it.key(), s, mistake});
                connect(sub, &QAction::triggered, this, [this, sub] { ReplaceText(sub); });
            }
        }
    }
    ChangeSpell(true);
}

// The result points into FReplaceList and is valid until InplaceList rebuilds the list.
const TObjRecord* TSpellCheckInfo::RecordOf(const QAction* item) const {
    auto it = FReplaceList.constFind(item);
    return it == FReplaceList.cend() ? nullptr : &it.value();
}

void TSpellCheckInfo::ResolveListShowerClick() {
    // Right-aligned to the point where it opens.
    const QPoint at = QCursor::pos();
    Menu->popup(QPoint(at.x() - Menu->sizeHint().width(), at.y()));
}

// The menu can outlive what it describes: FSender turns null when the component is destroyed, and
// the control is looked up at the click, not when the menu was built. In either case nothing is
// replaced.
void TSpellCheckInfo::ReplaceText(QObject* Sender) {
    const auto* record = RecordOf(qobject_cast<QAction*>(Sender));
    auto* spell = qobject_cast<TLintara*>(FSender.data());
    if (!record || !spell) return;
    QWidget* control = spell->ControlAt(record->index);
    if (!control || !ReplaceInControl(control, record->Mistake, record->Correct)) return;
    // Hosts that watch key releases see the change as typed.
    QCoreApplication::postEvent(control, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier));
}

void TSpellCheckInfo::Repaint() {
    // For a form 360 wide and the frame at x 295 the gap is 360 - (295 + 41) = 24; when the form
    // grows to 500, eventFilter moves the frame to 500 - 24 - 41 = 435.
    if (parentWidget()) FRightGap = parentWidget()->width() - (x() + width());
    update();
}

// The frame is a child widget, so what the form painted behind it is already
// there: a fill of the frame's own colour with the remaining opacity gives
// kAlpha/255 of the form and (255 - kAlpha)/255 of the frame. The buttons are
// drawn on top, opaque.
void TSpellCheckInfo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor own = palette().color(QPalette::Window);
    own.setAlpha(255 - kAlpha);
    p.fillRect(rect(), own);
}

// Parent events are passed on, so the form still handles its own resize. Mouse events that belong
// to a drag are swallowed, so the button is never pressed down and its own mouse handling does not
// interfere.
bool TSpellCheckInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Resize && parentWidget()) move(parentWidget()->width() - FRightGap - width(), y());
        return false;
    }
    if (watched != SpellOk && watched != SpellNOk) return false;
    auto* button = static_cast<QToolButton*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        FDragging = true;
        // Mixes global and parent coordinates on purpose: the difference stays constant while the
        // form stands still. Pressed at global (500, 300) with the frame at (295, 5), the offset
        // is (205, 295); the mouse at (400, 340) then puts the frame at (195, 45).
        FDragOffset = me->globalPosition().toPoint() - pos();
        button->setCursor(Qt::SizeAllCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!FDragging) return false;
        auto* me = static_cast<QMouseEvent*>(event);
        QPoint to = me->globalPosition().toPoint() - FDragOffset;
        if (QWidget* p = parentWidget()) {
            // The inner qMax keeps the upper bound from falling below 0 when the parent is smaller
            // than the frame, since qBound needs ordered bounds.
            to.setX(qBound(0, to.x(), qMax(0, p->width() - width())));
            to.setY(qBound(0, to.y(), qMax(0, p->height() - height())));
        }
        move(to);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!FDragging) return false;
        FDragging = false;
        button->unsetCursor();
        // Measures the gap at the new place; without this the next resize would move the frame
        // back to its old distance from the edge.
        Repaint();
        return true;
    default:
        return false;
    }
}

} // namespace lintara
