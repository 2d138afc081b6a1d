#include "uikit/Screen.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

namespace uikit {
namespace {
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
    const auto percent = [&](qint64 v) { return (v - low) * 100 / (high - low); };
    const bool shownByPercent = high > low && !bar->format().contains(QLatin1String("%v")) &&
                                !bar->format().contains(QLatin1String("%m"));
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
    QCoreApplication::postEvent(IdleWake::instance(), new QEvent(kWakeEvent));
}

QWidget* applicationMainForm() { return mainForm(); }

void setApplicationMainForm(QWidget* form) { mainForm() = form; }

} // namespace uikit
