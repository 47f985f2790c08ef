#include "platform/LocalTime.h"

#include <windows.h>

namespace dk::platform {

TLocalTime LocalTimeNow()
{
    // The system keeps the zone's rules and follows a change of zone itself.
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

} // namespace dk::platform
