// Who delivers a journalled issue: the issue waiting for it runs the round
// on its own thread, the delivery thread takes over what the waiters leave
// (a deadline, a failure's retries) and settles what they delivered.
#include "records/RecordStoreFixture.h"

#include <QElapsedTimer>

#include <array>
#include <future>
#include <thread>

using namespace dk;
using namespace std::chrono_literals;
using dktest::Backend;
using dktest::DirectConnection;
using dktest::NewCardEntry;
using dktest::T;

namespace {

const QString kFailed = QStringLiteral("留在本地待补写");
const QString kLate = QStringLiteral("已补写入记录库");

class JournalDeliveryTest : public dktest::RecordStoreBase {
protected:
    Backend StoreBackend() const override { return Backend::SQLite; }

    // A budget no step of these tests comes near: a wait that ends is one
    // the delivery ended, not the budget.
    TRecordStoreSettings LongBudget() const
    {
        TRecordStoreSettings s = Settings();
        s.TimeoutSeconds = 60;
        return s;
    }
    // A card of its own room, journalled and completed as written.
    static TIssueEntry Completed(TDoorlockRecordManager& store, int i)
    {
        TIssueEntry e = NewCardEntry("010" + QByteArray::number(i), T(2024, 5, 1, 9, i), "R" + QByteArray::number(i));
        EXPECT_TRUE(store.BeginIssue(e)) << i;
        store.CompleteIssue(e, true, 100 + i, e.OpratingTime);
        return e;
    }
    QList<QVariantList> Records()
    {
        DirectConnection direct(Settings());
        return direct.Rows(QStringLiteral("select RegisterId, DeliveryKey from T_IssueCardRecord order by Id"));
    }
    qsizetype LogLinesWith(const QString& part) const { return Log().filter(part).size(); }
    // The entries the journal's file would keep now (delivered ones it has not
    // released included), read from a copy.
    int EntriesInFile(TDoorlockRecordManager& store)
    {
        const QString copy = dir.File(QStringLiteral("copy-%1.sqlite").arg(++m_copies));
        const TStatus written = store.WriteJournalCopy(copy);
        EXPECT_TRUE(written.Ok()) << written.Message().toStdString();
        return dktest::StoreRows(copy, QStringLiteral("select count(*) from Entry")).value(0).value(0).toInt();
    }

private:
    int m_copies = 0;
};

} // namespace

// Two issues wait at once while another connection holds the store's write
// lock: one runs the round, the other waits for it (and runs the next one
// when that round stopped after the first issue's entry). Both arrive, once
// each, in the order they were journalled.
TEST_F(JournalDeliveryTest, TwoIssuesWaitingAtOnceArriveOnceEachInOrder)
{
    InitStore();
    TDoorlockRecordManager store(LongBudget(), LogFile());
    DirectConnection writer(Settings());
    ASSERT_TRUE(writer.Exec(QStringLiteral("begin immediate")));
    const std::array<TIssueEntry, 2> entries = {Completed(store, 1), Completed(store, 2)};
    std::array<bool, 2> arrived = {false, false};
    std::vector<std::thread> waiters;
    for (int i : {1, 0}) // the later entry's issue asks first
        waiters.emplace_back([&, i] { arrived[i] = store.AwaitDelivery(entries[i], store.Budget()); });
    std::this_thread::sleep_for(300ms); // both wait, the store busy
    ASSERT_TRUE(writer.Exec(QStringLiteral("commit")));
    for (auto& w : waiters)
        w.join();

    EXPECT_TRUE(arrived[0]);
    EXPECT_TRUE(arrived[1]);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("R1"));
    EXPECT_EQ(records[1][0].toString(), QStringLiteral("R2"));
    EXPECT_NE(records[0][1].toString(), records[1][1].toString());
    EXPECT_TRUE(store.JournalEntries().isEmpty());
    EXPECT_EQ(LogLinesWith(kFailed), 0) << Log().join(u'\n').toStdString();
}

