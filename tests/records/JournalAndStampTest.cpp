// What the store keeps when more than one desk uses it, when a run ends with
// issues still journalled, when the journal cannot be written, and for a
// wall-clock time the local zone skips.
#include "core/CodePage.h"
#include "records/RecordStoreFixture.h"

#include <QDir>
#include <QSqlQuery>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace dk;
using dktest::Backend;
using dktest::DirectConnection;
using dktest::NewCardEntry;
using dktest::T;

namespace {

const QString kNewRoom = QStringLiteral("新建房间");

// The local zone for one test (restored afterwards).
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
        : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        Apply();
    }
    ~ScopedZone()
    {
        qputenv("TZ", m_old);
        Apply();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    static void Apply()
    {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }
    QByteArray m_old;
};

// A wall-clock value built from its fields, without any zone.
TDateTime Wall(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return DateTimeFromParts(QDate(y, mo, d), QTime(h, mi, s, ms));
}

} // namespace

class JournalAndStampTest : public dktest::RecordStoreTest {
protected:
    // Settings of a second desk on the same store: its own data folder.
    TRecordStoreSettings OtherDesk(const dktest::TempDir& folder) const
    {
        TRecordStoreSettings s = Settings();
        s.JournalFile = folder.File(QStringLiteral("RecordJournal.sqlite"));
        return s;
    }
    int Count(const QString& sql)
    {
        DirectConnection direct(Settings());
        return direct.Rows(sql).value(0).value(0).toInt();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Backends, JournalAndStampTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

// 2024-03-31 02:30 does not exist in Berlin (the clocks jump from 02:00 to
// 03:00): the value is stored and read back as given, never as NULL.
TEST_P(JournalAndStampTest, SpringForwardGapIsStoredAsGiven)
{
    const ScopedZone berlin("Europe/Berlin");
    InitStore();
    auto& store = Open();
    const TDateTime gap = Wall(2024, 3, 31, 2, 30);
    TIssueEntry entry = NewCardEntry("0101", gap);
    entry.CheckOutTime = Wall(2024, 10, 27, 2, 30);
    ASSERT_TRUE(dktest::IssueThroughJournal(store, entry));
    EXPECT_EQ(StoredStamp("0101"), gap);
    EXPECT_EQ(store.StampForCopy("0101", Wall(2024, 4, 1, 9, 0), store.Budget()), gap);

    DirectConnection direct(Settings());
    const auto rows = direct.Rows(QStringLiteral("select count(*) from T_IssueCardRecord where LastCheckInTime is null "
                                                 "or CheckInTime is null or OpratingTime is null"));
    EXPECT_EQ(rows.value(0).value(0).toInt(), 0);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_Room where LastCheckInTime is null")), 0);
    EXPECT_EQ(Log(), QStringList{kNewRoom + QStringLiteral("0101")});
}

// Rows written as the store wrote them before (a local date-time handed to
// the driver) read back unchanged, and SQLite keeps the same text for them.
TEST_P(JournalAndStampTest, RowsWrittenTheEarlierWayReadBackUnchanged)
{
    InitStore();
    const QDateTime earlier = dktest::At(2024, 5, 1, 9, 30, 15, 123);
    {
        DirectConnection direct(Settings());
        QSqlDatabase db = QSqlDatabase::database(direct.Name());
        QSqlQuery q(db);
        ASSERT_TRUE(q.prepare(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :T)")));
        q.bindValue(QStringLiteral(":RoomNo"), QStringLiteral("0101"));
        q.bindValue(QStringLiteral(":T"),
            GetParam() == Backend::PostgreSQL ? QVariant(QDateTime(earlier.date(), earlier.time(), Qt::UTC))
                                              : QVariant(earlier));
        ASSERT_TRUE(q.exec());
    }
    auto& store = Open();
    EXPECT_EQ(store.StampForCopy("0101", T(2024, 6, 1), store.Budget()), DateTimeFromQDateTime(earlier));
    ASSERT_TRUE(dktest::IssueThroughJournal(store, NewCardEntry("0202", DateTimeFromQDateTime(earlier))));
    if (GetParam() == Backend::SQLite) {
        DirectConnection direct(Settings());
        const auto rows = direct.Rows(QStringLiteral("select LastCheckInTime from T_Room order by RoomNo"));
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[1][0].toString(), rows[0][0].toString()) << "the text the store has always written";
    }
}

// Two desks on one store, 300 rounds each on the same rooms: a new card (its
// stamp from a clock both desks share), then a copy. No statement fails, each
// room is added once, each room ends with the stamp of the last new card, and
// every record arrives once.
TEST_P(JournalAndStampTest, TwoDesksThreeHundredRoundsEachOnTheSameRooms)
{
    InitStore();
    auto& first = Open();
    dktest::TempDir otherFolder;
    TDoorlockRecordManager second(OtherDesk(otherFolder), LogFile());
    constexpr int kRounds = 300;
    constexpr int kRooms = 3;
    std::atomic<int> clock{0};
    std::atomic<int> copyFailures{0};
    std::atomic<int> copyOlderThanOwnCard{0};
    auto stampOf = [](int tick) {
        const QDateTime t = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).addMSecs(tick);
        return DateTimeFromParts(t.date(), t.time());
    };
    std::vector<int> lastTick(kRooms, -1);
    std::mutex lastMutex;

    auto desk = [&](TDoorlockRecordManager& store, int deskNo) {
        for (int i = 0; i < kRounds; ++i) {
            const QByteArray room = "R" + QByteArray::number(i % kRooms);
            const int tick = ++clock;
            TIssueEntry entry = NewCardEntry(room, stampOf(tick), QByteArray::number(deskNo * 10000 + i));
            auto turn = store.TakeRoomTurn(room);
            if (!store.BeginIssue(entry))
                continue;
            store.CompleteIssue(entry, true, deskNo * 10000 + i, entry.Stamp);
            store.AwaitDelivery(entry, store.Budget());
            {
                std::lock_guard lock(lastMutex);
                lastTick[i % kRooms] = std::max(lastTick[i % kRooms], tick);
            }
            const auto copy = store.StampForCopy(room, stampOf(0), store.Budget());
            if (!copy)
                ++copyFailures;
            else if (*copy < entry.Stamp)
                ++copyOlderThanOwnCard;
        }
    };
    std::thread other([&] { desk(second, 2); });
    desk(first, 1);
    other.join();

    // Both outboxes are empty once each desk's last entry is delivered.
    for (TDoorlockRecordManager* store : {&first, &second}) {
        EXPECT_TRUE(
            dktest::Eventually([store] { return store->JournalEntries().isEmpty(); }, std::chrono::seconds(10)));
    }
    EXPECT_EQ(copyFailures.load(), 0);
    EXPECT_EQ(copyOlderThanOwnCard.load(), 0);
    const QStringList log = Log();
    EXPECT_EQ(log.size(), kRooms) << log.join(u'\n').toStdString();
    for (int r = 0; r < kRooms; ++r)
        EXPECT_EQ(log.count(kNewRoom + QStringLiteral("R%1").arg(r)), 1) << log.join(u'\n').toStdString();
    for (int r = 0; r < kRooms; ++r)
        EXPECT_EQ(StoredStamp("R" + QByteArray::number(r)), stampOf(lastTick[r])) << r;
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_IssueCardRecord")), 2 * kRounds);
    EXPECT_EQ(Count(QStringLiteral("select count(distinct DeliveryKey) from T_IssueCardRecord")), 2 * kRounds);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_Room")), kRooms);
}

// A run ends (killed) with issues journalled while the store was missing; one
// of them never got its outcome back. The next run delivers all of them once,
// that one with the card number read before the card was written and a log
// line saying its outcome is unknown.
TEST_P(JournalAndStampTest, EntriesLeftByAnEndedRunAreDeliveredOnceAtTheNextStart)
{
    {
        TDoorlockRecordManager killed(Settings(), LogFile()); // no database yet: nothing is delivered
        TIssueEntry written = NewCardEntry("0101", Wall(2024, 5, 1, 9, 0), "A");
        ASSERT_TRUE(killed.BeginIssue(written));
        killed.CompleteIssue(written, true, 1001, Wall(2024, 5, 1, 9, 1));
        TIssueEntry failed = NewCardEntry("0202", Wall(2024, 5, 1, 9, 2), "B");
        ASSERT_TRUE(killed.BeginIssue(failed));
        killed.CompleteIssue(failed, false, 0, Wall(2024, 5, 1, 9, 3));
        TIssueEntry unknown = NewCardEntry("0303", Wall(2024, 5, 1, 9, 4), "C");
        ASSERT_TRUE(killed.BeginIssue(unknown));
        ASSERT_TRUE(killed.NoteCardNo(unknown, 3003)); // read, then the encoder was writing
        EXPECT_EQ(killed.JournalEntries().size(), 3);
    }
    InitStore();
    const int logBefore = int(Log().size());
    auto& store = Open();
    EXPECT_TRUE(dktest::Eventually([&] { return store.JournalEntries().isEmpty(); }, std::chrono::seconds(20)));

    DirectConnection direct(Settings());
    const auto records
        = direct.Rows(QStringLiteral("select RegisterId, CardNo, RoomNo from T_IssueCardRecord order by RegisterId"));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0][1].toString(), QStringLiteral("1001"));
    EXPECT_EQ(records[1][1].toString(), QStringLiteral("0"));
    EXPECT_EQ(records[2][1].toString(), QStringLiteral("3003"));
    // Only the card known written carries its stamp to its room.
    EXPECT_EQ(StoredStamp("0101"), Wall(2024, 5, 1, 9, 0));
    EXPECT_EQ(StoredStamp("0202"), 0.0);
    EXPECT_EQ(StoredStamp("0303"), 0.0);

    const QStringList log = Log().mid(logBefore);
    int unknownLines = 0;
    for (const QString& line : log)
        if (line.contains(QStringLiteral("结果未知"))) {
            ++unknownLines;
            EXPECT_TRUE(line.contains(QStringLiteral("0303")) && line.contains(QStringLiteral("3003")))
                << line.toStdString();
        }
    EXPECT_EQ(unknownLines, 1) << log.join(u'\n').toStdString();
}

