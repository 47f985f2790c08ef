#pragma once
// Windows side only: UTF-8 <-> UTF-16 for the wide-character system calls.
#include <string>

namespace dk::platform {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The system's text for an error code (GetLastError()), with the code:
// "... (error 5)".
std::string SystemErrorText(unsigned long code);

} // namespace dk::platform
