#include "core/ConvertError.h"
#include "core/DateTime.h"
#include "core/SystemClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace dk;
using dktest::At;

TEST(DateTime, KnownValuesAndMillisecondRoundTrip)
{
    // Day zero is 30 December 1899, so noon on 1 January 1900 is two whole days plus half a day,
    // 2.5, and 06:00 adds a quarter.
    EXPECT_DOUBLE_EQ(DateTimeFromQDateTime(At(1899, 12, 30)), 0.0);
    EXPECT_DOUBLE_EQ(DateTimeFromQDateTime(At(1900, 1, 1, 12)), 2.5);
    EXPECT_DOUBLE_EQ(DateTimeFromQDateTime(At(2008, 5, 1, 6)), 39569.25);

    // A millisecond is no exact binary fraction of a day, so the way back has to round to the
    // nearest one; cutting off could return a time one millisecond early.
    for (const QDateTime& dt : {At(2008, 5, 1, 13, 30, 0, 1), At(2024, 12, 31, 23, 59, 59, 999), At(2000, 2, 29),
             At(2038, 1, 19, 3, 14, 7, 500), At(1999, 12, 31, 0, 0, 0, 1)}) {
        EXPECT_EQ(DateTimeToQDateTime(DateTimeFromQDateTime(dt)), dt) << dt.toString().toStdString();
    }
}

TEST(DateTime, IncMinuteMovesBothWays)
{
    const TDateTime t = DateTimeFromQDateTime(At(2008, 5, 1, 14));
    EXPECT_EQ(IncMinute(t, 0), t);
    EXPECT_EQ(DateTimeToQDateTime(IncMinute(t, -30)), At(2008, 5, 1, 13, 30));
    // 4321 minutes are three days and one minute; the next line goes back 900 minutes, 15 hours,
    // across midnight and the end of a month.
    EXPECT_EQ(DateTimeToQDateTime(IncMinute(t, 60 * 24 * 3 + 1)), At(2008, 5, 4, 14, 1));
    EXPECT_EQ(DateTimeToQDateTime(IncMinute(t, -60LL * 15)), At(2008, 4, 30, 23));
}

TEST(DateTime, Formats)
{
    const TDateTime t = DateTimeFromQDateTime(At(2024, 12, 31, 23, 59, 59, 400));
    EXPECT_EQ(FormatDateTimeText(t), "2024-12-31 23:59:59");
    EXPECT_EQ(FormatDateCompact(t), "20241231");
    EXPECT_EQ(FormatCardTime(t), "2412312359"); // seconds dropped, never rounded up
    EXPECT_EQ(FormatCardTime(DateTimeFromQDateTime(At(2005, 1, 2, 3, 4))), "0501020304");
    EXPECT_EQ(FormatDateTimeText(DateTimeFromQDateTime(At(1, 1, 1))), "0001-01-01 00:00:00");
    EXPECT_EQ(FormatDateTimeText(DateTimeFromQDateTime(At(10000, 1, 2, 3, 4, 5))), "10000-01-02 03:04:05");
}

// The system clock's value is read without Qt (and without a time-zone look-up
// per call); it must be the same local time Qt gives.
TEST(DateTime, SystemClockValueIsTheLocalTimeNow)
{
    constexpr double kMSec = 1.0 / 86400000.0;
    for (int i = 0; i < 3; ++i) {
        const TDateTime before = DateTimeFromQDateTime(QDateTime::currentDateTime());
        const TDateTime now = Now(SystemClock::Instance());
        const TDateTime after = DateTimeFromQDateTime(QDateTime::currentDateTime());
        // One millisecond of slack on either side allows for readings brought to whole
        // milliseconds differently.
        EXPECT_GE(now, before - kMSec);
        EXPECT_LE(now, after + kMSec);
    }
}

TEST(DateTime, ReadsDateAndTimeWithOptionalSeconds)
{
    struct Case {
        const char* text;
        QDateTime expected;
    };
    const Case cases[] = {
        {"2008-05-01 14:00:00", At(2008, 5, 1, 14)},
        {"2008-05-01 14:00", At(2008, 5, 1, 14)},
        {"2008-5-1 9:05:07", At(2008, 5, 1, 9, 5, 7)},
        {"  2008-05-01   14:00:30 ", At(2008, 5, 1, 14, 0, 30)},
        {"2008-05-01", At(2008, 5, 1)},
        {"2024-02-29 23:59:59.5", At(2024, 2, 29, 23, 59, 59, 500)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeToQDateTime(StrToDateTime(c.text)), c.expected) << c.text;
}

TEST(DateTime, RefusesWhatIsNotADateTime)
{
    // Each text breaks one rule, such as a 29 February outside a leap year, hour 24, an hour
    // without minutes, a two-digit year or something left over after the time.
    for (const char* text :
        {"", "abc", "2008/05/01 14:00:00", "2008-13-01 14:00:00", "2023-02-29 10:00:00", "2008-05-01 24:00:00",
            "2008-05-01 14:60", "2008-05-01 14", "08-05-01 14:00:00", "2008-05-01T14:00:00", "2008-05-01 14:00:00 x"}) {
        TDateTime out = 0;
        EXPECT_FALSE(TryStrToDateTime(text, out)) << text;
        EXPECT_THROW(StrToDateTime(text), EConvertError) << text;
    }
}
