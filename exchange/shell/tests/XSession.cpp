/*
 * Starts a virtual X server of its own, connects to it as an X client, and acts on another
 * process's windows by sending them X events. The constructor leaves either an open display or a
 * reason, and without a display the calls find nothing and send nothing. Window ids come from
 * Windows or WaitForWindow and go into Key, Click, Geometry, Grab and Close. An id may go stale
 * between two calls, so one X error handler, shared by the sessions of the test process, swallows
 * the errors this brings. WaitIdle stands apart: it reads /proc and needs no display.
 */
#include "XSession.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace shelltest {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }

// A window of the program may go at any moment (the program ends, a dialog
// closes) between listing it and asking for it or sending to it: the
// BadWindow that brings is the answer "gone", not a failure, where Xlib's own
// handler would end the test process. XGetWindowAttributes also asks for the
// window's geometry, and a window gone by then answers BadDrawable: that is
// "gone" too, as is the BadMatch of a focus given to a window just hidden.
// Any other error goes to that handler.
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;
// Xlib ignores the value returned here; the call that failed reports it through its own result, so
// callers must test that result.
int GoneWindowsAreNoError(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    if (e->error_code == BadMatch && e->request_code == X_SetInputFocus) return 0;
    return previousHandler ? previousHandler(d, e) : 0;
}
} // namespace

XSession::XSession(const QString& screen) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        FReason = QStringLiteral("Xvfb is not installed (scripts/setup installs it)");
        return;
    }
    QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")};
    if (!screen.isEmpty()) args << QStringLiteral("-screen") << QStringLiteral("0") << screen;
    FServer.start(xvfb, args);
    // With -displayfd 1 the server writes its display number as a line on its standard output once
    // it is ready. The loop waits for the whole line, since a read may bring only part of it, and
    // ends when the server exits or stays silent for 60 seconds.
    while (!FServer.canReadLine() && FServer.waitForReadyRead(60000)) {
    }
    const QByteArray number = FServer.readLine().trimmed();
    if (number.isEmpty()) {
        FReason = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(FServer.readAllStandardError());
        return;
    }
    // The line "99" gives the display name ":99".
    FName = QStringLiteral(":") + QString::fromLatin1(number);
    FDisplay = XOpenDisplay(FName.toLatin1().constData());
    // The handler holds for the whole process, so it is set once. Setting it again for a second
    // session would store it as its own previousHandler, and an error it passes on would then
    // recurse without end.
    if (FDisplay && !handlerInstalled) {
        previousHandler = XSetErrorHandler(GoneWindowsAreNoError);
        handlerInstalled = true;
    }
    if (!FDisplay) FReason = QStringLiteral("the display ") + FName + QStringLiteral(" does not answer");
}

XSession::~XSession() {
    // The connection is closed while the server still runs: Xlib ends the process when it finds
    // its connection broken.
    if (FDisplay) XCloseDisplay(dpy(FDisplay));
    FServer.terminate();
    FServer.waitForFinished();
}

QMap<unsigned long, QString> XSession::Windows(qint64 pid) {
    QMap<unsigned long, QString> shown;
    Display* d = dpy(FDisplay);
    if (!d) return shown;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are listed, so a window nested inside another one does not
    // appear.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return shown;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        bool mine = false;
        // Xlib hands over format 32 data as an array of long, whatever the size of long, hence the
        // read through unsigned long. A window without the property gives no items and is skipped.
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                               &data) == Success &&
            data && items == 1)
            mine = qint64(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data) XFree(data);
        if (!mine) continue;
        // Cleared because the buffer was just freed: if the next request fails without setting it,
        // the old pointer would be freed twice.
        data = nullptr;
        QString title;
        // The length is counted in 32-bit units, so up to 4096 bytes of title are read. A window
        // without a UTF-8 title is still listed, with an empty one.
        if (XGetWindowProperty(d, children[i], nameAtom, 0, 1024, False, utf8, &type, &format, &items, &left,
                               &data) == Success &&
            data)
            title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
        if (data) XFree(data);
        shown.insert(children[i], title);
    }
    if (children) XFree(children);
    return shown;
}

unsigned long XSession::WaitForWindow(qint64 pid, const std::function<bool(const QString&)>& test, int ms) {
    QElapsedTimer t;
    t.start();
    // The windows are looked at once even when ms is 0. If several titles pass, the lowest window
    // id wins, as the map is sorted by id.
    do {
        const QMap<unsigned long, QString> shown = Windows(pid);
        for (auto it = shown.begin(); it != shown.end(); ++it)
            if (test(it.value())) return it.key();
        QThread::msleep(50);
    } while (t.elapsed() < ms);
    return 0;
}

