/*
 * Sends one state text as a single datagram to the Unix socket named in the environment, over a
 * socket that lives only for the call.
 */
#include "platform/ServiceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace dk::platform {

bool NotifyServiceManager(const std::string& state)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name)
        return true;
    const size_t length = std::strlen(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name as long as sun_path is turned down too, which leaves a path its closing zero from the
    // zeroed address.
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket name
    // Only the name's own bytes are counted, because zeros after an abstract name would be part of
    // it: "@abc" counts 4 bytes beyond the offset.
    const socklen_t addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + length);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(
        fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), addressLength);
    ::close(fd);
    return sent == ssize_t(state.size());
}

} // namespace dk::platform
