/*
 * Holds the folder by keeping a file handle open with one byte of the file locked. Take opens or
 * creates the file, retries for the exclusive lock until a deadline, and writes the process id
 * only once it has the lock. QueryLockHolder tries a shared lock on the same byte and reads the id
 * only when it is refused. Both lock through LockByte, so they contend for the same range, while
 * the id at offset 0 stays outside it.
 */
#include "platform/DataFolderLock.h"

#include "platform/WinText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace dk::platform {
namespace {

// The byte locked, far past the id text: the id stays readable while the
// lock is held (Windows locks bar reads of the locked range).
constexpr DWORD kLockedByte = 1u << 20;
// A query holds a shared lock for an instant; a Take that meets one tries
// again for this long before it takes the file for held.
constexpr auto kQueryWait = std::chrono::milliseconds(500);
constexpr auto kRetryEvery = std::chrono::milliseconds(20);
// Others must be able to open the file while the holder has it open; without full sharing
// CreateFileW would fail and Take would answer Failed instead of Held.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string SystemError(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

TDataFolderLock::TFailure FailureOf(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return TDataFolderLock::TFailure::AccessDenied;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return TDataFolderLock::TFailure::NoFolder;
    default: return TDataFolderLock::TFailure::Other;
    }
}

HANDLE AsHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

OVERLAPPED LockedRange()
{
    OVERLAPPED range = {};
    // Windows lets a lock lie past the end of the file, and locking there does not make the file
    // grow.
    range.Offset = kLockedByte;
    return range;
}

// Flags of 0 ask for a shared lock. A refusal comes back at once instead of blocking, which lets
// Take limit its own wait.
bool LockByte(HANDLE file, DWORD flags)
{
    OVERLAPPED range = LockedRange();
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != 0;
}

void UnlockByte(HANDLE file)
{
    OVERLAPPED range = LockedRange();
    UnlockFileEx(file, 0, 1, 0, &range);
}

std::int64_t ReadProcessId(HANDLE file)
{
    char text[32] = {};
    OVERLAPPED at = {}; // offset 0
    DWORD n = 0;
    if (!ReadFile(file, text, sizeof text - 1, &n, &at))
        return 0;
    return ProcessIdFromText(std::string(text, n));
}

} // namespace

TDataFolderLock::~TDataFolderLock()
{
    Release();
}

TDataFolderLock::TTake TDataFolderLock::Take(const std::string& path)
{
    m_holderId = 0;
    m_failure = TFailure::None;
    m_error.clear();
    if (Held())
        return TTake::Taken;
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Fail(FailureOf(error), SystemError(error));
    }

    // The first try is immediate; at 20 ms a pause, at most about 25 more fit into the 500 ms.
    const auto giveUp = std::chrono::steady_clock::now() + kQueryWait;
    while (!LockByte(file, LOCKFILE_EXCLUSIVE_LOCK)) {
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            CloseHandle(file);
            return Fail(FailureOf(error), SystemError(error));
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            m_holderId = ReadProcessId(file);
            CloseHandle(file);
            return TTake::Held;
        }
        std::this_thread::sleep_for(kRetryEvery);
    }

    const std::string id = std::to_string(CurrentProcessId()) + "\r\n";
    // The lock is already held here, so a refused Take never disturbs the holder's id. Emptying
    // the file first drops the tail of a longer earlier text.
    OVERLAPPED at = {}; // offset 0
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file)
        || !WriteFile(file, id.data(), DWORD(id.size()), &written, &at) || written != id.size()) {
        const DWORD error = GetLastError();
        CloseHandle(file); // releases the lock
        return Fail(FailureOf(error), SystemError(error));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return TTake::Taken;
}

void TDataFolderLock::Release()
{
    if (!Held())
        return;
    // Closing the handle would also end the lock, but Windows may do that with a delay; unlocking
    // first frees the byte at once.
    UnlockByte(AsHandle(m_handle));
    CloseHandle(AsHandle(m_handle));
    m_handle = kNone;
}

TLockHolder QueryLockHolder(const std::string& path)
{
    TLockHolder holder;
    const HANDLE file
        = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return holder; // no file: nobody holds it
    // A shared lock lets several queries overlap without taking each other for a holder.
    if (LockByte(file, 0)) {
        UnlockByte(file);
    } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
        holder.Held = true;
        holder.ProcessId = ReadProcessId(file);
    }
    CloseHandle(file);
    return holder;
}

std::int64_t CurrentProcessId()
{
    return std::int64_t(GetCurrentProcessId());
}

} // namespace dk::platform
