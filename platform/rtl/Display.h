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

namespace rtl {

// How long a compositor has to answer the first round trip, in milliseconds.
inline constexpr int kWaylandAnswerMs = 1000;

// Whether a compositor answers on the socket of WAYLAND_DISPLAY. A socket is
// asked once in the life of the process; later calls give that answer.
bool WaylandDisplayReachable();

// How long an X server has to answer the connection setup, in milliseconds.
inline constexpr int kXAnswerMs = 1000;

// Whether an X server answers on the display DISPLAY names: the same holds
// for X as for Wayland (a forwarded display whose connection hangs, a
// stopped server whose socket still takes connections), and Qt's X start-up
// waits for the server's answer for ever. A display counts only when its
// server answers the connection setup within about a second (accepting or
// refusing the client). Asked once in the life of the process per display.
bool XDisplayReachable();

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
bool WaylandPlatformInstalled();

// Whether Qt can open windows on the Wayland display set.
bool WaylandDisplayUsable();

} // namespace rtl
