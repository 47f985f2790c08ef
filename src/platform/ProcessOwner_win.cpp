#include "platform/ProcessOwner.h"

#include "platform/WinText.h"

#include <iterator>
#include <windows.h>

namespace dk::platform {

TOwnerSwitch RunAsFolderOwner(const std::string&)
{
    return {}; // new files inherit the folder's access list
}

std::string CurrentUserName()
{
    wchar_t name[257] = {};
    DWORD size = DWORD(std::size(name));
    if (!::GetUserNameW(name, &size))
        return "?";
    return Utf8FromWide(name);
}

} // namespace dk::platform
