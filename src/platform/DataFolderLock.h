#pragma once
// One program per data folder: a lock file in the folder, held with the
// system's file lock for as long as the holder runs (flock on POSIX, a locked
// byte range on Windows). The system releases the lock when the holder ends,
// however it ends, so a crash never leaves the folder taken; the file itself
// stays and holds the last holder's process id as decimal text.
//
// Anyone may ask, without taking it, whether a process holds the file and
// which (QueryLockHolder): a status command, a backup, a check of the journal
// left by another run.
//
// Thread rules: one TDataFolderLock per thread; QueryLockHolder from any
// thread.
#include <cstdint>
#include <string>
#include <utility>

namespace dk::platform {

class TDataFolderLock {
public:
    enum class TTake {
        Taken, // this object holds the file now
        Held, // another process holds it; HolderId() says which, when it has written its id
        Failed, // the file cannot be opened or locked; Error() says why
    };

    TDataFolderLock() = default;
    // Releases the lock.
    ~TDataFolderLock();
    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    // Takes the lock file at path (UTF-8), creating it when missing (with the
    // rights of the process's new files; on POSIX a file root creates in a
    // folder of another user is given to that user, so that the folder's
    // owner can take it later), and writes this process's id into it. Only
    // while nothing is held.
    TTake Take(const std::string& path);
    // The id of the process that holds the file after Take answered Held; 0
    // when that process has not written it yet.
    std::int64_t HolderId() const { return m_holderId; }
    // Why Take failed: the kind, and the system's own words in UTF-8.
    enum class TFailure { None, AccessDenied, NoFolder, Other };
    TFailure Failure() const { return m_failure; }
    const std::string& Error() const { return m_error; }
    bool Held() const { return m_handle != kNone; }
    // Gives the lock up (the file stays). Does nothing when nothing is held.
    void Release();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone; // the descriptor (POSIX) or HANDLE (Windows)
    std::int64_t m_holderId = 0;
    TFailure m_failure = TFailure::None;
    std::string m_error;

    // Records why Take failed; returns TTake::Failed.
    TTake Fail(TFailure failure, std::string error)
    {
        m_failure = failure;
        m_error = std::move(error);
        return TTake::Failed;
    }
};

// Who holds the lock file at path, found without taking it.
struct TLockHolder {
    bool Held = false; // a process holds the file now (this one included)
    std::int64_t ProcessId = 0; // its id as it wrote it; 0 when not held or not yet written
};
TLockHolder QueryLockHolder(const std::string& path);

// This process's id.
std::int64_t CurrentProcessId();

// The process id a lock file holds: its leading decimal digits; 0 when none.
inline std::int64_t ProcessIdFromText(const std::string& text)
{
    std::int64_t id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || id > (INT64_MAX - 9) / 10)
            break;
        id = id * 10 + (c - '0');
    }
    return id;
}

} // namespace dk::platform
