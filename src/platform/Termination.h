#pragma once
// Requests from outside to stop the program: SIGINT, SIGTERM or SIGHUP (the
// terminal or the session gone) on POSIX;
// Ctrl+C, Ctrl+Break, closing the console, log-off, shut-down, or WM_CLOSE
// sent to the process's windows (`taskkill /PID n`) on Windows.
#include <functional>

namespace dk::platform {

// Calls onRequest each time the process is asked to stop, on a thread of the
// platform layer's own (never in signal context, never on the caller's
// thread). Call once; later calls change nothing. On Windows it returns once
// the hidden window that takes WM_CLOSE is there (at most 5 s), so that a
// WM_CLOSE sent after it finds the window.
void WatchTerminationRequests(std::function<void()> onRequest);

// Tells that the program has done what a request to stop asks of it (the
// server stopped, the encoder closed); call it as the last step of the
// shut-down. On Windows the system ends the process as soon as the handler of
// a console close, log-off or shut-down returns, so that handler waits for
// this call, at most kStopWaitMilliseconds (the system may end the process
// sooner on its own). Elsewhere nothing waits for it. Thread-safe.
constexpr unsigned kStopWaitMilliseconds = 10000;
void ReportStopped();

} // namespace dk::platform
