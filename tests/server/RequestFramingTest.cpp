/*
 * Checks how received bytes are cut into requests ended by a NUL, and how a request's bytes become
 * text. Each of the two tests walks its own table: the first compares the status and size found
 * for a buffer, then repeats the search from later starting points; the second compares decoded
 * text, where an empty string stands for refusal. The rows share no state, so one can be added or
 * moved freely.
 */
#include "server/RequestFraming.h"

#include <gtest/gtest.h>

using namespace dk;

namespace {

struct FrameCase {
    const char* name;
    QByteArray received;
    qsizetype maxBytes;
    FrameStatus status;
    // Bytes before the NUL. An empty request also has 0, so only the status tells it from
    // Incomplete or TooLarge.
    qsizetype size;
};

QByteArray Bytes(qsizetype n, char c = 'a')
{
    return QByteArray(n, c);
}

} // namespace

TEST(RequestFraming, FindsTheFirstNulWithinTheLimit)
{
    // Built by count, since a "\0" literal would convert to an empty QByteArray: the conversion
    // stops at the first NUL.
    const QByteArray nul(1, '\0');
    const FrameCase cases[] = {
        {"nothing yet", "", 8, FrameStatus::Incomplete, 0},
        {"no NUL yet", "abc", 8, FrameStatus::Incomplete, 0},
        {"only a NUL", nul, 8, FrameStatus::Ok, 0},
        {"first NUL ends the request", "A" + nul + "B" + nul, 8, FrameStatus::Ok, 1},
        {"exactly the limit, no NUL yet", Bytes(8), 8, FrameStatus::Incomplete, 0},
        {"exactly the limit before the NUL", Bytes(8) + nul, 8, FrameStatus::Ok, 8},
        {"one byte over the limit", Bytes(9), 8, FrameStatus::TooLarge, 0},
        {"one byte over the limit, then the NUL", Bytes(9) + nul, 8, FrameStatus::TooLarge, 0},
        {"bytes after the NUL are not counted", "ab" + nul + Bytes(100), 8, FrameStatus::Ok, 2},
        {"16384 bytes are one request", Bytes(16384) + nul, kMaxRequestBytes, FrameStatus::Ok, 16384},
        {"16385 bytes are refused", Bytes(16385) + nul, kMaxRequestBytes, FrameStatus::TooLarge, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameResult r = FindRequestFrame(c.received, c.maxBytes);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Size, c.size);
        // A reader that appends chunk by chunk and skips what it examined
        // before comes to the same verdict.
        for (qsizetype clean = 0; clean <= std::min<qsizetype>(c.received.size(), c.maxBytes); ++clean) {
            // The third argument says how many leading bytes are known to hold no NUL, so the loop
            // must end once the prefix has one. For A, NUL, B, NUL it tries 0 and 1 and stops at
            // 2.
            if (c.received.left(clean).contains('\0'))
                break;
            const FrameResult again = FindRequestFrame(c.received, c.maxBytes, clean);
            EXPECT_EQ(again.Status, c.status);
            EXPECT_EQ(again.Size, c.size);
        }
    }
}

namespace {
struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text; // empty: malformed
};
} // namespace

TEST(RequestFraming, DecodesStandardUtf8AndEmptiesMalformedInput)
{
    // One bad sequence empties the whole text, valid bytes around it included. The stray
    // continuation row splits its literal because a hex escape would take the following b as
    // another digit.
    const DecodeCase cases[] = {
        {"ASCII", "<r type=\"ReadCard\"/>", QStringLiteral("<r type=\"ReadCard\"/>")},
        {"two bytes", "\xc3\xa9", QString(QChar(0xE9))},
        {"three bytes", "\xe5\xbc\xa0\xe4\xb8\x89", QStringLiteral("张三")},
        {"four bytes: CJK Extension B", "<\xf0\xa0\x80\x80>",
            QStringLiteral("<") + QString::fromUcs4(U"\U00020000") + QStringLiteral(">")},
        {"four bytes: emoji", "\xf0\x9f\x98\x80", QString::fromUcs4(U"\U0001F600")},
        {"highest code point", "\xf4\x8f\xbf\xbf", QString::fromUcs4(U"\U0010FFFF")},
        {"lone lead byte before '<'", "abc\xc4<r/>", {}},
        {"stray continuation byte",
            "a\x80"
            "b",
            {}},
        {"follower outside 80..BF", "\xe5\x41\x41", {}},
        {"cut off at the end", "ab\xe5\xbc", {}},
        {"overlong two bytes", "\xc0\xaf", {}},
        {"overlong three bytes", "\xe0\x80\xaf", {}},
        {"overlong four bytes", "\xf0\x80\x80\xaf", {}},
        {"surrogate", "\xed\xa0\x80", {}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {}},
        {"F5 lead", "\xf5\x80\x80\x80", {}},
        {"FF byte", "\xff", {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRequestText(c.bytes), c.text);
    }
    // Empty input gives the same result as malformed input, so a caller can't tell them apart by
    // the text alone.
    EXPECT_TRUE(DecodeRequestText("").isEmpty());
}
