#include "platform/Termination.h"

#include <windows.h>

namespace dk::platform {
namespace {

std::function<void()> g_onRequest;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Runs on a thread of the system's own.
        g_onRequest();
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void WatchTerminationRequests(std::function<void()> onRequest)
{
    if (g_onRequest)
        return;
    g_onRequest = std::move(onRequest);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace dk::platform
