// Tests of the program as a Windows service (platform/SystemService.h): how
// console events and service controls map to the orderly stop, the service's
// security identifier, and the service itself registered, started, stopped
// and removed through the service control manager, with its folders' access
// lists (this test program stands in for the program: "--serve NAME DIR").
#include "WinTest.h"

#include "platform/ServiceNotify.h"
#include "platform/SystemService.h"
#include "platform/Termination.h"
#include "platform/WinService.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace dk::wintest {
namespace {

namespace fs = std::filesystem;
using namespace dk::platform;

void Touch(const fs::path& file, const std::string& text = {})
{
    std::ofstream(file, std::ios::binary) << text;
}

fs::path ThisProgram()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The access list of a file or folder in SDDL ("" when it cannot be read).
std::string AccessList(const fs::path& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(
            path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return {};
    char* text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

// Waits at most `seconds` for the service to reach `state`; every state seen
// on the way is added to `seen`.
bool WaitForState(SC_HANDLE service, DWORD state, int seconds, std::string& seen, DWORD* exitCode = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    SERVICE_STATUS status = {};
    while (std::chrono::steady_clock::now() < deadline) {
        if (!QueryServiceStatus(service, &status))
            return false;
        const std::string name = std::to_string(status.dwCurrentState);
        if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != name)
            seen += " " + name;
        if (status.dwCurrentState == state) {
            if (exitCode)
                *exitCode = status.dwWin32ExitCode;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- tests -----------------------------------------------------------------

void ConsoleEventsAndServiceControlsMapToTheOrderlyStop(TChecks& checks)
{
    const struct {
        DWORD Event;
        bool UnderServiceManager;
        TStopRequest Expected;
    } events[] = {
        {CTRL_C_EVENT, false, TStopRequest::Stop},
        {CTRL_BREAK_EVENT, false, TStopRequest::Stop},
        {CTRL_CLOSE_EVENT, false, TStopRequest::StopAndWait},
        {CTRL_LOGOFF_EVENT, false, TStopRequest::StopAndWait},
        {CTRL_SHUTDOWN_EVENT, false, TStopRequest::StopAndWait},
        // A service sees every user's log-off; its shut-down comes as a control.
        {CTRL_LOGOFF_EVENT, true, TStopRequest::Ignore},
        {CTRL_SHUTDOWN_EVENT, true, TStopRequest::Ignore},
        {CTRL_C_EVENT, true, TStopRequest::Stop},
        {99, false, TStopRequest::NotHandled},
    };
    for (const auto& e : events)
        if (!CHECK(ConsoleEventRequest(e.Event, e.UnderServiceManager) == e.Expected))
            std::printf("    console event %lu, under the SCM %d\n", e.Event, int(e.UnderServiceManager));
    const struct {
        DWORD Control;
        TStopRequest Expected;
    } controls[] = {
        {SERVICE_CONTROL_STOP, TStopRequest::Stop},
        {SERVICE_CONTROL_SHUTDOWN, TStopRequest::Stop},
        {SERVICE_CONTROL_PRESHUTDOWN, TStopRequest::Stop},
        {SERVICE_CONTROL_INTERROGATE, TStopRequest::Report},
        {SERVICE_CONTROL_PAUSE, TStopRequest::NotHandled},
        {SERVICE_CONTROL_SESSIONCHANGE, TStopRequest::NotHandled}, // a log-off
        {SERVICE_CONTROL_PARAMCHANGE, TStopRequest::NotHandled},
    };
    for (const auto& c : controls)
        if (!CHECK(ServiceControlRequest(c.Control) == c.Expected))
            std::printf("    service control %lu\n", c.Control);
}

void TheServiceSidIsWindowsOwnForTheName(TChecks& checks)
{
    // The identifier Windows gives its TrustedInstaller service.
    const std::string trustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    CHECK(ServiceSid("TrustedInstaller") == trustedInstaller);
    CHECK(ServiceSid("trustedinstaller") == trustedInstaller); // names are in capitals first
    CHECK(ServiceSid("dkmfdlldoorlock") != trustedInstaller);
}

void AProgramNotStartedByTheScmCannotConnectAndSaysSo(TChecks& checks)
{
    // (Windows answers at once; wine's dispatcher waits a while for its SCM.)
    const std::string error = ConnectServiceControlManager("dk-not-a-service");
    CHECK(error.find("--install-service") != std::string::npos);
    ReportServiceExit(0); // not connected: nothing to report, nothing to wait for
}

// The SCM's stop may come while the program starts, before it watches for
// requests to stop: it is kept for the watch. (This process's one watch.)
void AStopBeforeTheWatchIsDeliveredWhenTheWatchBegins(TChecks& checks)
{
    std::atomic<int> requests = 0;
    DeliverTerminationRequest();
    WatchTerminationRequests([&requests] { ++requests; });
    CHECK(requests == 1);
    DeliverTerminationRequest();
    CHECK(requests == 2);

    // WM_CLOSE to the process's windows (taskkill /PID n without /F) is one
    // more request, delivered on the platform's thread.
    HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
        window = FindWindowW(kStopWindowClass, nullptr);
        if (!window)
            Sleep(10);
    }
    CHECK(window != nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    CHECK(owner == GetCurrentProcessId());
    PostMessageW(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 500 && requests.load() < 3; ++i)
        Sleep(10);
    CHECK(requests.load() == 3);
}

// Whether this system keeps the access lists of files (wine keeps none: it
// maps them to the file's mode).
bool KeepsAccessLists(const fs::path& dir)
{
    const fs::path probe = dir / "probe";
    fs::create_directories(probe);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring path = probe.wstring();
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return AccessList(probe).rfind("D:P", 0) == 0;
}

// The whole round through the SCM, as --install-service, sc start, sc stop
// and --uninstall-service take it.
void TheServiceIsRegisteredStartedStoppedInOrderAndRemoved(TChecks& checks)
{
    const std::string name = "dk-test-service-" + std::to_string(GetCurrentProcessId());
    const fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "program");
    const fs::path data = dir / "data";
    Touch(dir / "program" / "host.exe");

    TServiceSetup setup;
    setup.Name = name;
    setup.DisplayName = "DK test service";
    setup.Description = "测试服务";
    setup.CommandLine = "\"" + ThisProgram().string() + "\" --serve " + name + " \"" + data.string() + "\"";
    setup.DataDir = data.string();
    setup.ProgramDir = (dir / "program").string();
    const std::string installed = InstallService(setup);
    if (!CHECK(installed.empty()))
        std::printf("    %s\n", installed.c_str());

    // The folders: nothing inherited; the service may change its data, the
    // desk's users nothing; they may only read and run the program's folder.
    if (KeepsAccessLists(dir)) {
        const std::string sid = ServiceSid(name);
        const std::string dataAcl = AccessList(data);
        const std::string programAcl = AccessList(dir / "program");
        CHECK(dataAcl.rfind("D:P", 0) == 0);
        CHECK(dataAcl.find("(A;OICI;0x1301bf;;;" + sid + ")") != std::string::npos);
        CHECK(dataAcl.find(";;;BU)") == std::string::npos && dataAcl.find(";;;WD)") == std::string::npos
            && dataAcl.find(";;;AU)") == std::string::npos);
        CHECK(programAcl.rfind("D:P", 0) == 0);
        CHECK(programAcl.find("(A;OICI;0x1200a9;;;BU)") != std::string::npos);
        CHECK(programAcl.find(";;;" + sid + ")") != std::string::npos);
        if (checks.Failed() != 0)
            std::printf("    data folder: %s\n    program folder: %s\n", dataAcl.c_str(), programAcl.c_str());
    } else {
        std::printf("    (the access lists not checked: this system keeps none for files)\n");
    }
    // Installing again brings the registration up to date.
    CHECK(InstallService(setup).empty());

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, fs::path(name).c_str(), SERVICE_ALL_ACCESS) : nullptr;
    if (CHECK(service != nullptr)) {
        BYTE buffer[8192];
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
        if (CHECK(QueryServiceConfigW(service, config, sizeof buffer, &needed))) {
            CHECK(config->dwStartType == SERVICE_AUTO_START);
            CHECK(fs::path(config->lpBinaryPathName).string() == setup.CommandLine);
        }
        // (wine's SCM knows no pre-shut-down time.)
        auto* preshutdown = reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(buffer);
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, buffer, sizeof buffer, &needed))
            CHECK(preshutdown->dwPreshutdownTimeout == kServiceStopSeconds * 1000);
        else
            CHECK(GetLastError() == ERROR_INVALID_LEVEL);

        std::string seen;
        if (CHECK(StartServiceW(service, 0, nullptr))) {
            CHECK(WaitForState(service, SERVICE_RUNNING, 30, seen));
            CHECK(fs::exists(data / "running"));
            SERVICE_STATUS status = {};
            CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
            DWORD exitCode = 1;
            CHECK(WaitForState(service, SERVICE_STOPPED, 30, seen, &exitCode));
            CHECK(exitCode == NO_ERROR);
            // The SCM saw it run, take its time to stop, and stop (a start
            // this quick may pass unseen); the stop reached the program as a
            // termination request.
            CHECK(seen.size() >= 6 && seen.substr(seen.size() - 6) == " 4 3 1");
            CHECK(fs::exists(data / "stopped"));
            if (checks.Failed() != 0)
                std::printf("    states: %s\n", seen.c_str());
        }
        CloseServiceHandle(service);
    }

    const std::string removed = UninstallService(name);
    if (!CHECK(removed.empty()))
        std::printf("    %s\n", removed.c_str());
    if (manager) {
        // Removed once its process has ended and no handle is left open.
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            SC_HANDLE left = OpenServiceW(manager, fs::path(name).c_str(), SERVICE_QUERY_STATUS);
            gone = !left && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
            if (left)
                CloseServiceHandle(left);
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        CHECK(gone);
        CloseServiceHandle(manager);
    }
    CHECK(UninstallService(name).find(name) != std::string::npos); // gone: said, with its name
    fs::remove_all(dir);
}

const TTest kTests[] = {
    {"Console events and service controls map to the orderly stop", ConsoleEventsAndServiceControlsMapToTheOrderlyStop},
    {"The service SID is Windows' own for the name", TheServiceSidIsWindowsOwnForTheName},
    {"A program not started by the SCM cannot connect and says so", AProgramNotStartedByTheScmCannotConnectAndSaysSo},
    {"A stop before the watch is delivered when the watch begins", AStopBeforeTheWatchIsDeliveredWhenTheWatchBegins},
    {"The service is registered, started, stopped in order and removed",
        TheServiceIsRegisteredStartedStoppedInOrderAndRemoved},
};

} // namespace

std::span<const TTest> ServiceTests()
{
    return kTests;
}

int ServeAsService(const std::string& name, const std::string& dataDir)
{
    if (!ConnectServiceControlManager(name).empty())
        return 1;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WatchTerminationRequests([stop] { SetEvent(stop); });
    NotifyServiceManager("READY=1");
    Touch(fs::path(dataDir) / "running");
    const bool requested = WaitForSingleObject(stop, 60000) == WAIT_OBJECT_0;
    NotifyServiceManager("STOPPING=1");
    // Longer than a check point: the SCM sees the stop under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    if (requested)
        Touch(fs::path(dataDir) / "stopped");
    ReportStopped();
    ReportServiceExit(requested ? 0 : 2);
    return 0;
}

} // namespace dk::wintest
