/*
 * Deletes daily logs that have not been written for the configured number of days. Start prunes
 * once and starts a one-minute timer; each tick calls CheckDay, which prunes again when the
 * clock's date differs from m_prunedOn. PruneDailyLogs does the deleting and records each result
 * in the same log.
 */
#include "shell/LogRetention.h"

#include "core/Clock.h"
#include "shell/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace dk {

QStringList PruneDailyLogs(TLogFile& log, int keepDays, const QDateTime& now)
{
    QStringList deleted;
    if (keepDays <= 0)
        return deleted;
    static const QRegularExpression dailyName(
        QStringLiteral("^[0-9]{8}\\.LOG$"), QRegularExpression::CaseInsensitiveOption);
    const QFileInfo current(log.FileName());
    // Age goes by the last write, not by the date in the name. With keepDays 7 and now 10 June
    // 12:00, a file last written on 3 June 11:59 goes and one written at 12:00 stays.
    const QDateTime oldest = now.addDays(-qint64(keepDays));
    const QFileInfoList files = current.absoluteDir().entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        if (!dailyName.match(file.fileName()).hasMatch() || file.fileName() == current.fileName())
            continue;
        if (file.lastModified() >= oldest)
            continue;
        if (QFile::remove(file.absoluteFilePath())) {
            deleted << file.fileName();
            log.WriteLog(QStringLiteral("已删除过期的日志文件: %1（保留 %2 天）").arg(file.fileName()).arg(keepDays));
        } else {
            log.WriteLog(QStringLiteral("无法删除过期的日志文件: %1").arg(file.fileName()));
        }
    }
    return deleted;
}

TLogRetention::TLogRetention(TLogFile& log, int keepDays, const Clock& clock)
    : m_log(log)
    , m_keepDays(keepDays)
    , m_clock(clock)
{
    m_timer.setInterval(std::chrono::minutes(1));
    connect(&m_timer, &QTimer::timeout, this, [this] { CheckDay(); });
}

void TLogRetention::Start()
{
    if (m_keepDays <= 0)
        return;
    Prune();
    m_timer.start();
}

void TLogRetention::CheckDay()
{
    // Any other date counts, so a clock set back by a day prunes too.
    if (m_keepDays > 0 && m_clock.Now().date() != m_prunedOn)
        Prune();
}

void TLogRetention::Prune()
{
    const QDateTime now = m_clock.Now();
    // Noted whatever the outcome, so a file that could not be deleted is tried again on the next
    // day, not every minute.
    m_prunedOn = now.date();
    PruneDailyLogs(m_log, m_keepDays, now);
}

} // namespace dk
