#include "platform/ChildProcess.h"

#include "platform/WinText.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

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

// One direction of a channel to the child: a named pipe whose end of ours is
// opened for overlapped reads when we read it (a read then waits on an event,
// with a time limit, instead of polling), and whose child's end is synchronous
// and inheritable. Anonymous pipes cannot be read overlapped.
bool MakePipe(bool childWrites, HANDLE& ours, HANDLE& theirs, std::string& error)
{
    static std::atomic<unsigned> serial{0};
    wchar_t name[128];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\dk-encoder-host.%lu.%u.%llu",
        GetCurrentProcessId(), ++serial, GetTickCount64());
    const DWORD access = childWrites ? PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED : PIPE_ACCESS_OUTBOUND;
    ours = CreateNamedPipeW(name, access | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 64 * 1024, 0,
        nullptr);
    if (ours == INVALID_HANDLE_VALUE) {
        ours = nullptr;
        error = LastError("CreateNamedPipe");
        return false;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    theirs = CreateFileW(name, childWrites ? GENERIC_WRITE : GENERIC_READ, 0, &inheritable, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) {
        theirs = nullptr;
        error = LastError("CreateFile (pipe)");
        CloseHandleOf(ours);
        return false;
    }
    return true;
}

enum class TPipeRead { Data, TimedOut, Ended, Interrupted };

// One overlapped read of at most size bytes from an end of ours, waiting at
// most timeoutMs (INFINITE: no limit) for its first byte, or until interrupt
// (when given) is signalled. What a read cut short had already taken counts.
TPipeRead ReadPipe(HANDLE pipe, HANDLE event, HANDLE interrupt, char* data, DWORD size, DWORD timeoutMs, DWORD& got)
{
    got = 0;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(pipe, data, size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
        return TPipeRead::Ended; // the other end is closed
    const HANDLE handles[2] = {event, interrupt};
    const DWORD waited = WaitForMultipleObjects(interrupt ? 2 : 1, handles, FALSE, timeoutMs);
    if (waited != WAIT_OBJECT_0)
        CancelIoEx(pipe, &overlapped);
    if (GetOverlappedResult(pipe, &overlapped, &got, TRUE) && got > 0)
        return TPipeRead::Data;
    if (GetLastError() != ERROR_OPERATION_ABORTED)
        return TPipeRead::Ended;
    return waited == WAIT_TIMEOUT ? TPipeRead::TimedOut : TPipeRead::Interrupted;
}

// What is in the pipe now, without waiting: at most size bytes.
DWORD ReadAvailable(HANDLE pipe, HANDLE event, char* data, DWORD size)
{
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return 0;
    DWORD got = 0;
    ReadPipe(pipe, event, nullptr, data, available < size ? available : size, 0, got);
    return got;
}

} // namespace

struct TChildProcess::TState {
    HANDLE Process = nullptr;
    // The child and whatever it starts: ending the job (or closing its last
    // handle, should the program itself be killed) ends them all.
    HANDLE Job = nullptr;
    HANDLE In = nullptr; // our end of the child's standard input
    HANDLE Out = nullptr; // our end of its standard output (overlapped)
    HANDLE Err = nullptr; // our end of its standard error (overlapped)
    HANDLE OutEvent = nullptr; // completes the reads of Out
    HANDLE ErrEvent = nullptr; // completes the reads of Err
    HANDLE ErrStop = nullptr; // set by Wait: the reader of Err takes what is there and ends

