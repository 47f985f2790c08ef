#pragma once
// The contract between the interface server and the handler of the running
// interface kind. The server reads one request per connection, creates a fresh
// handler, calls HandleMessage on a worker thread and destroys the handler and
// closes the connection afterwards, also when HandleMessage throws (then no
// answer is sent by the server).
#include <QByteArray>
#include <QString>

namespace dk {

// The window's information memo (standard output when headless). Handlers
// receive it and never write to it. AppendLine may be called from any thread:
// the server's start and stop lines come from the main thread, the daily
// log's failure reports from whichever thread's line failed.
class IMemo {
public:
    virtual ~IMemo() = default;
    virtual void AppendLine(const QString& line) = 0;
};

// The connection of one request, as a handler sees it.
class IConnection {
public:
    virtual ~IConnection() = default;
    // Queues the bytes to be written in one piece. Callable from any thread.
    // False when the peer has gone; handlers drop that.
    virtual bool Write(const QByteArray& bytes) = 0;
};

class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    // Msg is the request decoded from UTF-8. Sends the answer, if any, itself.
    virtual void HandleMessage(IConnection& Thread, const QString& Msg) = 0;
};

} // namespace dk
