#pragma once
// The error of a text that does not convert, raised by the system's own
// conversions: date-times (core/DateTime.h), card numbers, the integers of a
// request or a test dialog. Handlers let it end the request that raised it;
// window handlers show it in the standard error box.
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

} // namespace dk
