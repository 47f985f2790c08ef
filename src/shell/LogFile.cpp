#include "shell/LogFile.h"

#include "core/Clock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"

#include <QDir>
#include <QFile>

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
    std::lock_guard lock(m_mutex);
    // The stamp is taken under the lock, so stamps never run backwards in the file.
    const QByteArray line = FormatDateTimeText(Now(m_clock)) + ' ' + ansiText + "\r\n";
    QFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line);
    file.close();
}

void TLogFile::WriteLog(const QString& text)
{
    WriteLog(ToAnsi(text));
}

} // namespace dk
