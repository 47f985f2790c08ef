#include "platform/HostStreams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace dk::platform {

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

TStreamHandle StandardInput()
{
    return STDIN_FILENO;
}

bool ReadExactly(TStreamHandle handle, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(int(handle), p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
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
