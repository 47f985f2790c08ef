#include "platform/DynamicLibrary.h"

#include "platform/WinText.h"

#include <windows.h>

namespace dk::platform {
TDynamicLibrary::~TDynamicLibrary()
{
    Unload();
}

bool TDynamicLibrary::Load(const std::string& fileName)
{
    Unload();
    // The libraries it depends on are looked for in its own folder, then in
    // the program's folder and the system's: never in the current folder or
    // along PATH, where anyone might have put a library of that name. That
    // search needs the full path.
    const std::wstring given = WideFromUtf8(fileName);
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(given.c_str(), DWORD(path.size()), path.data(), nullptr);
        if (n == 0) {
            m_error = SystemErrorText(GetLastError());
            return false;
        }
        const bool fits = n < path.size();
        path.resize(n);
        if (fits)
            break;
    }
    HMODULE module
        = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        const DWORD code = GetLastError();
        m_error = SystemErrorText(code);
        if (code == ERROR_BAD_EXE_FORMAT) // the system's text says only "not a valid application"
            m_error += sizeof(void*) == 8
                ? ": 动态库与本进程的位数不符, 64 位的进程无法加载 32 位的动态库 (32 位的 MFDLL.dll 须由 32 位的 "
                  "dk-encoder-host.exe 加载), 或者该文件不是 Windows 动态库"
                : ": 动态库与本进程的位数不符, 32 位的进程无法加载 64 位的动态库, 或者该文件不是 Windows 动态库";
        return false;
    }
    m_handle = module;
    m_error.clear();
    return true;
}

void* TDynamicLibrary::Symbol(const char* name) const
{
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

void TDynamicLibrary::Unload()
{
    if (m_handle)
        FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

} // namespace dk::platform
