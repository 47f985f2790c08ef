/*
 * Finds the end of a NUL-terminated request and turns its bytes into text. Neither function keeps
 * state: a caller that receives in pieces passes the whole buffer each time, with the length
 * already searched. An empty text from the decoder can mean an empty request or a malformed one.
 */
#include "server/RequestFraming.h"

#include <algorithm>

namespace dk {

FrameResult FindRequestFrame(QByteArrayView received, qsizetype maxBytes, qsizetype knownClean)
{
    // The extra byte leaves room for the terminator: with a limit of 16384, a NUL at index 16384
    // still ends a request of full size.
    const QByteArrayView examined = received.first(std::min(received.size(), maxBytes + 1));
    const qsizetype nul = examined.indexOf('\0', std::clamp<qsizetype>(knownClean, 0, examined.size()));
    if (nul >= 0)
        return {FrameStatus::Ok, nul};
    if (received.size() > maxBytes)
        return {FrameStatus::TooLarge, 0};
    return {FrameStatus::Incomplete, 0};
}

QString DecodeRequestText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        int length;
        char32_t cp;
        char32_t least; // smallest code point the length may carry (shorter forms are overlong)
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, least = 0x10000;
        } else {
            return {}; // a continuation byte without a lead, 0xC0/0xC1, or 0xF5 and above
        }
        // Checked before the followers are read, so p[i + k] stays inside the buffer.
        if (n - i < length)
            return {};
        for (int k = 1; k < length; ++k) {
            const unsigned char follower = p[i + k];
            if ((follower & 0xC0) != 0x80)
                return {};
            // Each follower adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (follower & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800, and F4 90 80
        // 80 gives 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        // A QChar holds 16 bits, so a larger code point takes two.
        if (cp >= 0x10000) {
            text.append(QChar::highSurrogate(cp));
            text.append(QChar::lowSurrogate(cp));
        } else {
            text.append(QChar(char16_t(cp)));
        }
        i += length;
    }
    return text;
}

} // namespace dk
