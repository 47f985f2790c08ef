#include "platform/LocalTime.h"

#include <atomic>
#include <ctime>

namespace dk::platform {

TLocalTime LocalTimeNow()
{
    // When the zone setting was last read (seconds of the monotonic clock + 1; 0: never).
    static std::atomic<long long> lastZoneRead{0};
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec monotonic = {};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const long long seconds = monotonic.tv_sec + 1;
    long long last = lastZoneRead.load(std::memory_order_relaxed);
    if ((last == 0 || seconds - last >= 60) && lastZoneRead.compare_exchange_strong(last, seconds))
        ::tzset(); // localtime_r itself keeps the rules it has
    // The calendar parts of the second last converted on this thread: a zone
    // read again takes effect from the next second.
    thread_local time_t convertedSecond = -1;
    thread_local tm parts = {};
    if (now.tv_sec != convertedSecond) {
        ::localtime_r(&now.tv_sec, &parts);
        convertedSecond = now.tv_sec;
    }
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
        int(now.tv_nsec / 1000000)};
}

} // namespace dk::platform
