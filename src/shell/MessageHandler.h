#pragma once
// The contract between the interface server and the handler of the running
// interface kind. The server reads one request per connection, creates a fresh
// handler, calls HandleMessage on a worker thread and destroys the handler and
// closes the connection afterwards, also when HandleMessage throws (then no
// answer is sent by the server).
#include "shell/Connection.h"

#include <QString>

namespace dk {

class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    // Msg is the request decoded from UTF-8. Sends the answer, if any, itself.
    virtual void HandleMessage(IConnection& Thread, const QString& Msg) = 0;
};

} // namespace dk
