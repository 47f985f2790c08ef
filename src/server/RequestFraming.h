#pragma once
// Reading side of the wire protocol, as pure functions: where a request ends in
// the bytes received so far, and the decoding of its bytes into text.
#include <QByteArrayView>
#include <QString>

namespace dk {

// Most bytes a request may hold before its terminating NUL.
inline constexpr qsizetype kMaxRequestBytes = 16384;

enum class FrameStatus {
    Ok, // a NUL was found; Size bytes precede it
    Incomplete, // no NUL yet and no more than maxBytes bytes: wait for more
    TooLarge, // more than maxBytes bytes and none of the first maxBytes + 1 is a NUL
};

struct FrameResult {
    FrameStatus Status;
    qsizetype Size; // bytes before the first NUL when Ok, 0 otherwise
};

// Looks for the first NUL among the bytes received so far. Only the first
// maxBytes + 1 bytes are examined; bytes after the first NUL are never looked at.
// The first knownClean bytes are known to hold no NUL (a reader that appends to
// its buffer passes what it examined before) and are not searched again.
FrameResult FindRequestFrame(QByteArrayView received, qsizetype maxBytes = kMaxRequestBytes, qsizetype knownClean = 0);

// Decodes a request's bytes as standard UTF-8 (sequences of 1 to 4 bytes).
// Malformed input (an overlong form, a surrogate, a code point above
// U+10FFFF, a stray or missing continuation byte, a sequence cut off by the
// end) makes the whole result the empty text.
QString DecodeRequestText(QByteArrayView bytes);

} // namespace dk
