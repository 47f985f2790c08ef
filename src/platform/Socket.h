#pragma once
// TCP socket calls that differ between Windows and POSIX: a listening socket,
// accepting, receiving and sending without blocking, half-closing. Sockets
// are passed as std::intptr_t (a descriptor on POSIX, a SOCKET on Windows).
// Every socket made here is non-blocking and not inherited by child
// processes. Qt-free.
#include <cstddef>
#include <cstdint>
#include <string>

namespace dk::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Why a listening socket could not be made.
enum class ListenError { None, AddressInUse, AddressNotAvailable, AccessDenied, BadAddress, Other };

struct TListenResult {
    SocketHandle Socket = kNoSocket;
    std::uint16_t Port = 0; // the port bound (useful when 0 was asked for)
    ListenError Error = ListenError::None;
    std::string SystemMessage; // the system's own words for the error, in its code page
};

// Listens at the numeric address ("0.0.0.0", "::", "127.0.0.1", "fe80::1"...)
// and port (0: any free port) with the given backlog. dualStack: an IPv6
// socket that takes IPv4 clients as well ("::" for every address of both
// families). The address is reused at once after a program ends (POSIX), and
// not shared with another program while we listen (Windows).
TListenResult ListenTcp(const std::string& address, bool dualStack, std::uint16_t port, int backlog);

enum class AcceptStatus {
    Accepted, // socket holds the new connection
    NoneWaiting, // no connection waits now
    OutOfFiles, // the process or the system has no descriptor left; the connection stays queued
    Failed, // this connection failed before it was taken (reset by the peer...); try again
};

// Takes one waiting connection from a listening socket, without blocking.
AcceptStatus AcceptConnection(SocketHandle listener, SocketHandle& socket);

// The peer's numeric address ("192.168.1.20", "::1", "::ffff:10.0.0.1"); empty
// when it cannot be read.
std::string PeerAddress(SocketHandle socket);

inline constexpr std::ptrdiff_t kReceiveNothingNow = -2;
// Receives what has arrived, at most size bytes, without blocking. Returns the
// number of bytes (> 0), 0 when the peer has ended its data, kReceiveNothingNow
// when nothing has arrived yet, -1 when the connection has failed.
std::ptrdiff_t ReceiveSocketNow(SocketHandle socket, char* buffer, std::size_t size);

// Sends what the system takes at once of the bytes on a connected, non-blocking
// TCP socket, without raising a signal when the peer has gone. Returns the
// number of bytes taken (0 when the socket's buffer is full), or -1 when the
// connection has failed.
std::ptrdiff_t SendSocketNow(SocketHandle socket, const char* bytes, std::size_t size);

// Sends the peer the end of our data (FIN) on a connected TCP socket, keeping
// its receiving side open. False when the system refuses.
bool ShutdownSocketSend(SocketHandle socket);

// Closes the socket at once (unread data makes the system reset the connection).
void CloseSocket(SocketHandle socket);

} // namespace dk::platform
