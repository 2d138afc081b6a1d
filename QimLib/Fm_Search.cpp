/*
 * Shows a typed search string in a small window and turns bursts of typing into single search
 * requests. A key press passes eventFilter, which notes the caret; the resulting edit goes to
 * EditChanged, which lets the callback refuse it, stores the text and calls DoUpdate. Three timers
 * share the work: TimerDelay postpones OnSearch, TimerVisible limits the idle time on screen, and
 * TimerCheck watches the owner while the popup is visible.
 */
#include "QimLib/Fm_Search.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace qimlib {

TFmSearch::TFmSearch(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      FOwner(owner) {
    setObjectName(QStringLiteral("FmSearch"));
    setWindowTitle(QStringLiteral("FmSearch"));
    // Showing the popup must not activate it, or the owner's window would stop being the active
    // one while the user types.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(13);
    setFont(f);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::ToolTipText));
    pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
    setPalette(pal);

    // height: 24 scaled by the height of "0" in the form's font (16 at design)
    const int h = (24 * QFontMetrics(font()).height() + 8) / 16;
    // Adding 8 before dividing by 16 rounds to the nearest pixel: a font height of 13 gives (312 +
    // 8) / 16 = 20.
    resize(221, h);
    setMinimumWidth(140);
    setFixedHeight(h);

    Panel = new QFrame(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setFrameShape(QFrame::Box);
    Panel->setGeometry(rect());
    lblCaption = new QLabel(QStringLiteral("Поиск:"), Panel);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QFont bold = font();
    bold.setBold(true);
    lblCaption->setFont(bold);
    lblCaption->move(8, 3);
    lblCaption->adjustSize();
    edtSearchText = new QLineEdit(QStringLiteral("TEXT"), Panel);
    edtSearchText->setObjectName(QStringLiteral("edtSearchText"));
    edtSearchText->setFrame(false);
    edtSearchText->setGeometry(64, 3, 154, h - 6);
    edtSearchText->clear();
    edtSearchText->installEventFilter(this);

    TimerVisible = new QTimer(this);
    TimerVisible->setObjectName(QStringLiteral("TimerVisible"));
    TimerVisible->setInterval(10000);
    TimerDelay = new QTimer(this);
    TimerDelay->setObjectName(QStringLiteral("TimerDelay"));
    TimerDelay->setInterval(200);
    TimerCheck = new QTimer(this);
    TimerCheck->setObjectName(QStringLiteral("TimerCheck"));
    TimerCheck->setInterval(100);

    // textEdited, unlike textChanged, is not emitted by setText, so text set from code does not
    // come back here as typing.
    connect(edtSearchText, &QLineEdit::textEdited, this, &TFmSearch::EditChanged);
    // The timer repeats by nature, so it is stopped first to give one OnSearch for each pause.
    connect(TimerDelay, &QTimer::timeout, this, [this] {
        TimerDelay->stop();
        if (OnSearch) OnSearch(*this);
    });
    // Hiding stops this timer through hideEvent; the other branch ends a countdown that
    // ProlongVisibility started while the popup was hidden.
    connect(TimerVisible, &QTimer::timeout, this, [this] {
        if (isVisible())
            hide();
        else
            TimerVisible->stop();
    });
    connect(TimerCheck, &QTimer::timeout, this, &TFmSearch::CheckOwnerFocused);
}

// setText moves the caret to the end, so the old position is put back, cut to the new length:
// caret 5 becomes 3 when the text shrinks to "abc". Neither a search nor a resize follows from
// here.
void TFmSearch::SetSearchText(const QString& text) {
    const int caret = edtSearchText->cursorPosition();
    const bool blocked = edtSearchText->blockSignals(true);
    edtSearchText->setText(text);
    edtSearchText->setCursorPosition(std::min(caret, int(text.size())));
    edtSearchText->blockSignals(blocked);
    FSearchText = text;
}

// Inside BeginUpdate/EndUpdate an edit only resizes the popup; FSearchText and the callbacks are
// left alone.
void TFmSearch::EditChanged() {
    if (FUpdateCount > 0) {
        AjustEditSize();
        return;
    }
    QString text = edtSearchText->text();
    bool canChange = true;
    if (OnSearchTextChanged) OnSearchTextChanged(*this, text, canChange);
    BeginUpdate();
    if (!canChange) {
        // A refusal restores the last stored text and the caret from before the key: typing x into
        // "abc" at caret 1 gives "axbc", then "abc" with caret 1 again.
        text = FSearchText;
        SetSearchText(text);
        edtSearchText->setCursorPosition(std::min(FCaretAtKey, int(text.size())));
    } else {
        SetSearchText(text);
    }
    EndUpdate();
    DoUpdate();
    AjustEditSize();
}

void TFmSearch::DoUpdate() {
    if (!isVisible()) return;
    if (TimerDelay->interval() == 0) {
        if (OnSearch) OnSearch(*this);
    } else {
        // start() restarts a running countdown: with the 200 ms interval, keys at 0, 150 and 300
        // ms lead to one search at about 500 ms.
        TimerDelay->start();
    }
    ProlongVisibility();
}

void TFmSearch::ProlongVisibility() { TimerVisible->start(); }

// Everything but the edit takes 67 pixels (64 left, 3 right). If the text needs 180 and the edit
// has 154, the window grows from 221 to 247, and 247 - 67 = 180. It shrinks the same way, down to
// the minimum width.
void TFmSearch::AjustEditSize() {
    const QFontMetrics fm(edtSearchText->font());
    const int want = fm.horizontalAdvance(edtSearchText->text()) + fm.horizontalAdvance(QStringLiteral("W")) + 2;
    const int delta = want - edtSearchText->width();
    const int width = std::max(minimumWidth(), this->width() + delta);
    resize(width, height());
    Panel->setGeometry(rect());
    edtSearchText->resize(width - 64 - 3, edtSearchText->height());
}

// A hidden or disabled ancestor makes the owner unusable too, so the whole parent chain is tested.
bool TFmSearch::IsOwnerEnabled() const {
    if (!FOwner) return true;
    for (const QWidget* w = FOwner; w; w = w->parentWidget())
        if (!w->isVisible() || !w->isEnabled()) return false;
    return true;
}

void TFmSearch::CheckOwnerFocused() {
    const bool appActive = QApplication::applicationState() == Qt::ApplicationActive;
    QWidget* active = QApplication::activeWindow();
    // Windows are compared, not controls: moving the focus within the owner's window does not hide
    // the popup.
    const bool ours = active == this || (FOwner && active == FOwner->window());
    if (!IsOwnerEnabled() || !appActive || !ours) hide();
}

void TFmSearch::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    TimerVisible->start();
    TimerCheck->start();
    AjustEditSize();
}

void TFmSearch::hideEvent(QHideEvent* e) {
    TimerCheck->stop();
    TimerVisible->stop();
    QWidget::hideEvent(e);
}

bool TFmSearch::eventFilter(QObject* watched, QEvent* e) {
    if (watched == edtSearchText && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) return true; // swallowed
        // The filter runs before the edit handles the key, so this is still the caret position a
        // refused change has to return to.
        FCaretAtKey = edtSearchText->cursorPosition();
        ProlongVisibility();
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace qimlib
