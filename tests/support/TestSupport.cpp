/*
 * Carries out the helpers the tests share: temporary folders, raw file access, log parsing,
 * waiting and building a whole application context. LogEntries parses what ReadAll returns, and
 * WaitForLogEntries repeats it until enough entries are there. Preparations that fail throw, so a
 * test stops at the cause, while ReadAll answers a file it cannot open with no bytes.
 */
#include "app/Startup.h"
#include "support/TestSupport.h"

#include "core/CodePage.h"

#include <QCoreApplication>
#include <QFile>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <stdexcept>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace dktest {

TempDir::TempDir()
{
    // QTemporaryDir reports failure only through isValid.
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

bool UnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not. GetModuleHandle adds no
    // reference, so there is nothing to free.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

QString BinFile(const QString& name)
{
    const QString dir = qEnvironmentVariable("DK_TEST_BIN_DIR");
    // The fallback needs an application object to exist already.
    return QDir(dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir).filePath(name);
}

QStringList OutputLines(const QString& printed)
{
    QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    // Blank lines ending in CRLF pass the split as "\r" and become empty only in the loop:
    // "a\r\n\r\nb\n" gives "a", "", "b", then "a", "b".
    lines.removeAll(QString());
    return lines;
}

QStringList OutputLines(const QByteArray& printed)
{
    return OutputLines(QString::fromLocal8Bit(printed));
}

QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    // A missing file and an empty one look the same to the caller.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteAll(const QString& fileName, const QByteArray& bytes)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + fileName.toStdString());
}

QStringList LogEntries(const QString& logFileName)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    QStringList entries;
    const QString text = dk::FromAnsi(ReadAll(logFileName));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // Only the empty piece after the final CRLF is dropped; an empty line further up belongs
        // to its entry.
        if (i == lines.size() - 1 && line.isEmpty())
            break; // after the last CRLF
        const auto m = stamp.match(line);
        // A first line without a stamp still opens an entry, so back() below has one to extend.
        // "2024-05-31 09:00:00 a", CRLF, "b" becomes one entry, "a\r\nb", after the 20 characters
        // of the stamp are cut.
        if (m.hasMatch() || entries.isEmpty())
            entries << line.mid(m.hasMatch() ? m.capturedLength() : 0);
        else
            entries.back() += QStringLiteral("\r\n") + line;
    }
    return entries;
}

QByteArray DoorAnswer(const char* code, const QString& message, qint64 cardNo)
{
    // The message goes in unescaped, so pass it as it should appear on the wire. The NUL is added
    // as a counted byte, because appending "\0" as a C string would add nothing.
    return (QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>") + QLatin1String(code)
               + QStringLiteral("</ResultCode><ResultMessage>") + message + QStringLiteral("</ResultMessage><CardNo>")
               + QString::number(cardNo) + QStringLiteral("</CardNo></DoorResponse>"))
               .toUtf8()
        + QByteArray(1, '\0');
}

QDateTime At(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

} // namespace dktest

namespace dktest {

QStringList WaitForLogEntries(const QString& logFileName, qsizetype count)
{
    QDeadlineTimer deadline(20000);
    QStringList entries = LogEntries(logFileName);
    // After the time limit the entries found so far are returned, so callers must check the count.
    // Events are not processed here; use Eventually for work on the calling thread's event loop.
    while (entries.size() < count && !deadline.hasExpired()) {
        QThread::msleep(10);
        entries = LogEntries(logFileName);
    }
    return entries;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A timeout of -1 never expires.
    const QDeadlineTimer deadline(timeout.count());
    for (;;) {
        // Asked before the deadline is looked at, so a timeout of 0 still asks once and the last
        // sleep is followed by one more try.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(20);
    }
}

QString UnwritableDir(const TempDir& scratch)
{
    QString dir = scratch.File(QStringLiteral("readonly"));
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile probe(QDir(dir).filePath(QStringLiteral("probe")));
    // Tries to create a file instead of trusting the mode just set, which does not bind root.
    if (!probe.open(QIODevice::WriteOnly))
        return dir;
    probe.close();
    probe.remove();
    return QStringLiteral("/proc"); // root writes anywhere else
}

} // namespace dktest

#include "records/RecordStore.h"
#include "records/RecordStoreSettings.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"

namespace dktest {

std::unique_ptr<dk::TAppContext> CreateContext(
    const QString& dir, const dk::Clock& clock, const dk::TInstallSettings& install)
{
    // Must come before CreateAppContext, so that the context finds its store already there.
    if (!dk::InitDatabase(dk::TRecordStoreSettings::Parse(QString(), dir)).Ok)
        throw std::runtime_error("cannot create the record store in " + dir.toStdString());
    return dk::CreateAppContext(dir, clock, install);
}

std::unique_ptr<dk::TAppContext> CreateContext(const QString& dir, const dk::Clock& clock)
{
    return CreateContext(dir, clock, dk::TInstallSettings{"wekrit", "73920584"});
}

} // namespace dktest
