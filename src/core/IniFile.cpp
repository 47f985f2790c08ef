#include "core/IniFile.h"

#include "core/CodePage.h"
#include "core/IniFileException.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>

#include <cctype>

#include <optional>
#include <vector>

namespace dk {
namespace {

constexpr qsizetype kMaxValueBytes = 2047;

struct Line {
    QByteArray text; // without its line ending
    QByteArray ending; // "\r\n", "\n", "\r" or "" for a last line without one
};

std::vector<Line> SplitLines(const QByteArray& data)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        Line line{data.mid(start, i - start), {}};
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            line.ending = "\r\n";
            ++i;
        } else {
            line.ending = QByteArray(1, c);
        }
        lines.push_back(std::move(line));
        start = i + 1;
    }
    if (start < data.size())
        lines.push_back({data.mid(start), {}});
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray TrimBlanks(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// ASCII case-insensitive comparison that leaves the trail bytes of double-byte
// characters alone (a trail byte may look like an ASCII letter).
bool SameName(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    bool trail = false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (trail) {
            if (x != y)
                return false;
            trail = false;
            continue;
        }
        if (x >= 0x81 && x <= 0xFE)
            trail = true;
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

// The section name when the line is a section header.
std::optional<QByteArray> SectionOf(const QByteArray& line)
{
    const QByteArray t = TrimBlanks(line);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return TrimBlanks(t.mid(1, close - 1));
}

// The key name when the line is a "key=value" line.
std::optional<QByteArray> KeyOf(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return TrimBlanks(line.left(eq));
}

// The value of a "key=value" line as the reads give it: blanks around it
// removed, one pair of enclosing quotes dropped, cut to kMaxValueBytes.
QByteArray ValueOf(const QByteArray& line)
{
    QByteArray value = TrimBlanks(line.mid(line.indexOf('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(kMaxValueBytes);
}

bool IsComment(const QByteArray& line)
{
    const QByteArray t = TrimBlanks(line);
    return t.startsWith(';') || t.startsWith('#');
}

struct Located {
    std::optional<size_t> sectionHeader; // index of the header line
    std::optional<size_t> keyLine; // index of the key's line
    size_t insertAfter = 0; // last non-blank line of the section
};

Located Locate(const std::vector<Line>& lines, const QByteArray& section, const QByteArray& key)
{
    Located at;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i].text)) {
            if (at.sectionHeader) {
                if (inSection)
                    break; // the first section of that name has ended
                continue;
            }
            inSection = SameName(*name, section);
            if (inSection) {
                at.sectionHeader = i;
                at.insertAfter = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!TrimBlanks(lines[i].text).isEmpty())
            at.insertAfter = i;
        if (!at.keyLine) {
            if (const auto k = KeyOf(lines[i].text); k && SameName(*k, key))
                at.keyLine = i;
        }
    }
    return at;
}

const QByteArray kUtf8Mark("\xEF\xBB\xBF");

QString Shown(const QString& fileName)
{
    return QDir::toNativeSeparators(fileName);
}

// A file's bytes: its text after any UTF-8 byte-order mark.
struct TFileBytes {
    bool Exists = false;
    bool Utf8 = false;
    QByteArray Text;
};

TFileBytes ReadFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a file that is not there is missing: one that is there but
        // cannot be read would otherwise start the program on every default.
        const QFileInfo info(fileName);
        if (!info.exists() && !info.isSymLink())
            return {};
        throw EIniFileException(
            QStringLiteral("设置文件 %1 无法读取：%2").arg(Shown(fileName), file.errorString()).toStdString());
    }
    // A larger settings file is no settings file: refusing it keeps a start
    // from falling back to the defaults (the initial administrator password
    // among them) and from spending memory and time on it.
    QByteArray data = file.read(kMaxIniFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw EIniFileException(
            QStringLiteral("设置文件 %1 无法读取：%2").arg(Shown(fileName), file.errorString()).toStdString());
    if (data.size() > kMaxIniFileBytes)
        throw EIniFileException(QStringLiteral("设置文件 %1 大于 %2 字节，无法读取")
                                    .arg(Shown(fileName))
                                    .arg(kMaxIniFileBytes)
                                    .toStdString());
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        throw EIniFileException(
            QStringLiteral("设置文件 %1 是 UTF-16（Unicode）编码，无法读取：请另存为 ANSI 或 UTF-8 编码")
                .arg(Shown(fileName))
                .toStdString());
    TFileBytes bytes{true, data.startsWith(kUtf8Mark), std::move(data)};
    if (bytes.Utf8)
        bytes.Text.remove(0, kUtf8Mark.size());
    return bytes;
}

// A UTF-8 line in the code page; lossy when it holds what the code page
// cannot (or bytes that are no UTF-8).
QByteArray CodePageLine(const QByteArray& utf8, bool& lossy)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    QByteArray converted = ToAnsi(text);
    lossy = decoder.hasError() || FromAnsi(converted) != text;
    return converted;
}

// The file's lines as the reads see them (in the code page), and the lossy ones.
std::vector<Line> ReadableLines(const TFileBytes& bytes, std::vector<bool>* lossy = nullptr)
{
    std::vector<Line> lines = SplitLines(bytes.Text);
    if (lossy)
        lossy->assign(lines.size(), false);
    if (!bytes.Utf8)
        return lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool lost = false;
        lines[i].text = CodePageLine(lines[i].text, lost);
        if (lossy)
            (*lossy)[i] = lost;
    }
    return lines;
}

} // namespace

