// Tests of the platform layer's sockets and poller on Windows, against a
// plain blocking Winsock client made here on the loopback address. Waits
// have upper bounds of a few seconds only; nothing sleeps to wait for an
// event.
#include "WinTest.h"

#include "platform/Poller.h"
#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dk::wintest {
namespace {

using namespace dk::platform;

constexpr int kBoundMs = 5000; // upper bound of every wait

// ---- helpers ---------------------------------------------------------------

// A socket of the platform layer's, closed with the object.
class TOwnedSocket {
public:
    TOwnedSocket() = default;
    explicit TOwnedSocket(SocketHandle socket)
        : m_socket(socket)
    {
    }
    ~TOwnedSocket() { CloseSocket(m_socket); }
    TOwnedSocket(const TOwnedSocket&) = delete;
    TOwnedSocket& operator=(const TOwnedSocket&) = delete;

    SocketHandle Get() const { return m_socket; }
    SocketHandle& Out() { return m_socket; }

private:
    SocketHandle m_socket = kNoSocket;
};

// A listening socket of ListenTcp's, closed with the object.
struct TListener {
    TListenResult Result;
    TOwnedSocket Socket;

    TListener(const std::string& address, bool dualStack, std::uint16_t port = 0)
        : Result(ListenTcp(address, dualStack, port, 8))
        , Socket(Result.Socket)
    {
    }
};

// Winsock for the test's own calls; the platform layer starts it for its own.
void StartWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// True when the socket becomes readable within kBoundMs.
bool Readable(SocketHandle socket)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(SOCKET(socket), &set);
    timeval limit{kBoundMs / 1000, 0};
    return ::select(0, &set, nullptr, nullptr, &limit) == 1;
}

