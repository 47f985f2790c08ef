#pragma once
// Process-level services that differ between Windows and POSIX: the request to
// stop the program from outside (a signal or a console event), and the
// half-close of a TCP connection.
#include <QtGlobal>

#include <functional>

namespace dk::platform {

// Arranges for onTerminate to run on the main thread, from its event loop,
// when the process is asked to stop: SIGINT or SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break, closing the console, log-off or shut-down on Windows. A request
// that arrives before the event loop runs is delivered once it runs. Call once,
// on the main thread, after the application object exists.
void OnTerminationRequest(std::function<void()> onTerminate);

// Sends the peer the end of our data (FIN) on a connected TCP socket, keeping
// its receiving side open. False when the system refuses.
bool ShutdownSocketSend(qintptr socketDescriptor);

} // namespace dk::platform
