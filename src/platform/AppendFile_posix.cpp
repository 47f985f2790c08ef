#include "platform/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace dk::platform {

TAppendFile::~TAppendFile()
{
    Close();
}

bool TAppendFile::Open(const std::string& utf8Path)
{
    Close();
    int fd;
    do
        fd = ::open(utf8Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        m_error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_device = std::uint64_t(st.st_dev);
    m_index = std::uint64_t(st.st_ino);
#if defined(__linux__)
    // Told when the file is renamed, removed (its link count changes) or its
    // folder is: then the path is looked at. A change between the open and
    // the watch is caught by the look at the first StillAt.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) {
        const std::string::size_type slash = utf8Path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : utf8Path.substr(0, slash);
        if (::inotify_add_watch(watch, utf8Path.c_str(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB) >= 0
            && ::inotify_add_watch(watch, folder.c_str(), IN_MOVE_SELF | IN_DELETE_SELF) >= 0) {
            m_watch = watch;
            m_openedAt.clear(); // trusted after the first look
        } else {
            ::close(watch);
        }
    }
#endif
    return true;
}

bool TAppendFile::IsOpen() const
{
    return m_handle >= 0;
}

bool TAppendFile::Append(std::string_view bytes)
{
    if (m_handle < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(int(m_handle), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

bool TAppendFile::StillAt(const std::string& utf8Path)
{
    if (m_handle < 0)
        return false;
#if defined(__linux__)
    if (m_watch >= 0 && !m_openedAt.empty() && utf8Path == m_openedAt) {
        alignas(inotify_event) char events[1024];
        bool reported = false;
        while (::read(int(m_watch), events, sizeof events) > 0)
            reported = true;
        if (!reported)
            return true; // nothing has happened to the file or its folder
    }
#endif
    struct stat st = {};
    const bool same = ::stat(utf8Path.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == m_device
        && std::uint64_t(st.st_ino) == m_index;
    // Reports were taken before the look: one that comes after it is seen next time.
    if (same && m_watch >= 0)
        m_openedAt = utf8Path;
    return same;
}

void TAppendFile::Close()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
    if (m_watch >= 0)
        ::close(int(m_watch));
    m_watch = -1;
    m_openedAt.clear();
}

} // namespace dk::platform
