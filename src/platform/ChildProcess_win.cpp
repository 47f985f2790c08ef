#include "platform/ChildProcess.h"

#include "platform/WinText.h"

#include <windows.h>

namespace dk::platform {
namespace {

void CloseHandleOf(HANDLE& h)
{
    if (h)
        CloseHandle(h);
    h = nullptr;
}

// One argument quoted for CommandLineToArgvW (the rules of the C runtime).
std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::string LastError(const char* what)
{
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

} // namespace

struct TChildProcess::TState {
    HANDLE Process = nullptr;
    HANDLE In = nullptr; // our end of the child's standard input
    HANDLE Out = nullptr; // our end of its standard output
    HANDLE Err = nullptr; // our end of its standard error

    void CloseAll()
    {
        CloseHandleOf(In);
        CloseHandleOf(Out);
        CloseHandleOf(Err);
    }
};

TChildProcess::TChildProcess()
    : m_state(std::make_unique<TState>())
{
}

TChildProcess::~TChildProcess()
{
    if (Started()) {
        Kill();
        Wait();
    }
    m_state->CloseAll();
}

bool TChildProcess::Started() const
{
    return m_state->Process != nullptr;
}

bool TChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    if (Started()) {
        m_error = "a child still runs";
        return false;
    }
    m_state->CloseAll();
    // Our ends are not inheritable; the child's ends are, and only they are
    // handed to the child (the attribute list below).
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
           errWrite = nullptr;
    const auto closeAll = [&] {
        for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite})
            CloseHandleOf(*h);
    };
    if (!CreatePipe(&inRead, &inWrite, &inheritable, 0) || !CreatePipe(&outRead, &outWrite, &inheritable, 0)
        || !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        m_error = LastError("CreatePipe");
        closeAll();
        return false;
    }
    for (HANDLE ours : {inWrite, outRead, errRead})
        SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    HANDLE handed[3] = {inRead, outWrite, errWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)
        || !UpdateProcThreadAttribute(
            list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr, nullptr)) {
        m_error = LastError("InitializeProcThreadAttributeList");
        closeAll();
        return false;
    }

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = list;

    const std::wstring application = WideFromUtf8(program);
    std::wstring commandLine = Quoted(application);
    for (const std::string& a : arguments)
        commandLine += L" " + Quoted(WideFromUtf8(a));
    PROCESS_INFORMATION info = {};
    const BOOL created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
    const std::string createError = created ? std::string() : LastError("CreateProcess");
    DeleteProcThreadAttributeList(list);
    CloseHandleOf(inRead);
    CloseHandleOf(outWrite);
    CloseHandleOf(errWrite);
    if (!created) {
        m_error = createError;
        closeAll();
        return false;
    }
    CloseHandle(info.hThread);
    m_state->Process = info.hProcess;
    m_state->In = inWrite;
    m_state->Out = outRead;
    m_state->Err = errRead;
    m_error.clear();
    return true;
}

bool TChildProcess::Write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(m_state->In, p, DWORD(size), &n, nullptr) || n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

TReadOutcome TChildProcess::Read(void* data, std::size_t size, int timeoutMs)
{
    // Anonymous pipes have no waitable read: look at what is there, and
    // otherwise wait a little on the process (which also notices its end).
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        DWORD available = 0;
        if (!PeekNamedPipe(m_state->Out, nullptr, 0, nullptr, &available, nullptr))
            return TReadOutcome::Ended; // the child closed its end
        if (available > 0) {
            DWORD n = 0;
            const DWORD want = available < size ? available : DWORD(size);
            if (!ReadFile(m_state->Out, p, want, &n, nullptr) || n == 0)
                return TReadOutcome::Ended;
            p += n;
            size -= n;
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return TReadOutcome::TimedOut;
        const DWORD wait = DWORD(deadline - now < 5 ? deadline - now : 5);
        if (WaitForSingleObject(m_state->Process, wait) == WAIT_OBJECT_0) {
            // Ended: what it wrote before is still to be read.
            if (!PeekNamedPipe(m_state->Out, nullptr, 0, nullptr, &available, nullptr) || available == 0)
                return TReadOutcome::Ended;
        }
    }
    return TReadOutcome::Done;
}

std::size_t TChildProcess::ReadErrorOutput(char* data, std::size_t size)
{
    DWORD n = 0;
    if (!ReadFile(m_state->Err, data, DWORD(size), &n, nullptr))
        return 0;
    return n;
}

bool TChildProcess::HasExited()
{
    return !Started() || WaitForSingleObject(m_state->Process, 0) == WAIT_OBJECT_0;
}

void TChildProcess::Kill()
{
    if (Started())
        TerminateProcess(m_state->Process, 1);
}

TExitStatus TChildProcess::Wait()
{
    TExitStatus ended;
    if (!Started())
        return ended;
    WaitForSingleObject(m_state->Process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(m_state->Process, &code);
    ended.Code = int(code);
    CloseHandleOf(m_state->Process);
    CloseHandleOf(m_state->In);
    CloseHandleOf(m_state->Out);
    return ended;
}

std::string ProgramFileName(const std::string& baseName)
{
    return baseName + ".exe";
}

} // namespace dk::platform
