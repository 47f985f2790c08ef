#pragma once
// A clock for tests and tools: the time is what they set. Any thread may
// read, set or advance it (one mutex guards the time).
#include "core/Clock.h"

#include <mutex>
#include <utility>

namespace dk {

// A clock that stands still until it is set or advanced. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start)
        : m_now(std::move(start))
    {
    }
    QDateTime Now() const override;
    void Set(const QDateTime& t);
    void AdvanceMSecs(qint64 ms);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

} // namespace dk
