/*
 * Converts answer text for the wire and sends it, ignoring the write's result.
 */
#include "server/WireAnswer.h"

#include "core/CodePage.h"

namespace dk {

QByteArray EncodeAnswer(const QByteArray& ansiText)
{
    QByteArray bytes = FromAnsi(ansiText).toUtf8();
    // Appended explicitly so that size() counts it: "OK" becomes 3 bytes.
    bytes.append('\0');
    return bytes;
}

void WriteAnswer(IConnection& connection, const QByteArray& ansiText)
{
    (void)connection.Write(EncodeAnswer(ansiText));
}

} // namespace dk
