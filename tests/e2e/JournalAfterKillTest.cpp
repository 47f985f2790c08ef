// The program killed while issues wait in its journal, one of them inside the
// encoder's write: after the next start every one of them is in the store,
// once, the interrupted one with the card number read before the write and a
// log line saying its outcome is unknown.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace dktest;

namespace {

int Count(const QString& file, const QString& sql)
{
    const auto rows = StoreRows(file, sql);
    return rows.isEmpty() ? -1 : rows.front().front().toInt();
}

} // namespace

TEST(JournalAfterKill, EntriesOfAKilledProgramReachTheStoreOnceAfterTheNextStart)
{
    RunningProgram program;
    const QByteArray options
        = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n[RecordStore]\r\nTimeoutSeconds=1\r\n";
    program.Start(options);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    {
        StoreWriteLock lock(program.StoreFile());
        ASSERT_TRUE(lock.Ok);
        // Two cards written while the store cannot take them: answered after the budget.
        for (const QByteArray room : {"01", "02"}) {
            IssueRequest r;
            r.RegisterId = "R" + room;
            r.Room = room;
            EXPECT_EQ(program.Send(r.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D));
        }
        // A third one killed inside the encoder's write: its entry holds the
        // card number read before the write, its outcome never comes back.
        // (The journal is the program's alone while it runs: what it holds is
        // read after the kill.)
        WriteAll(program.SimFile("latency_ms"), "10000"); // each call: the read, then the write
        IssueRequest third;
        third.RegisterId = "R03";
        third.Room = "03";
        const auto readings = [&] { return program.Log().count(QStringLiteral("CardNoI=1A2B3C4D")); };
        const qsizetype before = readings();
        auto pending = std::async(std::launch::async, [&] { return program.Send(third.Xml()); });
        ASSERT_TRUE(Eventually([&] { return readings() != before; }, std::chrono::seconds(30)))
            << "the card number was never read";
        // The number is journalled at once, then the write takes its 10 s:
        // killed 3 s into it, with a margin each way.
        QThread::msleep(3000);
        program.Kill();
        pending.wait();
        EXPECT_EQ(Count(program.JournalFile(), QStringLiteral("select count(*) from Entry")), 3);
        EXPECT_EQ(Count(program.JournalFile(),
                      QStringLiteral("select count(*) from Entry where Outcome = 0 and CardNo = %1").arg(0x1A2B3C4D)),
            1)
            << "the card number never reached the journal";
        EXPECT_EQ(Count(program.StoreFile(), QStringLiteral("select count(*) from T_IssueCardRecord")), 0);
        lock.Release();
    }

    WriteAll(program.SimFile("latency_ms"), "0");
    program.Start(options);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Eventually(
        [&] { return Count(program.StoreFile(), QStringLiteral("select count(*) from T_IssueCardRecord")) >= 3; },
        std::chrono::seconds(30));
    const auto records = StoreRows(program.StoreFile(),
        QStringLiteral("select RegisterId, CardNo, DeliveryKey "
                       "from T_IssueCardRecord order by RegisterId"));
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i][0].toString(), QStringLiteral("R0%1").arg(i + 1));
        EXPECT_EQ(records[i][1].toString(), QString::number(0x1A2B3C4D));
        EXPECT_FALSE(records[i][2].toString().isEmpty());
    }
    // The interrupted card is not known to be written: its room keeps no stamp from it.
    EXPECT_EQ(Count(program.StoreFile(), QStringLiteral("select count(*) from T_Room")), 2);
    int unknown = 0;
    for (const QString& line : program.Log())
        if (line.contains(QStringLiteral("结果未知"))) {
            ++unknown;
            EXPECT_TRUE(line.contains(QStringLiteral("000103"))) << line.toStdString();
        }
    EXPECT_EQ(unknown, 1);
    program.Stop();
    EXPECT_EQ(Count(program.JournalFile(), QStringLiteral("select count(*) from Entry")), 0);
}
