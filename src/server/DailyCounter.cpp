#include "server/DailyCounter.h"

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/MutexLock.h"

namespace dk {
namespace {

// Today's date by the clock's value, which the system clock gives without a
// time-zone look-up: the counter is counted at every request.
QDate TodayBy(const Clock& clock)
{
    const DateTimeParts now = DecodeDateTime(Now(clock));
    return QDate(now.year, now.month, now.day);
}

} // namespace

void TDailyCounter::Count()
{
    const QDate today = TodayBy(m_clock);
    TMutexLock lock(m_mutex);
    if (today != m_day) {
        m_day = today;
        m_count = 0;
    }
    ++m_count;
}

qint64 TDailyCounter::Today() const
{
    const QDate today = TodayBy(m_clock);
    TMutexLock lock(m_mutex);
    return today == m_day ? m_count : 0;
}

} // namespace dk
