#pragma once
// The connection of one request, as a handler sees it: where its answer goes.
// Write may be called from any thread (the handler's worker writes; the
// server's network thread sends what does not go at once).
#include <QByteArray>

namespace dk {

class IConnection {
public:
    virtual ~IConnection() = default;
    // Queues the bytes to be written in one piece. Callable from any thread.
    // False when the peer has gone; handlers drop that.
    virtual bool Write(const QByteArray& bytes) = 0;
};

} // namespace dk
