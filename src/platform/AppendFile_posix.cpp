#include "platform/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool TAppendFile::StillAt(const std::string& utf8Path) const
{
    if (m_handle < 0)
        return false;
    struct stat st = {};
    return ::stat(utf8Path.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == m_device
        && std::uint64_t(st.st_ino) == m_index;
}

void TAppendFile::Close()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
}

} // namespace dk::platform
