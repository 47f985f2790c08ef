#pragma once
// Which user the process runs as. A program the system's administrator (root)
// starts on a data folder of another user becomes that user, for good, before
// it opens any file there: a store, journal or day log root creates in the
// service's folder would be one the service cannot write. On Windows nothing
// changes hands (new files inherit the folder's access list).
#include <string>

namespace dk::platform {

struct TOwnerSwitch {
    enum class TResult {
        Kept, // not root, the folder root's own, or no folder: the process runs as it was
        Switched, // the process now runs as the folder's owner
        Refused, // root could not become the owner; the caller must not go on
    };
    TResult Result = TResult::Kept;
    std::string Owner; // the folder's owner (its name, else "#uid"), when Switched or Refused
    std::string Error; // why the switch failed, the system's words (Refused)
};

// When the process runs as root and folder (UTF-8) belongs to another user,
// becomes that user: the user's groups (its primary group and the groups it
// belongs to; without an account, the folder's group), its id, and HOME,
// USER and LOGNAME from its account. Process-wide and for good; call before
// any other thread or file is opened.
TOwnerSwitch RunAsFolderOwner(const std::string& folder);

// The name of the user the process runs as ("#uid" when the system knows no name).
std::string CurrentUserName();

} // namespace dk::platform
