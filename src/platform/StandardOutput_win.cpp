#include "platform/StandardOutput.h"

#include "platform/CodePage.h"
#include "platform/WinText.h"

#include <string>

#include <windows.h>

namespace dk::platform {
namespace {

// The lines with CRLF ends, in the ANSI code page by the rule the log's own
// text follows (CodePage.h).
std::string AnsiWithCrlf(std::string_view utf8)
{
    std::string lines;
    lines.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        if (c == '\n' && (lines.empty() || lines.back() != '\r'))
            lines += '\r';
        lines += c;
    }
    const std::wstring wide = WideFromUtf8(lines);
    return SystemAnsiCodePage()->FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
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
        const std::wstring wide = WideFromUtf8(std::string(utf8));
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
