#include "platform/Socket.h"

#include <winsock2.h>

namespace dk::platform {

bool ShutdownSocketSend(std::intptr_t socketDescriptor)
{
    return ::shutdown(SOCKET(socketDescriptor), SD_SEND) == 0;
}

std::ptrdiff_t SendSocketNow(std::intptr_t socketDescriptor, const char* bytes, std::size_t size)
{
    const int chunk = size > 0x40000000 ? 0x40000000 : int(size);
    const int sent = ::send(SOCKET(socketDescriptor), bytes, chunk, 0);
    if (sent != SOCKET_ERROR)
        return sent;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

} // namespace dk::platform