    void CloseAll()
    {
        for (HANDLE* h : {&Job, &In, &Out, &Err, &OutEvent, &ErrEvent, &ErrStop})
            CloseHandleOf(*h);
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

std::int64_t TChildProcess::ProcessId() const
{
    return Started() ? std::int64_t(GetProcessId(m_state->Process)) : 0;
}

bool TChildProcess::Start(
    const std::string& program, const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    if (Started()) {
        m_error = "a child still runs";
        return false;
    }
    TState& state = *m_state;
    state.CloseAll();
    HANDLE inRead = nullptr, outWrite = nullptr, errWrite = nullptr;
    const auto closeTheirs = [&] {
        for (HANDLE* h : {&inRead, &outWrite, &errWrite})
            CloseHandleOf(*h);
    };
    const auto fail = [&](std::string error) {
        m_error = std::move(error);
        closeTheirs();
        state.CloseAll();
        return false;
    };
    // Our ends are not inheritable; the child's ends are, and only they are
    // handed to the child (the attribute list below).
    if (!MakePipe(false, state.In, inRead, m_error) || !MakePipe(true, state.Out, outWrite, m_error)
        || !MakePipe(true, state.Err, errWrite, m_error))
        return fail(m_error);
    state.OutEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.ErrEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.ErrStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state.OutEvent || !state.ErrEvent || !state.ErrStop)
        return fail(LastError("CreateEvent"));

    // A crash of the child or of anything it starts ends that process without
    // an error-reporting dialog on the desk's screen.
    state.Job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags
        = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!state.Job || !SetInformationJobObject(state.Job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return fail(LastError("CreateJobObject"));

    HANDLE handed[3] = {inRead, outWrite, errWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)
        || !UpdateProcThreadAttribute(
            list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr, nullptr))
        return fail(LastError("InitializeProcThreadAttributeList"));

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = list;

    const std::wstring application = WideFromUtf8(program);
    const std::wstring directory = WideFromUtf8(workingDirectory);
    std::wstring commandLine = Quoted(application);
    for (const std::string& a : arguments)
        commandLine += L" " + Quoted(WideFromUtf8(a));
    PROCESS_INFORMATION info = {};
    // Suspended until it is in the job, so that nothing it starts escapes.
    const BOOL created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
    const std::string createError = created ? std::string() : LastError("CreateProcess");
    DeleteProcThreadAttributeList(list);
    if (!created)
        return fail(createError);
    if (!AssignProcessToJobObject(state.Job, info.hProcess)) {
        const std::string jobError = LastError("AssignProcessToJobObject");
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return fail(jobError);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    closeTheirs();
    state.Process = info.hProcess;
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
    TState& state = *m_state;
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs < 0 ? 0 : timeoutMs);
    auto* p = static_cast<char*>(data);
    bool ended = false; // the child has ended: only what it wrote before is left
    while (size > 0) {
        DWORD got = 0;
        if (ended) {
            got = ReadAvailable(state.Out, state.OutEvent, p, DWORD(size));
            if (got == 0)
                return TReadOutcome::Ended;
        } else {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return TReadOutcome::TimedOut;
            switch (ReadPipe(state.Out, state.OutEvent, state.Process, p, DWORD(size), DWORD(deadline - now), got)) {
            case TPipeRead::Data: break;
            case TPipeRead::TimedOut: return TReadOutcome::TimedOut;
            case TPipeRead::Ended: return TReadOutcome::Ended;
            case TPipeRead::Interrupted: ended = true; continue;
            }
        }
        p += got;
        size -= got;
    }
    return TReadOutcome::Done;
}

TReadOutcome TChildProcess::ReadSome(
    void* data, std::size_t capacity, std::size_t& got, int timeoutMs, bool /*lookFirst*/)
{
    TState& state = *m_state;
    DWORD n = 0;
    got = 0;
    switch (ReadPipe(state.Out, state.OutEvent, state.Process, static_cast<char*>(data), DWORD(capacity),
        DWORD(timeoutMs < 0 ? 0 : timeoutMs), n)) {
    case TPipeRead::Data: break;
    case TPipeRead::TimedOut: return TReadOutcome::TimedOut;
    case TPipeRead::Ended: return TReadOutcome::Ended;
    case TPipeRead::Interrupted: // the child has ended: only what it wrote before is left
        n = ReadAvailable(state.Out, state.OutEvent, static_cast<char*>(data), DWORD(capacity));
        if (n == 0)
            return TReadOutcome::Ended;
        break;
    }
    got = n;
    return TReadOutcome::Done;
}

std::size_t TChildProcess::ReadErrorOutput(char* data, std::size_t size)
{
    TState& state = *m_state;
    DWORD got = 0;
    switch (ReadPipe(state.Err, state.ErrEvent, state.ErrStop, data, DWORD(size), INFINITE, got)) {
    case TPipeRead::Data: return got;
    case TPipeRead::Interrupted: return ReadAvailable(state.Err, state.ErrEvent, data, DWORD(size));
    case TPipeRead::TimedOut:
    case TPipeRead::Ended: break;
    }
    return 0;
}

bool TChildProcess::HasExited()
{
    return !Started() || WaitForSingleObject(m_state->Process, 0) == WAIT_OBJECT_0;
}

void TChildProcess::Kill()
{
    if (Started())
        TerminateJobObject(m_state->Job, 1);
}

TExitStatus TChildProcess::Wait()
{
    TExitStatus ended;
    if (!Started())
        return ended;
    TState& state = *m_state;
    WaitForSingleObject(state.Process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state.Process, &code);
    ended.Code = int(code);
    // Whatever the child started ends with it: a helper process of the vendor
    // library may hold the serial port, or a copy of the standard error.
    TerminateJobObject(state.Job, 1);
    CloseHandleOf(state.Job);
    // The reader of standard error takes what the child wrote and ends, even
    // should a process outside the job still hold that channel.
    SetEvent(state.ErrStop);
    CloseHandleOf(state.Process);
    CloseHandleOf(state.In);
    CloseHandleOf(state.Out);
    CloseHandleOf(state.OutEvent);
    return ended;
}

std::string ProgramFileName(const std::string& baseName)
{
    return baseName + ".exe";
}

} // namespace dk::platform