// While the store is down every waiting entry's failure is logged once,
// not only the oldest one's: the later ones wait behind it (they keep their
// order) and are told as failed in the first round that stopped before them.
// The second entry is added after the first one's failure was logged, so its
// line proves the first was tried again: still one line for the first. Once
// the store answers, each late delivery is logged once.
TEST_P(JournalAndStampTest, EachFailureAndEachLateDeliveryIsLoggedOnce)
{
    using namespace std::chrono_literals;
    auto& store = Open(); // no database yet
    const int atStart = int(dktest::WaitForLogEntries(LogFileName(), 1).size());
    const auto failedFor = [&](const char* room) {
        return Log().mid(atStart).filter(QStringLiteral("留在本地待补写")).filter(QLatin1String(room)).size();
    };
    TIssueEntry first = NewCardEntry("0101", Wall(2024, 5, 1, 9, 0), "A");
    ASSERT_TRUE(store.BeginIssue(first));
    store.CompleteIssue(first, true, 77, Wall(2024, 5, 1, 9, 1));
    ASSERT_TRUE(dktest::Eventually([&] { return failedFor("0101") > 0; }, 20s));
    TIssueEntry second = NewCardEntry("0202", Wall(2024, 5, 1, 9, 2), "B");
    ASSERT_TRUE(store.BeginIssue(second));
    store.CompleteIssue(second, true, 78, Wall(2024, 5, 1, 9, 3));
    ASSERT_TRUE(dktest::Eventually([&] { return failedFor("0202") > 0; }, 20s));
    const QStringList failed = Log().mid(atStart);
    ASSERT_EQ(failed.size(), 2) << failed.join(u'\n').toStdString();

    InitStore();
    EXPECT_TRUE(store.AwaitDelivery(second, std::chrono::steady_clock::now() + 20s));
    const QStringList after = dktest::WaitForLogEntries(LogFileName(), atStart + 6).mid(atStart + 2);
    ASSERT_EQ(after.size(), 4) << after.join(u'\n').toStdString();
    EXPECT_EQ(after[0], kNewRoom + QStringLiteral("0101"));
    EXPECT_TRUE(after[1].contains(QStringLiteral("0101")) && after[1].contains(QStringLiteral("77")))
        << after[1].toStdString();
    EXPECT_EQ(after[2], kNewRoom + QStringLiteral("0202"));
    EXPECT_TRUE(after[3].contains(QStringLiteral("0202")) && after[3].contains(QStringLiteral("78")))
        << after[3].toStdString();
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_IssueCardRecord")), 2);
}

