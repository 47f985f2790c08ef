/*
 * Writes time-stamped entries to a log file, either one fixed file or one file per day in a
 * folder, and can hand each entry to a copy sink. WriteLog and WriteRequest lock the mutex, let
 * BeginEntryLocked take the time, switch the day's file and write any overdue count of withheld
 * requests, and then call AppendLocked. Functions ending in Locked expect the mutex to be held
 * already. They pass a write failure back as text, because Report locks the same mutex and so runs
 * only after it has been released.
 */
#include "shell/LogFile.h"

#include "core/Clock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"
#include "core/PrintLine.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace dk {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "dddd-dd-dd" at the start of the text.
bool BeginsLikeStamp(QByteArrayView text)
{
    static constexpr char kShape[] = "dddd-dd-dd";
    if (text.size() < qsizetype(sizeof kShape) - 1)
        return false;
    for (qsizetype i = 0; i < qsizetype(sizeof kShape) - 1; ++i)
        if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i])
            return false;
    return true;
}

// What a character is written as when it is escaped; empty when it is not.
QString EscapeOf(char16_t c)
{
    // Tab, CR and LF stay as they are; GuardContinuationLines deals later with the line breaks
    // they leave in an entry.
    if (c == u'\t' || c == u'\r' || c == u'\n')
        return {};
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return QString::asprintf("\\x%02X", unsigned(c));
    if (c == 0x2028 || c == 0x2029)
        return QString::asprintf("\\u%04X", unsigned(c));
    return {};
}

// UTF-8 bytes of the UTF-16 units (a surrogate pair: 2 + 2).
qsizetype Utf8Size(QStringView text)
{
    qsizetype n = 0;
    for (const QChar c : text)
        n += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    return n;
}

} // namespace

// Escapes are pure ASCII, so their length in characters is also their length in bytes. The note
// about the cut comes on top of maxBytes, and it counts the rest unescaped: "ab€" with maxBytes 4
// keeps "ab" (2 bytes), since the 3 bytes of "€" would make 5, and reports 3 bytes left out.
QString LogEntryText(QStringView text, qsizetype maxBytes)
{
    QString out;
    out.reserve(std::min(text.size(), maxBytes) + 16);
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is kept or cut whole.
        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView piece = text.sliced(i, units);
        const QString escape = EscapeOf(text[i].unicode());
        const qsizetype size = escape.isEmpty() ? Utf8Size(piece) : escape.size();
        if (bytes + size > maxBytes) {
            out += QStringLiteral("…（后略 %1 字节）").arg(Utf8Size(text.sliced(i)));
            return out;
        }
        bytes += size;
        if (escape.isEmpty())
            out += piece;
        else
            out += escape;
        i += units - 1;
    }
    return out;
}

QString LoggedValue(const QByteArray& ansiValue)
{
    return LogEntryText(FromAnsi(ansiValue), kMaxLoggedValueBytes);
}

// Puts a tab before a continuation line that begins like a date, so that text inside an entry
// cannot pass for the start of a new one: "a\n2024-01-02" becomes "a\n\t2024-01-02". A CR LF pair
// counts as one line end, so the tab never splits it.
QByteArray GuardContinuationLines(const QByteArray& text)
{
    if (!text.contains('\n') && !text.contains('\r'))
        return text;
    QByteArray out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        // A line ends at LF, and at a CR that no LF follows.
        const bool lineEnds = c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (lineEnds && BeginsLikeStamp(QByteArrayView(text).sliced(i + 1)))
            out += '\t';
    }
    return out;
}

TLogFile::TLogFile(InFolder folder, const Clock& clock)
    : m_dir(std::move(folder.Dir))
    , m_clock(clock)
{
}

TLogFile::TLogFile(QString fileName, const Clock& clock)
    : m_clock(clock)
    , m_fileName(std::move(fileName))
    , m_path(m_fileName.toUtf8().toStdString())
{
}

QString TLogFile::DailyFileName(const QString& dir, const Clock& clock)
{
    return QDir(dir).filePath(QString::fromLatin1(FormatDateCompact(Now(clock))) + QStringLiteral(".LOG"));
}

QString TLogFile::FileName() const
{
    if (!m_dir.isEmpty())
        return DailyFileName(m_dir, m_clock);
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

void TLogFile::SetDailyLimit(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_dailyLimit = bytes;
}

// Must run before the entry is appended, since it sets the path and the byte count that
// AppendLocked and the daily limit use.
void TLogFile::FollowDayLocked(double now)
{
    if (m_dir.isEmpty()) {
        // The single file is measured once; after that AppendLocked adds what it writes.
        if (!m_dayBytesKnown) {
            m_dayBytes = QFileInfo(m_fileName).size();
            m_dayBytesKnown = true;
        }
        return;
    }
    const QByteArray day = FormatDateCompact(now);
    if (day == m_day)
        return;
    m_day = day;
    m_fileName = QDir(m_dir).filePath(QString::fromLatin1(day) + QStringLiteral(".LOG"));
    m_path = m_fileName.toUtf8().toStdString();
    m_file.Close();
    // Counted from midnight: what the day's file holds already (a start later
    // in the day) counts.
    m_dayBytes = QFileInfo(m_fileName).size();
    m_dayBytesKnown = true;
    m_limitSaid = false;
}

void TLogFile::SetCopy(std::function<void(std::string_view)> sink, bool stamped)
{
    std::lock_guard lock(m_mutex);
    m_copy = std::move(sink);
    m_copyStamped = stamped;
}

bool TLogFile::Copied() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_copy);
}

