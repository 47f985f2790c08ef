/*
 * Checks how old daily logs are removed, with a clock set by hand instead of real time. The
 * fixture ages files by setting their modification times back from that clock. The tests then
 * prune by calling PruneDailyLogs directly or through TLogRetention. They judge the result by
 * which files are left and by the entries in the log itself, since deletions are logged to the
 * same folder that is pruned. The last test, on other systems than Windows, checks the permissions
 * of a newly written log.
 */
#include "core/ManualClock.h"
#include "platform/FileModes.h"
#include "shell/LogFile.h"
#include "shell/LogRetention.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace dk;

namespace {

// Members are destroyed in reverse order, so the log goes before the clock it was given and the
// folder it writes to.
class LogRetentionTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 31, 9)};
    TLogFile log{TLogFile::InFolder{dir.Path()}, clock};

    // A file last written the given number of days (and an hour) before now.
    void Old(const QString& name, int days)
    {
        // The extra hour keeps ages off the exact day limit: with the clock at 2024-05-31 09:00,
        // 31 days gives 2024-04-30 08:00.
        const QString path = dir.File(name);
        dktest::WriteAll(path, "x\r\n");
        QFile file(path);
        // setFileTime works only on an open file. A failed ASSERT returns from this helper alone,
        // and the test body goes on.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(clock.Now().addDays(-days).addSecs(-3600), QFileDevice::FileModificationTime));
    }
    bool Exists(const QString& name) const { return QFileInfo::exists(dir.File(name)); }
};

} // namespace

TEST_F(LogRetentionTest, DeletesOnlyDailyLogsOlderThanTheKeptDaysAndLogsEachDeletion)
{
    Old(QStringLiteral("20240420.LOG"), 41);
    // The lower-case extension counts as a daily log too, and the name is returned as it is
    // spelled on disk.
    Old(QStringLiteral("20240429.log"), 31);
    Old(QStringLiteral("20240501.LOG"), 29); // named long ago, written lately: kept
    Old(QStringLiteral("20240530.LOG"), 1);
    Old(QStringLiteral("Option.ini"), 400); // not a daily log
    Old(QStringLiteral("2024.LOG"), 400);
    Old(QStringLiteral("20240531.LOG"), 40); // the file being written, however old
    // Without this the case above would prove nothing: the aged file must be the one the log
    // writes to at the clock's date.
    ASSERT_EQ(QFileInfo(log.FileName()).fileName(), QStringLiteral("20240531.LOG"));

    const QStringList deleted = PruneDailyLogs(log, 30, clock.Now());
    EXPECT_EQ(deleted, (QStringList{QStringLiteral("20240420.LOG"), QStringLiteral("20240429.log")}));
    EXPECT_FALSE(Exists(QStringLiteral("20240420.LOG")));
    EXPECT_FALSE(Exists(QStringLiteral("20240429.log")));
    for (const char* kept : {"20240501.LOG", "20240530.LOG", "Option.ini", "2024.LOG", "20240531.LOG"})
        EXPECT_TRUE(Exists(QString::fromLatin1(kept))) << kept;

    // The log also holds the "x" that Old put there, which LogEntries returns as an entry, so the
    // deletions are picked out by their text.
    const QStringList lines = dktest::LogEntries(log.FileName()).filter(QStringLiteral("已删除过期的日志文件"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("20240420.LOG")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("20240429.log")));
}

TEST_F(LogRetentionTest, ZeroDaysKeepsEveryFile)
{
    Old(QStringLiteral("20200101.LOG"), 1600);
    // Zero turns pruning off; it does not mean "older than zero days", or this file would go.
    EXPECT_EQ(PruneDailyLogs(log, 0, clock.Now()), QStringList());
    TLogRetention retention(log, 0, clock);
    retention.Start();
    EXPECT_TRUE(Exists(QStringLiteral("20200101.LOG")));
}

TEST_F(LogRetentionTest, StartPrunesAtOnce)
{
    Old(QStringLiteral("20240101.LOG"), 150);
    TLogRetention retention(log, 7, clock);
    // No event loop runs here, so the deletion has to happen inside Start itself.
    retention.Start();
    EXPECT_FALSE(Exists(QStringLiteral("20240101.LOG")));
}

// A program running across midnight: the day's entries go to the new day's
// file, and the files that fell out of the kept days go right after midnight,
// never the day's file being written.
TEST_F(LogRetentionTest, AcrossMidnightTheNewDaysFileIsWrittenAndOldFilesArePruned)
{
    // Old counts back from the clock, so it is moved to 01:00 first and set to the evening before
    // afterwards.
    clock.Set(dktest::At(2024, 6, 1, 1, 0, 0));
    Old(QStringLiteral("20240524.LOG"), 7); // last written 2024-05-25 00:00: out of 7 days after midnight
    clock.Set(dktest::At(2024, 5, 31, 23, 59, 0));
    TLogRetention retention(log, 7, clock);
    // At 23:59 the file is 6 days 23 hours 59 minutes old, still within the 7 days.
    retention.Start();
    log.WriteLog(QStringLiteral("before midnight"));
    EXPECT_TRUE(Exists(QStringLiteral("20240524.LOG")));

    clock.Set(dktest::At(2024, 6, 1, 0, 0, 30));
    // The date has changed and the file is now 7 days and 30 seconds old, so this call prunes it.
    retention.CheckDay();
    EXPECT_FALSE(Exists(QStringLiteral("20240524.LOG")));
    log.WriteLog(QStringLiteral("after midnight"));
    clock.Set(dktest::At(2024, 6, 1, 0, 1, 30));
    retention.CheckDay(); // the same day: nothing more
    log.WriteLog(QStringLiteral("later"));

    // Comparing the whole list also shows that Start logged nothing when it had nothing to delete.
    EXPECT_EQ(dktest::LogEntries(dir.File(QStringLiteral("20240531.LOG"))), QStringList{"before midnight"});
    const QStringList today = dktest::LogEntries(dir.File(QStringLiteral("20240601.LOG")));
    ASSERT_EQ(today.size(), 3) << today.join(u'|').toStdString();
    EXPECT_TRUE(today[0].startsWith(QStringLiteral("已删除过期的日志文件: 20240524.LOG")));
    EXPECT_EQ(today.mid(1), (QStringList{"after midnight", "later"}));
    EXPECT_TRUE(Exists(QStringLiteral("20240531.LOG")));
}

#ifndef _WIN32
TEST(FileModes, FilesTheProgramCreatesAreNotForOtherUsers)
{
    platform::RestrictNewFiles();
    dktest::TempDir dir;
    ManualClock clock(dktest::At(2024, 5, 31, 9));
    TLogFile log(TLogFile::DailyFileName(dir.Path(), clock), clock);
    log.WriteLog(QStringLiteral("张三"));
    // Read after WriteLog, when the file exists.
    const QFile::Permissions mode = QFileInfo(log.FileName()).permissions();
    EXPECT_TRUE(mode & QFile::ReadOwner);
    EXPECT_TRUE(mode & QFile::WriteOwner);
    EXPECT_TRUE(mode & QFile::ReadGroup);
    // One of these bits being set is enough to make the mask non-zero and fail the test.
    EXPECT_FALSE(mode & (QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
}
#endif
