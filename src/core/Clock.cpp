/*
 * Turns the current local time into the day-count value: the base class derives it from Now(),
 * while the system clock builds it from the platform's time parts.
 */
#include "core/Clock.h"

#include "core/DateTime.h"
#include "platform/LocalTime.h"

namespace dk {

double Clock::NowValue() const
{
    return DateTimeFromQDateTime(Now());
}

double SystemClock::NowValue() const
{
    const platform::TLocalTime t = platform::LocalTimeNow();
    return DateTimeFromParts(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second, t.MSec));
}

const SystemClock& SystemClock::Instance()
{
    static const SystemClock clock;
    return clock;
}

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
    // Reading and moving under one lock lets two advances at once both count.
    m_now = m_now.addMSecs(ms);
}

} // namespace dk
