/*
 * Turns SIGINT and SIGTERM into an ordinary callback on the Qt event loop, and half-closes TCP
 * sockets. OnTerminationRequest makes the socket pair and its notifier before it installs the
 * handlers, so a signal that reaches OnSignal finds both ends in place.
 */
#include "platform/Process.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dk::platform {
namespace {

// The self-pipe: the signal handler writes one byte, the main thread's socket
// notifier reads it and calls the callback outside signal context.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    // The handler can interrupt code that is about to read errno after a failed call, and write
    // may change it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void OnTerminationRequest(std::function<void()> onTerminate)
{
    // A second call changes nothing: the first callback stays in force.
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        qFatal("cannot create the termination signal pipe");
    // Non-blocking mode keeps the handler from hanging on a full buffer and lets the read loop
    // below end once the buffer is empty.
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [callback = std::move(onTerminate)] {
        char buffer[16];
        // Signals that pile up before the loop gets here are drained together and lead to one
        // callback.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        callback();
    });

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool ShutdownSocketSend(qintptr socketDescriptor)
{
    return ::shutdown(int(socketDescriptor), SHUT_WR) == 0;
}

} // namespace dk::platform
