#include "core/ManualClock.h"

namespace dk {

QDateTime ManualClock::Now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::Set(const QDateTime& t)
{
    std::lock_guard lock(m_mutex);
    m_now = t;
}

void ManualClock::AdvanceMSecs(qint64 ms)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(ms);
}

} // namespace dk
