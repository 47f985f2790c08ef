#include "platform/FileLimit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>

namespace dk::platform {

std::uint64_t RaiseOpenFileLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : std::uint64_t(limit.rlim_cur);
}

std::uint64_t OpenFileCount()
{
    // Linux and most BSDs list the open descriptors here.
    for (const char* folder : {"/proc/self/fd", "/dev/fd"}) {
        DIR* dir = ::opendir(folder);
        if (!dir)
            continue;
        std::uint64_t count = 0;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        return count > 0 ? count - 1 : 0; // less the descriptor of the listing itself
    }
    return 0;
}

bool SetOpenFileLimit(std::uint64_t soft, std::uint64_t hard)
{
    const rlimit limit = {rlim_t(soft), rlim_t(hard)};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int ListenBacklogMaximum()
{
    // Linux caps every listen backlog at this setting; elsewhere SOMAXCONN.
    std::ifstream setting("/proc/sys/net/core/somaxconn");
    int value = 0;
    if (setting >> value && value > 0)
        return value;
    return SOMAXCONN;
}

} // namespace dk::platform
