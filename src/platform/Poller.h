#pragma once
// Waits on many sockets at once for one thread (epoll on Linux, WSAPoll on
// Windows). Each watched socket carries a key of the
// caller's, given back when the socket is ready. Interest is level-triggered:
// a socket stays ready until what made it ready has been taken. Qt-free.
//
// Thread rules: Wait is called by one thread (the owner). Watch, Unwatch and
// Wake may be called from any thread, also while Wait runs: a change reaches
// a Wait already running (Windows wakes it for that). A socket must be
// unwatched before it is closed. A key may still be reported once by a Wait
// that was running while its socket was unwatched; the caller ignores keys it
// no longer knows.
#include "platform/Socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dk::platform {

enum class PollInterest {
    Read, // data, the peer's end of data, an error, or a connection to accept
    Write, // room to send, or an error
};

class TPoller {
public:
    TPoller();
    ~TPoller();
    TPoller(const TPoller&) = delete;
    TPoller& operator=(const TPoller&) = delete;

    // False when the system gave no poller; nothing else works then.
    bool Ok() const;

    // Starts watching the socket, or changes what it is watched for.
    bool Watch(SocketHandle socket, std::uint64_t key, PollInterest interest);
    // Stops watching the socket (nothing when it was not watched).
    void Unwatch(SocketHandle socket);

    // Waits until a watched socket is ready, Wake is called, or timeoutMs
    // milliseconds pass (negative: no limit). The keys of the ready sockets
    // replace the contents of ready (empty after a wake or a time-out).
    // False, with ready empty and Error() saying why, when the system's wait
    // failed at once: the caller must not call again straight away.
    bool Wait(std::vector<std::uint64_t>& ready, int timeoutMs);
    // The system's reason of the last failed Wait. Owner thread only.
    const std::string& Error() const { return m_error; }
    // Makes the running (or the next) Wait return.
    void Wake();

private:
    struct TState;
    std::unique_ptr<TState> m_state;
    std::string m_error;
};

} // namespace dk::platform