// An issue whose deadline comes while its entry's job waits for a busy store
// is answered then; the job keeps the store's budget (the delivery thread
// waits for it), so the entry arrives once the store is free, without a
// failure: a slow store is not given up at an issue's deadline.
TEST_F(JournalDeliveryTest, WaiterWhoseDeadlineComesLeavesItsJobToTheDeliveryThread)
{
    InitStore();
    TDoorlockRecordManager store(LongBudget(), LogFile());
    // Another connection holds the store's write lock for a while, on a
    // thread of its own (a connection is its thread's).
    std::promise<void> locked;
    std::thread writer([&] {
        DirectConnection busy(Settings());
        EXPECT_TRUE(busy.Exec(QStringLiteral("begin immediate")));
        locked.set_value();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(busy.Exec(QStringLiteral("commit")));
    });
    locked.get_future().wait();
    const TIssueEntry entry = Completed(store, 1);
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(store.AwaitDelivery(entry, std::chrono::steady_clock::now() + 300ms));
    EXPECT_LT(waited.elapsed(), 20000) << "waited for the store's budget, not the issue's deadline";
    // The next issue finds the round going on and waits for it, then runs its own.
    const TIssueEntry next = Completed(store, 2);
    EXPECT_TRUE(store.AwaitDelivery(next, store.Budget()));
    writer.join();

    const auto records = Records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("R1"));
    EXPECT_EQ(records[1][0].toString(), QStringLiteral("R2"));
    EXPECT_TRUE(store.JournalEntries().isEmpty());
    EXPECT_EQ(LogLinesWith(kFailed), 0) << Log().join(u'\n').toStdString();
    EXPECT_EQ(LogLinesWith(kLate), 0) << Log().join(u'\n').toStdString();
}

// A store that refuses ends the wait of the issue whose round it failed at
// once; with nobody waiting any more, the delivery thread's retries bring the
// entry to the store once it is there, and say so once.
TEST_F(JournalDeliveryTest, WaiterWhoseRoundFailsReturnsAtOnceAndARetryDeliversIt)
{
    TDoorlockRecordManager store(LongBudget(), LogFile()); // no database yet
    const TIssueEntry entry = Completed(store, 1);
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(store.AwaitDelivery(entry, store.Budget()));
    EXPECT_LT(waited.elapsed(), 20000) << "waited for a store that refuses";
    EXPECT_EQ(LogLinesWith(kFailed), 1) << "logged by the round that failed, before the answer";

    InitStore();
    ASSERT_TRUE(dktest::Eventually([&] { return store.JournalEntries().isEmpty(); }, 20s));
    ASSERT_EQ(Records().size(), 1);
    EXPECT_TRUE(dktest::Eventually([&] { return LogLinesWith(kLate) == 1; }, 20s)) << Log().join(u'\n').toStdString();
    EXPECT_EQ(LogLinesWith(kFailed), 1);
}

// What the waiting issues delivered is settled by the delivery thread once
// no card has come for a while: it leaves the journal's file. A settling the
// store cannot finish (another connection's read holds its log) is tried
// again until it can.
TEST_F(JournalDeliveryTest, DeliveriesByWaitingIssuesAreSettled)
{
    InitStore();
    DirectConnection reader(Settings());
    ASSERT_TRUE(reader.Exec(QStringLiteral("begin")));
    ASSERT_EQ(reader.Rows(QStringLiteral("select count(*) from T_IssueCardRecord")).value(0).value(0).toInt(), 0);
    auto& store = Open();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(
            dktest::IssueThroughJournal(store, NewCardEntry("010" + QByteArray::number(i), T(2024, 5, 1, 9, i))));
    EXPECT_TRUE(store.JournalEntries().isEmpty()) << "delivered";
    std::this_thread::sleep_for(1500ms); // a settling, which cannot finish
    EXPECT_EQ(EntriesInFile(store), 3);

    ASSERT_TRUE(reader.Exec(QStringLiteral("commit")));
    EXPECT_TRUE(dktest::Eventually([&] { return EntriesInFile(store) == 0; }, 20s));
}
