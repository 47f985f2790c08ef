#include "core/CodePage.h"
#include "core/ManualClock.h"
#include "core/SystemClock.h"
#include "shell/LogFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <cstdio>
#include <thread>
#include <vector>

using namespace dk;
using dktest::At;
using dktest::ReadAll;

namespace {

// Renames from over an existing file to, in one step.
bool RenameOver(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
               reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

class LogFileTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{At(2008, 1, 5, 23, 59, 58)};
};

TEST_F(LogFileTest, EachEntryGoesToTheFileOfItsDay)
{
    TLogFile log(TLogFile::InFolder{dir.Path()}, clock);
    EXPECT_EQ(QFileInfo(log.FileName()).fileName(), QStringLiteral("20080105.LOG"));
    EXPECT_FALSE(QFile::exists(log.FileName())); // nothing is created before the first line

    log.WriteLog(QByteArray("abc"));
    clock.Set(At(2008, 1, 6, 0, 0, 3));
    EXPECT_EQ(QFileInfo(log.FileName()).fileName(), QStringLiteral("20080106.LOG"));
    log.WriteLog(QByteArray(""));
    clock.Set(At(2008, 1, 6, 0, 0, 4));
    log.WriteLog(QByteArray("def"));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("20080105.LOG"))), "2008-01-05 23:59:58 abc\r\n");
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("20080106.LOG"))), "2008-01-06 00:00:03 \r\n2008-01-06 00:00:04 def\r\n");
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
    threads.reserve(8);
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

    if (dktest::UnderWine()) {
        // Wine keeps a file deleted while open under its name and never says
        // it is pending deletion (Windows 10 removes the name at once).
        std::printf("under wine: the removal is left out\n");
        log.WriteLog(QByteArray("two"));
        log.WriteLog(QByteArray("two+"));
        ASSERT_TRUE(QFile::remove(log.FileName()));
        dktest::WriteAll(log.FileName(), stamp + "two\r\n" + stamp + "two+\r\n");
    } else {
        ASSERT_TRUE(QFile::remove(log.FileName()));
        log.WriteLog(QByteArray("two"));
        log.WriteLog(QByteArray("two+"));
        EXPECT_EQ(ReadAll(log.FileName()), stamp + "two\r\n" + stamp + "two+\r\n");
    }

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
    if (dktest::UnderWine()) {
        // Wine refuses a rename over a file that is open (Windows 10 renames
        // over it when it was opened for sharing deletion, as the log is).
        std::printf("under wine: the replacement is left out\n");
        return;
    }
    dktest::WriteAll(dir.File(QStringLiteral("other.LOG")), "other\r\n");
    ASSERT_TRUE(RenameOver(dir.File(QStringLiteral("other.LOG")), log.FileName()));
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

