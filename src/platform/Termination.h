#pragma once
// Requests from outside to stop the program: SIGINT or SIGTERM on POSIX;
// Ctrl+C, Ctrl+Break, closing the console, log-off or shut-down on Windows.
#include <functional>

namespace dk::platform {

// Calls onRequest each time the process is asked to stop, on a thread of the
// platform layer's own (never in signal context, never on the caller's
// thread). Call once; later calls change nothing.
void WatchTerminationRequests(std::function<void()> onRequest);

} // namespace dk::platform
