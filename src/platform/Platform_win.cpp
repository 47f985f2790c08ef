/*
 * Asks Windows for the code page and the executable's path, and hands text back as UTF-8.
 */
#include "platform/Platform.h"

#include "platform/WinText.h"

#include <windows.h>

#include <string>

namespace dk::platform {

const char* SystemCodePageName()
{
    // ICU knows the Windows code pages as "windows-<n>"; CP936 is GBK.
    static const std::string name = [] {
        const UINT acp = GetACP();
        // Code page 1252 gives "windows-1252"; the static string keeps the returned pointer valid
        // after the call.
        return acp == 936 ? std::string("GBK") : "windows-" + std::to_string(acp);
    }();
    return name.c_str();
}

std::string DefaultVendorLibraryFileName()
{
    return "MFDLL.dll";
}

std::string ExecutableDir()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        // A result that fills the buffer means the path was cut off, so the buffer doubles, from
        // 260 to 520 characters, and the call repeats.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Utf8FromWide(path.substr(0, slash));
}

bool DisplayAvailable()
{
    return true;
}

} // namespace dk::platform