void XSession::Key(unsigned long window, const char* key, bool ctrl) {
    Display* d = dpy(FDisplay);
    if (!d) return;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    // Sends the buffered focus request and waits for the server to handle it, so that the pause
    // below starts after the focus has changed.
    XSync(d, False);
    QThread::msleep(200); // the program takes the focus in
    XKeyEvent e{};
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, XStringToKeysym(key));
    e.state = ctrl ? ControlMask : 0;
    e.type = KeyPress;
    XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(d, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    // The events have reached the server on return, but the program may not have handled them yet;
    // WaitIdle waits for that.
    XSync(d, False);
}

void XSession::Click(unsigned long window, double x, double y) {
    Display* d = dpy(FDisplay);
    if (!d) return;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) return;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    QThread::msleep(200); // the program takes the focus in
    XButtonEvent e{};
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.time = CurrentTime;
    e.same_screen = True;
    // The parts become pixels inside the window: 0.5 of a width of 801 gives 400, the fraction
    // being dropped.
    e.x = int(a.width * x);
    e.y = int(a.height * y);
    e.button = Button1;
    e.type = ButtonPress;
    XSendEvent(d, window, True, ButtonPressMask, reinterpret_cast<XEvent*>(&e));
    // An event's state tells what was held just before it, so the press carries no button and the
    // release carries Button1.
    e.state = Button1Mask;
    e.type = ButtonRelease;
    XSendEvent(d, window, True, ButtonReleaseMask, reinterpret_cast<XEvent*>(&e));
    XSync(d, False);
}

QRect XSession::Geometry(unsigned long window) {
    Display* d = dpy(FDisplay);
    if (!d) return QRect();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return QRect();
    int left = 0, top = 0;
    Window child = 0;
    // The window's origin is translated to the root because the position in its attributes is
    // relative to its parent.
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &left, &top, &child)) return QRect();
    return QRect(left, top, a.width, a.height);
}

QRect XSession::ScreenRect() {
    Display* d = dpy(FDisplay);
    if (!d) return QRect();
    return QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
}

bool XSession::Grab(unsigned long window, const QString& file) {
    Display* d = dpy(FDisplay);
    if (!d) return false;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return false;
    // what the screen shows of the window: read from the root, so that a window running past
    // the screen's edge is taken as far as it is seen (reading the window itself then fails)
    const Window root = DefaultRootWindow(d);
    int left = 0, top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, window, root, 0, 0, &left, &top, &child)) return false;
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    // Cuts the window to the screen. At left = -20 and 300 wide, x0 is 0 and width 280; at left =
    // 900 on a screen 1024 wide, width is 124. Asking XGetImage for an area beyond the root brings
    // a BadMatch, which the handler above does not swallow.
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int width = std::min(left + a.width, screenWidth) - x0, height = std::min(top + a.height, screenHeight) - y0;
    if (width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(d, root, x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, QRgb(XGetPixel(image, x, y) | 0xff000000UL));
    XDestroyImage(image);
    return picture.save(file, "PNG");
}

void XSession::Close(unsigned long window) {
    Display* d = dpy(FDisplay);
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window. The program
    // decides what to do with it, so the window may still be there on return.
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
}

bool XSession::WaitIdle(qint64 pid, int ms) {
    // the state and the user and system times of /proc/<pid>/stat (after the
    // name in parentheses: state is the first field, the times the 12th and 13th)
    const auto look = [pid]() -> QByteArray {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = f.readAll();
        // The name may itself hold spaces and parentheses, so the fields are counted from the last
        // ')'. From "7 (a (b) c) S 1 ..." the first field is "S".
        const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) return {};
        return fields[0] + ' ' + fields[11] + ' ' + fields[12];
    };
    QElapsedTimer t;
    t.start();
    QByteArray last;
    int same = 0;
    while (t.elapsed() < ms) {
        const QByteArray now = look();
        if (now.isEmpty()) return false; // the process is gone
        // Counts looks in a row that equal the one before while the process sleeps; any change
        // starts again at 0. The first look has nothing to match, so success takes at least four
        // looks, about 300 ms.
        same = now.startsWith('S') && now == last ? same + 1 : 0;
        if (same >= 3) return true;
        last = now;
        QThread::msleep(100);
    }
    return false;
}

} // namespace shelltest
