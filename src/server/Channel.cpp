#include "server/Channel.h"

#include "platform/Socket.h"
#include "server/Connection.h"

#include <QMetaObject>

namespace dk {

bool TChannel::Write(const QByteArray& bytes)
{
    std::lock_guard guard(m_mutex);
    if (!m_connection)
        return false;
    qsizetype sent = 0;
    if (!m_queued) {
        const std::ptrdiff_t taken = platform::SendSocketNow(m_socket, bytes.constData(), std::size_t(bytes.size()));
        if (taken < 0)
            return false; // the peer has gone
        sent = qsizetype(taken);
        if (sent == bytes.size())
            return true;
    }
    // The rest is queued to the network thread; writes and the close that
    // follows them keep their order there. If the connection goes first, Qt
    // drops the call.
    m_queued = true;
    QMetaObject::invokeMethod(
        m_connection, [c = m_connection, rest = bytes.sliced(sent)] { c->WriteAnswer(rest); }, Qt::QueuedConnection);
    return true;
}

void TChannel::Finish()
{
    std::lock_guard guard(m_mutex);
    if (!m_connection)
        return;
    // Everything went out at once: the peer gets the end of the data now, not
    // when the network thread comes to it.
    const bool ended = !m_queued && platform::ShutdownSocketSend(m_socket);
    QMetaObject::invokeMethod(m_connection, [c = m_connection, ended] { c->HandlerDone(ended); },
                              Qt::QueuedConnection);
}

} // namespace dk
