#include "server/ServerCore.h"

#include "platform/FileLimit.h"
#include "server/Channel.h"
#include "server/ClientAccess.h"
#include "server/Connection.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <algorithm>
#include <climits>

namespace dk {

TServerCore::TServerCore(HandlerFactory factory, const TServerLimits& limits, QThreadPool& pool)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(pool)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { AcceptPending(); });
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) { OnAcceptError(error); });
}

TServerCore::~TServerCore()
{
    Shutdown();
}

QString TServerCore::Listen(const QHostAddress& address, quint16 port)
{
    m_cap = ConnectionCap(m_limits.MaxConnections);
    // In a burst of connects none waits for a SYN to be sent again.
    m_server->setListenBacklogSize(platform::ListenBacklogMaximum());
    if (m_server->listen(address, port))
        return {};
    return QStringLiteral(u"无法在端口 %1 上监听：%2").arg(port).arg(m_server->errorString());
}

quint16 TServerCore::Port() const
{
    return m_server->serverPort();
}

void TServerCore::Shutdown()
{
    m_server->close();
    while (!m_open.empty())
        Drop(*m_open.begin(), true);
}

int TServerCore::ConnectionCap(int configured)
{
    const std::uint64_t limit = platform::RaiseOpenFileLimit();
    if (limit == 0)
        return configured; // no such limit here
    const std::uint64_t open = platform::OpenFileCount();
    const std::uint64_t used = open + kSpareFiles;
    const int left = limit > used ? int(std::min<std::uint64_t>(limit - used, INT_MAX)) : 1;
    return configured > 0 ? std::min(configured, left) : left;
}

// Accepting failed: a connection that could not be taken stays in the
// backlog. For want of descriptors, the connection that matters least makes
// room (Qt has paused accepting; it resumes now); with none to close, accepting
// waits until a connection closes. Accepting never spins on the error.
void TServerCore::OnAcceptError(QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::SocketResourceError) {
        m_server->resumeAccepting();
        return;
    }
    if (MakeRoom()) {
        m_server->resumeAccepting();
        return;
    }
    m_server->pauseAccepting();
    m_paused = true;
}

void TServerCore::AcceptPending()
{
    while (m_server->hasPendingConnections()) {
        if (AtCap() && !MakeRoom()) {
            // Every open connection is being served: leave the rest in the
            // backlog until one closes.
            m_server->pauseAccepting();
            m_paused = true;
            return;
        }
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (m_gate && !m_gate->Admit(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new TConnection(*this, socket);
        m_open.insert(connection);
        connection->Start();
    }
}

bool TServerCore::MakeRoom()
{
    ConnectionQueue& queue = !Lingering.empty() ? Lingering : Waiting;
    if (queue.empty())
        return false;
    Drop(queue.front());
    return true;
}

void TServerCore::Enqueue(TConnection* connection, ConnectionQueue& queue)
{
    Dequeue(connection);
    connection->QueuePos = queue.insert(queue.end(), connection);
    connection->Queue = &queue;
}

void TServerCore::Dequeue(TConnection* connection)
{
    if (connection->Queue) {
        connection->Queue->erase(connection->QueuePos);
        connection->Queue = nullptr;
    }
}

void TServerCore::Dispatch(const std::shared_ptr<TChannel>& channel, QByteArray request)
{
    m_pool.start([factory = m_factory, channel, request = std::move(request)] {
        try {
            const QString text = DecodeRequestText(request);
            if (std::unique_ptr<TMessageHandler> handler = factory())
                handler->HandleMessage(*channel, text);
        } catch (...) {
            // The request ends without an answer; the connection is closed below.
        }
        channel->Finish();
    });
}

void TServerCore::Drop(TConnection* connection, bool deleteNow)
{
    if (m_open.erase(connection) == 0)
        return; // already dropped
    Dequeue(connection);
    connection->Close();
    if (deleteNow)
        delete connection;
    else
        connection->deleteLater();

    if (m_paused && !AtCap()) {
        m_paused = false;
        m_server->resumeAccepting();
        QMetaObject::invokeMethod(this, [this] { AcceptPending(); }, Qt::QueuedConnection);
    }
}

} // namespace dk
