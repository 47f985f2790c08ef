/*
 * Asks the system for the process's times through a handle held only for that query; the wake-up
 * count is a constant -1.
 */
#include "platform/ProcessTimes.h"

#include <windows.h>

namespace dk::platform {

std::int64_t ProcessCpuMSecs(std::int64_t processId)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
    if (!process)
        return -1;
    FILETIME created, exited, kernel, user;
    const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!ok)
        return -1;
    // Joins the two 32-bit halves into one count: high 1 and low 0 give 4294967296, which is
    // 429496 ms.
    const auto ticks = [](const FILETIME& t) { return (std::int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000; // 100 ns units
}

std::int64_t ProcessWakeUps(std::int64_t)
{
    return -1;
}

} // namespace dk::platform