// A plain blocking Winsock client; every call gives up after kBoundMs.
class TClient {
public:
    TClient(int family, const char* address, std::uint16_t port)
    {
        StartWinsock();
        m_socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET)
            return;
        const DWORD limit = kBoundMs;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        sockaddr_storage server{};
        int size = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(server);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &v4.sin_addr);
            size = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(server);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &v6.sin6_addr);
            size = sizeof v6;
        }
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&server), size) == 0;
    }
    ~TClient()
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(m_socket);
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    bool Connected() const { return m_connected; }

    bool Send(const std::string& bytes)
    {
        return ::send(m_socket, bytes.data(), int(bytes.size()), 0) == int(bytes.size());
    }
    bool EndData() { return ::shutdown(m_socket, SD_SEND) == 0; }

    // Everything up to the server's end of data; "<failed>" when the
    // connection fails or the end does not come in time.
    std::string ReadToEnd()
    {
        std::string bytes;
        char chunk[256];
        for (;;) {
            const int n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n == 0)
                return bytes;
            if (n < 0)
                return "<failed>";
            bytes.append(chunk, size_t(n));
        }
    }

    // Closes with a reset instead of the end of data.
    void Reset()
    {
        const linger abort{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        ::closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    bool m_connected = false;
};

// Accepts the connection a client has made (it may take a moment to queue).
AcceptStatus AcceptWaiting(SocketHandle listener, TOwnedSocket& connection)
{
    if (!Readable(listener))
        return AcceptStatus::NoneWaiting;
    return AcceptConnection(listener, connection.Out());
}

// What ReceiveSocketNow gives once the socket is readable: the bytes, or
// "<end>", "<nothing>", "<failed>".
std::string ReceiveOnce(SocketHandle socket)
{
    if (!Readable(socket))
        return "<nothing>";
    char buffer[256];
    const std::ptrdiff_t n = ReceiveSocketNow(socket, buffer, sizeof buffer);
    if (n > 0)
        return std::string(buffer, size_t(n));
    return n == 0 ? "<end>" : n == kReceiveNothingNow ? "<nothing>" : "<failed>";
}

bool Inherited(SocketHandle socket)
{
    DWORD flags = 0;
    return !GetHandleInformation(HANDLE(socket), &flags) || (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Whether this system can listen on the IPv6 loopback address at all.
bool HasIpv6()
{
    StartWinsock();
    const SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
    ::closesocket(s);
    return ok;
}

// A listener on 127.0.0.1 with one accepted connection from a client.
struct TConnected {
    TListener Listener{"127.0.0.1", false};
    TClient Client{AF_INET, "127.0.0.1", Listener.Result.Port};
    TOwnedSocket Server;
    bool Ok = false;

    TConnected()
    {
        Ok = Listener.Result.Error == ListenError::None && Client.Connected()
            && AcceptWaiting(Listener.Socket.Get(), Server) == AcceptStatus::Accepted;
    }
};

bool Contains(const std::vector<std::uint64_t>& keys, std::uint64_t key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// ---- sockets ---------------------------------------------------------------

void AConnectionIsAcceptedReceivesSendsAndEndsItsDataEachWay(TChecks& checks)
{
    TListener listener("127.0.0.1", false);
    if (!CHECK(listener.Result.Error == ListenError::None)) {
        std::printf("    %s\n", listener.Result.SystemMessage.c_str());
        return;
    }
    CHECK(listener.Result.Port != 0);
    CHECK(!Inherited(listener.Socket.Get()));
    TOwnedSocket none;
    CHECK(AcceptConnection(listener.Socket.Get(), none.Out()) == AcceptStatus::NoneWaiting);
    CHECK(none.Get() == kNoSocket);

    TClient client(AF_INET, "127.0.0.1", listener.Result.Port);
    CHECK(client.Connected());
    TOwnedSocket server;
    if (!CHECK(AcceptWaiting(listener.Socket.Get(), server) == AcceptStatus::Accepted))
        return;
    CHECK(!Inherited(server.Get()));
    CHECK(PeerAddress(server.Get()) == "127.0.0.1");

    char buffer[16];
    CHECK(ReceiveSocketNow(server.Get(), buffer, sizeof buffer) == kReceiveNothingNow);
    CHECK(client.Send("card 0101"));
    CHECK(ReceiveOnce(server.Get()) == "card 0101");

    CHECK(SendSocketNow(server.Get(), "written", 7) == 7);
    CHECK(ShutdownSocketSend(server.Get()));
    CHECK(client.ReadToEnd() == "written");

    // Our receiving side stays open after our end of data.
    CHECK(client.Send("late"));
    CHECK(ReceiveOnce(server.Get()) == "late");
    CHECK(client.EndData());
    CHECK(ReceiveOnce(server.Get()) == "<end>");
}

void ListeningIsRefusedWithTheReason(TChecks& checks)
{
    TListener taken("127.0.0.1", false);
    if (!CHECK(taken.Result.Error == ListenError::None))
        return;
    struct TCase {
        const char* Address;
        std::uint16_t Port;
        ListenError Error;
    };
    const TCase cases[] = {
        {"127.0.0.1", taken.Result.Port, ListenError::AddressInUse},
        {"0.0.0.0", taken.Result.Port, ListenError::AddressInUse}, {"not-an-address", 0, ListenError::BadAddress},
        {"localhost", 0, ListenError::BadAddress}, // a name, not a numeric address
        {"127.0.0.1:80", 0, ListenError::BadAddress}, {"", 0, ListenError::BadAddress},
        {"192.0.2.1", 0, ListenError::AddressNotAvailable}, // documentation range: on no machine
    };
    for (const TCase& c : cases) {
        TListener refused(c.Address, false, c.Port);
        if (!CHECK(refused.Result.Error == c.Error && refused.Result.Socket == kNoSocket)
            || !CHECK(!refused.Result.SystemMessage.empty()))
            std::printf("    \"%s\" port %u: error %d, socket %lld, \"%s\"\n", c.Address, unsigned(c.Port),
                int(refused.Result.Error), static_cast<long long>(refused.Result.Socket),
                refused.Result.SystemMessage.c_str());
    }
}

void Ipv6ListenersTakeTheirClientsAndADualStackOneIpv4ClientsToo(TChecks& checks)
{
    if (!HasIpv6()) {
        std::printf("    (no IPv6 on this system: nothing to check)\n");
        return;
    }
    struct TCase {
        const char* Listen;
        bool DualStack;
        int ClientFamily;
        const char* ClientAddress;
        bool Accepted;
        const char* Peer;
    };
    const TCase cases[] = {
        {"::1", false, AF_INET6, "::1", true, "::1"},
        {"::", true, AF_INET6, "::1", true, "::1"},
        {"::", true, AF_INET, "127.0.0.1", true, "::ffff:127.0.0.1"},
        {"::", false, AF_INET, "127.0.0.1", false, ""},
    };
    for (const TCase& c : cases) {
        TListener listener(c.Listen, c.DualStack);
        if (!CHECK(listener.Result.Error == ListenError::None)) {
            std::printf("    \"%s\": %s\n", c.Listen, listener.Result.SystemMessage.c_str());
            continue;
        }
        TClient client(c.ClientFamily, c.ClientAddress, listener.Result.Port);
        TOwnedSocket server;
        if (!c.Accepted) {
            // An IPv6-only listener on "::" takes no IPv4 client; the port
            // is not even bound for IPv4.
            if (!CHECK(!client.Connected()))
                std::printf("    \"%s\" took an IPv4 client\n", c.Listen);
            continue;
        }
        if (!CHECK(client.Connected() && AcceptWaiting(listener.Socket.Get(), server) == AcceptStatus::Accepted)) {
            std::printf("    \"%s\" with a client of %s: not accepted\n", c.Listen, c.ClientAddress);
            continue;
        }
        const std::string peer = PeerAddress(server.Get());
        if (!CHECK(peer == c.Peer))
            std::printf("    \"%s\" with a client of %s: peer \"%s\"\n", c.Listen, c.ClientAddress, peer.c_str());
    }
}

// ---- poller ----------------------------------------------------------------

void AListenerIsReportedWithItsKeyOnceAClientConnects(TChecks& checks)
{
    TPoller poller;
    TListener listener("127.0.0.1", false);
    if (!CHECK(poller.Ok() && listener.Result.Error == ListenError::None))
        return;
    CHECK(poller.Watch(listener.Socket.Get(), 41, PollInterest::Read));
    std::vector<std::uint64_t> ready{7};
    poller.Wait(ready, 20);
    CHECK(ready.empty());

    TClient client(AF_INET, "127.0.0.1", listener.Result.Port);
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{41});
}

void AConnectionIsReportedWhileDataOrItsEndWaitsAndNotBefore(TChecks& checks)
{
    TConnected connected;
    TPoller poller;
    if (!CHECK(connected.Ok && poller.Ok()))
        return;
    const SocketHandle server = connected.Server.Get();
    CHECK(poller.Watch(server, 5, PollInterest::Read));
    std::vector<std::uint64_t> ready;
    poller.Wait(ready, 20);
    CHECK(ready.empty());

    CHECK(connected.Client.Send("abc"));
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{5});
    // Level-triggered: still ready until the data is taken.
    poller.Wait(ready, 0);
    CHECK(ready == std::vector<std::uint64_t>{5});
    char buffer[16];
    CHECK(ReceiveSocketNow(server, buffer, sizeof buffer) == 3);
    poller.Wait(ready, 20);
    CHECK(ready.empty());

    CHECK(connected.Client.EndData());
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{5});
    CHECK(ReceiveSocketNow(server, buffer, sizeof buffer) == 0);
}

void AnUnwatchedSocketIsNoLongerReported(TChecks& checks)
{
    TConnected connected;
    TPoller poller;
    if (!CHECK(connected.Ok && poller.Ok()))
        return;
    CHECK(connected.Client.Send("abc"));
    CHECK(poller.Watch(connected.Server.Get(), 5, PollInterest::Read));
    std::vector<std::uint64_t> ready;
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{5});
    poller.Unwatch(connected.Server.Get());
    poller.Wait(ready, 20);
    CHECK(ready.empty());
}

