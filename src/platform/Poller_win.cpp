// The poller over WSAPoll. WSAPoll takes its sockets as an array at each call,
// so the watched sockets are kept here and each Wait polls a copy of them,
// together with a UDP socket bound to the loopback address that sends itself a
// byte to wake the Wait. A change made while a Wait runs wakes it, and the
// Wait polls again with the new set; only Wake makes it return early.
#include "platform/Poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace dk::platform {

struct TPoller::TState {
    struct TWatched {
        std::uint64_t Key = 0;
        PollInterest Interest = PollInterest::Read;
    };

    bool Started = false; // WSAStartup succeeded (undone by WSACleanup)
    SOCKET WakeSocket = INVALID_SOCKET; // connected to itself; a byte in it wakes the Wait
    std::mutex Mutex;
    std::unordered_map<SOCKET, TWatched> Watched; // under Mutex
    bool Waiting = false; // under Mutex: a Wait polls a copy of Watched
    bool WakeRequested = false; // under Mutex: Wake was called since the last Wait returned

    TState()
    {
        WSADATA data;
        Started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (Started)
            WakeSocket = NewWakeSocket();
    }

    ~TState()
    {
        if (WakeSocket != INVALID_SOCKET)
            ::closesocket(WakeSocket);
        if (Started)
            WSACleanup();
    }

    // A non-blocking, non-inherited UDP socket on 127.0.0.1 connected to
    // itself; INVALID_SOCKET when the system refuses any step.
    static SOCKET NewWakeSocket()
    {
        const SOCKET s = ::WSASocketW(
            AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET)
            return s;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        u_long on = 1;
        if (::bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0
            || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || ::connect(s, reinterpret_cast<const sockaddr*>(&address), size) != 0
            || ::ioctlsocket(s, FIONBIO, &on) != 0) {
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        return s;
    }

    void SendWake() const
    {
        // A full buffer already holds a wake.
        const char byte = 0;
        ::send(WakeSocket, &byte, 1, 0);
    }

    void DrainWakes() const
    {
        char bytes[64];
        while (::recv(WakeSocket, bytes, sizeof bytes, 0) > 0) { }
    }
};

TPoller::TPoller()
    : m_state(std::make_unique<TState>())
{
}

TPoller::~TPoller() = default;

bool TPoller::Ok() const
{
    return m_state->WakeSocket != INVALID_SOCKET;
}

bool TPoller::Watch(SocketHandle socket, std::uint64_t key, PollInterest interest)
{
    if (!Ok() || socket == kNoSocket)
        return false;
    const std::lock_guard lock(m_state->Mutex);
    auto [it, added] = m_state->Watched.try_emplace(SOCKET(socket));
    const bool changed = added || it->second.Key != key || it->second.Interest != interest;
    it->second = {key, interest};
    if (changed && m_state->Waiting)
        m_state->SendWake();
    return true;
}

void TPoller::Unwatch(SocketHandle socket)
{
    const std::lock_guard lock(m_state->Mutex);
    // A running Wait must not go on polling a socket that may be closed next.
    if (m_state->Watched.erase(SOCKET(socket)) > 0 && m_state->Waiting)
        m_state->SendWake();
}

bool TPoller::Wait(std::vector<std::uint64_t>& ready, int timeoutMs)
{
    ready.clear();
    if (!Ok()) {
        m_error = "no poller (WSAStartup or the wake socket failed)";
        return false;
    }
    TState& state = *m_state;
    const ULONGLONG deadline = timeoutMs < 0 ? 0 : GetTickCount64() + ULONGLONG(timeoutMs);
    std::vector<WSAPOLLFD> polled;
    std::vector<std::uint64_t> keys;
    for (;;) {
        polled.clear();
        keys.clear();
        {
            const std::lock_guard lock(state.Mutex);
            polled.reserve(state.Watched.size() + 1);
            keys.reserve(state.Watched.size());
            polled.push_back({state.WakeSocket, POLLRDNORM, 0});
            for (const auto& [socket, watched] : state.Watched) {
                const SHORT events = watched.Interest == PollInterest::Read ? POLLRDNORM : POLLWRNORM;
                polled.push_back({socket, events, 0});
                keys.push_back(watched.Key);
            }
            state.Waiting = true;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : int(deadline - now);
        }
        // The wake socket is always there, so an otherwise empty set still waits.
        const int count = ::WSAPoll(polled.data(), ULONG(polled.size()), wait);

        const int error = count == SOCKET_ERROR ? WSAGetLastError() : 0;
        const std::lock_guard lock(state.Mutex);
        state.Waiting = false;
        if (count == SOCKET_ERROR) {
            m_error = "WSAPoll failed (error " + std::to_string(error) + ")";
            return false;
        }
        if (count == 0)
            return true;
        if (polled[0].revents != 0)
            state.DrainWakes();
        for (std::size_t i = 1; i < polled.size(); ++i) {
            const SHORT revents = polled[i].revents;
            // An error or the peer's hang-up is ready for either interest: the
            // next call on the socket tells what happened.
            if ((revents & (polled[i].events | POLLERR | POLLHUP | POLLNVAL)) == 0)
                continue;
            // Unwatched (or given another key) since the copy was made.
            const auto it = state.Watched.find(polled[i].fd);
            if (it == state.Watched.end() || it->second.Key != keys[i - 1])
                continue;
            ready.push_back(keys[i - 1]);
        }
        const bool woken = state.WakeRequested;
        state.WakeRequested = false;
        // Woken only because the watched set changed: wait on with the new set.
        if (woken || !ready.empty() || (timeoutMs >= 0 && GetTickCount64() >= deadline))
            return true;
    }
}

void TPoller::Wake()
{
    if (!Ok())
        return;
    const std::lock_guard lock(m_state->Mutex);
    m_state->WakeRequested = true;
    m_state->SendWake();
}

} // namespace dk::platform
