#include "shell/LogFile.h"

#include "core/Clock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"

#include <QDir>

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

void TLogFile::WriteLog(const QByteArray& ansiText)
{
    std::lock_guard lock(m_mutex);
    // The stamp is taken under the lock, so stamps never run backwards in the file.
    const QByteArray line = FormatDateTimeText(Now(m_clock)) + ' ' + ansiText + "\r\n";
    if (!m_file.StillAt(m_path) && !m_file.Open(m_path))
        return;
    if (!m_file.Append(std::string_view(line.constData(), std::size_t(line.size()))))
        m_file.Close();
}

void TLogFile::WriteLog(const QString& text)
{
    WriteLog(ToAnsi(text));
}

} // namespace dk
