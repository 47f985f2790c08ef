#pragma once
// Private to the interface server.
#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "platform/Socket.h"
#include "shell/Connection.h"

#include <QByteArray>

#include <cstdint>

namespace dk {

class TServerCore;

// The connection as a handler sees it. Shared by the connection (network
// thread) and the handler's task (worker thread); the network thread detaches
// it before it closes the socket, after which writes report the peer gone.
//
// The worker writes the answer straight to the socket, so that the answer
// waits for no other thread: the socket is open for as long as the channel is
// attached (detaching waits for the channel's mutex). What the system does not
// take at once goes to the network thread, and every later write after it, in
// order. When the handler returns with everything sent, the worker ends the
// data itself and tells the network thread without waking it while answered
// connections linger: their next sweep takes the notice, so under load the
// common answer costs it no wake-up of its own (with none lingering, the
// notice wakes it once, and nothing else does while a request is served).
class TChannel final : public IConnection {
public:
    TChannel(TServerCore& core, std::uint64_t connectionId, platform::SocketHandle socket)
        : m_core(core)
        , m_id(connectionId)
        , m_socket(socket)
    {
    }

    bool Write(const QByteArray& bytes) override EXCLUDES(m_mutex);
    // The handler has returned: close the connection once its writes are sent.
    void Finish() EXCLUDES(m_mutex);
    // Network thread: the connection is going away.
    void Detach() EXCLUDES(m_mutex)
    {
        TMutexLock guard(m_mutex);
        m_attached = false;
    }

private:
    TServerCore& m_core;
    const std::uint64_t m_id;
    const platform::SocketHandle m_socket;
    TMutex m_mutex;
    bool m_attached GUARDED_BY(m_mutex) = true;
    bool m_queued GUARDED_BY(m_mutex) = false; // some bytes went to the network thread
};

} // namespace dk
