#include "core/CodePage.h"

#include "platform/CodePage.h"
#include "platform/Platform.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <string>
#include <string_view>

namespace dk {
namespace {

std::u16string_view Utf16View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size())};
}

} // namespace

// Where the system converts its code page itself (Windows), it does; elsewhere
// a converter by the code page's name.
QByteArray ToAnsi(const QString& text)
{
    if (const platform::TAnsiCodePage* system = platform::SystemAnsiCodePage()) {
        const std::string bytes = system->FromUtf16(Utf16View(text));
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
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
    if (const platform::TAnsiCodePage* system = platform::SystemAnsiCodePage())
        return QString::fromStdU16String(system->ToUtf16(std::string_view(bytes.constData(), size_t(bytes.size()))));
    QStringDecoder decoder(platform::SystemCodePageName(), QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace dk