// An issue whose entry cannot be journalled is refused, and the refusal shows
// on standard error (the log may be just as unwritable).
TEST_P(JournalAndStampTest, IssueThatCannotBeJournalledIsRefusedOnStandardError)
{
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the journal is local whatever the store";
    InitStore();
    dktest::TempDir scratch;
    TRecordStoreSettings s = Settings();
    s.JournalFile = QDir(dktest::UnwritableDir(scratch)).filePath(QStringLiteral("RecordJournal.sqlite"));
    TDoorlockRecordManager store(s, LogFile());
    TIssueEntry entry = NewCardEntry("0101", Wall(2024, 5, 1, 9, 0), "A");
    ::testing::internal::CaptureStderr();
    const bool journalled = store.BeginIssue(entry);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(journalled);
    EXPECT_NE(err.find("RecordJournal.sqlite"), std::string::npos) << err;
}

namespace {

// The SQLite store's commits are made durable together, after the answer.
class StoreDurabilityTest : public dktest::RecordStoreBase {
protected:
    Backend StoreBackend() const override { return Backend::SQLite; }

    int JournalCount() const
    {
        return dktest::StoreRows(Settings().JournalFile, QStringLiteral("select count(*) from Entry"))
            .value(0)
            .value(0)
            .toInt();
    }
};

} // namespace

