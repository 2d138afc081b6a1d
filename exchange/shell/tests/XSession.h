#pragma once
// A virtual X display (Xvfb, on a number the server finds free) and a user at
// it: the shown windows of a process with their titles, keys pressed in a
// window, a window closed as with the close button of its title bar.
#include <QMap>
#include <functional>
#include <QProcess>
#include <QRect>
#include <QString>

namespace shelltest {

class XSession {
public:
    // screen: the size of the display ("1024x768x24"), Xvfb's own when empty
    explicit XSession(const QString& screen = QString());
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return FDisplay != nullptr; }
    QString Reason() const { return FReason; } // why there is no display
    QString DisplayName() const { return FName; }
    // The shown top-level windows of the process: window -> title.
    QMap<unsigned long, QString> Windows(qint64 pid);
    // Waits up to ms for a shown window of the process whose title passes
    // test; 0 when none came.
    unsigned long WaitForWindow(qint64 pid, const std::function<bool(const QString&)>& test, int ms);
    // A key (an X key name: "e", "Escape", "Return") pressed and released in
    // the window, with Ctrl held when ctrl.
    void Key(unsigned long window, const char* key, bool ctrl = false);
    // A click of the left button at (x, y) of the window; (x, y) as parts
    // of its width and height, 0..1.
    void Click(unsigned long window, double x, double y);
    // Where the window lies on the screen (an empty rectangle when it is not shown), and the screen.
    QRect Geometry(unsigned long window);
    QRect ScreenRect();
    // The window's picture as a PNG file (for a test that looks at it).
    bool Grab(unsigned long window, const QString& file);
    // Asks the window to close, as a window manager does for its close button.
    void Close(unsigned long window);
    // Waits up to ms until the process has taken in what was sent to it: it
    // sleeps and its processor time stands still over a few looks. Keys and a
    // signal reach a program on two roads; a test that needs the keys taken
    // first waits here before it signals. False when it never settled.
    static bool WaitIdle(qint64 pid, int ms);

private:
    QProcess FServer;
    void* FDisplay = nullptr;
    QString FName, FReason;
};

} // namespace shelltest
