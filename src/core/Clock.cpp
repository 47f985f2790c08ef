#include "core/Clock.h"

#include "core/DateTime.h"

namespace dk {

double Clock::NowValue() const
{
    return DateTimeFromQDateTime(Now());
}

} // namespace dk
