#pragma once
// Counts events per local day (the requests the server has handed to a
// handler), by the clock's date. Thread-safe: m_mutex guards the day and its
// count.
#include "core/Mutex.h"

#include <QDate>
#include <QtGlobal>

namespace dk {

class Clock;

class TDailyCounter {
public:
    // The clock must outlive the counter.
    explicit TDailyCounter(const Clock& clock)
        : m_clock(clock)
    {
    }
    // One more today (a new day starts from 0).
    void Count() EXCLUDES(m_mutex);
    // Today's count; 0 when nothing was counted today.
    qint64 Today() const EXCLUDES(m_mutex);

private:
    const Clock& m_clock;
    mutable TMutex m_mutex;
    QDate m_day GUARDED_BY(m_mutex);
    qint64 m_count GUARDED_BY(m_mutex) = 0;
};

} // namespace dk
