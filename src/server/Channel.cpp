#include "server/Channel.h"

#include "server/Connection.h"

#include <QMetaObject>

namespace dk {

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

} // namespace dk
