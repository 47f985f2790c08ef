#pragma once
// The one source of the current local time. Everything that reads "now" (the
// log's file name and stamps, check-in stamps, the test dialog's default
// times) takes a Clock, so tests can fix the time: the program runs on the
// system's (SystemClock.h), tests on one they set (ManualClock.h).
#include <QDateTime>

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

} // namespace dk
