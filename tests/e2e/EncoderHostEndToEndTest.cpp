// The encoder host under supervision, through the real program: a library
// call that hangs or crashes, or a host killed from outside, costs the
// request of the moment its answer and nothing more.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"
#include "support/TcpClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <future>

using namespace dktest;

namespace {

const qint64 kCardNo = 0x1A2B3C4D; // the card the program finds on the encoder
const QString kOpened = QStringLiteral("串口打开成功: COM1");
const QString kCardNoI = QStringLiteral("CardNoI=1A2B3C4D");

// Waits until the program's log holds an entry for which matches says so;
// false after the network limit.
template <typename Match>
bool WaitForLog(const RunningProgram& program, Match matches)
{
    return Eventually(
        [&] {
            const QStringList log = program.Log();
            return std::any_of(log.begin(), log.end(), matches);
        },
        std::chrono::milliseconds(kNetworkWaitMSecs));
}

class EncoderHostEndToEnd : public ::testing::Test {
protected:
    RunningProgram program;

    QList<QVariantList> Records()
    {
        return StoreRows(program.StoreFile(), QStringLiteral("select CardNo from T_IssueCardRecord order by Id"));
    }
    void ExpectNoOverlaps()
    {
        EXPECT_FALSE(QFile::exists(program.SimFile("overlaps"))) << ReadAll(program.SimFile("overlaps")).toStdString();
    }
};

} // namespace

// makecard never returns: the request is answered "500" within the budget and
// its record keeps the card number read before the write; a request queued
// behind it is served after the restart, which opens the port again first.
TEST_F(EncoderHostEndToEnd, HungMakecardIsAnsweredAndTheQueuedRequestServedAfterTheRestart)
{
    program.Start("[DoorlockOption]\r\nEncoderCallTimeoutSeconds=2\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    program.Force("makecard=hang\n");

    IssueRequest first;
    first.Room = "11";
    IssueRequest second;
    second.Room = "12";
    const auto timed = [&](const IssueRequest& request) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = program.Send(request.Xml());
        return std::make_pair(answer, timer.elapsed());
    };
    auto firstAnswer = std::async(std::launch::async, timed, first);
    // The first is inside makecard: send the second and wait until it is queued.
    ASSERT_TRUE(WaitForLog(program, [](const QString& e) { return e == kCardNoI; }));
    auto secondAnswer = std::async(std::launch::async, timed, second);
    ASSERT_TRUE(WaitForLog(program, [&](const QString& e) { return e.contains(QStringLiteral("<Room>12</Room>")); }));

    const auto [answer1, elapsed1] = firstAnswer.get();
    EXPECT_EQ(answer1, DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_LT(elapsed1, 5000);
    // The second hangs in its own makecard on the new host: one budget more.
    const auto [answer2, elapsed2] = secondAnswer.get();
    EXPECT_EQ(answer2, DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_LT(elapsed2, 10000);

    program.Force("");
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));

    // In the log, the encoder's own lines in the order of the device: each
    // failed call, then the re-open before the next request's own calls.
    // (The handlers' result lines come after the device is free, so they may
    // interleave with the next request's.)
    const QString failure = QStringLiteral("调用makecard失败：超过2秒未返回，卡上结果未知");
    const QString written = QStringLiteral("发卡成功,卡号为:") + QString::number(kCardNo);
    const QStringList log = program.RequestLog();
    QStringList encoderLines = log;
    encoderLines.removeIf(
        [&](const QString& e) { return e != failure && e != kOpened && e != kCardNoI && e != written; });
    EXPECT_EQ(encoderLines, (QStringList{kCardNoI, failure, kOpened, kCardNoI, failure, kOpened, kCardNoI, written}))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("房间(11)发卡失败")));
    EXPECT_TRUE(log.contains(QStringLiteral("房间(12)发卡失败")));

    // The failed issues keep their records with the number read before the write.
    const auto records = Records();
    ASSERT_EQ(records.size(), 3);
    for (const auto& record : records)
        EXPECT_EQ(record[0].toString(), QString::number(kCardNo));
    ExpectNoOverlaps();
}

