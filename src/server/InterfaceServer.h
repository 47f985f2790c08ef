#pragma once
// The TCP interface server. It accepts the connections of the hotel's
// management system on a network thread of its own, reads each connection's
// request up to its first NUL (at most MaxRequestBytes bytes before it),
// decodes it from UTF-8 and gives it to a fresh handler on a bounded worker
// pool (server/WorkerPool.h: one worker while requests are quick, more for
// requests kept waiting behind a slow one). When the handler returns or
// throws, the handler is destroyed and the connection closed, after whatever
// the handler wrote has been sent. A connection that closes early, overflows,
// times out or fails gets no answer and reaches no handler; nor does a
// request whose handler had not started when the server stops.
//
// Thread rules: Start, Stop and the queries are called from one controlling
// thread (the main thread), never from a handler. Handlers run on the pool;
// their IConnection::Write may be called from there.
#include "core/Status.h"
#include "shell/MessageHandler.h"
#include "server/ServerLimits.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace dk {

class TServerCore; // the part on the network thread
class TWorkerPool;
class TClientGate;

// Creates the handler for one request; called on a worker thread. A null
// handler means the request is read and the connection closed, nothing else.
using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;
// Told, on the network thread, what keeps the server from serving (a failing
// wait for network events); a text for the log.
using ServerErrorReport = std::function<void(const QString&)>;

class TInterfaceServer {
public:
    explicit TInterfaceServer(HandlerFactory factory, TServerLimits limits = {});
    // Stops the server.
    ~TInterfaceServer();
    TInterfaceServer(const TInterfaceServer&) = delete;
    TInterfaceServer& operator=(const TInterfaceServer&) = delete;

    // Listens at the port (0: any free port; see Port()) on the address (every
    // local IPv4 address by default). On failure says why (the server then
    // stays inactive). Starting a running server fails.
    TStatus Start(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    // After a Start that failed: whether the port was in use (worth trying again).
    bool PortWasInUse() const { return m_portInUse; }
    // Who may connect (null: everyone), for the next Start. The gate is used on
    // the network thread only.
    void SetClientGate(std::shared_ptr<TClientGate> gate) { m_gate = std::move(gate); }
    // Who is told of the server's own errors, for the next Start (none: nobody).
    void SetErrorReport(ServerErrorReport report) { m_errorReport = std::move(report); }
    // Stops listening, closes every open connection without an answer, waits
    // for the handlers still running to return. Does nothing when inactive.
    void Stop();
    // The same in steps, for a stop that lets the requests being served end
    // first: StopAccepting stops listening and closes the connections still
    // waiting for their request (a request whose handler has not started is
    // then never started: its connection closes without an answer); the
    // handlers running go on and their answers are sent. CloseConnections
    // closes every connection still open, without waiting for the handlers.
    // Stop then waits for them. Neither waits; each does nothing when inactive.
    void StopAccepting();
    void CloseConnections();
    // Handlers running now. Any thread.
    int HandlersRunning() const;
    // Requests read whose handler waits for a worker. Any thread.
    int HandlersWaiting() const;
    // Where that count is also kept, for readers that take no lock (null:
    // nowhere); it must outlive the server. Set before Start.
    void SetWaitingGauge(std::atomic<int>* gauge);

    bool IsListening() const;
    // The port listened at; 0 while inactive.
    quint16 Port() const;
    // Connections open now (waiting for a request, being served or closing).
    int OpenConnections() const;

private:
    HandlerFactory m_factory;
    TServerLimits m_limits;
    std::unique_ptr<TWorkerPool> m_pool;
    std::unique_ptr<TServerCore> m_core; // while started
    bool m_portInUse = false; // set by Start
    std::shared_ptr<TClientGate> m_gate;
    ServerErrorReport m_errorReport;
};

} // namespace dk
