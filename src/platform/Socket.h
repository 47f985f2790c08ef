#pragma once
// Socket calls that differ between Windows and POSIX.
#include <cstddef>
#include <cstdint>

namespace dk::platform {

// Sends the peer the end of our data (FIN) on a connected TCP socket, keeping
// its receiving side open. False when the system refuses.
bool ShutdownSocketSend(std::intptr_t socketDescriptor);

// Sends what the system takes at once of the bytes on a connected, non-blocking
// TCP socket, without raising a signal when the peer has gone. Returns the
// number of bytes taken (0 when the socket's buffer is full), or -1 when the
// connection has failed.
std::ptrdiff_t SendSocketNow(std::intptr_t socketDescriptor, const char* bytes, std::size_t size);

} // namespace dk::platform
