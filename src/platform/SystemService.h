#pragma once
// The program as a service of the system's service manager. On Windows that
// is the service control manager (SCM): the service's registration
// (--install-service, --uninstall-service), the machine's data folder and its
// access list, and the service process's side of the SCM's protocol. On POSIX
// there is none of this here (the Debian package's systemd unit runs the
// program; its notify protocol is ServiceNotify.h): HasServiceControlManager()
// is false, MachineDataDir() is empty and the calls fail with a text that
// says so.
//
// Thread rules: ConnectServiceControlManager and ReportServiceExit from the
// main thread, once each. The SCM's controls arrive on the dispatcher's
// thread and become termination requests (Termination.h); the state changes
// the program reports (ServiceNotify.h: "READY=1", "STOPPING=1") may come
// from any thread.
#include <string>

namespace dk::platform {

// Whether this system has a service control manager (Windows).
bool HasServiceControlManager();

// The data folder of the program installed on this machine:
// %ProgramData%\<folderName> on Windows (created by InstallService); empty
// elsewhere and when %ProgramData% is not known. Only names it: whether the
// folder exists is the caller's to ask.
std::string MachineDataDir(const std::string& folderName);

// The service's registration.
struct TServiceSetup {
    std::string Name; // the key name (sc query NAME)
    std::string DisplayName;
    std::string Description;
    std::string CommandLine; // the program and its arguments, quoted for the system
    std::string DataDir; // the folder the service writes
    std::string ProgramDir; // the folder of the program and the encoder host
};

// Registers the service: started automatically, as its own virtual account
// (NT SERVICE\<Name>), restarted by the SCM 10 s after a failure, given
// kServiceStopSeconds at shut-down. Creates DataDir when missing and gives
// it, and everything in it, a protected access list (nothing inherited):
// SYSTEM and Administrators full control, the service's account modify,
// nobody else anything. ProgramDir gets a protected access list as well:
// SYSTEM and Administrators full control, Users and the service's account
// read and execute, so that no desk account can replace what the service
// runs. Returns the empty text, or what failed (the service is then left
// registered only if the access lists failed, and the text says so).
std::string InstallService(const TServiceSetup& setup);

// Stops the service (waiting at most kServiceStopSeconds) and removes its
// registration. The data folder stays. Returns the empty text, or what failed.
std::string UninstallService(const std::string& name);

// The time the service's orderly stop may take: the requests being served
// (15 s), a call under way at the encoder (EncoderCallTimeoutSeconds, 20 s by
// default), closing the port and the store; asked of the SCM as the
// pre-shut-down time.
constexpr unsigned kServiceStopSeconds = 60;

// Connects this process to the SCM as the service `name` (the dispatcher runs
// on a thread of its own) and reports it starting. From then on:
// NotifyServiceManager("READY=1") reports it running, "STOPPING=1" stopping;
// while it starts or stops it tells the SCM every second that it is still
// busy; the SCM's stop, pre-shut-down and shut-down controls are termination
// requests (the orderly stop); console log-off and shut-down events are
// ignored (the SCM's controls stand for them). Returns the empty text once
// connected; otherwise why not (a process not started by the SCM cannot
// connect).
std::string ConnectServiceControlManager(const std::string& name);

// Reports the service stopped with the program's exit code (0: no error;
// otherwise a service-specific code) and waits for the dispatcher to end.
// Does nothing when not connected.
void ReportServiceExit(int exitCode);

// The security identifier Windows gives the service `name`
// (S-1-5-80-..., derived from the name: its SHA-1), as text. Windows only.
std::string ServiceSid(const std::string& name);

// How the program answers the system's requests to stop, by Windows' codes
// (pure functions, tested on their own).
enum class TStopRequest {
    NotHandled, // not the program's: the system's own handling (ERROR_CALL_NOT_IMPLEMENTED)
    Ignore, // taken and nothing done (a log-off; a console shut-down under the SCM)
    Stop, // the orderly stop begins; the handler returns at once
    StopAndWait, // the orderly stop begins; the handler returns once it has ended
    Report, // SERVICE_CONTROL_INTERROGATE: the state as it stands
};
// A console event (CTRL_C_EVENT ...), in a process run by the SCM or not.
TStopRequest ConsoleEventRequest(unsigned long event, bool underServiceManager);
// A service control (SERVICE_CONTROL_STOP ...).
TStopRequest ServiceControlRequest(unsigned long control);

} // namespace dk::platform
