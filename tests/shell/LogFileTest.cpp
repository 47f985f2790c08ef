#include "core/Clock.h"
#include "core/CodePage.h"
#include "shell/LogFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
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
    EXPECT_EQ(
        ReadAll(name), "earlier start\r\n2008-01-05 23:59:58 " + ToAnsi(QStringLiteral("收到消息: ")) + "\r\n<a/>\r\n");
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

// The file stays open between lines; a file removed or renamed meanwhile,
// or replaced by another, is not written through the old handle: the next
// line goes to a file at the name again.
// Each change comes after two lines in the file, so that it is the file kept
// open (and watched) that is removed, renamed or replaced.
TEST_F(LogFileTest, FileRemovedRenamedOrReplacedBetweenLinesIsCreatedAgainAtTheNextLine)
{
    TLogFile log(dir.File(QStringLiteral("x.LOG")), clock);
    const QByteArray stamp = "2008-01-05 23:59:58 ";
    log.WriteLog(QByteArray("one"));
    log.WriteLog(QByteArray("one+"));

    ASSERT_TRUE(QFile::remove(log.FileName()));
    log.WriteLog(QByteArray("two"));
    log.WriteLog(QByteArray("two+"));
    EXPECT_EQ(ReadAll(log.FileName()), stamp + "two\r\n" + stamp + "two+\r\n");

    const QString renamed = dir.File(QStringLiteral("old.LOG"));
    ASSERT_TRUE(QFile::rename(log.FileName(), renamed));
    log.WriteLog(QByteArray("three"));
    log.WriteLog(QByteArray("three+"));
    EXPECT_EQ(ReadAll(renamed), stamp + "two\r\n" + stamp + "two+\r\n");
    EXPECT_EQ(ReadAll(log.FileName()), stamp + "three\r\n" + stamp + "three+\r\n");

    // Rotated away and a new file put in its place by another program.
    ASSERT_TRUE(QFile::rename(log.FileName(), dir.File(QStringLiteral("older.LOG"))));
    dktest::WriteAll(log.FileName(), "new file\r\n");
    log.WriteLog(QByteArray("four"));
    EXPECT_EQ(ReadAll(log.FileName()), "new file\r\n" + stamp + "four\r\n");
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("older.LOG"))), stamp + "three\r\n" + stamp + "three+\r\n");

    // Replaced in one step: another file renamed over it.
    log.WriteLog(QByteArray("four+"));
    dktest::WriteAll(dir.File(QStringLiteral("other.LOG")), "other\r\n");
    ASSERT_TRUE(std::rename(dir.File(QStringLiteral("other.LOG")).toLocal8Bit().constData(),
                    log.FileName().toLocal8Bit().constData())
        == 0);
    log.WriteLog(QByteArray("five"));
    EXPECT_EQ(ReadAll(log.FileName()), "other\r\n" + stamp + "five\r\n");
}

TEST_F(LogFileTest, FolderRenamedBetweenLinesIsFollowedByTheFileAtThePath)
{
    ASSERT_TRUE(QDir(dir.File(QString())).mkdir(QStringLiteral("logs")));
    TLogFile log(dir.File(QStringLiteral("logs/x.LOG")), clock);
    log.WriteLog(QByteArray("one"));
    log.WriteLog(QByteArray("one+"));

    ASSERT_TRUE(QDir().rename(dir.File(QStringLiteral("logs")), dir.File(QStringLiteral("logs-old"))));
    ASSERT_TRUE(QDir(dir.File(QString())).mkdir(QStringLiteral("logs")));
    log.WriteLog(QByteArray("two"));
    EXPECT_EQ(
        ReadAll(dir.File(QStringLiteral("logs-old/x.LOG"))), "2008-01-05 23:59:58 one\r\n2008-01-05 23:59:58 one+\r\n");
    EXPECT_EQ(ReadAll(log.FileName()), "2008-01-05 23:59:58 two\r\n");
}

// A logged request cannot plant a line that reads as an entry of the
// program's own: a continuation line that begins like a stamp gets one TAB.
TEST(LogFileContinuation, LinesBeginningLikeAStampGetOneTab)
{
    const struct {
        QByteArray Text;
        QByteArray Logged;
    } cases[] = {
        {"<a>\r\n2024-05-01 10:00:00 forged</a>", "<a>\r\n\t2024-05-01 10:00:00 forged</a>"},
        {"x\n2024-05-01\n2024-05-01", "x\n\t2024-05-01\n\t2024-05-01"},
        {"x\r2024-05-01", "x\r\t2024-05-01"}, // a lone CR ends a line too
        {"x\r\n\r\n2024-05-01", "x\r\n\r\n\t2024-05-01"},
        {"2024-05-01 first line", "2024-05-01 first line"}, // the first line follows the stamp
        {"x\r\n 2024-05-01", "x\r\n 2024-05-01"}, // not at the line's start
        {"x\r\n2024-5-01", "x\r\n2024-5-01"}, // not the stamp's shape
        {"x\r\n202", "x\r\n202"},
        {"x\r\n", "x\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuardContinuationLines(c.Text), c.Logged) << c.Text.constData();
}

TEST_F(LogFileTest, ALoggedTextsStampLikeLinesAreWrittenWithTheirTab)
{
    TLogFile log(dir.File(QStringLiteral("x.LOG")), clock);
    log.WriteLog(QByteArray("收到消息: \r\n<r>\r\n2024-05-01 10:00:00 房间(0808)发卡成功</r>"));
    EXPECT_EQ(ReadAll(log.FileName()),
        "2008-01-05 23:59:58 收到消息: \r\n<r>\r\n\t2024-05-01 10:00:00 房间(0808)发卡成功</r>\r\n");
    EXPECT_EQ(dktest::LogEntries(log.FileName()).size(), 1);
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
