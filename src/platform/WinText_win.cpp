/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill, and builds
 * error texts on top of that.
 */
#include "platform/WinText.h"

#include <windows.h>

namespace dk::platform {

std::wstring WideFromUtf8(const std::string& text)
{
    // The system call fails on a length of zero, so empty text is answered here.
    if (text.empty())
        return {};
    // Passing the length explicitly keeps embedded NULs and leaves no terminator in the count.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string SystemErrorText(unsigned long code)
{
    // The system allocates this buffer, so it is released with LocalFree once copied.
    wchar_t* text = nullptr;
    const DWORD n
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    // System messages usually end in a line break, which would separate the text from its code.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return Utf8FromWide(message) + " (error " + std::to_string(code) + ")";
}

} // namespace dk::platform
