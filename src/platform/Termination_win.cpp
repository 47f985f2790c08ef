#include "platform/Termination.h"

#include <windows.h>

namespace dk::platform {
namespace {

std::function<void()> g_onRequest;
// Set by ReportStopped; created before the handler is installed.
HANDLE g_stopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // Runs on a thread of the system's own.
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: g_onRequest(); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process when this returns: first let the
        // program stop its server and close the encoder.
        g_onRequest();
        WaitForSingleObject(g_stopped, kStopWaitMilliseconds);
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

void WatchTerminationRequests(std::function<void()> onRequest)
{
    if (g_onRequest)
        return;
    g_onRequest = std::move(onRequest);
    g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual reset: every waiter sees it
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ReportStopped()
{
    if (g_stopped)
        SetEvent(g_stopped);
}

} // namespace dk::platform
