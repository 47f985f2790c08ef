#include "shell/LogFile.h"

#include "core/Clock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"

#include <QDir>

#include <cstdio>

namespace dk {

TLogFile::TLogFile(QString fileName, const Clock& clock)
    : m_fileName(std::move(fileName))
    , m_path(m_fileName.toUtf8().toStdString())
    , m_clock(clock)
{
}

QString TLogFile::DailyFileName(const QString& dir, const Clock& clock)
{
    return QDir(dir).filePath(QString::fromLatin1(FormatDateCompact(Now(clock))) + QStringLiteral(".LOG"));
}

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

} // namespace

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

void TLogFile::WriteLog(const QByteArray& ansiText)
{
    const QByteArray text = GuardContinuationLines(ansiText);
    QString failure;
    std::function<void(const QString&)> report;
    {
        std::lock_guard lock(m_mutex);
        // The stamp is taken under the lock, so stamps never run backwards in the file.
        QByteArray line = FormatDateTimeText(Now(m_clock));
        line.reserve(line.size() + 1 + text.size() + 2);
        line.append(' ').append(text).append("\r\n");
        bool ok = m_file.StillAt(m_path) || m_file.Open(m_path);
        if (ok && !m_file.Append(std::string_view(line.constData(), std::size_t(line.size())))) {
            ok = false;
            m_file.Close();
        }
        if (!ok) {
            const auto now = std::chrono::steady_clock::now();
            if (!m_lastReport || now - *m_lastReport >= std::chrono::minutes(1)) {
                m_lastReport = now;
                failure = QStringLiteral("日志文件无法写入：%1：%2")
                              .arg(QDir::toNativeSeparators(m_fileName), QString::fromLocal8Bit(m_file.Error()));
                report = m_report;
            }
        }
    }
    if (failure.isEmpty())
        return;
    std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
    std::fflush(stderr);
    if (report)
        report(failure);
}

void TLogFile::SetFailureReport(std::function<void(const QString&)> report)
{
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

void TLogFile::WriteLog(const QString& text)
{
    WriteLog(ToAnsi(text));
}

} // namespace dk
