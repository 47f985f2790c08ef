#include "core/Clock.h"
#include "core/CodePage.h"
#include "shell/LogFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace dk;
using dktest::At;
using dktest::ReadAll;

class LogFileTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{At(2008, 1, 5, 23, 59, 58)};
};

TEST_F(LogFileTest, NamedFromStartDayAndKeptAfterMidnight)
{
    TLogFile log(TLogFile::DailyFileName(dir.Path(), clock), clock);
    EXPECT_EQ(QFileInfo(log.FileName()).fileName(), QStringLiteral("20080105.LOG"));
    EXPECT_FALSE(QFile::exists(log.FileName())); // nothing is created before the first line

    log.WriteLog(QByteArray("abc"));
    clock.Set(At(2008, 1, 6, 0, 0, 3));
    log.WriteLog(QByteArray(""));
    EXPECT_EQ(ReadAll(log.FileName()), "2008-01-05 23:59:58 abc\r\n2008-01-06 00:00:03 \r\n");
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("20080106.LOG"))));
}

TEST_F(LogFileTest, AppendsToTheDaysFileAndWritesTextsUnchangedInTheCodePage)
{
    const QString name = TLogFile::DailyFileName(dir.Path(), clock);
    dktest::WriteAll(name, "earlier start\r\n");
    TLogFile log(name, clock);
    log.WriteLog(QStringLiteral("收到消息: \r\n<a/>"));
    EXPECT_EQ(ReadAll(name), "earlier start\r\n2008-01-05 23:59:58 " + ToAnsi(QStringLiteral("收到消息: ")) + "\r\n<a/>\r\n");
}

TEST_F(LogFileTest, ConcurrentWritersLeaveEveryLineWhole)
{
    TLogFile log(dir.File(QStringLiteral("x.LOG")), SystemClock::Instance());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i)
                log.WriteLog(QByteArray("thread ") + QByteArray::number(t) + " line " + QByteArray::number(i)
                             + QByteArray(40, char('a' + t)));
        });
    }
    for (auto& t : threads)
        t.join();

    const QList<QByteArray> lines = ReadAll(log.FileName()).split('\n');
    ASSERT_EQ(lines.size(), 8001); // the last is the empty text after the final CRLF
    std::vector<std::vector<bool>> seen(8, std::vector<bool>(1000, false));
    for (int i = 0; i < 8000; ++i) {
        const QByteArray& line = lines[i];
        ASSERT_TRUE(line.endsWith('\r')) << line.constData();
        const QList<QByteArray> parts = line.mid(20).chopped(1).split(' ');
        ASSERT_EQ(parts.size(), 4) << line.constData();
        const int t = parts[1].toInt();
        const int n = parts[3].left(parts[3].size() - 40).toInt();
        EXPECT_EQ(parts[3].right(40), QByteArray(40, char('a' + t)));
        seen[t][n] = true;
    }
    for (const auto& s : seen)
        EXPECT_EQ(std::count(s.begin(), s.end(), true), 1000);
}

TEST_F(LogFileTest, UnwritableFolderReturnsNormallyAndWritesNothing)
{
    const QString folder = dktest::UnwritableDir(dir);
    TLogFile log(TLogFile::DailyFileName(folder, clock), clock);
    log.WriteLog(QByteArray("lost"));
    log.WriteLog(QStringLiteral("lost too"));
    EXPECT_FALSE(QFile::exists(log.FileName()));

    TLogFile noFolder(dir.File(QStringLiteral("missing/x.LOG")), clock);
    noFolder.WriteLog(QByteArray("lost"));
    EXPECT_FALSE(QFile::exists(noFolder.FileName()));
}

// A log that cannot be written says so on standard error and to the window,
// once for a burst of lines, not once per line.
TEST_F(LogFileTest, UnwritableLogIsReportedOnStandardErrorAtMostOnceAMinute)
{
    const QString folder = dktest::UnwritableDir(dir);
    TLogFile log(QDir(folder).filePath(QStringLiteral("20080105.LOG")), clock);
    QStringList shown;
    log.SetFailureReport([&](const QString& why) { shown << why; });
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        log.WriteLog(QByteArray("line"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(shown.size(), 1) << err;
    EXPECT_TRUE(shown[0].contains(QStringLiteral("20080105.LOG"))) << shown[0].toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(err.c_str()).trimmed(), shown[0]);
}
