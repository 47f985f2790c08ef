/*
 * Answers the service calls on a system without a service control manager: queries give false or
 * empty text, and registering, removing or connecting returns one fixed explanation.
 */
#include "platform/SystemService.h"

namespace dk::platform {
namespace {

// Callers take an empty text as success, so this one must never be empty.
const char* const kNone = "本系统没有 Windows 的服务控制管理器（Debian 上由软件包的 systemd 服务运行本程序）";

} // namespace

bool HasServiceControlManager()
{
    return false;
}

std::string MachineDataDir(const std::string&)
{
    // The package names its data folder on the command line (--data-dir).
    return {};
}

std::string InstallService(const TServiceSetup&)
{
    return kNone;
}

std::string UninstallService(const std::string&)
{
    return kNone;
}

std::string ConnectServiceControlManager(const std::string&)
{
    return kNone;
}

void ReportServiceExit(int) { }

std::string ServiceSid(const std::string&)
{
    return {};
}

TStopRequest ConsoleEventRequest(unsigned long, bool)
{
    return TStopRequest::NotHandled;
}

TStopRequest ServiceControlRequest(unsigned long)
{
    return TStopRequest::NotHandled;
}

} // namespace dk::platform
