#pragma once
// The shell's entry and its headless form.
#include <functional>

namespace dk {

struct TAppContext;
class TBaseDoorlock;
class TBasePolice;
class TBaseMember;

// Runs the shell until it ends (the window closes, or the headless shell is
// asked to stop) and returns its exit code.
using ShellRunner = std::function<int(TAppContext&)>;

// The shell's entry: InterfaceKind := 1 (door lock); Doorlock := Encoder when
// Encoder is not null; then runs the shell. Encoder stays the caller's and
// must outlive the call.
int ShowInterface(TAppContext& ctx, TBaseDoorlock* Encoder, const ShellRunner& runShell);

// Start-ups of the two further interface kinds, for programs that host a
// police or member-card device (this program always runs the door lock):
// InterfaceKind := 2 (police) or 3 (member card), the kind's device :=
// Device when it is not null, then runs the shell. Device stays the caller's
// and must outlive the call.
int ShowPoliceInterface(TAppContext& ctx, TBasePolice* Device, const ShellRunner& runShell);
int ShowMemberInterface(TAppContext& ctx, TBaseMember* Device, const ShellRunner& runShell);

// The shell without a window: the memo lines go to standard output, with the
// line saying where the server listens after the start line; the server
// of the running kind starts and serves until SIGINT, SIGTERM or SIGHUP
// (Ctrl+C or a console close on Windows), then stops in order
// (TInterfaceService::StopServer). Under a service manager that asks for it
// ($NOTIFY_SOCKET) it reports "READY=1" once the server listens and
// "STOPPING=1" when it begins to stop. A port in use is tried again every
// 2 s for [SysOption] ListenRetrySeconds (READY=1 only once it listens).
// Returns 0 after a clean stop; when the port cannot be bound, says so on
// standard error and in the log and returns 1. Runs an
// event loop (a QCoreApplication must exist).
int RunHeadlessShell(TAppContext& ctx);

} // namespace dk
