#include "platform/Socket.h"

#include <sys/socket.h>

namespace dk::platform {

bool ShutdownSocketSend(std::intptr_t socketDescriptor)
{
    return ::shutdown(int(socketDescriptor), SHUT_WR) == 0;
}

} // namespace dk::platform
