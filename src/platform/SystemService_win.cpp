#include "platform/SystemService.h"

#include "platform/WinService.h"
#include "platform/WinText.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace dk::platform {
namespace {

// ---- the service process's side -------------------------------------------

// The service as the SCM sees it. Reported under the mutex, by the main
// thread (start, exit), the dispatcher's thread (controls) and the thread
// that tells the SCM every second that a start or stop is under way.
class TServiceState {
public:
    // Connects; see ConnectServiceControlManager.
    std::string Connect(const std::string& name)
    {
        m_name = WideFromUtf8(name);
        m_dispatcher = std::thread([this] {
            SERVICE_TABLE_ENTRYW table[] = {{m_name.data(), &TServiceState::Main}, {nullptr, nullptr}};
            if (!StartServiceCtrlDispatcherW(table)) {
                const DWORD code = GetLastError();
                const std::lock_guard lock(m_mutex);
                m_dispatcherReturned = true;
                m_error = code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                    ? "--service 只能由 Windows 的服务控制管理器启动（用 --install-service 注册服务，"
                      "再用 sc start 或 net start 启动它）"
                    : "无法连接服务控制管理器：" + SystemErrorText(code);
                m_phase = TPhase::Failed;
                m_changed.notify_all();
            }
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_phase != TPhase::Connecting; });
        if (m_phase == TPhase::Failed) {
            lock.unlock();
            // A dispatcher whose service could not take its controls stays
            // until the SCM gives the service up.
            if (m_dispatcherReturned)
                m_dispatcher.join();
            else
                m_dispatcher.detach();
            return m_error;
        }
        m_hints = std::thread([this] { TellWhileBusy(); });
        return {};
    }

    bool Connected()
    {
        const std::lock_guard lock(m_mutex);
        return m_phase == TPhase::Running;
    }

    void Report(DWORD state)
    {
        const std::lock_guard lock(m_mutex);
        if (m_phase != TPhase::Running || m_status.dwCurrentState == SERVICE_STOPPED)
            return;
        // A stop once begun is not undone by a late "ready".
        if (m_status.dwCurrentState == SERVICE_STOP_PENDING && state != SERVICE_STOPPED)
            return;
        SetLocked(state);
    }

    void Exit(int exitCode)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_phase != TPhase::Running)
                return;
            m_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
            m_status.dwServiceSpecificExitCode = DWORD(exitCode);
            SetLocked(SERVICE_STOPPED);
            m_phase = TPhase::Ended;
            m_changed.notify_all();
        }
        m_hints.join();
        m_dispatcher.join(); // returns once the SCM has seen the service stopped
    }

    static TServiceState& Instance()
    {
        static TServiceState state;
        return state;
    }

private:
    enum class TPhase { Connecting, Running, Failed, Ended };

    static void WINAPI Main(DWORD, LPWSTR*)
    {
        TServiceState& self = Instance();
        const SERVICE_STATUS_HANDLE handle
            = RegisterServiceCtrlHandlerExW(self.m_name.c_str(), &TServiceState::OnControl, &self);
        const std::lock_guard lock(self.m_mutex);
        if (!handle) {
            self.m_error = "无法接收服务控制：" + SystemErrorText(GetLastError());
            self.m_phase = TPhase::Failed;
        } else {
            self.m_handle = handle;
            self.m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            self.m_phase = TPhase::Running;
            self.SetLocked(SERVICE_START_PENDING);
        }
        self.m_changed.notify_all();
        // Returns at once: the process goes on in the program's main thread,
        // and the dispatcher returns once the service reports it stopped.
    }

    static DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context)
    {
        auto& self = *static_cast<TServiceState*>(context);
        switch (ServiceControlRequest(control)) {
        case TStopRequest::Stop:
        case TStopRequest::StopAndWait:
            self.Report(SERVICE_STOP_PENDING);
            DeliverTerminationRequest();
            return NO_ERROR;
        case TStopRequest::Report: {
            const std::lock_guard lock(self.m_mutex);
            if (self.m_handle)
                SetServiceStatus(self.m_handle, &self.m_status);
            return NO_ERROR;
        }
        case TStopRequest::Ignore: return NO_ERROR;
        case TStopRequest::NotHandled: break;
        }
        return ERROR_CALL_NOT_IMPLEMENTED;
    }

    // Guarded by m_mutex.
    void SetLocked(DWORD state)
    {
        const bool busy = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        if (state != m_status.dwCurrentState)
            m_status.dwCheckPoint = 0;
        m_status.dwCurrentState = state;
        m_status.dwControlsAccepted = state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING
            ? 0
            : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
        m_status.dwWaitHint = busy ? kWaitHintMilliseconds : 0;
        if (busy)
            ++m_status.dwCheckPoint;
        SetServiceStatus(m_handle, &m_status);
    }

    // While the service starts or stops, a new check point every second, so
    // that the SCM waits for as long as the start (a port retried) or the
    // orderly stop takes.
    void TellWhileBusy()
    {
        std::unique_lock lock(m_mutex);
        while (m_phase == TPhase::Running) {
            m_changed.wait_for(lock, std::chrono::seconds(1));
            const DWORD state = m_status.dwCurrentState;
            if (m_phase == TPhase::Running && (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING))
                SetLocked(state);
        }
    }

    // Well inside the stop time: the SCM gives up only when no check point
    // comes within the hint.
    static constexpr DWORD kWaitHintMilliseconds = 5000;

    std::wstring m_name;
    std::thread m_dispatcher;
    std::thread m_hints;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    TPhase m_phase = TPhase::Connecting; // guarded by m_mutex
    bool m_dispatcherReturned = false; // guarded by m_mutex
    std::string m_error; // guarded by m_mutex
    SERVICE_STATUS_HANDLE m_handle = nullptr; // guarded by m_mutex
    SERVICE_STATUS m_status = {}; // guarded by m_mutex
};

