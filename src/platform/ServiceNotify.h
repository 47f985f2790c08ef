#pragma once
// Telling the service manager how the service stands (systemd's notify
// protocol: one datagram such as "READY=1" to the socket named by
// $NOTIFY_SOCKET, a file path or, after "@", an abstract socket name). Where
// the variable is not set (not run as a notify service) the call does
// nothing. On Windows, in a service run by the service control manager
// (SystemService.h), "READY=1" reports it running and "STOPPING=1" stopping;
// elsewhere the call does nothing there. Thread-safe.
#include <string>

namespace dk::platform {

// Sends state ("READY=1", "STOPPING=1", "STATUS=...") when $NOTIFY_SOCKET is
// set. Returns false when it is set and the datagram could not be sent, true
// otherwise.
bool NotifyServiceManager(const std::string& state);

} // namespace dk::platform