void WriteInterestReportsAConnectedSocketAtOnceAndReadInterestReplacesIt(TChecks& checks)
{
    TConnected connected;
    TPoller poller;
    if (!CHECK(connected.Ok && poller.Ok()))
        return;
    CHECK(poller.Watch(connected.Server.Get(), 9, PollInterest::Write));
    std::vector<std::uint64_t> ready;
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{9});
    // Watching again changes the interest (and the key) of the same socket.
    CHECK(poller.Watch(connected.Server.Get(), 10, PollInterest::Read));
    poller.Wait(ready, 20);
    CHECK(ready.empty());
}

void AConnectionTheClientResetsIsReportedAndFailsToSend(TChecks& checks)
{
    TConnected connected;
    TPoller poller;
    if (!CHECK(connected.Ok && poller.Ok()))
        return;
    CHECK(poller.Watch(connected.Server.Get(), 3, PollInterest::Read));
    connected.Client.Reset();
    std::vector<std::uint64_t> ready;
    poller.Wait(ready, kBoundMs);
    CHECK(ready == std::vector<std::uint64_t>{3});
    // Windows reads a reset as a failure, wine as the end of data.
    char buffer[4];
    const auto received = ReceiveSocketNow(connected.Server.Get(), buffer, sizeof buffer);
    if (!CHECK(received == -1 || received == 0))
        std::printf("    received %lld\n", static_cast<long long>(received));
    CHECK(SendSocketNow(connected.Server.Get(), "x", 1) == -1);
    // A socket with no connection at all fails both ways.
    CHECK(ReceiveSocketNow(connected.Listener.Socket.Get(), buffer, sizeof buffer) == -1);
    CHECK(SendSocketNow(connected.Listener.Socket.Get(), "x", 1) == -1);
}

