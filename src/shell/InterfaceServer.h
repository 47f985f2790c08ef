#pragma once
// The TCP interface server. It accepts the connections of the hotel's
// management system on a network thread of its own, reads each connection's
// request up to its first NUL (at most MaxRequestBytes bytes before it),
// decodes it from UTF-8 and gives it to a fresh handler on a bounded worker
// pool. When the handler returns or throws, the handler is destroyed and the
// connection closed, after whatever the handler wrote has been sent. A
// connection that closes early, overflows, times out or fails gets no answer
// and reaches no handler.
//
// Thread rules: Start, Stop and the queries are called from one controlling
// thread (the main thread), never from a handler. Handlers run on the pool;
// their IConnection::Write may be called from there.
#include "shell/MessageHandler.h"
#include "shell/RequestFraming.h"

#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class QThreadPool;

namespace dk {

class TSysOption;
class TServerCore; // the part on the network thread

struct TServerLimits {
    // How long a connection may take to send its request's NUL; 0 or less: no limit.
    int RequestTimeoutSeconds = 30;
    // Open connections at once; 0 or less: no cap. When the cap is reached, the
    // connection that has waited longest for its NUL is closed to make room;
    // when every open connection is being served, new ones wait in the backlog.
    int MaxConnections = 1024;
    // Handlers running at once; further requests queue for a worker.
    int WorkerThreads = 2;
    // After the answer has been sent, how long the server waits for the peer
    // to close before it drops the connection.
    int CloseLingerMSecs = 5000;
    qsizetype MaxRequestBytes = kMaxRequestBytes;

    // RequestTimeoutSeconds and MaxConnections of the options, the rest default.
    static TServerLimits From(const TSysOption& options);
};

// Creates the handler for one request; called on a worker thread. A null
// handler means the request is read and the connection closed, nothing else.
using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;

class TInterfaceServer {
public:
    explicit TInterfaceServer(HandlerFactory factory, TServerLimits limits = {});
    // Stops the server.
    ~TInterfaceServer();
    TInterfaceServer(const TInterfaceServer&) = delete;
    TInterfaceServer& operator=(const TInterfaceServer&) = delete;

    // Listens at the port (0: any free port; see Port()) on the address (every
    // local IPv4 address by default). Returns the empty text on success, the
    // error text otherwise (the server then stays inactive). Starting a
    // running server fails.
    QString Start(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    // Stops listening, closes every open connection without an answer, waits
    // for the handlers still running to return. Does nothing when inactive.
    void Stop();

    bool IsListening() const;
    // The port listened at; 0 while inactive.
    quint16 Port() const;
    // Connections open now (waiting for a request, being served or closing).
    int OpenConnections() const;

private:
    HandlerFactory m_factory;
    TServerLimits m_limits;
    std::unique_ptr<QThreadPool> m_pool;
    std::unique_ptr<QThread> m_thread;
    TServerCore* m_core = nullptr; // lives on m_thread
    quint16 m_port = 0;
};

} // namespace dk
