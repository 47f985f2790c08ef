#include "platform/Termination.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dk::platform {
namespace {

// The self-pipe: the signal handler writes one byte, the watching thread
// reads it and calls back outside signal context.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void WatchTerminationRequests(std::function<void()> onRequest)
{
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    for (const int fd : g_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK); // never blocks a handler

    // The thread lives as long as the process.
    std::thread([callback = std::move(onRequest)] {
        for (;;) {
            char buffer[16];
            const ssize_t n = ::read(g_pipe[0], buffer, sizeof buffer);
            if (n > 0)
                callback();
            else if (n == 0 || errno != EINTR)
                return;
        }
    }).detach();

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void ReportStopped()
{
    // Nothing waits for it: a signal's handler returns at once and the
    // process ends when main returns.
}

} // namespace dk::platform
