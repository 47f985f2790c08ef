#include "platform/DataFolderLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dk::platform {
namespace {

// A query holds a shared lock for an instant; a Take that meets one tries
// again for this long before it takes the file for held.
constexpr auto kQueryWait = std::chrono::milliseconds(500);
constexpr auto kRetryEvery = std::chrono::milliseconds(20);

TDataFolderLock::TFailure FailureOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return TDataFolderLock::TFailure::AccessDenied;
    case ENOENT:
    case ENOTDIR: return TDataFolderLock::TFailure::NoFolder;
    default: return TDataFolderLock::TFailure::Other;
    }
}

std::int64_t ReadProcessId(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? ProcessIdFromText(std::string(text, std::size_t(n))) : 0;
}

// A file root has just created in a folder of another user goes to that user:
// the folder's owner (the service's user) must be able to take it later.
void GiveToFolderOwner(int fd, const std::string& path)
{
    if (::geteuid() != 0)
        return;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info = {};
    // A file left root's only makes the owner's later start refuse, saying why.
    if (::stat(folder.c_str(), &info) == 0 && info.st_uid != 0 && ::fchown(fd, info.st_uid, info.st_gid) != 0)
        return;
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
    // Never through a symbolic link: the file is truncated and written.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    bool created = true;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0)
        return Fail(FailureOf(errno), std::strerror(errno));
    if (created)
        GiveToFolderOwner(fd, path);

    const auto giveUp = std::chrono::steady_clock::now() + kQueryWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            ::close(fd);
            return Fail(FailureOf(error), std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            m_holderId = ReadProcessId(fd);
            ::close(fd);
            return TTake::Held;
        }
        std::this_thread::sleep_for(kRetryEvery);
    }

    const std::string id = std::to_string(CurrentProcessId()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != ssize_t(id.size())) {
        const int error = errno;
        ::close(fd); // releases the lock
        return Fail(FailureOf(error), std::strerror(error));
    }
    m_handle = fd;
    return TTake::Taken;
}

void TDataFolderLock::Release()
{
    if (!Held())
        return;
    ::close(int(m_handle)); // the lock goes with the file's last descriptor
    m_handle = kNone;
}

TLockHolder QueryLockHolder(const std::string& path)
{
    TLockHolder holder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return holder; // no file: nobody holds it
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) { }
    if (locked == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        holder.Held = true;
        holder.ProcessId = ReadProcessId(fd);
    }
    ::close(fd);
    return holder;
}

std::int64_t CurrentProcessId()
{
    return std::int64_t(::getpid());
}

} // namespace dk::platform
