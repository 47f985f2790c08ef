#include "platform/Termination.h"

#include "platform/SystemService.h"
#include "platform/WinService.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace dk::platform {
namespace {

std::mutex g_mutex;
// Guarded by g_mutex; set once. Never destroyed: the system's threads and the
// stop window's deliver at any moment, also while the process ends.
std::function<void()>& OnRequest()
{
    static auto* onRequest = new std::function<void()>;
    return *onRequest;
}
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

// A hidden top-level window of the process's own: WM_CLOSE, which
// `taskkill /PID n` (without /F) and other programs' "end this program" send
// to a process's windows, asks for the orderly stop as Ctrl+C does. A console
// program has no window of its own to receive it. The window lives on a
// thread of its own for the rest of the process.
LRESULT CALLBACK StopWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        DeliverTerminationRequest();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window, or nullptr where none can be made.
HWND CreateStopWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StopWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kStopWindowClass;
    if (!RegisterClassW(&windowClass))
        return nullptr;
    return CreateWindowExW(WS_EX_TOOLWINDOW, kStopWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
        windowClass.hInstance, nullptr);
}

// made is set once the window is there (or known not to be).
void RunStopWindow(const std::shared_ptr<std::promise<void>>& made)
{
    const HWND window = CreateStopWindow();
    made->set_value();
    if (!window)
        return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

// How long WatchTerminationRequests waits for the stop window.
constexpr auto kStopWindowWait = std::chrono::seconds(5);

} // namespace

void DeliverTerminationRequest()
{
    std::function<void()> onRequest;
    {
        const std::lock_guard lock(g_mutex);
        if (!OnRequest()) {
            g_pending = true;
            return;
        }
        onRequest = OnRequest();
    }
    onRequest();
}

void WatchTerminationRequests(std::function<void()> onRequest)
{
    bool pending = false;
    {
        const std::lock_guard lock(g_mutex);
        if (OnRequest())
            return;
        OnRequest() = onRequest;
        pending = std::exchange(g_pending, false);
        g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual reset: every waiter sees it
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The window is there before this returns, so a WM_CLOSE sent once the
    // program is seen running (it listens) finds it: QProcess::terminate and
    // taskkill send theirs to the windows there are at that moment. (Under
    // wine the first window of a process takes a while.)
    auto made = std::make_shared<std::promise<void>>();
    std::future<void> windowMade = made->get_future();
    std::thread([made] { RunStopWindow(made); }).detach();
    windowMade.wait_for(kStopWindowWait);
    if (pending)
        onRequest();
}

void ReportStopped()
{
    if (g_stopped)
        SetEvent(g_stopped);
}

} // namespace dk::platform