TEST_F(EncoderHostEndToEnd, CrashingMakecardIsAnsweredAndTheNextRequestServed)
{
    program.Start("");
    ASSERT_FALSE(HasFatalFailure());
    program.Force("makecard=crash\n");
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    program.Force("");
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    const QStringList log = program.RequestLog();
    EXPECT_TRUE(log.contains(QStringLiteral("调用makecard失败：发卡器进程已退出(退出码70)，卡上结果未知")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.count(kOpened), 1);
    EXPECT_EQ(program.Written().size(), 1);
    ExpectNoOverlaps();
}

#ifdef Q_OS_LINUX
namespace {
// The processes whose parent is pid (from /proc). A sanitizer's symbolizer,
// which its runtime starts as the program's child to read a report (a
// suppressed one too), is left out: it is no host.
QList<qint64> ChildrenOf(qint64 pid)
{
    QList<qint64> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 candidate = name.toLongLong(&numeric);
        if (!numeric)
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(name));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid
            && !ReadAll(QStringLiteral("/proc/%1/comm").arg(name)).startsWith("llvm-symbolizer"))
            children << candidate;
    }
    return children;
}

// Dead: gone, or a zombie its parent can collect. (Its command line empties
// earlier, while it is still ending and its socket still open.) The host runs
// threads of its own: its main thread shows "Z" while the others are still
// ending, and until they are gone the parent cannot collect it yet.
bool ProcessDead(qint64 pid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (stat.isEmpty())
        return true;
    if (close < 0 || stat.mid(close + 2, 1) != "Z")
        return false;
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() <= 1;
}

qint64 CountOf(const QStringList& log, const QString& part)
{
    return std::count_if(log.begin(), log.end(), [&](const QString& e) { return e.contains(part); });
}
} // namespace

TEST_F(EncoderHostEndToEnd, HostKilledBetweenRequestsIsStartedAgainBeforeTheNext)
{
    program.Start("");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    const QList<qint64> hosts = ChildrenOf(program.ProcessId());
    ASSERT_EQ(hosts.size(), 1);
    ASSERT_EQ(::kill(pid_t(hosts[0]), SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return ProcessDead(hosts[0]); }, std::chrono::milliseconds(kNetworkWaitMSecs)));

    const qsizetype before = program.RequestLog().size();
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    const QStringList log = program.RequestLog().mid(before);
    ASSERT_GE(log.size(), 5) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.mid(1, 4),
        (QStringList{
            QStringLiteral("执行操作->"), QStringLiteral("发卡器进程已退出(信号9)，重新启动"), kOpened, kCardNoI}));
    const QList<qint64> after = ChildrenOf(program.ProcessId());
    ASSERT_EQ(after.size(), 1); // two hosts never run at once
    EXPECT_NE(after[0], hosts[0]);
    ExpectNoOverlaps();
}

// The program killed while its host hangs in a library call: the host ends
// with it (it used to stay, holding the encoder's port, beside the host of
// the next start). The card under way keeps its record with the number read
// before the write; the restarted program runs one host and serves.
TEST_F(EncoderHostEndToEnd, ProgramKilledDuringAHungCallLeavesNoHostBehind)
{
    const QByteArray options = "[DoorlockOption]\r\nEncoderCallTimeoutSeconds=120\r\nSaveDoorlockRecord=1\r\n";
    program.Start(options);
    ASSERT_FALSE(HasFatalFailure());
    program.Force("makecard=hang\n");
    auto pending = std::async(std::launch::async, [&] { return program.Send(IssueRequest{}.Xml()); });
    ASSERT_TRUE(WaitForLog(program, [](const QString& e) { return e == kCardNoI; }));
    const QList<qint64> hosts = ChildrenOf(program.ProcessId());
    ASSERT_EQ(hosts.size(), 1);

    program.Kill();
    QElapsedTimer timer;
    timer.start();
    // Milliseconds in fact (bench/README.md); the margin is for a loaded machine.
    const QDeadlineTimer deadline(10000);
    while (!ProcessDead(hosts[0]) && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_TRUE(ProcessDead(hosts[0])) << "the host still runs " << timer.elapsed() << " ms after the program died";
    std::printf("host gone %lld ms after the program was killed\n", static_cast<long long>(timer.elapsed()));
    EXPECT_TRUE(pending.get().isEmpty()); // the PMS got no answer: the card's outcome is unknown

    program.Force("");
    program.Start(options);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    const QList<qint64> after = ChildrenOf(program.ProcessId());
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after[0], hosts[0]);
    EXPECT_FALSE(program.Log().join(u'\n').contains(QStringLiteral("遗留的发卡器进程")));

    // Both cards have their records: the interrupted one with the number read
    // before its write, once the journal has delivered it.
    Eventually([&] { return Records().size() >= 2; }, std::chrono::milliseconds(kNetworkWaitMSecs));
    const auto records = Records();
    ASSERT_EQ(records.size(), 2);
    for (const auto& record : records)
        EXPECT_EQ(record[0].toString(), QString::number(kCardNo));
    ExpectNoOverlaps();
}

