#include "platform/FileLimit.h"

#include <winsock2.h>

namespace dk::platform {

std::uint64_t RaiseOpenFileLimit()
{
    return 0; // sockets are handles, bounded by memory, not by a per-process file limit
}

std::uint64_t OpenFileCount()
{
    return 0;
}

bool SetOpenFileLimit(std::uint64_t, std::uint64_t)
{
    return true;
}

int ListenBacklogMaximum()
{
    return SOMAXCONN;
}

} // namespace dk::platform
