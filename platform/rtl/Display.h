// Whether windows can go to the Wayland display the environment names. A
// desktop's environment outlives the desktop (a terminal multiplexer started
// there, a user unit run by the scheduler), so WAYLAND_DISPLAY being set says
// nothing by itself, and neither does a socket that takes a connection: a
// stopped or hung compositor still has its socket listening, and Qt's
// Wayland start-up waits for its answer for ever. A display counts only when
// its compositor answers the protocol's first round trip within about a
// second. Qt reaches Wayland only through its platform plugin, which is a
// package of its own and often not installed. Asked before the application
// object exists, so that a program chooses its platform (or says that there
// is no screen) instead of leaving Qt to try a display that cannot work,
// with its English lines, its abort or its endless wait.
#pragma once

#include <QByteArray>
#include <QString>

namespace rtl {

// How long a compositor has to answer the first round trip, in milliseconds.
inline constexpr int kWaylandAnswerMs = 1000;

// Whether a compositor answers on the socket of WAYLAND_DISPLAY. A socket is
// asked once in the life of the process; later calls give that answer.
bool WaylandDisplayReachable();

// How long an X server has to answer the connection setup, in milliseconds.
inline constexpr int kXAnswerMs = 2000;

// How an X server answered the connection setup of a display. The same
// holds for X as for Wayland (a forwarded display whose connection hangs, a
// stopped server whose socket still takes connections), and Qt's X start-up
// waits for the server's answer for ever: a display counts only when its
// server answers the connection setup within about a second (accepting or
// refusing the client).
enum class XAnswer {
    None,     // nobody answered in time: no server, a stopped or hung one, a name that leads nowhere
    Refused,  // the server answered and refused the program (a wrong or missing cookie)
    Accepted, // the server took the program
};
struct XDisplayAnswer {
    XAnswer answer = XAnswer::None;
    QByteArray reason; // the server's words for a refusal
};

// How the X server of the display named (host:number[.screen]) answers,
// bounded by kXAnswerMs. Asked once in the life of the process per display.
XDisplayAnswer AskXDisplay(const QByteArray& display);

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
bool WaylandPlatformInstalled();

// Whether Qt can open windows on the Wayland display set.
bool WaylandDisplayUsable();

// Where a program's windows go, decided before its application object
// exists.
struct TDisplayChoice {
    QByteArray platform; // what QT_QPA_PLATFORM now holds
    bool screen = false;  // windows go to a display (X or Wayland) that answered
    bool headlessAsked = false; // the run asked for offscreen or minimal itself
    // The display that cannot be used and why, in the operator's language;
    // empty where a display answered, or none was set at all.
    QString problem;
};

// Whether a program wants its windows on a display when one can be used
// (Windows), or has nothing to show and goes offscreen unless a platform is
// asked for (Offscreen).
enum class DisplayUse { Windows, Offscreen };

// The one place every program of the project decides its display, called
// before its application object. Reads what Qt would read: "-platform" and
// "-display" among the arguments (also "--" and "=" forms), QT_QPA_PLATFORM
// with its list of platforms ("xcb;offscreen"), DISPLAY and WAYLAND_DISPLAY.
// Every X or Wayland display Qt would try is asked, bounded; one that does
// not answer or refuses the program is taken out of what Qt is given (Qt
// would wait for ever, or print the client library's English lines), and
// where nothing is left the platform is offscreen. Sets QT_QPA_PLATFORM and
// takes "-platform" out of the arguments (the variable says what Qt is to
// use), and "-display" where no X display is used (only Qt's X platform
// would take it away, and a program would see it as its own argument).
TDisplayChoice ChooseDisplay(int& argc, char** argv, DisplayUse use);

} // namespace rtl
