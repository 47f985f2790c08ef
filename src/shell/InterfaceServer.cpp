#include "shell/InterfaceServer.h"

#include "platform/Process.h"
#include "shell/SysOption.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <list>
#include <mutex>
#include <utility>
#include <unordered_set>

namespace dk {

TServerLimits TServerLimits::From(const TSysOption& options)
{
    TServerLimits limits;
    limits.RequestTimeoutSeconds = options.RequestTimeoutSeconds;
    limits.MaxConnections = options.MaxConnections;
    return limits;
}

namespace {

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

using ConnectionQueue = std::list<TConnection*>;

} // namespace

// Everything that lives on the network thread: the listening socket and the
// open connections.
class TServerCore : public QObject {
public:
    TServerCore(HandlerFactory factory, const TServerLimits& limits, QThreadPool& pool);
    ~TServerCore() override;

    QString Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const { return m_server->serverPort(); }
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
    void AcceptPending();
    bool AtCap() const { return m_limits.MaxConnections > 0 && Count() >= m_limits.MaxConnections; }
    // Closes the connection that matters least to make room: one already
    // answered, else the one that has waited longest for its NUL.
    bool MakeRoom();

    HandlerFactory m_factory;
    TServerLimits m_limits;
    QThreadPool& m_pool;
    QTcpServer* m_server;
    std::unordered_set<TConnection*> m_open;
    bool m_paused = false;
};

namespace {

// One accepted connection, on the network thread: reading its request,
// being served by a handler, or closing after the answer.
class TConnection final : public QObject {
public:
    TConnection(TServerCore& core, QTcpSocket* socket);
    ~TConnection() override;

    // Network-thread side of TChannel.
    void WriteAnswer(const QByteArray& bytes);
    void HandlerDone();
    // Starts the request's time limit and reads what has already arrived.
    void Start();
    // Closes at once, without an answer; no signal of the socket reaches us after.
    void Close();

    ConnectionQueue* Queue = nullptr; // the core's queue this connection is in
    ConnectionQueue::iterator QueuePos;

private:
    enum class State { Reading, Serving, Flushing, Lingering };

    void OnReadyRead();
    void StartLinger();

    TServerCore& m_core;
    QTcpSocket* m_socket;
    QTimer* m_timer;
    State m_state = State::Reading;
    QByteArray m_received;
    std::shared_ptr<TChannel> m_channel;
};

bool TChannel::Write(const QByteArray& bytes)
{
    std::lock_guard guard(m_mutex);
    if (!m_connection)
        return false;
    // Queued to the network thread; writes and the close that follows them
    // keep their order there. If the connection goes first, Qt drops the call.
    QMetaObject::invokeMethod(m_connection, [c = m_connection, bytes] { c->WriteAnswer(bytes); },
                              Qt::QueuedConnection);
    return true;
}

void TChannel::Finish()
{
    std::lock_guard guard(m_mutex);
    if (m_connection)
        QMetaObject::invokeMethod(m_connection, [c = m_connection] { c->HandlerDone(); }, Qt::QueuedConnection);
}

TConnection::TConnection(TServerCore& core, QTcpSocket* socket)
    : m_core(core)
    , m_socket(socket)
    , m_timer(new QTimer(this))
{
    m_socket->setParent(this);
    // Bounds what Qt buffers ahead of us while the request is read.
    m_socket->setReadBufferSize(64 * 1024);
    m_timer->setSingleShot(true);

    connect(m_socket, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_core.Drop(this); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { m_core.Drop(this); });
    connect(m_timer, &QTimer::timeout, this, [this] { m_core.Drop(this); });
}

void TConnection::Start()
{
    m_core.Enqueue(this, m_core.Waiting);
    const int timeoutSeconds = m_core.Limits().RequestTimeoutSeconds;
    if (timeoutSeconds > 0)
        m_timer->start(std::chrono::seconds(timeoutSeconds));
    OnReadyRead(); // bytes may have arrived with the connection
}

void TConnection::Close()
{
    if (m_channel)
        m_channel->Detach();
    m_timer->stop();
    m_socket->disconnect(this);
    m_socket->abort();
}

TConnection::~TConnection()
{
    if (m_channel)
        m_channel->Detach();
}

void TConnection::OnReadyRead()
{
    if (m_state == State::Lingering) {
        m_socket->readAll(); // whatever the peer still sends is dropped
        return;
    }
    const qsizetype maxBytes = m_core.Limits().MaxRequestBytes;
    while (m_state == State::Reading && m_socket->bytesAvailable() > 0) {
        // Look at what Qt holds without taking it, so that the bytes after
        // the NUL stay unread.
        const qsizetype examined = m_received.size();
        const qint64 room = qint64(maxBytes) + 1 - qint64(examined);
        m_received += m_socket->peek(std::min<qint64>(room, m_socket->bytesAvailable()));
        const FrameResult frame = FindRequestFrame(m_received, maxBytes, examined);
        if (frame.Status == FrameStatus::TooLarge) {
            m_core.Drop(this);
            return;
        }
        if (frame.Status == FrameStatus::Incomplete) {
            m_socket->skip(m_received.size() - examined);
            continue;
        }
        // Take the bytes before the NUL and leave the NUL in Qt's buffer: with
        // a one-byte buffer limit Qt then reads nothing more from the peer, so
        // a peer that has shut down its sending side still gets the answer.
        m_socket->skip(frame.Size - examined);
        m_received.truncate(frame.Size);
        m_socket->setReadBufferSize(1);
        m_state = State::Serving;
        m_timer->stop();
        m_core.Dequeue(this);
        m_channel = std::make_shared<TChannel>(this);
        m_core.Dispatch(m_channel, std::exchange(m_received, {}));
    }
}

void TConnection::WriteAnswer(const QByteArray& bytes)
{
    if (m_state == State::Serving)
        m_socket->write(bytes);
}

void TConnection::HandlerDone()
{
    if (m_state != State::Serving)
        return;
    m_channel->Detach();
    m_channel.reset();
    m_state = State::Flushing;
    m_socket->flush();
    if (m_socket->bytesToWrite() == 0) {
        StartLinger();
        return;
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state == State::Flushing && m_socket->bytesToWrite() == 0)
            StartLinger();
    });
}

