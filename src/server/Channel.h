#pragma once
// Private to the interface server.
#include "shell/MessageHandler.h"

#include <QByteArray>

#include <mutex>

namespace dk {

class TConnection;

// The connection as a handler sees it. Shared by the connection (network
// thread) and the handler's task (worker thread); the connection detaches
// itself when it goes, after which writes report the peer gone.
class TChannel final : public IConnection {
public:
    explicit TChannel(TConnection* connection) : m_connection(connection) {}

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
};

} // namespace dk
