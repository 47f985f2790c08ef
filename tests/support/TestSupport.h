#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace dktest {

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

QByteArray ReadAll(const QString& fileName);
void WriteAll(const QString& fileName, const QByteArray& bytes);

// The log's entries: each starts with a "yyyy-mm-dd hh:nn:ss " stamp; lines
// without a stamp belong to the entry before. Stamps are cut off; texts are
// decoded from the system code page.
QStringList LogEntries(const QString& logFileName);
// The entries once there are at least `count` of them (work on other threads,
// such as the record store's opening, logs a moment later), or after 20 s.
QStringList WaitForLogEntries(const QString& logFileName, qsizetype count);

// Whether done() holds within the timeout, asked about every 20 ms while the
// calling thread's events are processed (timers, queued calls, sockets). For
// waiting on what other threads or the event loop do, instead of a fixed sleep.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

QDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0);

// The door-lock interface's answer as the wire carries it: UTF-8, NUL-ended.
QByteArray DoorAnswer(const char* code, const QString& message, qint64 cardNo);

// What a program printed (its standard output or error) as lines: decoded
// from the local code page, split at "\n" or "\r\n" (Windows' text mode),
// empty lines dropped.
QStringList OutputLines(const QByteArray& printed);
QStringList OutputLines(const QString& printed);

// A file of the build's bin folder (DK_TEST_BIN_DIR, set by CTest, else the
// test program's folder): the program, the simulator, the encoder host.
QString BinFile(const QString& name);

// Whether the tests run under wine (a Windows build on Linux). Only for what
// wine is known to do otherwise than Windows, named where it is asked.
bool UnderWine();

} // namespace dktest

namespace dktest {
// A folder in which nothing can be created: a read-only folder, or, where the
// tests run as root (who may write anyway), a folder of a read-only file system.
QString UnwritableDir(const TempDir& scratch);
} // namespace dktest

#include <memory>

namespace dk {
class Clock;
struct TAppContext;
struct TInstallSettings;
} // namespace dk

namespace dktest {
// A whole system in the folder dir, as a prepared installation has it: the
// default record store is created first, so start-up logs nothing.
std::unique_ptr<dk::TAppContext> CreateContext(
    const QString& dir, const dk::Clock& clock, const dk::TInstallSettings& install);
std::unique_ptr<dk::TAppContext> CreateContext(const QString& dir, const dk::Clock& clock);
} // namespace dktest

#include "shell/Memo.h"

namespace dktest {
// A memo that keeps its lines.
class RecordingMemo final : public dk::IMemo {
public:
    QStringList Lines;
    void AppendLine(const QString& line) override { Lines << line; }
};
} // namespace dktest
