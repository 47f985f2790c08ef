#include "platform/Socket.h"

#include <cerrno>
#include <sys/socket.h>

namespace dk::platform {

bool ShutdownSocketSend(std::intptr_t socketDescriptor)
{
    return ::shutdown(int(socketDescriptor), SHUT_WR) == 0;
}

std::ptrdiff_t SendSocketNow(std::intptr_t socketDescriptor, const char* bytes, std::size_t size)
{
#ifdef MSG_NOSIGNAL
    constexpr int kFlags = MSG_NOSIGNAL;
#else
    constexpr int kFlags = 0; // where SO_NOSIGPIPE is the way, Qt has set it on its sockets
#endif
    for (;;) {
        const ssize_t sent = ::send(int(socketDescriptor), bytes, size, kFlags);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace dk::platform
