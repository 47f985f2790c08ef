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
    // SIGPIPE blocked in this thread for the write; one the write raised is
    // taken back before the mask is restored.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const char* data = utf8.data();
    std::size_t size = utf8.size();
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            if (n < 0 && errno == EPIPE && !wasPending) {
                const timespec none = {0, 0};
                while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) { }
            }
            break;
        }
        data += n;
        size -= std::size_t(n);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

} // namespace dk::platform
