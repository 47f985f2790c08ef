#include "core/SystemClock.h"

#include "core/DateTime.h"
#include "platform/LocalTime.h"

namespace dk {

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

} // namespace dk
