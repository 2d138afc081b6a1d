#pragma once
// The desktop session manager's connection (libICE's, opened by Qt's X11 platform) heard while the
// program's loop does not turn: a script of a mode that ends with it computes or waits in a call
// of the library, and a logout's save request or its Die would wait for the script's end.

#include <atomic>

namespace qimexch {

// Starts watching the connection (now or when it opens; nothing without one). While *Wanted is
// true, a message that came makes the running script take the host's turn (fs::RequestHostTurn).
// On the application's thread.
void WatchSessionManager(const std::atomic<bool>* Wanted);
// Reads the messages that came, as the program's loop would (Qt's handlers answer them: the
// save request, Die); never waits for one. False when there was nothing to read. On the
// application's thread.
bool ReadSessionManager();

} // namespace qimexch
