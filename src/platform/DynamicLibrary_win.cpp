#include "platform/DynamicLibrary.h"

#include "platform/WinText.h"

#include <windows.h>

namespace dk::platform {
namespace {

std::string SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return Utf8FromWide(message) + " (error " + std::to_string(code) + ")";
}

} // namespace

TDynamicLibrary::~TDynamicLibrary()
{
    Unload();
}

bool TDynamicLibrary::Load(const std::string& fileName)
{
    Unload();
    // The library's own folder first for the libraries it depends on.
    HMODULE module = LoadLibraryExW(WideFromUtf8(fileName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        m_error = SystemMessage(GetLastError());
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
