#include "platform/ServiceNotify.h"

namespace dk::platform {

bool NotifyServiceManager(const std::string&)
{
    // A Windows service reports its state through the service control manager,
    // which this program does not run under.
    return true;
}

} // namespace dk::platform
