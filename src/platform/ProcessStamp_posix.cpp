#include "platform/ProcessStamp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dk::platform {
namespace {

#ifdef __linux__
// The boot's identity: a start time counts from the boot, so it names a
// process only together with the boot it counts from.
std::string BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 3 (the state) and field 22 (the start, in clock ticks since the boot)
// of /proc/ID/stat; the name before them, in parentheses, may hold blanks.
std::optional<std::string> StartTicks(std::int64_t id)
{
    std::ifstream in("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X"))
            return std::nullopt; // ended
        if (i == 22)
            return field;
    }
    return std::nullopt;
}
#endif

// A handle on the process itself (Linux's pidfd): the id cannot pass to
// another process while it is held, and it turns readable when the process
// ends. -1 where the system has none.
int OpenProcessHandle(std::int64_t id)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    return int(::syscall(SYS_pidfd_open, pid_t(id), 0));
#else
    (void)id;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

std::optional<TProcessStamp> ProcessStampOf(std::int64_t id)
{
#ifdef __linux__
    if (id <= 0)
        return std::nullopt;
    const auto ticks = StartTicks(id);
    if (!ticks)
        return std::nullopt;
    return TProcessStamp{id, BootId() + ':' + *ticks};
#else
    (void)id;
    return std::nullopt;
#endif
}

TProcessStamp CurrentProcessStamp()
{
    const std::int64_t id = ::getpid();
    return ProcessStampOf(id).value_or(TProcessStamp{id, {}});
}

TEndOutcome EndProcess(const TProcessStamp& stamp, int timeoutMs)
{
    if (stamp.Started.empty())
        return TEndOutcome::NotRunning;
    const int handle = OpenProcessHandle(stamp.Id);
    if (handle < 0 && errno == ESRCH)
        return TEndOutcome::NotRunning;
    // Checked once the handle holds the id: the process it names is the one
    // stamped, or nothing is done.
    if (ProcessStampOf(stamp.Id) != stamp) {
        if (handle >= 0)
            ::close(handle);
        return TEndOutcome::NotRunning;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    if (handle >= 0) {
#ifdef SYS_pidfd_send_signal
        const bool signalled = ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
#else
        const bool signalled = false;
#endif
        if (signalled) {
            for (;;) {
                const auto left
                    = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                pollfd fd = {handle, POLLIN, 0};
                const int ready = ::poll(&fd, 1, int(std::max<long long>(0, left)));
                if (ready < 0 && errno == EINTR)
                    continue;
                ended = ready > 0;
                break;
            }
        }
        ::close(handle);
        return ended ? TEndOutcome::Ended : TEndOutcome::Failed;
    }
    // No process handles on this system: the id checked just above.
    if (::kill(pid_t(stamp.Id), SIGKILL) != 0)
        return errno == ESRCH ? TEndOutcome::NotRunning : TEndOutcome::Failed;
    while (Clock::now() < deadline) {
        if (ProcessStampOf(stamp.Id) != stamp)
            return TEndOutcome::Ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return TEndOutcome::Failed;
}

} // namespace dk::platform
