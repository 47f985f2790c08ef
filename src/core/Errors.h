#pragma once
// Error types raised by the system's own helpers. Handlers let them end the
// request that raised them; window handlers show them in the standard error box.
#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace dk {

// A text that does not convert (a date-time, a card number, an integer).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The conversion error for a text in the system code page that is not a
// valid what ("日期和时间", "整数", "卡号"): "“text”不是有效的what", in UTF-8.
EConvertError ConversionError(const QByteArray& ansiText, const QString& what);

// A settings file that cannot be written: "Unable to write to <path>"; or
// read. Its what() is UTF-8.
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace dk
