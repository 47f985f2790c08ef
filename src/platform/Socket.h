#pragma once
// Socket calls that differ between Windows and POSIX.
#include <cstdint>

namespace dk::platform {

// Sends the peer the end of our data (FIN) on a connected TCP socket, keeping
// its receiving side open. False when the system refuses.
bool ShutdownSocketSend(std::intptr_t socketDescriptor);

} // namespace dk::platform
