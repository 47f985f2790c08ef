// The driver on the hosted binding under supervision: calls that hang or
// crash fail their operation only, the host is started afresh and the next
// operation opens the port again first.
#include "EncoderTestSupport.h"

#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/HostedMFDLL.h"
#include "encoder/Option.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessStamp.h"
#include "shell/LogFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace dk;
using dktest::At;

namespace {

const QString kHostLine = QStringLiteral("发卡器进程: ");

// The driver on the hosted binding with a two-second budget per call: short
// for the tests of calls that hang, long enough for every other call on a
// loaded machine.
class HostedTest : public dktest::DriverFixture {
public:
    HostedTest()
        : DriverFixture(dktest::Binding::Hosted, 2)
    {
    }
    // The driver's own entries, without what the host printed.
    QStringList Log() const
    {
        QStringList entries = LogEntries();
        entries.removeIf([](const QString& e) { return e.startsWith(kHostLine); });
        return entries;
    }
};

TEST_F(HostedTest, CallThatHangsOrCrashesFailsItsOperationAndTheNextOneReopensFirst)
{
    const QString unknown = QStringLiteral("，卡上结果未知");
    const QString overBudget = QStringLiteral("超过2秒未返回");
    const QString crashed = QStringLiteral("发卡器进程已退出(退出码70)");
    const struct {
        const char* forced;
        std::function<bool(HostedTest&)> operation;
        QStringList log; // of the failed operation
    } cases[] = {
        {"makecard=hang\n",
            [](HostedTest& t) {
                qint64 n = 0;
                return t.Write(n);
            },
            {QStringLiteral("CardNoI=1A"), QStringLiteral("调用makecard失败：") + overBudget + unknown}},
        {"makecard=crash\n",
            [](HostedTest& t) {
                qint64 n = 0;
                return t.Write(n);
            },
            {QStringLiteral("CardNoI=1A"), QStringLiteral("调用makecard失败：") + crashed + unknown}},
        {"GetCardNo=crash\n",
            [](HostedTest& t) {
                qint64 n = 0;
                return t.driver->ReadCard(n);
            },
            {QStringLiteral("CardInfo="), QStringLiteral("调用GetCardNo失败：") + crashed}},
        // decodedata and GetCardNo go to the host together: each still has
        // its own budget, and what came before the failed one is kept.
        {"GetCardNo=hang\n",
            [](HostedTest& t) {
                qint64 n = 0;
                return t.driver->ReadCard(n);
            },
            {QStringLiteral("CardInfo="), QStringLiteral("调用GetCardNo失败：") + overBudget}},
        {"decodedata=hang\n",
            [](HostedTest& t) {
                qint64 n = 0;
                return t.driver->ReadCard(n);
            },
            {QStringLiteral("调用decodedata失败：") + overBudget}},
        {"CancleCard=hang\n", [](HostedTest& t) { return t.driver->EraseCard(); },
            {QStringLiteral("调用CancleCard失败：") + overBudget + unknown}},
        {"GetCardNo=hang\n", [](HostedTest& t) { return t.driver->EraseCard(); },
            {QStringLiteral("调用GetCardNo失败：") + overBudget}},
    };
    sim.PutCard("1A");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        ClearLog();
        sim.Force(c.forced);
        QElapsedTimer timer;
        timer.start();
        bool succeeded = true;
        try {
            succeeded = c.operation(*this);
        } catch (const EUnconfirmedCard& e) {
            succeeded = false;
            EXPECT_EQ(e.CardNoText, "26"); // the number read before makecard
            EXPECT_FALSE(e.Written);
        }
        EXPECT_FALSE(succeeded);
        EXPECT_LT(timer.elapsed(), 10000); // one budget, with a margin for a loaded machine
        EXPECT_EQ(Log(), c.log);

        // The next operation opens the port on the new host before its own calls.
        sim.Force("");
        ClearLog();
        qint64 cardNo = 0;
        EXPECT_TRUE(driver->ReadCard(cardNo));
        EXPECT_EQ(cardNo, 26);
        const QStringList next = Log();
        ASSERT_EQ(next.size(), 4);
        EXPECT_EQ(next[0], QStringLiteral("串口打开成功: COM1"));
        EXPECT_EQ(next[3], QStringLiteral("读卡成功,卡号为:26"));
    }
}