// ---- registration -----------------------------------------------------------

struct TScHandle {
    SC_HANDLE Handle;
    ~TScHandle()
    {
        if (Handle)
            CloseServiceHandle(Handle);
    }
};

// Rights in the access lists: modify (read, write, execute, delete) and
// read and execute, as the folder dialog's check boxes give them.
constexpr const wchar_t* kModify = L"0x1301bf";
constexpr const wchar_t* kReadExecute = L"0x1200a9";

// Gives dir a protected access list (nothing inherited from its parent) in
// SDDL; its files and folders inherit it.
std::string SetFolderAccess(const std::string& dir, const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return SystemErrorText(GetLastError());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring path = WideFromUtf8(dir);
    const DWORD result = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS ? std::string() : SystemErrorText(result);
}

std::string SetDataFolderAccess(const TServiceSetup& setup)
{
    const std::wstring service = WideFromUtf8(ServiceSid(setup.Name));
    if (!CreateDirectoryW(WideFromUtf8(setup.DataDir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return "无法创建数据文件夹 " + setup.DataDir + "：" + SystemErrorText(GetLastError());
    // SYSTEM, Administrators: full control; the service: modify; nobody else.
    const std::wstring data
        = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;" + std::wstring(kModify) + L";;;" + service + L")";
    if (std::string error = SetFolderAccess(setup.DataDir, data); !error.empty())
        return "无法设置数据文件夹 " + setup.DataDir + " 的访问权限：" + error;
    // SYSTEM, Administrators: full control; Users, the service: read and execute.
    const std::wstring program = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;" + std::wstring(kReadExecute)
        + L";;;BU)(A;OICI;" + kReadExecute + L";;;" + service + L")";
    if (std::string error = SetFolderAccess(setup.ProgramDir, program); !error.empty())
        return "无法设置程序文件夹 " + setup.ProgramDir + " 的访问权限：" + error;
    return {};
}

std::string Configure(SC_HANDLE service, const TServiceSetup& setup)
{
    std::wstring description = WideFromUtf8(setup.Description);
    SERVICE_DESCRIPTIONW describe = {description.data()};
    // Restarted 10 s after a failure, after the third in a day every minute.
    SC_ACTION restart[3] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = 24 * 3600;
    failure.cActions = 3;
    failure.lpsaActions = restart;
    // Its exit status 1 (a start refused) counts as a failure too.
    SERVICE_FAILURE_ACTIONS_FLAG onNonCrash = {TRUE};
    SERVICE_PRESHUTDOWN_INFO preshutdown = {kServiceStopSeconds * 1000};
    SERVICE_SID_INFO sid = {SERVICE_SID_TYPE_UNRESTRICTED};
    const struct {
        DWORD Level;
        void* Info;
        const char* What;
    } steps[] = {
        {SERVICE_CONFIG_DESCRIPTION, &describe, "说明"},
        {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "失败后的操作"},
        {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onNonCrash, "失败后的操作"},
        {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "关机前的停止时间"},
        {SERVICE_CONFIG_SERVICE_SID_INFO, &sid, "服务安全标识"},
    };
    for (const auto& step : steps)
        // A setting this system does not know (ERROR_INVALID_LEVEL: wine's
        // SCM knows only the description) is left out; Windows knows each.
        if (!ChangeServiceConfig2W(service, step.Level, step.Info) && GetLastError() != ERROR_INVALID_LEVEL)
            return "无法设置服务的" + std::string(step.What) + "：" + SystemErrorText(GetLastError());
    return {};
}

} // namespace

bool HasServiceControlManager()
{
    return true;
}

std::string MachineDataDir(const std::string& folderName)
{
    wchar_t root[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", root, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    return Utf8FromWide(std::wstring(root, n)) + "\\" + folderName;
}

std::string ServiceSid(const std::string& name)
{
    // S-1-5-80 followed by the SHA-1 of the name in capitals (UTF-16LE), as
    // five 32-bit numbers.
    std::wstring upper = WideFromUtf8(name);
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20] = {};
    DWORD size = sizeof digest;
    const bool hashed = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)
        && CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)
        && CryptHashData(hash, reinterpret_cast<const BYTE*>(upper.data()), DWORD(upper.size() * sizeof(wchar_t)), 0)
        && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest;
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    if (!hashed)
        return {};
    std::string sid = "S-1-5-80";
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t part = std::uint32_t(digest[4 * i]) | std::uint32_t(digest[4 * i + 1]) << 8
            | std::uint32_t(digest[4 * i + 2]) << 16 | std::uint32_t(digest[4 * i + 3]) << 24;
        sid += '-';
        sid += std::to_string(part);
    }
    return sid;
}

