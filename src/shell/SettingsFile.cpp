/*
 * Reads settings from an INI file through a table of known keys, kSettingsSchema, and words what
 * is wrong with the file. Number turns a key's text into a usable value together with an optional
 * problem; Integer and Flag take the value, ValueProblem the problem, so both follow the same
 * rules. LayoutProblems walks the parsed lines for what the reads will pass over or have altered.
 * Problems joins both lists in line order.
 */
#include "shell/SettingsFile.h"

#include "core/CodePage.h"

#include <QFileInfo>

#include <algorithm>

namespace dk {
namespace {

using TSeverity = TSettingProblem::TSeverity;

// Makes a copy, so the result does not depend on the view's memory.
QByteArray Bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool SameName(const QByteArray& a, std::string_view b)
{
    return settings_detail::SameName(std::string_view(a.constData(), size_t(a.size())), b);
}

bool KnownSection(const QByteArray& name)
{
    return std::any_of(std::begin(kSettingsSchema), std::end(kSettingsSchema),
        [&](const TSettingKey& k) { return SameName(name, k.Section); });
}

// The pointer is into kSettingsSchema, so nobody frees it; null means that this section has no
// such key, even if another section has.
const TSettingKey* FindKey(const QByteArray& section, const QByteArray& key)
{
    for (const TSettingKey& k : kSettingsSchema)
        if (SameName(section, k.Section) && SameName(key, k.Key))
            return &k;
    return nullptr;
}

// Edits (insert, delete, replace) between two names, letters compared without case.
int Distance(const QByteArray& a, std::string_view b)
{
    // One row of the edit-distance table is enough: after round i, row[j] is the distance between
    // the first i letters of a and the first j of b. The start row is the cost of inserting j
    // letters into an empty name.
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            const bool same = settings_detail::Lower(a[i - 1]) == settings_detail::Lower(b[j - 1]);
            // The three choices are delete, insert, and replace or keep. diagonal holds the
            // previous row's value at j - 1, which this row has already overwritten, so above must
            // be saved before the assignment. "Prot" against "Port" gives 2, two replacements.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known name (of the names given) within two edits of an unknown one.
template <typename Names>
std::optional<std::string_view> NearestName(const QByteArray& unknown, const Names& names)
{
    std::optional<std::string_view> best;
    // Starting at 3 with a strict comparison lets through distances 0 to 2 and keeps the first of
    // equally near names. A section listed once per key therefore does no harm.
    int bestDistance = 3;
    for (const std::string_view name : names) {
        if (const int d = Distance(unknown, name); d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

QString Hint(std::optional<std::string_view> name, const char* format)
{
    // No name gives an empty text, which callers append as it is, so a warning without a guess
    // simply ends there.
    return name ? QString::fromUtf8(format).arg(QString::fromLatin1(Bytes(*name))) : QString();
}

// Why an unknown key of a known section is there, if it can be guessed: it
// belongs to another section, or it is a known key mistyped.
QString UnknownKeyHint(const QByteArray& section, const QByteArray& key)
{
    // LayoutProblems asks only after FindKey has failed for this section, so a key of the same
    // name must belong to another one. If several sections have it, the first in the table is
    // named. Spelling is tried only after this.
    for (const TSettingKey& k : kSettingsSchema)
        if (SameName(key, k.Key))
            return QStringLiteral("（这个键属于 [%1]）").arg(QString::fromLatin1(Bytes(k.Section)));
    std::vector<std::string_view> keys;
    for (const TSettingKey& k : kSettingsSchema)
        if (SameName(section, k.Section))
            keys.push_back(k.Key);
    return Hint(NearestName(key, keys), "（是不是 %1？）");
}

QString UnknownSectionHint(const QByteArray& section)
{
    std::vector<std::string_view> sections;
    for (const TSettingKey& k : kSettingsSchema)
        sections.push_back(k.Section);
    return Hint(NearestName(section, sections), "（是不是 [%1]？）");
}

} // namespace

QString TSettingProblem::ToString() const
{
    QString where = File;
    // A line of 0 or less means there is no place to point to and is left out; otherwise the text
    // starts like "name:12: ".
    if (Line > 0)
        where += u':' + QString::number(Line);
    if (!where.isEmpty())
        where += QStringLiteral(": ");
    return where + (IsError() ? QStringLiteral("错误: ") : QStringLiteral("警告: ")) + Text;
}

QString ShownSettingValue(const QByteArray& value)
{
    QByteArray shown;
    for (const char c : value) {
        // The cast matters: bytes from 0x80 up may be negative as char and would pass for
        // controls, which would break double-byte characters before FromAnsi reads them. A TAB is
        // shown as \x09, padded to two digits.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            shown += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            shown += c;
    }
    return FromAnsi(shown);
}

QString SettingName(const TSettingKey& key)
{
    return QStringLiteral("[%1] %2").arg(QString::fromLatin1(Bytes(key.Section)), QString::fromLatin1(Bytes(key.Key)));
}

TSettingsFile::TSettingsFile(TIniFile ini)
    : m_ini(std::move(ini))
{
}

TSettingsFile TSettingsFile::Read(const QString& fileName)
{
    return TSettingsFile(TIniFile::ReadOnce(fileName));
}

bool TSettingsFile::Has(const TSettingKey& key) const
{
    return m_ini.HasKey(Bytes(key.Section), Bytes(key.Key));
}

int TSettingsFile::Line(const TSettingKey& key) const
{
    return m_ini.LineOf(Bytes(key.Section), Bytes(key.Key));
}

QByteArray TSettingsFile::Text(const TSettingKey& key) const
{
    // A missing key gives the table's default text, so a caller who must tell the two apart asks
    // Has first.
    return m_ini.ReadString(Bytes(key.Section), Bytes(key.Key), Bytes(key.Default));
}

TSettingProblem TSettingsFile::Problem(const TSettingKey& key, TSeverity severity, const QString& why) const
{
    return {severity, QFileInfo(m_ini.FileName()).fileName(), Line(key), SettingName(key) + QStringLiteral(": ") + why};
}

TSettingsFile::TNumber TSettingsFile::Number(const TSettingKey& key) const
{
    const int def = SettingDefault(key);
    // A missing key is no problem: the default is used without a word.
    if (!Has(key))
        return {def, {}};
    const QByteArray text = Text(key);
    const auto problem = [&](TSeverity severity, const QString& why) {
        TSettingProblem p = Problem(key, severity, why);
        // Rewrites the text from Problem so that it also shows the offending value, as "[section]
        // key=value: why"; file, line and severity stay.
        p.Text = SettingName(key) + u'=' + ShownSettingValue(text) + QStringLiteral(": ") + why;
        return p;
    };
    int value = 0;
    // Text that is no integer gives the default and a warning for every type, a port included. The
    // type only matters for numbers out of bounds, below.
    if (!TIniFile::ParseInteger(text, value)) {
        const QString why = key.Type == TSettingType::Flag ? QStringLiteral("不是 0 或 1，使用默认值 %1")
                                                           : QStringLiteral("不是整数，使用默认值 %1");
        return {def, problem(TSeverity::Warning, why.arg(def))};
    }
    if (value >= key.Min && value <= key.Max)
        return {value, {}};
    switch (key.Type) {
    // A flag out of bounds counts as 1, not as its default: a 2 switches the flag on, even where
    // the default is 0.
    case TSettingType::Flag: return {1, problem(TSeverity::Warning, QStringLiteral("不是 0 或 1，按 1 处理"))};
    case TSettingType::Port:
        // The one case here that is an error and not a warning. The default is still returned as
        // the value, so a caller that must not go on with it has to look at the problem.
        return {def, problem(TSeverity::Error, QStringLiteral("不是 %1 到 %2 之间的端口号").arg(key.Min).arg(key.Max))};
    default:
        return {def,
            problem(TSeverity::Warning,
                QStringLiteral("不在 %1 到 %2 之间，使用默认值 %3").arg(key.Min).arg(key.Max).arg(def))};
    }
}

int TSettingsFile::Integer(const TSettingKey& key) const
{
    return Number(key).Value;
}

bool TSettingsFile::Flag(const TSettingKey& key) const
{
    return Number(key).Value != 0;
}

std::optional<TSettingProblem> TSettingsFile::ValueProblem(const TSettingKey& key) const
{
    // Text and Password values have no form to check. The types are listed without a default case,
    // so compilers that warn about unhandled enumerators point here when a type is added.
    switch (key.Type) {
    case TSettingType::Integer:
    case TSettingType::Port:
    case TSettingType::Flag: return Number(key).Problem;
    case TSettingType::Text:
    case TSettingType::Password: break;
    }
    return std::nullopt;
}

std::vector<TSettingProblem> TSettingsFile::LayoutProblems() const
{
    const QString file = QFileInfo(m_ini.FileName()).fileName();
    std::vector<TSettingProblem> problems;
    const auto warn = [&](int line, const QString& text) {
        problems.push_back({TSeverity::Warning, file, line, text});
    };

    std::vector<std::pair<QByteArray, int>> sections; // each name with the line of its first header
    // Both flags are set at each header and hold for the lines up to the next one. Key lines are
    // examined only while both are true, so an ignored section gets one warning instead of one for
    // each key.
    bool read = false; // the lines stand in a section the reads see (the first of its name)
    bool known = false; // ... and the schema knows it
    for (const TIniLine& line : m_ini.ParsedLines()) {
        switch (line.Kind) {
        case TIniLineKind::Blank:
        case TIniLineKind::Comment: break;
        case TIniLineKind::Section: {
            const QString name = FromAnsi(line.Section);
            const auto first = std::find_if(sections.begin(), sections.end(), [&](const auto& s) {
                return SameName(line.Section, std::string_view(s.first.constData(), size_t(s.first.size())));
            });
            // A repeated header is not added to the list, so a third one is also compared with the
            // first and names its line.
            if (first != sections.end()) {
                read = known = false;
                warn(line.Number,
                    QStringLiteral("[%1] 重复：第 %2 行的 [%3] 有效，这一节的键都不会被读取")
                        .arg(name)
                        .arg(first->second)
                        .arg(FromAnsi(first->first)));
                break;
            }
            sections.emplace_back(line.Section, line.Number);
            read = true;
            known = KnownSection(line.Section);
            if (!known)
                warn(line.Number,
                    QStringLiteral("未知的节 [%1]，其中的键都不会被读取%2")
                        .arg(name, UnknownSectionHint(line.Section)));
            break;
        }
        case TIniLineKind::Value: {
            const QString name = QStringLiteral("[%1] %2").arg(FromAnsi(line.Section), FromAnsi(line.Key));
            // The first header is always added, so the list is empty only for lines above every
            // header.
            if (sections.empty()) {
                warn(line.Number, QStringLiteral("%1 不在任何节内，不会被读取").arg(FromAnsi(line.Key)));
                break;
            }
            if (!read || !known)
                break; // said of its section
            if (!FindKey(line.Section, line.Key)) {
                warn(line.Number,
                    QStringLiteral("%1: 未知的键，不会被读取%2").arg(name, UnknownKeyHint(line.Section, line.Key)));
                break;
            }
            if (const int counted = m_ini.LineOf(line.Section, line.Key); counted != line.Number) {
                warn(line.Number, QStringLiteral("%1 重复：第 %2 行的值有效，这一行不会被读取").arg(name).arg(counted));
                break;
            }
            if (line.Lossy)
                warn(line.Number,
                    QStringLiteral("%1: 值中有系统代码页无法表示的字符（或不是 UTF-8 的字节），读出时成了“%2”")
                        .arg(name, ShownSettingValue(line.Value)));
            break;
        }
        case TIniLineKind::Junk:
            // Reported in ignored sections too, as the flags are not asked. Only the first 80
            // bytes are shown, so a long line cannot flood the message.
            warn(line.Number,
                QStringLiteral("无法识别的行（不是 [节]、键=值 或 ; 注释），不会被读取: %1")
                    .arg(ShownSettingValue(line.Value.left(80))));
            break;
        }
    }
    return problems;
}

std::vector<TSettingProblem> TSettingsFile::Problems() const
{
    std::vector<TSettingProblem> problems = LayoutProblems();
    for (const TSettingKey& key : kSettingsSchema)
        if (auto problem = ValueProblem(key))
            problems.push_back(std::move(*problem));
    // Value problems come in table order and must be merged into the file's order. The sort is
    // stable, so on one line the layout warning stays ahead of the value's problem.
    std::stable_sort(problems.begin(), problems.end(),
        [](const TSettingProblem& a, const TSettingProblem& b) { return a.Line < b.Line; });
    return problems;
}

} // namespace dk
