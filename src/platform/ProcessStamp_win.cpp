/*
 * Identifies a process by its id together with its creation time, and kills one only when both
 * match. ProcessStampOf and EndProcess use the same two tests, StillRunning and CreationTime, so a
 * stamp taken by one compares like for like in the other. Both do their checks through a single
 * handle and close it before they return.
 */
#include "platform/ProcessStamp.h"

#include <windows.h>

namespace dk::platform {
namespace {

// The creation time of the process of handle, as a decimal text.
std::string CreationTime(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return {};
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 5 give "4294967301".
    return std::to_string((ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

bool StillRunning(HANDLE process)
{
    // A process handle becomes signalled when the process ends, so a wait of 0 ms that times out
    // means it still runs. Opening alone proves nothing: an ended process can be opened while
    // another handle to it exists.
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

} // namespace

std::optional<TProcessStamp> ProcessStampOf(std::int64_t id)
{
    if (id <= 0)
        return std::nullopt;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    if (!process)
        return std::nullopt;
    std::optional<TProcessStamp> stamp;
    if (StillRunning(process)) {
        std::string started = CreationTime(process);
        if (!started.empty())
            stamp = TProcessStamp{id, std::move(started)};
    }
    CloseHandle(process);
    return stamp;
}

TProcessStamp CurrentProcessStamp()
{
    return TProcessStamp{std::int64_t(GetCurrentProcessId()), CreationTime(GetCurrentProcess())};
}

TEndOutcome EndProcess(const TProcessStamp& stamp, int timeoutMs)
{
    if (stamp.Started.empty() || stamp.Id <= 0)
        return TEndOutcome::NotRunning;
    // The handle keeps the id from passing to another process while it is
    // held: the process checked is the one ended.
    const HANDLE process
        = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(stamp.Id));
    // OpenProcess reports an invalid parameter for an id that no process has. Other errors, such
    // as denied access, leave a process that may still run, hence Failed.
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER ? TEndOutcome::NotRunning : TEndOutcome::Failed;
    TEndOutcome outcome = TEndOutcome::NotRunning;
    if (StillRunning(process) && CreationTime(process) == stamp.Started) {
        // TerminateProcess only starts the end, so the wait confirms it. A negative timeout
        // becomes 0, since -1 cast to DWORD would be INFINITE.
        outcome = TerminateProcess(process, 1)
                && WaitForSingleObject(process, DWORD(timeoutMs < 0 ? 0 : timeoutMs)) == WAIT_OBJECT_0
            ? TEndOutcome::Ended
            : TEndOutcome::Failed;
    }
    CloseHandle(process);
    return outcome;
}

} // namespace dk::platform