// The copy goes out first, so it gets the entry even when the file cannot be written. It is UTF-8
// ending in LF, while the file gets the ANSI code page and CR LF. The sink runs with the mutex
// held, so a slow one delays all logging.
void TLogFile::AppendLocked(double now, const QString& text, QString& failure)
{
    const QString entryText = LogEntryText(text);
    if (m_copy) {
        QByteArray copy = m_copyStamped ? FormatDateTimeText(now) + ' ' : QByteArray();
        copy.append(GuardContinuationLines(entryText.toUtf8())).append('\n');
        m_copy(std::string_view(copy.constData(), std::size_t(copy.size())));
    }
    const QByteArray body = GuardContinuationLines(ToAnsi(entryText));
    QByteArray line = FormatDateTimeText(now);
    line.reserve(line.size() + 1 + body.size() + 2);
    line.append(' ').append(body).append("\r\n");
    bool ok = m_file.StillAt(m_path) || m_file.Open(m_path);
    if (ok && !m_file.Append(std::string_view(line.constData(), std::size_t(line.size())))) {
        ok = false;
        m_file.Close();
    }
    if (ok) {
        // Only lines written successfully count towards the daily limit.
        m_dayBytes += line.size();
        return;
    }
    const auto steadyNow = std::chrono::steady_clock::now();
    // At most one failure is reported per minute, measured on the steady clock so that setting the
    // system time does not disturb it.
    if (!m_lastReport || steadyNow - *m_lastReport >= std::chrono::minutes(1)) {
        m_lastReport = steadyNow;
        failure = QStringLiteral("日志文件无法写入：%1：%2")
                      .arg(QDir::toNativeSeparators(m_fileName), QString::fromLocal8Bit(m_file.Error()));
    }
}

void TLogFile::CountUnloggedLocked(double now, bool due, QString& failure)
{
    // Whole minutes, so that an hour on the clock is an hour here.
    const double minutes = std::round((now - m_unloggedSince) * 24 * 60);
    // Times are in days, so one hour is 1/24 * 24 * 60 = 60 minutes after rounding. A negative
    // difference means the clock was set back, and the count is then written at once. No timer
    // drives this: the count waits for the next entry.
    if (m_unloggedRequests == 0 || (!due && minutes < 60 && minutes >= 0))
        return;
    const QString since = QString::fromLatin1(FormatDateTimeText(m_unloggedSince)).mid(11, 5);
    AppendLocked(now,
        QStringLiteral("自 %1 起又有 %2 个请求的内容因每日日志上限未记录").arg(since).arg(m_unloggedRequests), failure);
    m_unloggedRequests = 0;
    m_unloggedSince = now;
}

double TLogFile::BeginEntryLocked(QString& failure)
{
    // The stamp is taken under the lock, so stamps never run backwards in the file.
    const double now = Now(m_clock);
    // Copied before FollowDayLocked replaces it, to detect the change of day. A count left from
    // the old day therefore goes into the new day's file.
    const QByteArray day = m_day;
    FollowDayLocked(now);
    CountUnloggedLocked(now, day != m_day && !m_dir.isEmpty(), failure);
    return now;
}

void TLogFile::WriteLog(const QString& text)
{
    QString failure;
    {
        std::lock_guard lock(m_mutex);
        // The argument is evaluated first, so an overdue count line precedes this entry. The daily
        // limit does not hold back these entries, though their bytes add to it.
        AppendLocked(BeginEntryLocked(failure), text, failure);
    }
    Report(failure);
}

void TLogFile::WriteLog(const QByteArray& ansiText)
{
    WriteLog(FromAnsi(ansiText));
}

void TLogFile::WriteRequest(const QString& heading, const QString& request, Request kind)
{
    QString failure;
    {
        std::lock_guard lock(m_mutex);
        const double now = BeginEntryLocked(failure);
        // Checked before writing, so one entry may cross the limit: with a limit of 1000 and 990
        // bytes used, a 200-byte entry is still written and the next request is withheld. A limit
        // of 0 or less turns this off.
        if (m_dailyLimit > 0 && m_dayBytes >= m_dailyLimit) {
            if (!m_limitSaid) {
                m_limitSaid = true;
                AppendLocked(now,
                    QStringLiteral("今日日志已达 [SysOption] LogMaxMegabytesPerDay 上限（%1 字节），"
                                   "至午夜不再记录请求的内容，每小时记录一次未记录的请求数")
                        .arg(m_dailyLimit),
                    failure);
            }
            // The first withheld request sets the start time named in the count line.
            if (m_unloggedRequests++ == 0)
                m_unloggedSince = now;
        } else if (kind == Request::Valid) {
            AppendLocked(now, heading + request, failure);
        } else if (const auto leftOut
            = m_malformed.Admit(TLogRate::TimePoint(std::chrono::milliseconds(std::llround(now * 86400000.0))))) {
            // Reached only when the rate limiter admits the malformed request; leftOut is the
            // number it refused before this one.
            QString text = heading + request;
            if (*leftOut > 0)
                text = QStringLiteral("（此前 %1 个无法识别的请求未记录）").arg(*leftOut) + text;
            AppendLocked(now, text, failure);
        }
    }
    Report(failure);
}

void TLogFile::Report(const QString& failure)
{
    if (failure.isEmpty())
        return;
    std::function<void(const QString&)> report;
    {
        // The callback is copied under the lock and called without it, so it may itself write to
        // this log.
        std::lock_guard lock(m_mutex);
        report = m_report;
    }
    PrintLine(stderr, failure);
    std::fflush(stderr);
    if (report)
        report(failure);
}

void TLogFile::SetFailureReport(std::function<void(const QString&)> report)
{
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

} // namespace dk
