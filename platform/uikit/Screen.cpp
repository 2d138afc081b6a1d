/*
 * Keeps the application-wide cursor number, steps progress bars without needless repaints, posts
 * idle wake-ups and fits windows to the screen when they first open. For the last, an event filter
 * on the application object sees a window being shown, FirstPlacement works out its rectangle and
 * place() applies it. The cursor number, the main window and the installed filter are held once
 * per process, without locking.
 */
#include "uikit/Screen.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <QWidget>

namespace uikit {
namespace {
// The number last asked for, kept because a shape does not tell it: crDrag and crMultiDrag share
// one.
int g_cursor = crDefault;

QPointer<QWidget>& mainForm() {
    static QPointer<QWidget> form;
    return form;
}

Qt::CursorShape shapeOf(int cursor) {
    switch (cursor) {
    case crNone:
        return Qt::BlankCursor;
    case crCross:
        return Qt::CrossCursor;
    case crIBeam:
        return Qt::IBeamCursor;
    case crSizeNESW:
        return Qt::SizeBDiagCursor;
    case crSizeNS:
        return Qt::SizeVerCursor;
    case crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case crSizeWE:
        return Qt::SizeHorCursor;
    case crUpArrow:
        return Qt::UpArrowCursor;
    case crHourGlass:
        return Qt::WaitCursor;
    case crDrag:
        return Qt::DragCopyCursor;
    case crNoDrop:
        return Qt::ForbiddenCursor;
    case crHSplit:
        return Qt::SplitHCursor;
    case crVSplit:
        return Qt::SplitVCursor;
    case crMultiDrag:
        return Qt::DragCopyCursor;
    case crSQLWait:
        return Qt::BusyCursor;
    case crNo:
        return Qt::ForbiddenCursor;
    case crAppStart:
        return Qt::BusyCursor;
    case crHelp:
        return Qt::WhatsThisCursor;
    case crHandPoint:
        return Qt::PointingHandCursor;
    case crSizeAll:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

int screenCursor() { return g_cursor; }

void setScreenCursor(int cursor) {
    const int previous = g_cursor;
    g_cursor = cursor;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // Going back to crDefault empties the whole override stack, including cursors pushed
    // elsewhere. Otherwise the first change pushes an entry and later ones replace it: crHourGlass
    // followed by crSQLWait leaves one entry, not two.
    if (cursor == crDefault) {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    } else if (previous == crDefault || !QGuiApplication::overrideCursor()) {
        QGuiApplication::setOverrideCursor(QCursor(shapeOf(cursor)));
    } else {
        QGuiApplication::changeOverrideCursor(QCursor(shapeOf(cursor)));
    }
}

void processMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void setProgressShown(QProgressBar* bar, int value) {
    if (!bar) return;
    const qint64 low = bar->minimum(), high = bar->maximum();
    // Must be called only when high > low, or it divides by zero. 64 bits are needed, as
    // 50,000,000 * 100 does not fit in 32.
    const auto percent = [&](qint64 v) { return (v - low) * 100 / (high - low); };
    const bool shownByPercent = high > low && !bar->format().contains(QLatin1String("%v")) &&
                                !bar->format().contains(QLatin1String("%m"));
    // In a range of 0 to 1,000,000, a step from 20,000 to 20,001 stays at 2 % and returns; 30,000
    // gives 3 % and is set. A bar just reset stands below its minimum, where the division can also
    // round to 0, so it takes the value.
    if (shownByPercent && value != low && value != high && bar->value() >= low &&
        percent(value) == percent(bar->value()))
        return;
    bar->setValue(value);
}

IdleWake* IdleWake::instance() {
    static IdleWake w; // lives for the process, on the GUI thread
    return &w;
}

bool IdleWake::event(QEvent* e) {
    if (e->type() == kWakeEvent) {
        emit wake();
        return true;
    }
    return QObject::event(e);
}

void postIdleWake() {
    if (!QCoreApplication::instance()) return;
    // Queued rather than called, so wake() comes once the event loop runs; the queue owns the
    // event and deletes it.
    QCoreApplication::postEvent(IdleWake::instance(), new QEvent(kWakeEvent));
}

QRect FirstPlacement(const QWidget* w) {
    QRect g = w->geometry();
    if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return g;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return g;
    const QRect work = screen->availableGeometry();
    // the frame the window manager adds (none known before the first mapping)
    const QRect frame = w->frameGeometry();
    const QMargins border(g.left() - frame.left(), g.top() - frame.top(), frame.right() - g.right(),
                          frame.bottom() - g.bottom());
    QSize size = g.size().expandedTo(w->minimumSizeHint()).boundedTo(w->maximumSize());
    size = size.expandedTo(w->minimumSize());
    // below the main window when the window fits there whole
    QRect area = work;
    const QWidget* main = applicationMainForm();
    if (main && main != w && main->isVisible() && !(main->windowState() & Qt::WindowMinimized)) {
        const QRect m = main->frameGeometry();
        // With a work area of rows 0 to 1039 and a main window whose frame ends at row 99, the
        // strip starts at 100 and is 940 high, so a window of 800 with borders of 30 fits.
        const QRect below(work.left(), m.bottom() + 1, work.width(), work.bottom() - m.bottom());
        if (m.intersects(work) && below.height() >= size.height() + border.top() + border.bottom()) area = below;
    }
    const QRect inner = area.marginsRemoved(border);
    size = size.boundedTo(inner.size());
    QPoint at = g.topLeft();
    // In an inner area 1920 wide from 0, a window 800 wide at x = 1500 moves to 1120. The max is
    // applied last, so the left and top edges win.
    at.setX(std::max(inner.left(), std::min(at.x(), inner.right() + 1 - size.width())));
    at.setY(std::max(inner.top(), std::min(at.y(), inner.bottom() + 1 - size.height())));
    return QRect(at, size);
}

namespace {
const char* const kPlaced = "uikitPlaced";

void place(QWidget* w) {
    const QRect g = FirstPlacement(w);
    if (g.size() != w->size()) w->resize(g.size());
    // move() places the frame, while the rectangle leaves it out. With a frame of 8 at the left
    // and 30 at the top the difference is (-8, -30), so an inner corner at (100, 130) needs
    // move(92, 100).
    if (g.topLeft() != w->geometry().topLeft()) w->move(g.topLeft() + (w->pos() - w->geometry().topLeft()));
}

bool placedWindow(QObject* o) {
    if (!o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (!w->isWindow()) return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
        return false;
    default:
        return true;
    }
}

// Places each top-level window once: before its own show handler (a window
// that places itself there has the last word of its own, then is checked
// again) and once more when it has been shown.
class TWindowPlacement : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type t = e->type();
        if ((t == QEvent::Show || t == QEvent::ShowToParent) && placedWindow(o)) {
            auto* w = static_cast<QWidget*>(o);
            // The mark goes from 0 to 1 to 2 and stays there, so a window hidden and shown again
            // is left where it is. It is set before place(), whose own events pass through this
            // filter too.
            const int done = w->property(kPlaced).toInt();
            if (t == QEvent::Show && done == 0) {
                w->setProperty(kPlaced, 1);
                place(w);
            } else if (t == QEvent::ShowToParent && done == 1) {
                w->setProperty(kPlaced, 2);
                place(w);
            }
        }
        return false;
    }
};
} // namespace

void InstallWindowPlacement() {
    static QPointer<TWindowPlacement> installed;
    // The filter is a child of the application object; when that is destroyed the pointer turns
    // null, and a later application object can get its own filter.
    if (installed || !QCoreApplication::instance()) return;
    installed = new TWindowPlacement(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

QWidget* applicationMainForm() { return mainForm(); }

void setApplicationMainForm(QWidget* form) { mainForm() = form; }

} // namespace uikit
