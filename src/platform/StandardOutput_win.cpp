#include "platform/StandardOutput.h"

#include <string>

#include <windows.h>

namespace dk::platform {

bool StandardOutputIsSystemJournal()
{
    return false;
}

bool WriteStandardOutput(std::string_view utf8)
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) // a program without a console
        return false;
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
        std::wstring wide(std::size_t(units), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), units);
        DWORD written = 0;
        return ::WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr) && written == wide.size();
    }
    const char* data = utf8.data();
    std::size_t size = utf8.size();
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(out, data, DWORD(size), &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace dk::platform
