#include "platform/Termination.h"

#include "platform/SystemService.h"
#include "platform/WinService.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace dk::platform {
namespace {

std::mutex g_mutex;
std::function<void()> g_onRequest; // guarded by g_mutex; set once
bool g_pending = false; // guarded by g_mutex: a request before the watch
// Set by ReportStopped; created before the handler is installed.
HANDLE g_stopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // Runs on a thread of the system's own.
    switch (ConsoleEventRequest(event, UnderServiceControlManager())) {
    case TStopRequest::Stop: DeliverTerminationRequest(); return TRUE;
    case TStopRequest::StopAndWait:
        // The system ends the process when this returns: first let the
        // program stop its server and close the encoder.
        DeliverTerminationRequest();
        WaitForSingleObject(g_stopped, kStopWaitMilliseconds);
        return TRUE;
    case TStopRequest::Ignore:
    case TStopRequest::Report: return TRUE;
    case TStopRequest::NotHandled: return FALSE;
    }
    return FALSE;
}

} // namespace

void DeliverTerminationRequest()
{
    std::function<void()> onRequest;
    {
        const std::lock_guard lock(g_mutex);
        if (!g_onRequest) {
            g_pending = true;
            return;
        }
        onRequest = g_onRequest;
    }
    onRequest();
}

void WatchTerminationRequests(std::function<void()> onRequest)
{
    bool pending = false;
    {
        const std::lock_guard lock(g_mutex);
        if (g_onRequest)
            return;
        g_onRequest = onRequest;
        pending = std::exchange(g_pending, false);
        g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual reset: every waiter sees it
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (pending)
        onRequest();
}

void ReportStopped()
{
    if (g_stopped)
        SetEvent(g_stopped);
}

} // namespace dk::platform
