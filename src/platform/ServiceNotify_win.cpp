#include "platform/ServiceNotify.h"

#include "platform/WinService.h"

namespace dk::platform {

bool NotifyServiceManager(const std::string& state)
{
    // Under the service control manager the states are its own
    // (SystemService_win.cpp); elsewhere nobody asks.
    if (UnderServiceControlManager())
        ReportServiceState(state);
    return true;
}

} // namespace dk::platform
