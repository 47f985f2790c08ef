#pragma once
// Private to the interface server: its part on the network thread.
#include "server/InterfaceServer.h"

#include <QAbstractSocket>
#include <QObject>

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_set>

class QTcpServer;
class QThreadPool;

namespace dk {

class TChannel;
class TClientGate;
class TConnection;

using ConnectionQueue = std::list<TConnection*>;

// Everything that lives on the network thread: the listening socket and the
// open connections.
class TServerCore : public QObject {
public:
    TServerCore(HandlerFactory factory, const TServerLimits& limits, QThreadPool& pool);
    ~TServerCore() override;

    QString Listen(const QHostAddress& address, quint16 port);
    // Peers the gate refuses are closed as they are accepted, before anything is read.
    void SetClientGate(std::shared_ptr<TClientGate> gate) { m_gate = std::move(gate); }
    quint16 Port() const;
    int Count() const { return int(m_open.size()); }
    // Closes the listening socket and every connection at once.
    void Shutdown();

    // Called by the connections.
    const TServerLimits& Limits() const { return m_limits; }
    void Enqueue(TConnection* connection, ConnectionQueue& queue);
    void Dequeue(TConnection* connection);
    void Dispatch(const std::shared_ptr<TChannel>& channel, QByteArray request);
    // Closes the connection without an answer and forgets it. deleteNow only
    // outside the connection's own signal handlers.
    void Drop(TConnection* connection, bool deleteNow = false);

    ConnectionQueue Waiting;   // waiting for their request's NUL, oldest first
    ConnectionQueue Lingering; // answered, waiting for the peer to close, oldest first

private:
    // Descriptors kept free for everything else the process opens while it
    // serves (the log, the record store, the encoder's files, Qt's own).
    static constexpr std::uint64_t kSpareFiles = 64;
    // The configured cap (0 or less: none), kept below the open files the
    // process may still open, after raising its limit as far as allowed.
    static int ConnectionCap(int configured);

    void AcceptPending();
    void OnAcceptError(QAbstractSocket::SocketError error);
    bool AtCap() const { return m_cap > 0 && Count() >= m_cap; }
    // Closes the connection that matters least to make room: one already
    // answered, else the one that has waited longest for its NUL.
    bool MakeRoom();

    HandlerFactory m_factory;
    TServerLimits m_limits;
    QThreadPool& m_pool;
    QTcpServer* m_server;
    std::unordered_set<TConnection*> m_open;
    bool m_paused = false;
    int m_cap = 0; // connections at once, fixed by Listen; 0: no cap
    std::shared_ptr<TClientGate> m_gate;
};

} // namespace dk