// The answer is with the system: send the end of the data, then drain what the
// peer still sends until it closes. Closing with unread bytes would reset the
// connection, and a reset can destroy an answer the peer has not read yet.
void TConnection::StartLinger()
{
    m_state = State::Lingering;
    if (!platform::ShutdownSocketSend(m_socket->socketDescriptor())) {
        m_core.Drop(this);
        return;
    }
    m_core.Enqueue(this, m_core.Lingering);
    m_timer->start(m_core.Limits().CloseLingerMSecs);
    m_socket->setReadBufferSize(0);
    m_socket->readAll();
}

} // namespace

TServerCore::TServerCore(HandlerFactory factory, const TServerLimits& limits, QThreadPool& pool)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(pool)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { AcceptPending(); });
}

TServerCore::~TServerCore()
{
    Shutdown();
}

QString TServerCore::Listen(const QHostAddress& address, quint16 port)
{
    if (m_server->listen(address, port))
        return {};
    return QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(m_server->errorString());
}

void TServerCore::Shutdown()
{
    m_server->close();
    while (!m_open.empty())
        Drop(*m_open.begin(), true);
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

TInterfaceServer::TInterfaceServer(HandlerFactory factory, TServerLimits limits)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(std::max(1, m_limits.WorkerThreads));
}

TInterfaceServer::~TInterfaceServer()
{
    Stop();
}

QString TInterfaceServer::Start(quint16 port, const QHostAddress& address)
{
    if (m_thread)
        return QStringLiteral("The interface server is already running");
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("InterfaceServer"));
    m_core = new TServerCore(m_factory, m_limits, *m_pool);
    m_core->moveToThread(m_thread.get());
    m_thread->start();

    QString error;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_core,
        [&] {
            error = m_core->Listen(address, port);
            bound = m_core->Port();
        },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        Stop();
        return error;
    }
    m_port = bound;
    return {};
}

void TInterfaceServer::Stop()
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(m_core, [this] { m_core->Shutdown(); }, Qt::BlockingQueuedConnection);
    // Handlers still running write into detached channels and end; the
    // objects they use must outlive them.
    m_pool->waitForDone();
    QMetaObject::invokeMethod(m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
    m_core = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_port = 0;
}

bool TInterfaceServer::IsListening() const
{
    return m_thread != nullptr;
}

quint16 TInterfaceServer::Port() const
{
    return m_port;
}

int TInterfaceServer::OpenConnections() const
{
    if (!m_thread)
        return 0;
    int count = 0;
    QMetaObject::invokeMethod(m_core, [&] { count = m_core->Count(); }, Qt::BlockingQueuedConnection);
    return count;
}

} // namespace dk
