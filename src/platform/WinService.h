#pragma once
// Windows side only: what the SCM's side of the service (SystemService_win.cpp)
// shares with the termination requests and the service notifications.
#include <string>

namespace dk::platform {

// Whether ConnectServiceControlManager has connected this process.
bool UnderServiceControlManager();

// A request to stop from the SCM, delivered as a console's Ctrl+C is
// (Termination_win.cpp); kept until WatchTerminationRequests when it comes
// before.
void DeliverTerminationRequest();

// The class of the hidden window whose WM_CLOSE is a request to stop
// (Termination_win.cpp), created by WatchTerminationRequests.
inline constexpr wchar_t kStopWindowClass[] = L"DKMFDLLDoorlockStop";

// NotifyServiceManager's states under the SCM: "READY=1" running,
// "STOPPING=1" stopping; others change nothing.
void ReportServiceState(const std::string& state);

} // namespace dk::platform
