#include "server/Channel.h"

#include "server/ServerCore.h"

namespace dk {

bool TChannel::Write(const QByteArray& bytes)
{
    TMutexLock guard(m_mutex);
    if (!m_attached)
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
    // The rest goes to the network thread; writes and the close that follows
    // them keep their order there.
    m_queued = true;
    m_core.Post({m_id, TServerCore::TNotice::Kind::Write, bytes.sliced(sent), false});
    return true;
}

void TChannel::Finish()
{
    TMutexLock guard(m_mutex);
    if (!m_attached)
        return;
    if (m_queued) {
        m_core.Post({m_id, TServerCore::TNotice::Kind::Finished, {}, false});
        return;
    }
    // Everything went out at once: the peer gets the end of the data now; the
    // network thread waits for the peer's close from its next sweep on.
    const bool ended = platform::ShutdownSocketSend(m_socket);
    m_core.Post({m_id, TServerCore::TNotice::Kind::Finished, {}, ended});
}

} // namespace dk
