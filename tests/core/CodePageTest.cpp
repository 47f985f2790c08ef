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
    const QString text = QStringLiteral("A") + QString::fromUcs4(U"\U0001F600\U00020BB7") + QChar(0xD55C)
        + QStringLiteral("张B");
    EXPECT_EQ(ToAnsi(text), QByteArray("A???\xd5\xc5" "B"));
}
