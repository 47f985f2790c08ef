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
    // The same as the system's date-time value (days since 1899-12-30, see
    // core/DateTime.h); what dk::Now gives.
    virtual double NowValue() const;
};

class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    // Read without a time-zone look-up per call: the log stamps every line.
    double NowValue() const override;
    static const SystemClock& Instance();
};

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
