#include "platform/HostStreams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace dk::platform {
namespace {

pid_t g_program = 0; // the parent at start

#ifdef __linux__
// The parent-death signal also comes when the thread of the program that
// started the host ends while the program goes on; only a new parent (the
// program itself is gone) ends the host.
void OnParentDeath(int)
{
    if (::getppid() != g_program)
        ::_exit(0);
}
#endif

} // namespace

TStreamHandle DivertStandardOutput()
{
    std::fflush(stdout);
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0)
        return -1;
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(channel);
        return -1;
    }
    // A program that is gone makes writes fail instead of ending the host
    // with a signal; the host then ends on its own.
    std::signal(SIGPIPE, SIG_IGN);
    return channel;
}

void EndSilentlyOnCrash() { }

void EndWithProgram()
{
    g_program = ::getppid();
#ifdef __linux__
    struct sigaction action = {};
    action.sa_handler = OnParentDeath;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != g_program) // gone before the signal was asked for
        ::_exit(0);
#endif
    // The program's end of standard input closes when the program ends,
    // killed or not: a hang-up on our end, whatever the main thread is doing.
    std::thread([] {
        pollfd fd = {STDIN_FILENO, 0, 0};
#ifdef POLLRDHUP
        fd.events = POLLRDHUP;
#endif
        for (;;) {
            const int ready = ::poll(&fd, 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return; // no watch, the main loop still ends at the end of input
            if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                break;
#ifdef POLLRDHUP
            if ((fd.revents & POLLRDHUP) != 0)
                break;
#endif
        }
        ::_exit(0);
    }).detach();
}

TStreamHandle StandardInput()
{
    return STDIN_FILENO;
}

std::size_t ReadSome(TStreamHandle handle, void* data, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::read(int(handle), data, capacity);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? std::size_t(n) : 0;
    }
}

bool WriteAll(TStreamHandle handle, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(int(handle), p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace dk::platform
