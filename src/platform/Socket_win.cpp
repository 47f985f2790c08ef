/*
 * Opens listening TCP sockets through Winsock, accepts connections and moves bytes over them
 * without blocking. ListenTcp is where Winsock gets started, so it comes before the other calls,
 * which work on the handles it and AcceptConnection give out. Each handle belongs to the caller
 * until CloseSocket. Winsock's last error is turned into a status or a special return value; a
 * failed listen also carries the system's text.
 */
#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

namespace dk::platform {
namespace {

// Starts Winsock once for the process, before its first socket call; it stays
// started until the process ends.
bool WinsockStarted()
{
    // The static's initialiser runs once even when threads race here. A failed start is remembered
    // too, so later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The system's words for a Winsock error, in the system's code page.
std::string SystemMessage(int code)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast;
    // LocalFree must release it. IGNORE_INSERTS is needed because no arguments are passed for
    // placeholders in the message.
    const DWORD n
        = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : std::string();
    if (text)
        LocalFree(text);
    // System messages usually end in a line break, which would otherwise separate the text from
    // the error number.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

TListenResult ListenFailure(int code)
{
    TListenResult result;
    switch (code) {
    case WSAEADDRINUSE: result.Error = ListenError::AddressInUse; break;
    case WSAEADDRNOTAVAIL: result.Error = ListenError::AddressNotAvailable; break;
    case WSAEACCES: result.Error = ListenError::AccessDenied; break;
    default: result.Error = ListenError::Other; break;
    }
    result.SystemMessage = SystemMessage(code);
    return result;
}

bool SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// A new TCP socket of the family, not inherited by child processes.
// INVALID_SOCKET with the error in WSAGetLastError on failure.
SOCKET NewTcpSocket(int family)
{
    SOCKET s
        = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // Only WSAEINVAL, the answer to an unknown flag, leads to the second attempt; other errors go
    // straight back with the last error untouched.
    if (s != INVALID_SOCKET || WSAGetLastError() != WSAEINVAL)
        return s;
    // Systems before Windows 7 SP1 know no WSA_FLAG_NO_HANDLE_INHERIT.
    s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET && !SetHandleInformation(HANDLE(s), HANDLE_FLAG_INHERIT, 0)) {
        // Saved before closesocket, which may overwrite the last error the caller is going to
        // read.
        const int code = int(GetLastError());
        ::closesocket(s);
        WSASetLastError(code);
        return INVALID_SOCKET;
    }
    return s;
}

} // namespace

TListenResult ListenTcp(const std::string& address, bool dualStack, std::uint16_t port, int backlog)
{
    if (!WinsockStarted())
        return ListenFailure(WSASYSNOTREADY);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The numeric flags keep getaddrinfo from asking a name server, so the call does not wait on
    // the network. With AF_UNSPEC the text itself picks the family: "::" yields AF_INET6.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = address.empty() ? EAI_NONAME : ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0 || !found) {
        // On Windows the EAI_ codes are Winsock error numbers, so SystemMessage can word them.
        // ListenFailure files them under Other; the refusals below then become BadAddress.
        TListenResult result = ListenFailure(lookup != 0 ? lookup : EAI_NONAME);
        // Numeric only: any text the lookup refuses is no address of ours.
        if (lookup == EAI_NONAME || lookup == EAI_FAMILY || !found)
            result.Error = ListenError::BadAddress;
        if (found)
            ::freeaddrinfo(found);
        return result;
    }
    sockaddr_storage bound{};
    const int family = found->ai_family;
    const int boundSize = int(found->ai_addrlen);
    // Copied out because the lookup's list is freed before bind needs the address.
    std::memcpy(&bound, found->ai_addr, found->ai_addrlen < sizeof bound ? found->ai_addrlen : sizeof bound);
    ::freeaddrinfo(found);

