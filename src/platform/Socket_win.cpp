#include "platform/Socket.h"

#include <winsock2.h>

namespace dk::platform {

bool ShutdownSocketSend(std::intptr_t socketDescriptor)
{
    return ::shutdown(SOCKET(socketDescriptor), SD_SEND) == 0;
}

} // namespace dk::platform