// Every control but TAB, CR and LF, and the two Unicode separators, are
// written as escapes; a text is cut after a fixed length, the cut saying how
// many bytes were left out.
TEST(LogEntryText, EscapesControlsAndCutsLongTexts)
{
    const struct {
        QString Text;
        qsizetype Max;
        QString Logged;
    } cases[] = {
        {QStringLiteral("a\tb\r\nc\rd\ne"), 100, QStringLiteral("a\tb\r\nc\rd\ne")},
        {QString(QChar(0x1B)) + "[2K", 100, QStringLiteral("\\x1B[2K")},
        {QString(QChar(0)) + QChar(8) + QChar(0x0B) + QChar(0x0C) + QChar(0x1C) + QChar(0x1D) + QChar(0x1E)
                + QChar(0x1F) + QChar(0x7F),
            100, QStringLiteral("\\x00\\x08\\x0B\\x0C\\x1C\\x1D\\x1E\\x1F\\x7F")},
        {QString(QChar(0x80)) + QChar(0x85) + QChar(0x9B) + QChar(0x9F) + QChar(0xA0), 100,
            QStringLiteral("\\x80\\x85\\x9B\\x9F") + QChar(0xA0)},
        {QString(QChar(0x2028)) + QChar(0x2029) + QStringLiteral("\\x1B"), 100, QStringLiteral("\\u2028\\u2029\\x1B")},
        {QStringLiteral("房间0808"), 100, QStringLiteral("房间0808")},
        // Cut by UTF-8 bytes, escapes counted as written; the rest counted as received.
        {QStringLiteral("abcdef"), 4, QStringLiteral("abcd…（后略 2 字节）")},
        {QStringLiteral("房间号"), 7, QStringLiteral("房间…（后略 3 字节）")},
        {QStringLiteral("ab") + QChar(0x1B) + "c", 4, QStringLiteral("ab…（后略 2 字节）")},
        {QStringLiteral("a") + QString::fromUcs4(U"\U0001F600"), 4, QStringLiteral("a…（后略 4 字节）")},
        {QStringLiteral("abcd"), 4, QStringLiteral("abcd")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogEntryText(c.Text, c.Max), c.Logged) << c.Text.toStdString();
}

TEST_F(LogFileTest, MalformedRequestsAreLoggedAtABoundedRateWithTheCountLeftOut)
{
    TLogFile log(dir.File(QStringLiteral("x.LOG")), clock);
    for (int i = 0; i < 30; ++i)
        log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<bad %1").arg(i), TLogFile::Request::Malformed);
    log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<ok/>")); // valid ones are not held back
    clock.AdvanceMSecs(60LL * 1000);
    log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<bad 30"), TLogFile::Request::Malformed);
    const QStringList entries = dktest::LogEntries(log.FileName());
    ASSERT_EQ(entries.size(), TLogFile::kMalformedPerMinute + 2);
    EXPECT_EQ(entries[9], QStringLiteral("收到消息: <bad 9"));
    EXPECT_EQ(entries[10], QStringLiteral("收到消息: <ok/>"));
    EXPECT_EQ(entries[11], QStringLiteral("（此前 20 个无法识别的请求未记录）收到消息: <bad 30"));
}

// Past the day's limit no request text is logged, the program's own lines go
// on, one line says so and a count of the requests left out follows hourly;
// the next day starts counting again.
TEST_F(LogFileTest, DailyLimitStopsRequestTextsUntilMidnight)
{
    clock.Set(At(2008, 1, 5, 10, 0, 0));
    dktest::WriteAll(dir.File(QStringLiteral("20080105.LOG")), QByteArray(980, 'x') + "\r\n"); // earlier today
    TLogFile log(TLogFile::InFolder{dir.Path()}, clock);
    log.SetDailyLimit(1000);
    log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<first/>")); // 982 bytes so far: logged
    for (int i = 0; i < 5; ++i) {
        log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<secret/>"));
        log.WriteLog(QStringLiteral("完成一次操作"));
    }
    clock.Set(At(2008, 1, 5, 11, 0, 0));
    log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<secret/>"));
    log.WriteLog(QStringLiteral("完成一次操作"));
    clock.Set(At(2008, 1, 6, 0, 0, 1));
    log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<next day/>"));

    const QStringList day1 = dktest::LogEntries(dir.File(QStringLiteral("20080105.LOG")));
    const QString all = day1.join(u'|');
    EXPECT_FALSE(all.contains(QStringLiteral("secret"))) << all.toStdString();
    EXPECT_EQ(day1.filter(QStringLiteral("<first/>")).size(), 1);
    EXPECT_EQ(day1.filter(QStringLiteral("LogMaxMegabytesPerDay")).size(), 1);
    EXPECT_EQ(day1.filter(QStringLiteral("完成一次操作")).size(), 6);
    EXPECT_EQ(day1.filter(QStringLiteral("自 10:00 起又有 5 个请求的内容因每日日志上限未记录")).size(), 1)
        << all.toStdString();
    const QStringList day2 = dktest::LogEntries(dir.File(QStringLiteral("20080106.LOG")));
    EXPECT_EQ(day2,
        (QStringList{QStringLiteral("自 11:00 起又有 1 个请求的内容因每日日志上限未记录"),
            QStringLiteral("收到消息: <next day/>")}));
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

// The copy for standard output (the system journal): the file's entries in
// UTF-8 with LF, stamped or not, escaped and guarded alike, under the same
// daily limit, and there even when the file cannot be written.
TEST_F(LogFileTest, TheCopyCarriesEachEntryTheFileGetsInUtf8)
{
    const QByteArray request = QStringLiteral("收到消息: \r\n<r>\r\n\t2024-05-01 x</r>\n").toUtf8();
    struct Case {
        const char* name;
        bool stamped;
        bool fileWritable;
        QByteArray expected;
    };
    const Case cases[] = {
        {"stamped", true, true, "2008-01-05 23:59:58 " + request + "2008-01-05 23:59:58 \\x1B[31m\n"},
        {"for the journal", false, true, request + "\\x1B[31m\n"},
        {"file unwritable", false, false, request + "\\x1B[31m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dktest::TempDir folder;
        TLogFile log(TLogFile::InFolder{c.fileWritable ? folder.Path() : dktest::UnwritableDir(folder)}, clock);
        log.SetDailyLimit(1); // request texts stop after the first entry
        QByteArray copy;
        log.SetCopy([&copy](std::string_view line) { copy.append(line.data(), qsizetype(line.size())); }, c.stamped);
        EXPECT_TRUE(log.Copied());
        log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("\r\n<r>\r\n2024-05-01 x</r>"));
        log.WriteLog(QStringLiteral("\x1b[31m"));
        EXPECT_EQ(copy, c.expected);
        if (!c.fileWritable)
            continue;
        log.WriteRequest(QStringLiteral("收到消息: "), QStringLiteral("<secret/>"));
        EXPECT_FALSE(copy.contains("secret")) << copy.toStdString();
        EXPECT_TRUE(copy.contains("LogMaxMegabytesPerDay")) << copy.toStdString();
        EXPECT_EQ(ReadAll(log.FileName()).count('\n'), copy.count('\n'));
    }
}
