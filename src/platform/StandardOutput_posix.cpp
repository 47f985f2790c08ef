#include "platform/StandardOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dk::platform {

bool StandardOutputIsSystemJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    struct stat out = {};
    if (::fstat(STDOUT_FILENO, &out) != 0)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    return device == static_cast<unsigned long long>(out.st_dev)
        && inode == static_cast<unsigned long long>(out.st_ino);
}

bool WriteStandardOutput(std::string_view utf8)
{
    // SIGPIPE stays blocked in the writing thread from its first write on: a
    // closed reader then fails the write with EPIPE instead of ending the
    // program, and no write pays for changing the mask.
    static thread_local const sigset_t pipe = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        return set;
    }();
    const char* data = utf8.data();
    std::size_t size = utf8.size();
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) { // the SIGPIPE it raised, taken so it is never delivered
                const timespec none = {0, 0};
                while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) { }
            }
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace dk::platform
