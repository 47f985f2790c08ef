#include "platform/CodePage.h"

#include <windows.h>

namespace dk::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// Converts units UTF-16 units in one call. False when the system refuses;
// usedDefault tells whether some character could not be held.
bool Encode(const wchar_t* text, int units, std::string& out, bool& usedDefault)
{
    out.clear();
    usedDefault = false;
    const bool utf8 = GetACP() == CP_UTF8;
    // With a UTF-8 code page only a lone surrogate cannot be held; the system
    // then accepts neither a default character nor WC_NO_BEST_FIT_CHARS.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaultedOut = utf8 ? nullptr : &defaulted;
    const char* defaultChar = utf8 ? nullptr : "?";
    const int n = WideCharToMultiByte(CP_ACP, flags, text, units, nullptr, 0, defaultChar, defaultedOut);
    if (n <= 0)
        return false;
    out.resize(size_t(n));
    if (WideCharToMultiByte(CP_ACP, flags, text, units, out.data(), n, defaultChar, defaultedOut) != n)
        return false;
    usedDefault = defaulted != FALSE;
    return true;
}

std::string FromUtf16(std::u16string_view text)
{
    if (text.empty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    std::string out;
    bool usedDefault = false;
    if (Encode(wide, int(text.size()), out, usedDefault) && !usedDefault)
        return out;

    // Some character cannot be held: one code point at a time, so that each
    // becomes exactly one "?" (the system gives two for a surrogate pair).
    out.clear();
    std::string one;
    for (size_t i = 0; i < text.size();) {
        const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF;
        const int units = pair ? 2 : 1;
        if (Encode(wide + i, units, one, usedDefault) && !usedDefault)
            out += one;
        else
            out += '?';
        i += size_t(units);
    }
    return out;
}

std::u16string ToUtf16(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::u16string out(size_t(n), u'\0');
    const int written
        = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    out.resize(size_t(written > 0 ? written : 0));
    return out;
}

bool IsLeadByte(unsigned char byte)
{
    return IsDBCSLeadByteEx(CP_ACP, byte) != FALSE;
}

const TAnsiCodePage kSystemAnsiCodePage{FromUtf16, ToUtf16, IsLeadByte};

} // namespace

const TAnsiCodePage* SystemAnsiCodePage()
{
    return &kSystemAnsiCodePage;
}

} // namespace dk::platform
