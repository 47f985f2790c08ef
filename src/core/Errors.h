#pragma once
// Error types raised by the system's own helpers. Handlers let them end the
// request that raised them; window handlers show them in the standard error box.
#include <stdexcept>
#include <string>

namespace dk {

// A text that does not convert (a date-time, a card number, an integer).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings file that cannot be written: "Unable to write to <path>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace dk
