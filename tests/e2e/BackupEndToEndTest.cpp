// --backup of a data folder the running program serves: the journal copied
// by that program, the store by SQLite, while clients keep issuing cards; the
// restore on another folder, whose next start delivers the journal.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"
#include "support/TcpClient.h"

#include <QProcess>
#include <QSet>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace dktest;

namespace {

using namespace std::chrono_literals;

constexpr int kClients = 16;
const QByteArray kOptions = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                            "[RecordStore]\r\nTimeoutSeconds=1\r\n";

struct Outcome {
    int ExitCode = -1;
    std::string Said;
};

Outcome RunProgram(const QStringList& arguments)
{
    QProcess p;
    p.start(BinFile(QStringLiteral("DKMFDLLDoorlock")), arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).toStdString()};
}

QSet<QByteArray> StoredRegisterIds(const QString& store)
{
    QSet<QByteArray> ids;
    for (const QVariantList& row : StoreRows(store, QStringLiteral("select RegisterId from T_IssueCardRecord")))
        ids.insert(row.front().toByteArray());
    return ids;
}

int Count(const QString& sqliteFile, const QString& sql)
{
    const auto rows = StoreRows(sqliteFile, sql);
    return rows.isEmpty() ? -1 : rows.front().front().toInt();
}

} // namespace

// 16 clients issue new cards without pause; part way the store is held by
// another writer, so that answered cards wait in the journal. The backup
// taken then, restored on a new folder, gives a store that holds every card
// answered "200" before the backup began, once the next start has delivered
// its journal.
TEST(BackupEndToEnd, ABackupDuringSixteenClientsHoldsEveryCardAnsweredBeforeIt)
{
    RunningProgram program;
    program.Start(kOptions);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    WriteAll(program.SimFile("latency_ms"), "1");

    const QByteArray expected = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);
    std::mutex mutex;
    QSet<QByteArray> answered; // guarded by mutex
    const auto answeredCount = [&] {
        std::lock_guard lock(mutex);
        return answered.size();
    };
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            while (!stop) {
                IssueRequest request;
                request.RegisterId = "B" + QByteArray::number(next++);
                request.Room = QByteArray::number(100 + c);
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, program.Port());
                if (!socket.waitForConnected(kNetworkWaitMSecs))
                    continue;
                socket.write(request.Xml() + QByteArray(1, '\0'));
                if (ReadUntilClosed(socket) == expected) {
                    std::lock_guard lock(mutex);
                    answered.insert(request.RegisterId);
                }
            }
        });
    }
    const auto stopClients = [&] {
        stop = true;
        for (std::thread& t : clients)
            t.join();
        clients.clear();
    };

    EXPECT_TRUE(Eventually([&] { return answeredCount() >= 48; }, 60s));
    StoreWriteLock storeHeld(program.StoreFile());
    ASSERT_TRUE(storeHeld.Ok);
    const qsizetype beforeHeld = answeredCount();
    EXPECT_TRUE(Eventually([&] { return answeredCount() >= beforeHeld + kClients; }, 60s));

    QSet<QByteArray> beforeBackup;
    {
        std::lock_guard lock(mutex);
        beforeBackup = answered;
    }
    TempDir backups;
    const QString backup = backups.File(QStringLiteral("backup"));
    const Outcome made
        = RunProgram({QStringLiteral("--backup"), backup, QStringLiteral("--data-dir"), program.DataDir()});
    storeHeld.Release();
    stopClients();
    program.Stop();
    ASSERT_EQ(made.ExitCode, 0) << made.Said;
    // Cards answered while the store was held were still in the journal.
    EXPECT_GT(Count(backup + QStringLiteral("/RecordJournal.sqlite"), QStringLiteral("select count(*) from Entry")), 0);
    EXPECT_FALSE(QFile::exists(program.DataDir() + QStringLiteral("/DKMFDLLDoorlock.journal-copy")));

    // A new folder (another machine's), made by a first start, then restored.
    RunningProgram restored;
    restored.Start(kOptions);
    restored.Stop();
    const Outcome put
        = RunProgram({QStringLiteral("--restore"), backup, QStringLiteral("--data-dir"), restored.DataDir()});
    ASSERT_EQ(put.ExitCode, 0) << put.Said;
    restored.Start(kOptions);
    QSet<QByteArray> missing;
    Eventually(
        [&] {
            missing = beforeBackup - StoredRegisterIds(restored.StoreFile());
            return missing.isEmpty();
        },
        30s);
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " of " << beforeBackup.size() << " answered cards missing";
    // Each once: a record in both the store's copy and the journal's is not added again.
    EXPECT_EQ(Count(restored.StoreFile(),
                  QStringLiteral("select count(*) - count(distinct RegisterId) from T_IssueCardRecord")),
        0);
}