// A read of another connection, begun before the card, keeps the store's log
// from being copied into its file: the record and stamp are in the store
// (committed, seen by everyone else) but not durable, and the entry stays in
// the journal, even through a stop. Once the reader is gone the next run
// delivers it again, the store keeps one record, and the entry leaves.
TEST_F(StoreDurabilityTest, AnEntryLeavesTheJournalOnlyOnceTheStoreHoldsItDurably)
{
    InitStore();
    const TIssueEntry card = NewCardEntry("0101", T(2024, 5, 1, 9, 0), "R1");
    {
        DirectConnection reader(Settings());
        ASSERT_TRUE(reader.Exec(QStringLiteral("begin")));
        ASSERT_EQ(reader.Rows(QStringLiteral("select count(*) from T_IssueCardRecord")).value(0).value(0).toInt(), 0);
        auto& store = Open();
        ASSERT_TRUE(dktest::IssueThroughJournal(store, card));
        EXPECT_EQ(StoredStamp("0101"), card.Stamp) << "committed before the answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a settling, which cannot finish
        Close();
        EXPECT_EQ(JournalCount(), 1) << "left the journal before the store held it durably";
        ASSERT_TRUE(reader.Exec(QStringLiteral("commit")));
    }
    auto& store = Open();
    ASSERT_TRUE(dktest::Eventually([&] { return store.JournalEntries().isEmpty(); }, std::chrono::seconds(20)));
    Close();
    EXPECT_EQ(JournalCount(), 0);
    dktest::DirectConnection direct(Settings());
    EXPECT_EQ(direct.Rows(QStringLiteral("select count(*) from T_IssueCardRecord")).value(0).value(0).toInt(), 1);
}