// A file's lines, split once.
struct TIniSnapshot {
    bool Exists = false;
    std::vector<Line> Lines; // in the code page
    std::vector<bool> Lossy; // per line

    static std::shared_ptr<const TIniSnapshot> Read(const QString& fileName)
    {
        auto snapshot = std::make_shared<TIniSnapshot>();
        const TFileBytes bytes = ReadFile(fileName);
        snapshot->Exists = bytes.Exists;
        snapshot->Lines = ReadableLines(bytes, &snapshot->Lossy);
        return snapshot;
    }
};

TIniFile TIniFile::ReadOnce(QString fileName)
{
    TIniFile ini(std::move(fileName));
    ini.m_snapshot = TIniSnapshot::Read(ini.m_fileName);
    return ini;
}

std::shared_ptr<const TIniSnapshot> TIniFile::Lines() const
{
    return m_snapshot ? m_snapshot : TIniSnapshot::Read(m_fileName);
}

QByteArray TIniFile::ReadString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const
{
    const auto snapshot = Lines();
    if (!snapshot->Exists)
        return def;
    const std::vector<Line>& lines = snapshot->Lines;
    const Located at = Locate(lines, section, key);
    if (!at.keyLine)
        return def;
    return ValueOf(lines[*at.keyLine].text);
}

bool TIniFile::HasKey(const QByteArray& section, const QByteArray& key) const
{
    const auto snapshot = Lines();
    return snapshot->Exists && Locate(snapshot->Lines, section, key).keyLine.has_value();
}

bool TIniFile::Exists() const
{
    return Lines()->Exists;
}

int TIniFile::LineOf(const QByteArray& section, const QByteArray& key) const
{
    const auto snapshot = Lines();
    const Located at = Locate(snapshot->Lines, section, key);
    return at.keyLine ? int(*at.keyLine) + 1 : 0;
}

std::vector<TIniLine> TIniFile::ParsedLines() const
{
    const auto snapshot = Lines();
    std::vector<TIniLine> parsed;
    parsed.reserve(snapshot->Lines.size());
    QByteArray section;
    for (size_t i = 0; i < snapshot->Lines.size(); ++i) {
        const QByteArray& text = snapshot->Lines[i].text;
        TIniLine line;
        line.Number = int(i) + 1;
        line.Lossy = snapshot->Lossy[i];
        if (TrimBlanks(text).isEmpty()) {
            line.Kind = TIniLineKind::Blank;
        } else if (IsComment(text)) {
            line.Kind = TIniLineKind::Comment;
        } else if (const auto name = SectionOf(text)) {
            line.Kind = TIniLineKind::Section;
            section = *name;
            line.Section = section;
        } else if (const auto key = KeyOf(text); key && !key->isEmpty()) {
            line.Kind = TIniLineKind::Value;
            line.Section = section;
            line.Key = *key;
            line.Value = ValueOf(text);
        } else {
            line.Kind = TIniLineKind::Junk;
            line.Section = section;
            line.Value = TrimBlanks(text);
        }
        parsed.push_back(std::move(line));
    }
    return parsed;
}

bool TIniFile::ParseInteger(const QByteArray& text, int& out)
{
    const QByteArray t = TrimBlanks(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        const QByteArray digits = t.mid(2);
        if (digits.size() > 8)
            return false;
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        if (!ok)
            return false;
        out = static_cast<int>(v); // eight digits fill the 32 bits, as on Windows
        return true;
    }
    if (t.isEmpty())
        return false;
    qsizetype i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok)
        return false;
    out = v;
    return true;
}

int TIniFile::ReadInteger(const QByteArray& section, const QByteArray& key, int def) const
{
    const QByteArray text = ReadString(section, key, {});
    int value = def;
    return ParseInteger(text, value) ? value : def;
}

bool TIniFile::ReadBool(const QByteArray& section, const QByteArray& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const
{
    const TFileBytes existing = ReadFile(m_fileName);
    // Found in the code page; changed in the file's own encoding.
    const Located at = Locate(ReadableLines(existing), section, key);
    std::vector<Line> lines = SplitLines(existing.Text);
    const QByteArray written = existing.Utf8 ? FromAnsi(value).toUtf8() : value;

    if (at.keyLine) {
        Line& line = lines[*at.keyLine];
        line.text = KeyOf(line.text).value() + '=' + written;
    } else if (at.sectionHeader) {
        Line& prev = lines[at.insertAfter];
        if (prev.ending.isEmpty())
            prev.ending = "\r\n";
        lines.insert(lines.begin() + qsizetype(at.insertAfter) + 1, Line{key + '=' + written, "\r\n"});
    } else {
        if (!lines.empty() && lines.back().ending.isEmpty())
            lines.back().ending = "\r\n";
        lines.push_back({'[' + section + ']', "\r\n"});
        lines.push_back({key + '=' + written, "\r\n"});
    }

    QByteArray out = existing.Utf8 ? kUtf8Mark : QByteArray();
    for (const Line& line : lines)
        out += line.text + line.ending;

    // Written beside the file and renamed over it, so a crash never leaves a
    // half-written settings file.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        throw EIniFileException("Unable to write to " + QDir::toNativeSeparators(m_fileName).toStdString());
}

void TIniFile::WriteInteger(const QByteArray& section, const QByteArray& key, int value) const
{
    WriteString(section, key, QByteArray::number(value));
}

void TIniFile::WriteBool(const QByteArray& section, const QByteArray& key, bool value) const
{
    WriteString(section, key, value ? "1" : "0");
}

} // namespace dk
