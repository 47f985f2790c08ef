/*
 * Turns calls and results into length-prefixed frames and back. The encoders collect a payload in
 * a TWriter, whose Frame puts the length in front. On the receiving side ScanFrame tells whether
 * the bytes gathered so far hold a whole frame; the payload behind the header then goes to
 * DecodeCall or DecodeResult, which walk it with a TReader. Encoder and decoder must handle the
 * same fields in the same order, since the bytes carry no field names.
 */
#include "protocol/EncoderHostProtocol.h"

#include <algorithm>

namespace dk::protocol {
namespace {

// Appends values to a growing payload. Integers are split by shifting, so the byte order does not
// depend on the machine.
class TWriter {
public:
    void U8(std::uint8_t v) { m_bytes.push_back(char(v)); }
    void U32(std::uint32_t v)
    {
        // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void I16(std::int16_t v)
    {
        const auto u = std::uint16_t(v);
        U8(std::uint8_t(u & 0xFF));
        U8(std::uint8_t(u >> 8));
    }
    void I32(std::int32_t v) { U32(std::uint32_t(v)); }
    void Text(std::string_view text)
    {
        U32(std::uint32_t(text.size()));
        m_bytes.append(text);
    }
    // The payload written so far behind its frame header.
    std::string Frame() const
    {
        // A second writer encodes the length, which counts the payload only and not its own four
        // bytes.
        TWriter header;
        header.U32(std::uint32_t(m_bytes.size()));
        return header.m_bytes + m_bytes;
    }

private:
    std::string m_bytes;
};

// Consumes a payload from the front. It holds only a view, so the bytes must outlive the reader.
// Each read returns false when too few bytes remain; a failed I16 or Text may already have
// consumed some, so decoding stops at the first failure.
class TReader {
public:
    explicit TReader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool U8(std::uint8_t& v)
    {
        if (m_bytes.empty())
            return false;
        v = std::uint8_t(m_bytes[0]);
        m_bytes.remove_prefix(1);
        return true;
    }
    bool U32(std::uint32_t& v)
    {
        if (m_bytes.size() < 4)
            return false;
        v = 0;
        // The inner cast to an unsigned byte matters: where char is signed, 0x80 would otherwise
        // spread its sign over the higher bytes.
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(std::uint8_t(m_bytes[std::size_t(i)])) << (8 * i);
        m_bytes.remove_prefix(4);
        return true;
    }
    bool I16(std::int16_t& v)
    {
        std::uint8_t lo = 0, hi = 0;
        if (!U8(lo) || !U8(hi))
            return false;
        v = std::int16_t(std::uint16_t(lo | (hi << 8)));
        return true;
    }
    bool I32(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!U32(u))
            return false;
        v = std::int32_t(u);
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint32_t n = 0;
        // The announced length is compared with what is left after its own four bytes, so a false
        // length cannot cause a read past the end.
        if (!U32(n) || m_bytes.size() < n)
            return false;
        text.assign(m_bytes.substr(0, n));
        m_bytes.remove_prefix(n);
        return true;
    }
    bool AtEnd() const { return m_bytes.empty(); }

private:
    std::string_view m_bytes;
};

// Relies on the functions being numbered from 0 without gaps and CancleCard being the last; a
// function added behind it is refused until this bound moves.
bool Known(std::uint8_t function)
{
    return function <= std::uint8_t(TFunction::CancleCard);
}

// The size of the buffer a result carries in Data; 0 for none.
std::size_t ResultBufferSize(TFunction function)
{
    switch (function) {
    case TFunction::GetCardNo:
    case TFunction::CancleCard: return kCardNoSize;
    case TFunction::decodedata: return kCardDataSize;
    default: return 0;
    }
}

} // namespace

const char* FunctionName(TFunction function)
{
    switch (function) {
    case TFunction::Load: return "Load";
    case TFunction::InitSoft: return "InitSoft";
    case TFunction::MakeCardOpenPort: return "MakeCardOpenPort";
    case TFunction::makecard: return "makecard";
    case TFunction::GetCardNo: return "GetCardNo";
    case TFunction::decodedata: return "decodedata";
    case TFunction::CancleCard: return "CancleCard";
    }
    // Reached only by a value that matches no enumerator.
    return "?";
}

// Only the fields the function uses are written. MakeCardOpenPort with Number 3 gives the payload
// 02 03 00 00 00 and, with its header, 05 00 00 00 02 03 00 00 00.
std::string EncodeCall(const TCall& call)
{
    TWriter w;
    w.U8(std::uint8_t(call.Function));
    switch (call.Function) {
    case TFunction::Load:
    case TFunction::InitSoft:
    case TFunction::CancleCard: w.Text(call.Text); break;
    case TFunction::MakeCardOpenPort: w.I32(call.Number); break;
    case TFunction::makecard:
        w.I32(call.Number);
        w.Text(call.Text);
        break;
    case TFunction::GetCardNo:
    case TFunction::decodedata: break;
    }
    return w.Frame();
}

std::string EncodeResult(const TResult& result)
{
    TWriter w;
    w.U8(std::uint8_t(result.Function));
    w.I16(result.Code);
    w.Text(result.Data);
    w.Text(result.Detail);
    return w.Frame();
}

std::optional<std::uint32_t> PayloadLength(const std::array<char, kFrameHeaderSize>& header)
{
    TReader r(std::string_view(header.data(), header.size()));
    std::uint32_t n = 0;
    // Zero is refused because a payload holds at least its function byte; exactly kMaxPayload is
    // still accepted.
    if (!r.U32(n) || n == 0 || n > kMaxPayload)
        return std::nullopt;
    return n;
}

TFrameScan ScanFrame(std::string_view received)
{
    // Too short for a header: the default result is Incomplete with size 0, the length being still
    // unknown.
    if (received.size() < kFrameHeaderSize)
        return {};
    std::array<char, kFrameHeaderSize> header;
    std::copy_n(received.begin(), kFrameHeaderSize, header.begin());
    const auto length = PayloadLength(header);
    if (!length)
        return {TFrameStatus::Malformed, 0};
    // The subtraction cannot wrap, as the header size was checked above. With a length of 5, eight
    // bytes received are Incomplete and nine are Complete; further bytes belong to the next frame
    // and are left to the caller.
    if (received.size() - kFrameHeaderSize < *length)
        return {TFrameStatus::Incomplete, *length};
    return {TFrameStatus::Complete, *length};
}

std::optional<TCall> DecodeCall(std::string_view payload)
{
    TReader r(payload);
    std::uint8_t function = 0;
    // The number is checked before it is cast, so the switch below sees only named functions.
    if (!r.U8(function) || !Known(function))
        return std::nullopt;
    TCall call;
    call.Function = TFunction(function);
    bool ok = true;
    switch (call.Function) {
    case TFunction::Load:
    case TFunction::InitSoft: ok = r.Text(call.Text); break;
    case TFunction::CancleCard: ok = r.Text(call.Text) && call.Text.size() == kCardNoSize; break;
    case TFunction::MakeCardOpenPort: ok = r.I32(call.Number); break;
    case TFunction::makecard: ok = r.I32(call.Number) && r.Text(call.Text); break;
    case TFunction::GetCardNo:
    case TFunction::decodedata: break;
    }
    // Leftover bytes are as wrong as missing ones: a GetCardNo payload must be its function byte
    // alone.
    if (!ok || !r.AtEnd())
        return std::nullopt;
    return call;
}

std::optional<TResult> DecodeResult(std::string_view payload)
{
    TReader r(payload);
    std::uint8_t function = 0;
    if (!r.U8(function) || !Known(function))
        return std::nullopt;
    TResult result;
    result.Function = TFunction(function);
    if (!r.I16(result.Code) || !r.Text(result.Data) || !r.Text(result.Detail) || !r.AtEnd())
        return std::nullopt;
    // The size is checked whatever Code says, so a failed GetCardNo must still carry all 17 bytes.
    // For functions without a buffer, Data may have any length.
    const std::size_t bufferSize = ResultBufferSize(result.Function);
    if (bufferSize != 0 && result.Data.size() != bufferSize)
        return std::nullopt;
    return result;
}

} // namespace dk::protocol
