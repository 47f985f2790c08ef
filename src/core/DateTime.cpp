#include "core/DateTime.h"

#include "core/Clock.h"
#include "core/ConvertError.h"

#include <cmath>

namespace dk {
namespace {

constexpr qint64 kMSecsPerDay = 86400000;
const qint64 kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

QByteArray Pad(int value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}

// Reads 1..maxDigits decimal digits at pos; advances pos.
bool ReadNumber(const QByteArray& s, qsizetype& pos, int maxDigits, int& out)
{
    // At least one digit is required; on failure pos and out stay as they were. Callers ask for
    // four digits at most, so value cannot overflow.
    qsizetype start = pos;
    int value = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return false;
    out = value;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

TDateTime DateTimeFromParts(const QDate& date, const QTime& time)
{
    const qint64 days = date.toJulianDay() - kEpochJulianDay;
    const double fraction = double(time.msecsSinceStartOfDay()) / double(kMSecsPerDay);
    // Before day 0 the fraction is subtracted, as the time of day counts away from zero:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

TDateTime DateTimeFromQDateTime(const QDateTime& dt)
{
    return DateTimeFromParts(dt.date(), dt.time());
}

DateTimeParts DecodeDateTime(TDateTime t)
{
    qint64 days;
    qint64 msOfDay;
    if (t >= 0) {
        // Rounding the whole value, not just the fraction, lets the carry reach the day:
        // 1.999999999 gives 172800000 ms, which is day 2 at 00:00.
        const qint64 total = std::llround(t * double(kMSecsPerDay));
        days = total / kMSecsPerDay;
        msOfDay = total % kMSecsPerDay;
    } else {
        days = qint64(std::trunc(t));
        // The size of the fraction is the time, whatever its sign: -1.25 gives day -1 and 0.25 of
        // a day, 06:00.
        msOfDay = std::llround(std::fabs(t - double(days)) * double(kMSecsPerDay));
        if (msOfDay >= kMSecsPerDay) {
            msOfDay -= kMSecsPerDay;
            days -= 1;
        }
    }
    const QDate date = QDate::fromJulianDay(kEpochJulianDay + days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(msOfDay));
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec()};
}

QDateTime DateTimeToQDateTime(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

TDateTime Now(const Clock& clock)
{
    return clock.NowValue();
}

TDateTime IncMinute(TDateTime t, std::int64_t minutes)
{
    // Counted in minutes and back to days: 1.5 plus 90 minutes is (2160 + 90) / 1440 = 1.5625,
    // 13:30 on the same day.
    const long double moved = ((long double)t * 1440.0L + (long double)minutes) / 1440.0L;
    return double(moved);
}

QByteArray FormatDateTimeText(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    if (p.year >= 0 && p.year <= 9999) {
        // Written in place: the log stamps every line with it.
        char text[] = "yyyy-mm-dd hh:nn:ss";
        const auto put = [&text](int at, int value, int width) {
            // Digits go in from the right: put(5, 7, 2) writes 7 at index 6, then 0 at index 5.
            for (int i = at + width - 1; i >= at; --i, value /= 10)
                text[i] = char('0' + value % 10);
        };
        put(0, p.year, 4);
        put(5, p.month, 2);
        put(8, p.day, 2);
        put(11, p.hour, 2);
        put(14, p.minute, 2);
        put(17, p.second, 2);
        return QByteArray(text, sizeof text - 1);
    }
    return Pad(p.year, 4) + '-' + Pad(p.month, 2) + '-' + Pad(p.day, 2) + ' ' + Pad(p.hour, 2) + ':' + Pad(p.minute, 2)
        + ':' + Pad(p.second, 2);
}

QByteArray FormatDateCompact(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    return Pad(p.year, 4) + Pad(p.month, 2) + Pad(p.day, 2);
}

QByteArray FormatCardTime(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    // The century and the seconds are dropped: 2024-03-05 14:07:59 becomes 2403051407.
    return Pad(p.year % 100, 2) + Pad(p.month, 2) + Pad(p.day, 2) + Pad(p.hour, 2) + Pad(p.minute, 2);
}

bool TryStrToDateTime(const QByteArray& text, TDateTime& out)
{
    const QByteArray s = text.trimmed();
    qsizetype pos = 0;
    int year, month, day;
    // The year must have exactly four digits; month and day may have one or two. Each bounds test
    // stands before s[pos++], so text that ends early fails without a read past its end.
    if (!ReadNumber(s, pos, 4, year) || pos != 4 || pos >= s.size() || s[pos++] != '-')
        return false;
    if (!ReadNumber(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-')
        return false;
    if (!ReadNumber(s, pos, 2, day))
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;

    QTime time(0, 0);
    if (pos < s.size()) {
        if (!IsBlank(s[pos]))
            return false;
        while (pos < s.size() && IsBlank(s[pos]))
            ++pos;
        int hour, minute, second = 0, msec = 0;
        if (!ReadNumber(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':')
            return false;
        if (!ReadNumber(s, pos, 2, minute))
            return false;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!ReadNumber(s, pos, 2, second))
                return false;
            if (pos < s.size() && s[pos] == '.') {
                ++pos;
                const qsizetype start = pos;
                if (!ReadNumber(s, pos, 3, msec))
                    return false;
                // Fewer than three digits are scaled to milliseconds: ".5" reads 5 and becomes
                // 500, ".25" becomes 250.
                for (qsizetype digits = pos - start; digits < 3; ++digits)
                    msec *= 10;
            }
        }
        if (pos != s.size() || !QTime::isValid(hour, minute, second, msec))
            return false;
        time = QTime(hour, minute, second, msec);
    }
    // Set only once everything has parsed, so a failure leaves the caller's value alone.
    out = DateTimeFromParts(date, time);
    return true;
}

TDateTime StrToDateTime(const QByteArray& text)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value))
        throw ConversionError(text, QStringLiteral(u"日期和时间"));
    return value;
}

} // namespace dk