// Without a failure nothing is opened again.
TEST_F(HostedTest, OperationsOnAHealthyHostDoNotReopen)
{
    sim.PutCard("1A");
    qint64 cardNo = 0;
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_TRUE(Write(cardNo));
    EXPECT_TRUE(driver->ReadCard(cardNo));
    EXPECT_EQ(Log().count(QStringLiteral("串口打开成功: COM1")), 1);
}

// What the library prints reaches the log as the host's lines; the frames on
// the host's own channel stay intact.
TEST_F(HostedTest, WhatTheLibraryPrintsGoesToTheLogNeverIntoTheProtocol)
{
    dktest::WriteAll(sim.File("chatter"), "vendor says hi\n");
    sim.PutCard("1A");
    qint64 cardNo = 0;
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_TRUE(Write(cardNo));
    EXPECT_EQ(cardNo, 26);
    EXPECT_EQ(Log(),
        (QStringList{
            QStringLiteral("串口打开成功: COM1"), QStringLiteral("CardNoI=1A"), QStringLiteral("发卡成功,卡号为:26")}));
    driver.reset(); // the host ends: everything it printed is in the log
    const QStringList printed = dktest::LogEntries(log.FileName()).filter(kHostLine);
    EXPECT_EQ(printed.size(), 2 * 4); // four calls, each on standard output and on standard error
    for (const QString& line : printed)
        EXPECT_EQ(line, kHostLine + QStringLiteral("vendor says hi"));
}

TEST_F(HostedTest, HostThatCannotBeStartedIsLoggedOnceAndEveryOperationFails)
{
    ClearLog();
    const QString missing = data.File(QStringLiteral("nowhere/dk-encoder-host"));
    driver = MakeDriver(dktest::SimulatorLibrary(), missing);
    sim.PutCard("1A");
    EXPECT_FALSE(driver->LibraryLoaded());
    qint64 cardNo = 4;
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(Write(cardNo));
    EXPECT_EQ(cardNo, 4);
    const QStringList entries = Log();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("发卡器进程无法启动: ") + QDir::toNativeSeparators(missing)))
        << entries[0].toStdString();
    EXPECT_EQ(entries.mid(1),
        (QStringList{QStringLiteral("InitSoft初始化失败：其他未定义错误!"), QStringLiteral("CardNoI="),
            QStringLiteral("写卡，获取卡号失败")}));
    EXPECT_FALSE(sim.Has("written"));
}