// Makes it likely that the test's Wait is already running when the other
// thread acts. Nothing waits on this: the test holds whichever comes first.
void LetTheWaitBegin()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Runs work on another thread while the test's Wait runs. Should the Wait
// not end, the guard ends it after kBoundMs (by a client connecting to a
// watched listener when one is given, else by Wake) so that the test fails
// instead of hanging.
class TOtherThread {
public:
    template <class Work>
    TOtherThread(TPoller& poller, std::uint16_t guardPort, Work work)
        : m_thread([this, &poller, guardPort, work] {
            work();
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return m_finished; }))
                return;
            m_guardUsed = true;
            lock.unlock();
            if (guardPort != 0)
                TClient(AF_INET, "127.0.0.1", guardPort);
            else
                poller.Wake();
        })
    {
    }
    // Ends the thread; true when the guard had to end the Wait.
    bool Finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
        return m_guardUsed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_guardUsed = false;
    std::thread m_thread;
};

void WakeEndsAWaitWithNoLimitFromAnotherThreadOrBeforeItBegins(TChecks& checks)
{
    for (const bool fromAnotherThread : {true, false}) {
        TPoller poller;
        TListener guard("127.0.0.1", false);
        if (!CHECK(poller.Ok() && guard.Result.Error == ListenError::None))
            return;
        CHECK(poller.Watch(guard.Socket.Get(), 1, PollInterest::Read));
        if (!fromAnotherThread)
            poller.Wake();
        TOtherThread other(poller, guard.Result.Port, [&poller, fromAnotherThread] {
            if (fromAnotherThread) {
                LetTheWaitBegin();
                poller.Wake();
            }
        });
        std::vector<std::uint64_t> ready{7};
        poller.Wait(ready, -1);
        CHECK(!other.Finish());
        CHECK(ready.empty());
        // One wake ends one Wait.
        poller.Wait(ready, 20);
        CHECK(ready.empty());
    }
}

void AWatchFromAnotherThreadReachesAWaitWithNoLimitOnNothingElse(TChecks& checks)
{
    TConnected connected;
    TPoller poller;
    if (!CHECK(connected.Ok && poller.Ok()))
        return;
    const SocketHandle server = connected.Server.Get();
    bool watched = false;
    TOtherThread other(poller, 0, [&] {
        LetTheWaitBegin();
        watched = poller.Watch(server, 77, PollInterest::Read);
        connected.Client.Send("now");
    });
    std::vector<std::uint64_t> ready;
    poller.Wait(ready, -1);
    CHECK(!other.Finish());
    CHECK(watched);
    CHECK(Contains(ready, 77));
}

// A wait the system refuses at once (here: Winsock stopped under the poller,
// which also closes its sockets) is reported with the system's error instead
// of looking like a time-out, so that the server's loop backs off rather than
// spins.
void AFailedWaitIsReportedWithTheSystemsError(TChecks& checks)
{
    TPoller poller;
    CHECK(poller.Ok());
    std::vector<std::uint64_t> ready;
    CHECK(poller.Wait(ready, 0));
    int cleaned = 0;
    while (WSACleanup() == 0)
        ++cleaned;
    CHECK(!poller.Wait(ready, 1000));
    CHECK(ready.empty());
    CHECK(poller.Error().starts_with("WSAPoll failed (error 100")); // WSAENOTSOCK, WSANOTINITIALISED
    WSADATA data;
    for (int i = 0; i < cleaned; ++i)
        WSAStartup(MAKEWORD(2, 2), &data);
}

const TTest kTests[] = {
    {"A connection is accepted, receives, sends and ends its data each way",
        AConnectionIsAcceptedReceivesSendsAndEndsItsDataEachWay},
    {"Listening is refused with the reason", ListeningIsRefusedWithTheReason},
    {"IPv6 listeners take their clients, and a dual-stack one IPv4 clients too",
        Ipv6ListenersTakeTheirClientsAndADualStackOneIpv4ClientsToo},
    {"A listener is reported with its key once a client connects", AListenerIsReportedWithItsKeyOnceAClientConnects},
    {"A connection is reported while data or its end waits, and not before",
        AConnectionIsReportedWhileDataOrItsEndWaitsAndNotBefore},
    {"An unwatched socket is no longer reported", AnUnwatchedSocketIsNoLongerReported},
    {"Write interest reports a connected socket at once, and read interest replaces it",
        WriteInterestReportsAConnectedSocketAtOnceAndReadInterestReplacesIt},
    {"A connection the client resets is reported and fails to send",
        AConnectionTheClientResetsIsReportedAndFailsToSend},
    {"Wake ends a Wait with no limit, from another thread or before it begins",
        WakeEndsAWaitWithNoLimitFromAnotherThreadOrBeforeItBegins},
    {"A Watch from another thread reaches a Wait with no limit on nothing else",
        AWatchFromAnotherThreadReachesAWaitWithNoLimitOnNothingElse},
    {"A failed wait is reported with the system's error", AFailedWaitIsReportedWithTheSystemsError},
};

} // namespace

std::span<const TTest> NetworkTests()
{
    return kTests;
}

} // namespace dk::wintest
