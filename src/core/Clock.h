#pragma once
// The one source of the current local time. Everything that reads "now" (the
// log's file name and stamps, check-in stamps, the test dialog's default
// times) takes a Clock, so tests can fix the time.
#include <QDateTime>
#include <mutex>

namespace dk {

class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time, to the millisecond. Thread-safe.
    virtual QDateTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    static const SystemClock& Instance();
};

// A clock that stands still until it is set or advanced. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime Now() const override;
    void Set(const QDateTime& t);
    void AdvanceMSecs(qint64 ms);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

} // namespace dk
