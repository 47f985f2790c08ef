#pragma once
// The system's local time, the clock the program runs on: SystemClock::Instance()
// serves the whole process. Thread-safe.
#include "core/Clock.h"

namespace dk {

class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    // Read without a time-zone look-up per call: the log stamps every line.
    double NowValue() const override;
    static const SystemClock& Instance();
};

} // namespace dk
