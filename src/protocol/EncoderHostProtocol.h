#pragma once
// The protocol between the program and dk-encoder-host, the small process that
// holds the lock vendor's library so that a call that hangs or crashes never
// takes the program with it. Standard C++ only: both sides include it.
//
// Transport. The program writes call frames to the host's standard input; the
// host writes result frames to a private duplicate of its standard output taken
// at start (standard output itself then goes to standard error, so nothing the
// library prints can reach a frame). Whatever the host writes to standard error
// is text for the program's log. One call at a time: the program sends a call
// and waits for its result before it sends the next, or several calls in one
// write whose results the host writes in order, each as soon as its call
// returns (so that the calls before one that hangs or crashes are known to
// have completed).
//
// Frame: a 32-bit little-endian payload length N (1 .. kMaxPayload), then the
// N payload bytes. Within a payload: i16/i32 are little-endian two's
// complement; a "text" is a 32-bit little-endian length and that many bytes;
// a "buffer" is a text whose length is the buffer's whole size.
//
// Call payload: one byte, the function (TFunction), then its arguments:
//   Load              text: UTF-8 path of the vendor library; empty: the
//                     platform's file name beside the host
//   InitSoft          text: the SoftPath (system code page; no NUL)
//   MakeCardOpenPort  i32 port
//   makecard          i32 flag, text: the card data (no NUL)
//   GetCardNo         nothing (the host hands the library a zero-filled
//                     17-byte buffer)
//   decodedata        nothing (a zero-filled 201-byte buffer)
//   CancleCard        buffer: the 17-byte card-number buffer as GetCardNo
//                     filled it
// Result payload: one byte, the function of the call, then an i16 result code,
// then two texts, Data and Detail:
//   Load              code: TLoadStatus; Data: the path the host loaded (or
//                     tried); Detail: the loader's reason (CannotLoad) or the
//                     missing function's name (MissingFunction)
//   InitSoft          code: the library's truth value as 0 or 1
//   MakeCardOpenPort, makecard   code: the library's result
//   GetCardNo, decodedata, CancleCard   code: the library's result; Data: the
//                     buffer (17, 201, 17 bytes) as the library left it
// Texts not listed are empty. Every call but Load needs a loaded library; the
// host answers one without with code 0 and its buffer untouched.
//
// Pure functions; thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dk::protocol {

constexpr std::size_t kCardNoSize = 17;
constexpr std::size_t kCardDataSize = 201;
constexpr std::size_t kFrameHeaderSize = 4;
constexpr std::uint32_t kMaxPayload = 64 * 1024;

enum class TFunction : std::uint8_t {
    Load = 0,
    InitSoft = 1,
    MakeCardOpenPort = 2,
    makecard = 3,
    GetCardNo = 4,
    decodedata = 5,
    CancleCard = 6,
};

// The vendor's name of a function ("Load" for Load).
const char* FunctionName(TFunction function);

enum class TLoadStatus : std::int16_t {
    Loaded = 0,
    CannotLoad = 1,
    MissingFunction = 2,
};

struct TCall {
    TFunction Function = TFunction::Load;
    std::int32_t Number = 0; // port (MakeCardOpenPort), flag (makecard)
    std::string Text; // path, SoftPath, card data, or the 17-byte buffer (CancleCard)
};

struct TResult {
    TFunction Function = TFunction::Load;
    std::int16_t Code = 0;
    std::string Data;
    std::string Detail;
};

// Whole frames, header included.
std::string EncodeCall(const TCall& call);
std::string EncodeResult(const TResult& result);

// The payload length a frame header announces; nothing when it is out of range.
std::optional<std::uint32_t> PayloadLength(const std::array<char, kFrameHeaderSize>& header);

// The first frame of bytes read from a stream (frames may arrive together or
// in pieces): Complete with the payload's length when the whole frame is
// there, Incomplete while more is needed, Malformed when its header announces
// a length out of range.
enum class TFrameStatus { Complete, Incomplete, Malformed };
struct TFrameScan {
    TFrameStatus Status = TFrameStatus::Incomplete;
    std::uint32_t PayloadSize = 0;
};
TFrameScan ScanFrame(std::string_view received);

// A payload (header removed) read back; nothing when it is malformed: an
// unknown function, a missing or surplus byte, a CancleCard buffer or a result
// buffer of the wrong size.
std::optional<TCall> DecodeCall(std::string_view payload);
std::optional<TResult> DecodeResult(std::string_view payload);

} // namespace dk::protocol