std::string InstallService(const TServiceSetup& setup)
{
    // The folders first: a service is never registered over a data folder
    // others may read.
    if (std::string error = SetDataFolderAccess(setup); !error.empty())
        return error;
    const TScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)};
    if (!manager.Handle)
        return "无法打开服务控制管理器（须以管理员身份运行）：" + SystemErrorText(GetLastError());
    const std::wstring name = WideFromUtf8(setup.Name);
    const std::wstring display = WideFromUtf8(setup.DisplayName);
    const std::wstring command = WideFromUtf8(setup.CommandLine);
    const std::wstring account = L"NT SERVICE\\" + name;
    TScHandle service{CreateServiceW(manager.Handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
        account.c_str(), nullptr)};
    if (!service.Handle && GetLastError() == ERROR_SERVICE_EXISTS) {
        // Installed again (a new folder, a new version): the registration is
        // brought up to date.
        service.Handle = OpenServiceW(manager.Handle, name.c_str(), SERVICE_ALL_ACCESS);
        if (service.Handle
            && !ChangeServiceConfigW(service.Handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, account.c_str(), nullptr,
                display.c_str()))
            return "无法更新服务 " + setup.Name + "：" + SystemErrorText(GetLastError());
    }
    if (!service.Handle)
        return "无法注册服务 " + setup.Name + "：" + SystemErrorText(GetLastError());
    return Configure(service.Handle, setup);
}

std::string UninstallService(const std::string& name)
{
    const TScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.Handle)
        return "无法打开服务控制管理器（须以管理员身份运行）：" + SystemErrorText(GetLastError());
    const TScHandle service{
        OpenServiceW(manager.Handle, WideFromUtf8(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
    if (!service.Handle)
        return "无法打开服务 " + name + "：" + SystemErrorText(GetLastError());
    SERVICE_STATUS status = {};
    if (ControlService(service.Handle, SERVICE_CONTROL_STOP, &status)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kServiceStopSeconds);
        while (QueryServiceStatus(service.Handle, &status) && status.dwCurrentState != SERVICE_STOPPED
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (status.dwCurrentState != SERVICE_STOPPED)
            return "服务 " + name + " 在 " + std::to_string(kServiceStopSeconds) + " 秒内未停止，未删除";
    } else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
        return "无法停止服务 " + name + "：" + SystemErrorText(GetLastError());
    }
    if (!DeleteService(service.Handle))
        return "无法删除服务 " + name + "：" + SystemErrorText(GetLastError());
    return {};
}

std::string ConnectServiceControlManager(const std::string& name)
{
    return TServiceState::Instance().Connect(name);
}

void ReportServiceExit(int exitCode)
{
    TServiceState::Instance().Exit(exitCode);
}

bool UnderServiceControlManager()
{
    return TServiceState::Instance().Connected();
}

void ReportServiceState(const std::string& state)
{
    if (state == "READY=1")
        TServiceState::Instance().Report(SERVICE_RUNNING);
    else if (state == "STOPPING=1")
        TServiceState::Instance().Report(SERVICE_STOP_PENDING);
}

TStopRequest ConsoleEventRequest(unsigned long event, bool underServiceManager)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return TStopRequest::Stop;
    case CTRL_CLOSE_EVENT: return TStopRequest::StopAndWait;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // A service sees every user's log-off and is stopped at shut-down by
        // the SCM's control; a console program ends with its session.
        return underServiceManager ? TStopRequest::Ignore : TStopRequest::StopAndWait;
    default: return TStopRequest::NotHandled;
    }
}

TStopRequest ServiceControlRequest(unsigned long control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN: return TStopRequest::Stop;
    case SERVICE_CONTROL_INTERROGATE: return TStopRequest::Report;
    default: return TStopRequest::NotHandled;
    }
}

} // namespace dk::platform
