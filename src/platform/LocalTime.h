#pragma once
// The local wall-clock time, read without the cost of looking the time zone
// up again at every call: the zone's rules (daylight saving included) are kept
// in memory, and the system's zone setting is read again at most once a
// minute, so a change of the machine's zone shows within a minute. Qt-free,
// thread-safe.
namespace dk::platform {

struct TLocalTime {
    int Year, Month, Day, Hour, Minute, Second, MSec;
};

TLocalTime LocalTimeNow();

} // namespace dk::platform
