// The frames between the program and the encoder host: what one side writes
// the other reads back unchanged, and a damaged frame is refused, never
// misread.
#include "protocol/EncoderHostProtocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

using namespace dk::protocol;

namespace {

// The payload of a whole frame, after checking its header.
std::string Payload(const std::string& frame)
{
    // The header is copied into an array because PayloadLength takes it in that form. The
    // announced length counts the payload alone, without the header.
    std::array<char, kFrameHeaderSize> header{};
    EXPECT_GE(frame.size(), kFrameHeaderSize);
    std::memcpy(header.data(), frame.data(), kFrameHeaderSize);
    const auto length = PayloadLength(header);
    EXPECT_TRUE(length.has_value());
    // value_or(0) lets the comparison fail normally when the length was refused, where value()
    // would throw.
    EXPECT_EQ(length.value_or(0), frame.size() - kFrameHeaderSize);
    return frame.substr(kFrameHeaderSize);
}

// Builds the fixed-size buffer the card-number functions exchange, filled up with NULs. A longer
// text is cut, and one that fills the buffer leaves no NUL at its end, so the size and not a
// terminator marks where it stops.
std::string CardNoBuffer(const char* text)
{
    std::string buffer(kCardNoSize, '\0');
    std::memcpy(buffer.data(), text, std::min(std::strlen(text), kCardNoSize));
    return buffer;
}

TEST(EncoderHostProtocol, CallsComeBackAsTheyWereSent)
{
    // The samples sit at the edges: paths with bytes beyond ASCII, one of them not valid UTF-8, an
    // empty text, negative numbers down to the smallest 32-bit value, and a text of 300 bytes, too
    // long for a one-byte length. That smallest value is written as a subtraction because
    // 2147483648 does not fit an int.
    const TCall calls[] = {
        {TFunction::Load, 0, "/opt/\xE9\x97\xA8\xE9\x94\x81/libMFDLL.so"}, {TFunction::Load, 0, ""},
        {TFunction::InitSoft, 0, "C:\\Lock\\\xC3\xC5"}, {TFunction::MakeCardOpenPort, -1, ""},
        {TFunction::MakeCardOpenPort, 5, ""},
        {TFunction::makecard, 0, "B00|F01|R01|S00|A0|Y0|C1A2B3C4D|I2405011345|O2405031445"},
        {TFunction::makecard, -2147483647 - 1, std::string(300, 'x')}, {TFunction::GetCardNo, 0, ""},
        {TFunction::decodedata, 0, ""},
        {TFunction::CancleCard, 0, CardNoBuffer("0123456789ABCDEF0")}, // 17 characters, no NUL
    };
    for (const TCall& call : calls) {
        SCOPED_TRACE(FunctionName(call.Function));
        const auto back = DecodeCall(Payload(EncodeCall(call)));
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Function, call.Function);
        EXPECT_EQ(back->Number, call.Number);
        EXPECT_EQ(back->Text, call.Text);
    }
}

TEST(EncoderHostProtocol, ResultsComeBackAsTheyWereSent)
{
    // The codes include both ends of the 16-bit range. GetCardNo, decodedata and CancleCard return
    // their buffers at full size, padding included, while Load reports a status with two texts.
    const TResult results[] = {
        {TFunction::Load, std::int16_t(TLoadStatus::MissingFunction), "/x/libMFDLL.so", "CancleCard"},
        {TFunction::InitSoft, 1, "", ""},
        {TFunction::MakeCardOpenPort, -32768, "", ""},
        {TFunction::makecard, 32767, "", ""},
        {TFunction::GetCardNo, -1, CardNoBuffer(""), ""},
        {TFunction::decodedata, 1, std::string(kCardDataSize, 'd'), ""},
        {TFunction::CancleCard, -5, CardNoBuffer("1A"), ""},
    };
    for (const TResult& result : results) {
        SCOPED_TRACE(FunctionName(result.Function));
        const auto back = DecodeResult(Payload(EncodeResult(result)));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Function, result.Function);
        EXPECT_EQ(back->Code, result.Code);
        EXPECT_EQ(back->Data, result.Data);
        EXPECT_EQ(back->Detail, result.Detail);
    }
}

