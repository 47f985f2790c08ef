#pragma once
// The error of a settings file that cannot be read or written, raised by
// TIniFile (IniFile.h) and the settings read through it, naming the file.
// Caught where it is decided what happens next (a start stops with it).
#include <stdexcept>

namespace dk {

// A settings file that cannot be read (IniFile.h says when), or cannot be
// written: "Unable to write to <path>". Its what() is UTF-8.
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace dk