// A library that takes its host down at every call: the hosts are started
// again at a bounded rate (the starts put off further after each loss), each
// request meanwhile refused at once with its reason logged, and the first
// operation served ends the back-off.
TEST_F(EncoderHostEndToEnd, LibraryCrashingAtEveryCallIsRestartedAtABoundedRate)
{
    program.Start("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    program.Force("InitSoft=crash\nMakeCardOpenPort=crash\nmakecard=crash\nGetCardNo=crash\n"
                  "decodedata=crash\nCancleCard=crash\n");
    const qsizetype before = program.RequestLog().size();
    QElapsedTimer timer;
    timer.start();
    int refused = 0;
    for (int i = 0; i < 2000 && timer.elapsed() < 6000; ++i) {
        IssueRequest request;
        request.RegisterId = "R" + QByteArray::number(i);
        ASSERT_EQ(program.Send(request.Xml()), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
        ++refused;
    }
    const qint64 elapsed = timer.elapsed();
    const QStringList log = program.RequestLog().mid(before);
    // Each lost host is one that was started: without the back-off, hundreds
    // in these seconds; with it, three at once, then one after 0.5, 1, 2, 4 s.
    const qint64 lost = CountOf(log, QStringLiteral("发卡器进程已退出(退出码70)"));
    std::printf("%d requests refused in %lld ms, %lld hosts lost\n", refused, static_cast<long long>(elapsed),
        static_cast<long long>(lost));
    EXPECT_GE(lost, 3);
    EXPECT_LE(lost, 3 + elapsed / 500) << log.join(u'\n').toStdString();
    EXPECT_GT(CountOf(log, QStringLiteral("次异常结束，")), 0) << log.join(u'\n').toStdString();
    // Every refusal logged with its reason.
    EXPECT_EQ(CountOf(log, QStringLiteral("房间(01)发卡失败")), refused);
    EXPECT_GE(
        CountOf(log, QStringLiteral("失败：发卡器进程已退出")) + CountOf(log, QStringLiteral("次异常结束，")), refused);

    program.Force("");
    QByteArray answer;
    Eventually(
        [&] {
            answer = program.Send(IssueRequest{}.Xml());
            return answer == DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo);
        },
        std::chrono::milliseconds(kNetworkWaitMSecs));
    EXPECT_EQ(answer, DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    // The card answered "200" has its record with its number; the refused
    // ones never reached the encoder (their records hold no card number).
    const auto records = Records();
    EXPECT_GT(records.size(), refused);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                  [](const QVariantList& r) { return r[0].toString() == QString::number(kCardNo); }),
        1);
    EXPECT_EQ(program.Written().size(), 1);
    ExpectNoOverlaps();
}

// EncoderHost=0: the library in the program, no host process.
TEST_F(EncoderHostEndToEnd, InProcessBindingServesWithoutAHost)
{
    program.Start("[DoorlockOption]\r\nEncoderHost=0\r\n");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(ChildrenOf(program.ProcessId()).isEmpty());
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    EXPECT_EQ(program.Log().first(), kOpened);
    ExpectNoOverlaps();
}
#endif
