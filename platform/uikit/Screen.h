#pragma once
// The screen cursor as the platform's numbered cursors, message pumping and
// the idle wake-up that long operations post when they start and end.

#include <QObject>
#include <QRect>

class QProgressBar;
class QWidget;

namespace uikit {

// The platform's cursor numbers (a 16-bit signed value).
enum Cursor : int {
    crDefault = 0,
    crNone = -1,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crUpArrow = -10,
    crHourGlass = -11,
    crDrag = -12,
    crNoDrop = -13,
    crHSplit = -14,
    crVSplit = -15,
    crMultiDrag = -16,
    crSQLWait = -17,
    crNo = -18,
    crAppStart = -19,
    crHelp = -20,
    crHandPoint = -21,
    crSizeAll = -22,
};

// The screen's current cursor; crDefault means every widget shows its own cursor.
int screenCursor();
// Sets the screen cursor (an application-wide override cursor unless crDefault).
void setScreenCursor(int cursor);

// The application's main window (the window the shell shows first); windows
// of other parts keep clear of it. Null until the host sets it.
QWidget* applicationMainForm();
void setApplicationMainForm(QWidget* form);

// Where a top-level window opens (the main window included): on its screen's
// work area, whole, at least as large as its minimum size hint (as far as
// the work area allows), and below the application's main window when it
// fits there rather than over the main window's menu. Maximised, full-screen
// and minimised windows are left to their state. Returns the frame-less
// geometry the window is given (its geometry when it is left as it is).
QRect FirstPlacement(const QWidget* window);
// Installs, once per application, the placement above for every top-level
// window at its first showing (after the window's own show handler, which may
// restore a saved placement). Every application that shows windows calls it
// right after making its application object.
void InstallWindowPlacement();

// Lets the event loop handle every pending event once (no-op without an application object).
void processMessages();

// Steps a progress bar that a long loop advances per item: the bar takes value
// only when that changes what it shows (its percentage, unless its text shows
// the value itself), or when value is its minimum or maximum. A loop of a
// million items so repaints it about a hundred times, not a million.
void setProgressShown(QProgressBar* bar, int value);

// Posted wake-ups arrive as the wake() signal on the GUI thread: windows that
// enable their actions at idle time connect to it.
class IdleWake : public QObject {
    Q_OBJECT
public:
    static IdleWake* instance();
    bool event(QEvent* e) override;
signals:
    void wake();
};

// Posts one wake-up to the event queue (the platform's null message).
void postIdleWake();

} // namespace uikit