    const SOCKET s = NewTcpSocket(family);
    if (s == INVALID_SOCKET)
        return ListenFailure(WSAGetLastError());
    // Each later failure leaves through here, so the socket is closed and the error is read before
    // closing can change it.
    const auto fail = [s] {
        const int code = WSAGetLastError();
        ::closesocket(s);
        return ListenFailure(code);
    };
    const int on = 1;
    // No other program may bind our address while we listen.
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return fail();
    // Must be set before bind. With dualStack the value is 0 and a socket on "::" also takes IPv4
    // clients; for an IPv4 address dualStack has no effect.
    if (family == AF_INET6) {
        const int v6Only = dualStack ? 0 : 1;
        if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only), sizeof v6Only) != 0)
            return fail();
    }
    if (!SetNonBlocking(s))
        return fail();
    if (::bind(s, reinterpret_cast<const sockaddr*>(&bound), boundSize) != 0)
        return fail();
    if (::listen(s, backlog) != 0)
        return fail();
    // Asks for the port really bound: when port is 0 the system picks a free one, and the caller
    // learns it from result.Port.
    sockaddr_storage local{};
    int localSize = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
        return fail();

    TListenResult result;
    result.Socket = SocketHandle(s);
    result.Port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                                    : reinterpret_cast<const sockaddr_in&>(local).sin_port);
    return result;
}

AcceptStatus AcceptConnection(SocketHandle listener, SocketHandle& socket)
{
    // Cleared first, so every status but Accepted leaves the caller with kNoSocket.
    socket = kNoSocket;
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        switch (WSAGetLastError()) {
        case WSAEWOULDBLOCK: return AcceptStatus::NoneWaiting;
        // Running out of sockets or buffers is kept apart from Failed, so a caller can treat a
        // shortage differently.
        case WSAEMFILE:
        case WSAENOBUFS: return AcceptStatus::OutOfFiles;
        default: return AcceptStatus::Failed;
        }
    }
    // The listener's mode passes to the new socket; this does not rely on it.
    // A connection a child process held would not end when we close it.
    if (!SetNonBlocking(s) || !SetHandleInformation(HANDLE(s), HANDLE_FLAG_INHERIT, 0)) {
        ::closesocket(s);
        return AcceptStatus::Failed;
    }
    socket = SocketHandle(s);
    return AcceptStatus::Accepted;
}

std::string PeerAddress(SocketHandle socket)
{
    sockaddr_storage peer{};
    int size = sizeof peer;
    if (::getpeername(SOCKET(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (peer.ss_family == AF_INET)
        address = &reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    else if (peer.ss_family == AF_INET6)
        address = &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    // A family other than IPv4 or IPv6 gives the empty text. An IPv4 client on a dual-stack
    // listener appears in IPv6 form, with the prefix ::ffff:.
    if (!address || !::inet_ntop(peer.ss_family, address, text, sizeof text))
        return {};
    return text;
}

std::ptrdiff_t ReceiveSocketNow(SocketHandle socket, char* buffer, std::size_t size)
{
    // recv takes an int length, so one call is capped at 1 GiB: a 3 GiB buffer is filled by at
    // most 1 GiB.
    const int chunk = size > 0x40000000 ? 0x40000000 : int(size);
    const int received = ::recv(SOCKET(socket), buffer, chunk, 0);
    if (received != SOCKET_ERROR)
        return received;
    // Nothing waiting needs its own value, because 0 already means that the peer has finished
    // sending.
    return WSAGetLastError() == WSAEWOULDBLOCK ? kReceiveNothingNow : -1;
}

bool ShutdownSocketSend(SocketHandle socket)
{
    // Ends only the sending half; data from the peer can still be received.
    return ::shutdown(SOCKET(socket), SD_SEND) == 0;
}

std::ptrdiff_t SendSocketNow(SocketHandle socket, const char* bytes, std::size_t size)
{
    const int chunk = size > 0x40000000 ? 0x40000000 : int(size);
    const int sent = ::send(SOCKET(socket), bytes, chunk, 0);
    if (sent != SOCKET_ERROR)
        return sent;
    // Here 0 means the send buffer is full. A positive count may be less than size, and the caller
    // has to send the rest later.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void CloseSocket(SocketHandle socket)
{
    if (socket != kNoSocket)
        ::closesocket(SOCKET(socket));
}

} // namespace dk::platform
