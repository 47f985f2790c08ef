/*
 * Moves a process started by root to the account that owns a folder, and names the user the
 * process runs as. RunAsFolderOwner first gathers the owner's account data, then changes the
 * groups, the group id and the user id in that order, and touches the environment only once all of
 * that has held. A refusal can come after some of these steps took effect, so a refused process
 * may already have other groups than it started with.
 */
#include "platform/ProcessOwner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dk::platform {
namespace {

std::string UserName(uid_t uid)
{
    if (const passwd* account = ::getpwuid(uid))
        return account->pw_name;
    return "#" + std::to_string(uid);
}

} // namespace

TOwnerSwitch RunAsFolderOwner(const std::string& folder)
{
    TOwnerSwitch result;
    struct stat info = {};
    if (::geteuid() != 0 || ::stat(folder.c_str(), &info) != 0 || info.st_uid == 0)
        return result;
    result.Owner = UserName(info.st_uid);
    // getpwuid hands out storage that a later account lookup may overwrite, so the name and home
    // are copied before initgroups runs.
    const passwd* account = ::getpwuid(info.st_uid);
    const bool known = account != nullptr;
    const std::string name = known ? account->pw_name : std::string();
    const std::string home = known ? account->pw_dir : std::string();
    const gid_t group = known ? account->pw_gid : info.st_gid;
    const auto refuse = [&result](int error) {
        result.Result = TOwnerSwitch::TResult::Refused;
        result.Error = std::strerror(error);
        return result;
    };
    // Groups first: once the user id is the owner's, they can no longer change.
    if ((known ? ::initgroups(name.c_str(), group) : ::setgroups(0, nullptr)) != 0 || ::setgid(group) != 0
        || ::setuid(info.st_uid) != 0)
        return refuse(errno);
    if (::setuid(0) == 0) // root's rights must be gone for good
        return refuse(EPERM);
    if (known) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("USER", name.c_str(), 1);
        ::setenv("LOGNAME", name.c_str(), 1);
    }
    result.Result = TOwnerSwitch::TResult::Switched;
    return result;
}

std::string CurrentUserName()
{
    return UserName(::geteuid());
}

} // namespace dk::platform
