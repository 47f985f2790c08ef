/*
 * Wraps the system's socket calls so that callers get the header's statuses instead of errno.
 * ListenTcp makes the listening socket, AcceptConnection takes connections from it, and the other
 * functions work on those until CloseSocket. Nothing is kept between calls: the caller owns each
 * descriptor it is given. Receiving and sending pass no flag against waiting, so they rely on the
 * non-blocking mode set when the socket was made. Accepting, receiving and sending start again
 * after EINTR, so an interrupted call is not taken for a failed connection.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dk::platform {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0; // where SO_NOSIGPIPE is the way, it is set on the socket
#endif

// Non-blocking, closed on exec, no SIGPIPE.
bool PrepareSocket(int fd)
{
    // The present flags are read first, so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return true;
}

ListenError ErrorKind(int error)
{
    switch (error) {
    case EADDRINUSE: return ListenError::AddressInUse;
    case EADDRNOTAVAIL: return ListenError::AddressNotAvailable;
    case EACCES:
    case EPERM: return ListenError::AccessDenied;
    default: return ListenError::Other;
    }
}

// Closes fd when one is given, and builds the result from an error number the caller has already
// read, since close may change errno.
TListenResult Failure(ListenError kind, int error, int fd = -1)
{
    if (fd >= 0)
        ::close(fd);
    TListenResult result;
    result.Error = kind;
    result.SystemMessage = std::strerror(error);
    return result;
}

} // namespace

TListenResult ListenTcp(const std::string& address, bool dualStack, std::uint16_t port, int backlog)
{
    addrinfo hints = {};
    // Numeric hosts only: no name lookup can delay the call, and a host name such as "localhost"
    // ends as BadAddress.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
        TListenResult result;
        result.Error = ListenError::BadAddress;
        result.SystemMessage = ::gai_strerror(rc);
        return result;
    }
    const addrinfo& at = *found;
    const int fd = ::socket(at.ai_family, at.ai_socktype, at.ai_protocol);
    if (fd < 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        return Failure(ListenError::Other, error);
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (at.ai_family == AF_INET6) {
        // Set either way, because the system's default for this option varies, and before bind,
        // which already depends on it.
        const int v6only = dualStack ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    const bool bound = ::bind(fd, at.ai_addr, at.ai_addrlen) == 0;
    // Read before freeaddrinfo, which may change errno; it means something only when bind failed.
    const int bindError = errno;
    ::freeaddrinfo(found);
    if (!bound)
        return Failure(ErrorKind(bindError), bindError, fd);
    // When listen fails, PrepareSocket is not run, so errno still belongs to the call that failed.
    if (::listen(fd, backlog) != 0 || !PrepareSocket(fd))
        return Failure(ErrorKind(errno), errno, fd);

    // With port 0 the system picks the port during bind, so the real one has to be asked for. It
    // comes in network byte order: without ntohs, port 8080 (0x1F90) would read as 36895 (0x901F)
    // on a little-endian machine.
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return Failure(ListenError::Other, errno, fd);
    TListenResult result;
    result.Socket = fd;
    result.Port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                                              : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    return result;
}

AcceptStatus AcceptConnection(SocketHandle listener, SocketHandle& socket)
{
    for (;;) {
#ifdef __linux__
        // Both flags are set in the same step as the accept, so a child process started by another
        // thread at that moment cannot inherit the descriptor.
        const int fd = ::accept4(int(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
        const int fd = ::accept(int(listener), nullptr, nullptr);
#endif
        if (fd >= 0) {
#ifndef __linux__
            if (!PrepareSocket(fd)) {
                ::close(fd);
                return AcceptStatus::Failed;
            }
#endif
            socket = fd;
            return AcceptStatus::Accepted;
        }
        switch (errno) {
        // This continues the outer loop, not the switch, and so accepts again.
        case EINTR: continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since equal case labels would not compile.
        case EWOULDBLOCK:
#endif
            return AcceptStatus::NoneWaiting;
        // Trying again at once is likely to meet the same shortage; something has to be freed
        // first.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return AcceptStatus::OutOfFiles;
        default: return AcceptStatus::Failed;
        }
    }
}

std::string PeerAddress(SocketHandle socket)
{
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    if (::getpeername(int(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    // Room for the longest IPv6 text and its closing zero, and so for IPv4 as well.
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = peer.ss_family == AF_INET6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
    if (!::inet_ntop(peer.ss_family, raw, text, sizeof text))
        return {};
    return text;
}

std::ptrdiff_t ReceiveSocketNow(SocketHandle socket, char* buffer, std::size_t size)
{
    for (;;) {
        // A size of 0 would also return 0 and look like the peer's end of data, so callers need to
        // pass at least 1.
        const ssize_t received = ::recv(int(socket), buffer, size, 0);
        if (received >= 0)
            return received;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kReceiveNothingNow : -1;
    }
}

std::ptrdiff_t SendSocketNow(SocketHandle socket, const char* bytes, std::size_t size)
{
    for (;;) {
        // The system may take only part: if it takes 600 of 1000 bytes, the caller has to offer
        // the remaining 400 again later.
        const ssize_t sent = ::send(int(socket), bytes, size, kSendFlags);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool ShutdownSocketSend(SocketHandle socket)
{
    return ::shutdown(int(socket), SHUT_WR) == 0;
}

void CloseSocket(SocketHandle socket)
{
    // kNoSocket is negative, so closing a handle that was never filled does nothing.
    if (socket >= 0)
        ::close(int(socket));
}

} // namespace dk::platform
