#pragma once
// The system's date-time value: days since 1899-12-30 as a double, the fraction
// being the time of the local day. Settings, card times, the record store and
// the log all use it.
#include <QByteArray>
#include <QDateTime>
#include <cstdint>

namespace dk {

class Clock;
using TDateTime = double;

// Exact to the millisecond both ways (local wall-clock time, no time zone).
TDateTime DateTimeFromQDateTime(const QDateTime& dt);
TDateTime DateTimeFromParts(const QDate& date, const QTime& time);
QDateTime DateTimeToQDateTime(TDateTime t);
TDateTime Now(const Clock& clock);

// (t * 1440 + minutes) / 1440 in extended precision, rounded to double.
TDateTime IncMinute(TDateTime t, std::int64_t minutes);

struct DateTimeParts {
    int year, month, day, hour, minute, second, msec;
};
// Splits a value into calendar parts, rounding to the millisecond.
DateTimeParts DecodeDateTime(TDateTime t);

// "yyyy-mm-dd hh:nn:ss" (the log's stamp, the test dialog's boxes).
QByteArray FormatDateTimeText(TDateTime t);
// "yyyymmdd" (the daily log's file name).
QByteArray FormatDateCompact(TDateTime t);
// "yymmddhhnn" (card data; seconds are dropped, never rounded into the minute).
QByteArray FormatCardTime(TDateTime t);

// Reads "yyyy-MM-dd", optionally followed by blanks and "hh:mm", "hh:mm:ss" or
// "hh:mm:ss.zzz"; blanks around the whole text are ignored. Raises
// EConvertError for anything else, an impossible date or time included.
TDateTime StrToDateTime(const QByteArray& text);
bool TryStrToDateTime(const QByteArray& text, TDateTime& out);

} // namespace dk