TEST(EncoderHostProtocol, DamagedFramesAreRefused)
{
    // Starting from payloads that decode correctly, each derived case is damaged in one way only,
    // so its refusal can be put down to that.
    const std::string makecard = Payload(EncodeCall({TFunction::makecard, 0, "B1|F2"}));
    const std::string getCardNo = Payload(EncodeResult({TFunction::GetCardNo, 1, CardNoBuffer("1A"), ""}));
    // The case with the oversized text gives its literal an explicit size of 5, since the two NUL
    // bytes in it would otherwise end the string. The 16-byte buffer passes through EncodeCall
    // without complaint; it is the decoder that insists on the size.
    const struct {
        const char* name;
        std::string payload;
    } calls[] = {
        {"empty", ""},
        {"unknown function", std::string(1, char(7))},
        {"cut short", makecard.substr(0, makecard.size() - 1)},
        {"a byte too many", makecard + 'x'},
        {"text longer than the frame", std::string("\x01\xFF\xFF\x00\x00", 5) + "abc"},
        {"card-number buffer of 16 bytes", Payload(EncodeCall({TFunction::CancleCard, 0, std::string(16, '1')}))},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeCall(c.payload).has_value());
    }
    // Results are held to the same rules: one byte less or more is refused, and both kinds of
    // buffer must have exactly their fixed size.
    const struct {
        const char* name;
        std::string payload;
    } results[] = {
        {"cut short", getCardNo.substr(0, getCardNo.size() - 1)},
        {"a byte too many", getCardNo + 'x'},
        {"card-number buffer of 16 bytes", Payload(EncodeResult({TFunction::GetCardNo, 1, std::string(16, '1'), ""}))},
        {"card-data buffer of 200 bytes", Payload(EncodeResult({TFunction::decodedata, 1, std::string(200, 'd'), ""}))},
    };
    for (const auto& c : results) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeResult(c.payload).has_value());
    }

    // A header announcing nothing, or more than a frame may hold.
    for (const std::uint32_t length : {0u, kMaxPayload + 1, 0xFFFFFFFFu}) {
        std::array<char, kFrameHeaderSize> header{};
        // The length is stored with its lowest byte first, so 300, which is 0x12C, would begin
        // with the bytes 2C 01.
        for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
            header[i] = char((length >> (8 * i)) & 0xFF);
        EXPECT_FALSE(PayloadLength(header).has_value()) << length;
    }
}

// Frames read from a stream arrive together or in pieces: whatever the cut,
// the frames scanned off the front are the ones written, in order.
TEST(EncoderHostProtocol, FramesAreScannedOffAStreamWhereverItIsCut)
{
    // One call and one result, because the scanner looks at the framing only and not at what a
    // payload means.
    const std::string first = EncodeCall({TFunction::decodedata, 0, ""});
    const std::string second = EncodeResult({TFunction::GetCardNo, 1, CardNoBuffer("1A2B"), ""});
    const std::string stream = first + second;
    // Both ends are included, so at cut 0 and at the full size one of the two pieces is empty and
    // the whole stream arrives at once.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string received; // what has arrived and is not yet taken
        std::vector<std::string> taken;
        for (const std::string_view piece :
            {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
            received += piece;
            // Takes every complete frame before more data is added, since one piece may finish the
            // first frame and also hold the second. Header and payload are erased together, so the
            // next scan begins at a frame's start; an emptied buffer is not complete and ends the
            // loop.
            for (TFrameScan scan; (scan = ScanFrame(received)).Status == TFrameStatus::Complete;) {
                taken.push_back(received.substr(kFrameHeaderSize, scan.PayloadSize));
                received.erase(0, kFrameHeaderSize + scan.PayloadSize);
            }
            // What is left over may be short but never damaged: treating a partial frame as
            // malformed would break a connection that is merely slow.
            EXPECT_NE(ScanFrame(received).Status, TFrameStatus::Malformed);
        }
        // Comparing the whole list also catches a frame that was taken twice or in the wrong
        // order.
        EXPECT_EQ(taken, (std::vector<std::string>{Payload(first), Payload(second)}));
        EXPECT_TRUE(received.empty());
    }
    // A length of zero is refused outright, as waiting for more data could not mend it. The
    // explicit size keeps the NUL bytes in the string.
    EXPECT_EQ(ScanFrame(std::string("\0\0\0\0x", 5)).Status, TFrameStatus::Malformed);
    // The beginning of a good frame, by contrast, only asks for more data.
    EXPECT_EQ(ScanFrame(first.substr(0, 3)).Status, TFrameStatus::Incomplete);
}

} // namespace
