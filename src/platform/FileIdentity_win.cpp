#include "platform/FileIdentity.h"

#include "platform/WinText.h"

#include <windows.h>

namespace dk::platform {

std::optional<TFileIdentity> FileIdentityOf(const std::string& path)
{
    // No access asked and every sharing allowed: a file another program holds
    // open can be looked at.
    const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return TFileIdentity{std::uint64_t(info.dwVolumeSerialNumber),
        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

} // namespace dk::platform
