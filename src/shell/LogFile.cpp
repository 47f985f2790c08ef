#include "shell/LogFile.h"

#include "core/Clock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace dk {

TLogFile::TLogFile(QString fileName, const Clock& clock)
    : m_fileName(std::move(fileName))
    , m_clock(clock)
{
}

QString TLogFile::DailyFileName(const QString& dir, const Clock& clock)
{
    return QDir(dir).filePath(QString::fromLatin1(FormatDateCompact(Now(clock))) + QStringLiteral(".LOG"));
}

void TLogFile::WriteLog(const QByteArray& ansiText)
{
    QString failure;
    std::function<void(const QString&)> report;
    {
        std::lock_guard lock(m_mutex);
        // The stamp is taken under the lock, so stamps never run backwards in the file.
        const QByteArray line = FormatDateTimeText(Now(m_clock)) + ' ' + ansiText + "\r\n";
        QFile file(m_fileName);
        bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append);
        if (ok)
            ok = file.write(line) == line.size() && file.flush();
        if (!ok) {
            const auto now = std::chrono::steady_clock::now();
            if (!m_lastReport || now - *m_lastReport >= std::chrono::minutes(1)) {
                m_lastReport = now;
                failure = QStringLiteral("日志文件无法写入：%1：%2").arg(QDir::toNativeSeparators(m_fileName),
                                                                      file.errorString());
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
