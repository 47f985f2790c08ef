#include "platform/StandardOutput.h"

#include <string>

#include <windows.h>

namespace dk::platform {
namespace {

std::string AnsiWithCrlf(std::string_view utf8)
{
    std::string lines;
    lines.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        if (c == '\n' && (lines.empty() || lines.back() != '\r'))
            lines += '\r';
        lines += c;
    }
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), int(lines.size()), nullptr, 0);
    std::wstring wide(std::size_t(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), int(lines.size()), wide.data(), units);
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string ansi(std::size_t(bytes), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), units, ansi.data(), bytes, nullptr, nullptr);
    return ansi;
}

} // namespace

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
    // A pipe or a file gets what the program's other output gives it: text
    // in the ANSI code page with CRLF line ends (what a C runtime's text mode
    // makes of the program's other lines).
    const std::string text = AnsiWithCrlf(utf8);
    const char* data = text.data();
    std::size_t size = text.size();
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
