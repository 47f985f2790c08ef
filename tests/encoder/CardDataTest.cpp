#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "core/DateTime.h"
#include "encoder/CardData.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace dk;
using dktest::At;

TEST(CardDataText, MatchesTheDocumentedExampleByteForByte)
{
    const QByteArray text = CardDataText("00", "01", "01", "1A2B3C4D",
        DateTimeFromQDateTime(At(2024, 5, 1, 13, 45, 30)), DateTimeFromQDateTime(At(2024, 5, 3, 14, 45, 30)));
    EXPECT_EQ(text, QByteArray("B00|F01|R01|S00|A0|Y0|C1A2B3C4D|I2405011345|O2405031445"));
}

TEST(CardDataText, DropsSecondsWithoutRoundingIntoTheMinute)
{
    // One millisecond before the new year: rounding to the nearest minute would carry through to
    // the year and give 2501010000 instead of 2412312359.
    const TDateTime lastSecond = DateTimeFromQDateTime(At(2024, 12, 31, 23, 59, 59, 999));
    const QByteArray text = CardDataText("1", "2", "3", "FF", lastSecond, lastSecond);
    EXPECT_TRUE(text.endsWith("|I2412312359|O2412312359")) << text.constData();
}

TEST(CardDataText, CopiesRoomTextsUnchangedAndKeepsTheMarkersOfEmptyOnes)
{
    const TDateTime t = DateTimeFromQDateTime(At(2030, 1, 2, 3, 4));
    EXPECT_TRUE(CardDataText("", "", "", "1", t, t).startsWith("B|F|R|S00|A0|Y0|C1|I3001020304"));
    const QByteArray gbkRoom = ToAnsi(QStringLiteral("东楼 8"));
    EXPECT_EQ(CardDataText(" A ", "007", gbkRoom, "0001", t, t),
        "B A |F007|R" + gbkRoom + "|S00|A0|Y0|C0001|I3001020304|O3001020304");
}

TEST(CardNoFromText, ConvertsHexadecimalTextsInTwosComplement)
{
    // Sixteen significant digits fill all 64 bits, so a first digit of 8 or more makes the number
    // negative: FFFFFFFFFFFFFFFE is 2^64 - 2, which reads as -2.
    const struct {
        const char* text;
        qint64 expected;
    } cases[] = {
        {"00000000000000FF", 255}, {"ff", 255}, {"1A2B3C4D", 0x1A2B3C4D}, {"0", 0},
        {"7FFFFFFFFFFFFFFF", std::numeric_limits<qint64>::max()},
        {"8000000000000000", std::numeric_limits<qint64>::min()}, {"FFFFFFFFFFFFFFFE", -2},
        {"0FFFFFFFFFFFFFFFF", -1}, // 17 characters, 16 significant digits
        {"00000000000000000000000000001", 1}, // leading zeros never count
    };
    for (const auto& c : cases)
        EXPECT_EQ(CardNoFromText(c.text), c.expected) << c.text;
}

TEST(CardNoFromText, RejectsEverythingElseWithAConversionError)
{
    // Signs, prefixes, blanks and line breaks are refused rather than skipped, so callers have to
    // pass the bare digits.
    const char* cases[] = {
        "",
        "1FFFFFFFFFFFFFFFF", // 17 significant digits
        "10000000000000000",
        " FF",
        "FF ",
        "FF\n",
        "-1",
        "+1",
        "0x1F",
        "$FF",
        "G",
        "12 34",
    };
    for (const char* text : cases)
        EXPECT_THROW(CardNoFromText(text), EConvertError) << '"' << text << '"';
}

TEST(GetResultMessage, GivesTheTextOfEveryCodeAndTheUndefinedTextOtherwise)
{
    // Besides the codes with a text of their own, the neighbours 0, 2 and -11 and both ends of
    // qint16 are tried.
    const struct {
        qint16 code;
        const char16_t* text;
    } cases[] = {
        {1, u"制卡完成!"},
        {-1, u"没有检测到有效的卡片!"},
        {-2, u"没有检测到发卡机!"},
        {-3, u"这是无效的卡片!"},
        {-4, u"卡的类型不符!"},
        {-5, u"卡读写错误!"},
        {-6, u"串口未打开!"},
        {-7, u"数据提取完毕!"},
        {-8, u"系统存取错误!"},
        {-9, u"不支持该操作命令!"},
        {-10, u"其他错误!"},
        {0, u"其他未定义错误!"},
        {2, u"其他未定义错误!"},
        {-11, u"其他未定义错误!"},
        {32767, u"其他未定义错误!"},
        {-32768, u"其他未定义错误!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetResultMessage(c.code), Ansi(c.text)) << c.code;
}

TEST(BufferText, EndsAtTheFirstNulOrTakesTheWholeBuffer)
{
    const char withNul[17] = {'A', 'B', '\0', 'C'};
    EXPECT_EQ(BufferText(withNul, 17), QByteArray("AB"));
    // No terminator here: only the length passed in stops the scan.
    char full[17];
    std::fill(std::begin(full), std::end(full), '7');
    EXPECT_EQ(BufferText(full, 17), QByteArray(17, '7'));
    const char empty[17] = {};
    EXPECT_TRUE(BufferText(empty, 17).isEmpty());
}
