#include "core/CodePage.h"

#include "platform/CodePage.h"
#include "platform/Platform.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dk {
namespace {

// Each thread keeps one stateless encoder and one decoder: opening a code
// page by name is costly, and a stateless converter carries nothing from one
// text to the next. ICU substitutes "?" for every code point the code page lacks.
// Only where the system does not convert its code page itself (not on
// Windows, whose mingw-w64 runtime frees a thread's objects wrongly: Ansi).
QStringEncoder& ThreadEncoder()
{
    thread_local QStringEncoder encoder(platform::SystemCodePageName(), QStringConverter::Flag::Stateless);
    return encoder;
}

QStringDecoder& ThreadDecoder()
{
    thread_local QStringDecoder decoder(platform::SystemCodePageName(), QStringConverter::Flag::Stateless);
    return decoder;
}

// Characters that ICU leaves out, instead of substituting "?", when the
// code page lacks them: the default-ignorable ones (U+FEFF, U+200B, the
// variation selectors, ...). Only these are looked at one by one.
bool MayBeDropped(char32_t c)
{
    if (c < 0xAD) // below the first of them (U+00AD): every ASCII text stops here
        return false;
    return QChar::category(c) == QChar::Other_Format || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x180B && c <= 0x180F)
        || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5
        || c == 0x3164 || c == 0xFFA0;
}

// The code point starting at text[i] and the number of UTF-16 units it takes.
char32_t CodePointAt(const QString& text, qsizetype i, qsizetype& units)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    units = 1;
    return c.unicode();
}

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
    QStringEncoder& encoder = ThreadEncoder();
    bool suspect = false;
    for (qsizetype i = 0, units = 1; i < text.size() && !suspect; i += units)
        suspect = MayBeDropped(CodePointAt(text, i, units));
    if (!suspect)
        return encoder.encode(text);

    // A character the code page cannot hold becomes "?", whichever it is.
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0, units = 1; i < text.size(); i += units) {
        const char32_t c = CodePointAt(text, i, units);
        const QStringView one = QStringView(text).sliced(i, units);
        if (MayBeDropped(c) && QByteArray(encoder.encode(one)).isEmpty())
            kept += u'?';
        else
            kept += one;
    }
    return encoder.encode(kept);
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
    return ThreadDecoder().decode(bytes);
}

bool EndsInLeadByte(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    if (const platform::TAnsiCodePage* system = platform::SystemAnsiCodePage()) {
        // A lead byte's value is also a second byte's: only a walk from the
        // start tells which the last byte is.
        qsizetype i = 0;
        while (i < bytes.size())
            i += system->IsLeadByte(uchar(bytes[i])) ? 2 : 1;
        return i > bytes.size();
    }
    // The code page by name: the last byte is a lead byte when an ASCII byte
    // after it is not read on its own (the converter knows the code page's
    // structure; "|" is a second byte in GBK).
    QStringDecoder& decoder = ThreadDecoder();
    const QString alone = decoder.decode(bytes);
    const QString followed = decoder.decode(bytes + '|');
    return followed != alone + u'|';
}

bool RoundTripsInAnsi(const QByteArray& bytes)
{
    return ToAnsi(FromAnsi(bytes)) == bytes;
}

QByteArray Ansi(const char16_t* text)
{
    // One cache for the process, not one a thread: a thread's objects with a
    // destructor are freed as the thread ends, which the mingw-w64 runtime gets
    // wrong (their storage goes first, and the destructor then crashes the
    // program). Never freed either: it holds one entry per literal, and a
    // thread still converting while the process ends finds it intact.
    static std::mutex mutex;
    static auto& converted = *new std::unordered_map<const char16_t*, QByteArray>;
    {
        std::lock_guard lock(mutex);
        if (const auto known = converted.find(text); known != converted.end())
            return known->second;
    }
    QByteArray bytes = ToAnsi(QString::fromUtf16(text));
    std::lock_guard lock(mutex);
    return converted.emplace(text, std::move(bytes)).first->second;
}

} // namespace dk
