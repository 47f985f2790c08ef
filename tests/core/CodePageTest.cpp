#include "core/CodePage.h"

#include <gtest/gtest.h>

using namespace dk;

TEST(CodePage, ChineseRoundTripsThroughGbk)
{
    const QString text = QStringLiteral("收到消息: 房间(0101)发卡成功 abc");
    const QByteArray gbk = ToAnsi(text);
    EXPECT_EQ(gbk.left(4), QByteArray("\xca\xd5\xb5\xbd")); // 收到
    EXPECT_EQ(FromAnsi(gbk), text);
    EXPECT_EQ(Ansi(u"，"), QByteArray("\xa3\xac"));
    EXPECT_EQ(Ansi(u"："), QByteArray("\xa3\xba"));
}

TEST(CodePage, EachCharacterGbkCannotHoldBecomesOneQuestionMark)
{
    // An emoji and a CJK Extension B character (both outside the BMP), and a
    // Korean syllable that GBK lacks.
    const QString text
        = QStringLiteral("A") + QString::fromUcs4(U"\U0001F600\U00020BB7") + QChar(0xD55C) + QStringLiteral("张B");
    EXPECT_EQ(ToAnsi(text),
        QByteArray("A???\xd5\xc5"
                   "B"));
}

// ICU would leave these out silently; they are characters GBK lacks like any
// other.
TEST(CodePage, InvisibleCharactersGbkCannotHoldBecomeQuestionMarksToo)
{
    struct Case {
        const char* Name;
        char32_t Character;
    };
    const Case cases[] = {
        {"byte order mark", 0xFEFF},
        {"zero-width space", 0x200B},
        {"word joiner", 0x2060},
        {"variation selector 16", 0xFE0F},
        {"tag letter A", 0xE0041},
    };
    for (const Case& c : cases) {
        const QString one = QStringView(QChar::fromUcs4(c.Character)).toString();
        const QString text = QStringLiteral("A") + one + QStringLiteral("张") + one;
        EXPECT_EQ(ToAnsi(text), QByteArray("A?\xd5\xc5?")) << c.Name;
    }
    EXPECT_EQ(ToAnsi(QStringLiteral("\uFEFF<a/>")), QByteArray("?<a/>"));
    EXPECT_EQ(ToAnsi(QStringLiteral("a\u00B7b")),
        QByteArray("a\xa1\xa4"
                   "b"))
        << "middle dot, which GBK holds";
}

// A lead byte's value is also a second byte's value in GBK: only the last
// character's first byte counts.
TEST(CodePage, TextsEndingInALeadByteAndTextsThatDoNotReadBack)
{
    const struct {
        const char* bytes;
        bool endsInLeadByte;
        bool roundTrips;
    } cases[] = {
        {"", false, true}, {"R01", false, true}, {"R01\x85", true, false},
        {"\xb7\xbf", false, true}, // 房: both bytes in the lead bytes' range
        {"\xb7\xbf\xb7", true, false}, {"\x85\x85", false, true}, // one character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QByteArray(c.bytes).toHex().toStdString());
        EXPECT_EQ(EndsInLeadByte(QByteArray(c.bytes)), c.endsInLeadByte);
        EXPECT_EQ(RoundTripsInAnsi(QByteArray(c.bytes)), c.roundTrips);
    }
}
