#pragma once
// Private to the interface server.
#include "shell/MessageHandler.h"

#include <QByteArray>

#include <cstdint>
#include <mutex>

namespace dk {

class TConnection;

// The connection as a handler sees it. Shared by the connection (network
// thread) and the handler's task (worker thread); the connection detaches
// itself when it goes, after which writes report the peer gone.
//
// The worker writes the answer straight to the socket, so that the answer
// does not wait for the network thread: the socket is open for as long as
// the channel is attached (the connection detaches it, under the channel's
// mutex, before it closes the socket). What the system does not take at once
// goes to the network thread, and every later write after it, in order.
class TChannel final : public IConnection {
public:
    TChannel(TConnection* connection, std::intptr_t socketDescriptor)
        : m_connection(connection)
        , m_socket(socketDescriptor)
    {
    }

    bool Write(const QByteArray& bytes) override;
    // The handler has returned: close the connection once its writes are sent.
    void Finish();
    // Network thread: the connection is going away.
    void Detach()
    {
        std::lock_guard guard(m_mutex);
        m_connection = nullptr;
    }

private:
    std::mutex m_mutex;
    TConnection* m_connection; // null once detached; guarded by m_mutex
    const std::intptr_t m_socket;
    bool m_queued = false; // some bytes went to the network thread; guarded by m_mutex
};

} // namespace dk
