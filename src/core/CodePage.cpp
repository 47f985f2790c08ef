#include "core/CodePage.h"

#include "platform/Platform.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace dk {

QByteArray ToAnsi(const QString& text)
{
    // Encoders keep state, so each call has its own; ICU substitutes "?" for
    // every code point the code page lacks.
    QStringEncoder encoder(platform::SystemCodePageName(), QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QByteArray TrimControls(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && uchar(text[begin]) <= 32)
        ++begin;
    while (end > begin && uchar(text[end - 1]) <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

QString FromAnsi(const QByteArray& bytes)
{
    QStringDecoder decoder(platform::SystemCodePageName(), QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace dk
