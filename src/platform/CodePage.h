#pragma once
// Conversion between UTF-16 and the system's ANSI code page, where the system
// has a converter of its own (Windows: the code page of CP_ACP, whatever the
// machine is set to; Qt's Windows builds have no converter by name for it).
// Elsewhere the caller converts by name (SystemCodePageName(), Platform.h).
//
// Thread-safe; the converter lives as long as the process.
#include <string>
#include <string_view>

namespace dk::platform {

struct TAnsiCodePage {
    // The text in the code page; each code point the code page cannot hold
    // (a surrogate pair counts as one, a lone surrogate too) becomes one "?".
    // No character is replaced by a look-alike.
    std::string (*FromUtf16)(std::u16string_view text);
    // The bytes as UTF-16; a byte sequence that is no character of the code
    // page becomes the system's replacement character.
    std::u16string (*ToUtf16)(std::string_view bytes);
    // Whether the byte begins a character of two bytes (a lead byte of a
    // double-byte code page such as GBK); false for every byte of a code page
    // of single bytes or of UTF-8.
    bool (*IsLeadByte)(unsigned char byte);
};

// The system's converter of its ANSI code page; null where the system has
// none (POSIX).
const TAnsiCodePage* SystemAnsiCodePage();

} // namespace dk::platform