// A library that takes its host down again and again: the first losses start
// a host at once, then the start is put off and the operations fail at once,
// saying how long it waits; the first operation served ends the back-off. A
// library that crashes only at a card call counts too: the opening calls its
// fresh host completes first (InitSoft, MakeCardOpenPort, GetCardNo) are no
// operation served.
TEST_F(HostedTest, HostsLostInARowPutTheNextStartOffUntilAnOperationIsServed)
{
    static_assert(THostedMFDLL::kBackOffAfter == 3 && THostedMFDLL::kBackOffFirst.count() == 500);
    const struct {
        const char* what;
        QByteArray force;
    } cases[] = {
        {"every call crashes", "InitSoft=crash\ndecodedata=crash\n"},
        {"only decodedata crashes", "decodedata=crash\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver = MakeDriver();
        sim.PutCard("1A");
        sim.Force(c.force);
        qint64 cardNo = 0;
        for (int i = 0; i < THostedMFDLL::kBackOffAfter; ++i)
            EXPECT_FALSE(driver->ReadCard(cardNo));
        ClearLog();
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(driver->ReadCard(cardNo));
        EXPECT_LT(timer.elapsed(), 400); // no start, no call: nothing to wait for
        const QStringList refused = Log();
        ASSERT_EQ(refused.size(), 1) << refused.join(u'\n').toStdString();
        EXPECT_TRUE(refused[0].startsWith(QStringLiteral("发卡器进程连续3次异常结束，0."))) << refused[0].toStdString();
        EXPECT_TRUE(refused[0].endsWith(QStringLiteral("秒后再启动"))) << refused[0].toStdString();

        // Once the delay is over the next operation starts a host; an
        // operation served then clears the count, and a loss after it starts
        // a host at once.
        sim.Force("");
        QThread::msleep(600);
        EXPECT_TRUE(driver->ReadCard(cardNo));
        sim.Force("decodedata=crash\n");
        EXPECT_FALSE(driver->ReadCard(cardNo));
        sim.Force("");
        ClearLog();
        EXPECT_TRUE(driver->ReadCard(cardNo));
        EXPECT_EQ(Log().first(), QStringLiteral("串口打开成功: COM1"));
    }
}

#ifdef Q_OS_LINUX
// The host record: a host whose program is gone is ended before the first
// host starts; a host of a program that still runs (another, or this one: a
// binding's own), and a process that only has the recorded id, are left
// alone. The record then names the new host.
TEST_F(HostedTest, HostLeftByAProgramThatIsGoneIsEndedAndNoOtherProcess)
{
    const QString record = THostedMFDLL::RecordFileIn(data.Path());
    const platform::TProcessStamp self = platform::CurrentProcessStamp();
    ASSERT_FALSE(self.Started.empty());
    const platform::TProcessStamp gone{self.Id, self.Started + "0"}; // this id, another start: a program gone
    // The program the record names: gone, the stand-in itself (another
    // program that still runs), or this one (a host of its own).
    enum class TProgram { Gone, StandIn, Self };
    const struct {
        const char* what;
        bool hostStampRight; // the record names the stand-in as it started
        TProgram program;
        bool ended;
        QString line; // %1: the stand-in's id
    } cases[] = {
        {"program gone", true, TProgram::Gone, true, QStringLiteral("已结束上次运行遗留的发卡器进程(进程号%1)")},
        {"program running", true, TProgram::StandIn, false,
            QStringLiteral("发卡器进程(进程号%1)属于仍在运行的程序(进程号%1)，未结束它")},
        {"this program's own", true, TProgram::Self, false, QString()},
        {"id of another process", false, TProgram::Gone, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver.reset();
        QProcess standIn; // the host left behind
        standIn.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(standIn.waitForStarted());
        const auto stamp = platform::ProcessStampOf(standIn.processId());
        ASSERT_TRUE(stamp);
        const std::string started = c.hostStampRight ? stamp->Started : stamp->Started + "0";
        const platform::TProcessStamp program = c.program == TProgram::Gone ? gone
            : c.program == TProgram::StandIn                                ? *stamp
                                                                            : self;
        dktest::WriteAll(record,
            QByteArray::number(stamp->Id) + ' ' + QByteArray::fromStdString(started) + ' '
                + QByteArray::number(program.Id) + ' ' + QByteArray::fromStdString(program.Started) + '\n');
        ClearLog();

        auto library = std::make_unique<THostedMFDLL>(
            THostedMFDLL::DefaultHostFile(), dktest::SimulatorLibrary(), 2, log, record);
        EXPECT_TRUE(library->Loaded());
        EXPECT_EQ(standIn.waitForFinished(c.ended ? 10000 : 200), c.ended);
        EXPECT_EQ(Log(), c.line.isEmpty() ? QStringList() : QStringList{c.line.arg(stamp->Id)});
        const QList<QByteArray> fields = dktest::ReadAll(record).trimmed().split(' ');
        ASSERT_EQ(fields.size(), 4);
        EXPECT_NE(fields[0].toLongLong(), stamp->Id); // the new host's
        EXPECT_EQ(fields[2].toLongLong(), self.Id);
        library.reset();
        EXPECT_FALSE(QFile::exists(record));
        standIn.kill();
        standIn.waitForFinished();
    }
}
#endif

// The host beside the program, else where a package puts it.
TEST(HostFile, IsLookedForBesideTheProgramThenInLibexec)
{
    dktest::TempDir root;
    const QString bin = root.File(QStringLiteral("bin"));
    const QString name = QString::fromStdString(platform::ProgramFileName("dk-encoder-host"));
    const QString beside = QDir(bin).filePath(name);
    const QString packaged = root.File(QStringLiteral("libexec/dkmfdlldoorlock/") + name);
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(packaged).path()));

    EXPECT_EQ(THostedMFDLL::HostFileFrom(bin), beside); // neither: the one beside, for the error
    dktest::WriteAll(packaged, "x");
    EXPECT_EQ(THostedMFDLL::HostFileFrom(bin), packaged);
    dktest::WriteAll(beside, "x");
    EXPECT_EQ(THostedMFDLL::HostFileFrom(bin), beside);
}

} // namespace
