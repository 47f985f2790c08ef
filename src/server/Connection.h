#pragma once
// Private to the interface server: one accepted connection as the network
// thread keeps it, from its accept to its close.
#include "platform/Socket.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>

namespace dk {

class TChannel;
struct TConnection;

using ConnectionQueue = std::list<TConnection*>;
using SteadyTime = std::chrono::steady_clock::time_point;

struct TConnection {
    enum class State {
        Reading, // waiting for its request's NUL; watched for reading
        Serving, // its handler runs and writes to the socket itself; not watched
        // The network thread sends what a write of the handler could not send
        // at once, watched for room; then Serving again while the handler
        // runs, Lingering once it has ended.
        Flushing,
        Lingering, // answered and ended: drained until the peer closes; swept, not watched
    };

    TConnection(std::uint64_t id, platform::SocketHandle socket)
        : Id(id)
        , Socket(socket)
    {
    }

    const std::uint64_t Id;
    const platform::SocketHandle Socket;
    State Now = State::Reading;
    bool Watched = false; // the core's poller watches the socket
    QByteArray Received; // Reading: the request so far
    QByteArray Outgoing; // Serving, Flushing: answer bytes the network thread still sends
    bool HandlerEnded = false; // Flushing: the handler has returned (lingers once the rest is sent)
    std::shared_ptr<TChannel> Channel; // Serving: the handler's side

    // The queue of the core it waits in (Waiting or Lingering), oldest first,
    // and when its wait ends.
    ConnectionQueue* Queue = nullptr;
    ConnectionQueue::iterator QueuePos;
    SteadyTime Deadline;
};

} // namespace dk
