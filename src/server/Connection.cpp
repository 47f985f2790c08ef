#include "server/Connection.h"

#include "platform/Socket.h"
#include "server/Channel.h"
#include "server/RequestFraming.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace dk {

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

} // namespace dk
