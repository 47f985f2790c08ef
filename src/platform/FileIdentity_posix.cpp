/*
 * Identifies a file with one stat call, which follows symbolic links, so a link yields its
 * target's identity.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace dk::platform {

std::optional<TFileIdentity> FileIdentityOf(const std::string& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size)};
}

} // namespace dk::platform
