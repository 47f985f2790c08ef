// The record store's behaviour, written once and run on every back end, on
// the product's own paths: a card's stamp and record reach the store through
// the journal, a copy card reads its room's stamp (and adds a room without
// one).
#include "core/CodePage.h"
#include "records/RecordStoreFixture.h"

#include <QFile>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace dk;
using dktest::Backend;
using dktest::DirectConnection;
using dktest::T;

namespace {

// The tests run in a local zone 8 hours ahead of UTC, so that a date-time
// converted to or from UTC anywhere on its way shows as a wrong value.
class LocalZoneEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test, as a global environment, so the zone is in force before a
    // fixture builds a store or a date-time.
    void SetUp() override
    {
        // In a TZ value the number is what is added to local time to reach UTC, so the minus sign
        // means east: noon UTC reads 20:00 here.
        qputenv("TZ", "CST-8");
#ifdef _WIN32
        // The C library keeps the zone it has read, so a changed variable counts only after it is
        // read again.
        _tzset();
#else
        tzset();
#endif
    }
};
// The initialiser registers the environment before main runs. GoogleTest owns the object from then
// on, so it must not be deleted here.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new LocalZoneEnvironment);

// The start of the log line for an added room; the key follows directly. Tests compare whole
// lines, so this must match the store's wording exactly.
const QString kNewRoom = QStringLiteral("新建房间");

// A new card that records nothing: only its room's stamp goes to the store.
TIssueEntry StampOnly(const QByteArray& room, TDateTime stamp)
{
    // NewCardEntry asks for both a stamp and a record. Only the record is switched off, so
    // SetsStamp stays true.
    TIssueEntry e = dktest::NewCardEntry(room, stamp);
    e.SaveRecord = false;
    return e;
}

} // namespace

class RecordManagerTest : public dktest::RecordStoreTest { };

INSTANTIATE_TEST_SUITE_P(
    Backends, RecordManagerTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

// Issues two cards for one room. The first has to add the room and log it, the second only moves
// the stamp from 1 May to 3 May. The 999 milliseconds would spill into the next second if a back
// end rounded.
TEST_P(RecordManagerTest, NewCardAddsAnUnknownRoomAndMovesAKnownOneQuietly)
{
    InitStore();
    auto& store = Open();
    const TDateTime first = T(2024, 5, 1, 9, 30, 15, 123);
    const TDateTime second = T(2024, 5, 3, 14, 0, 0, 999);

    ASSERT_TRUE(dktest::IssueThroughJournal(store, StampOnly("0101", first)));
    EXPECT_EQ(Log(), QStringList{kNewRoom + QStringLiteral("0101")});
    EXPECT_EQ(StoredStamp("0101"), first);

    ASSERT_TRUE(dktest::IssueThroughJournal(store, StampOnly("0101", second)));
    EXPECT_EQ(Log().size(), 1) << Log().join(u'\n').toStdString();
    EXPECT_EQ(StoredStamp("0101"), second);

    DirectConnection direct(Settings());
    // One row shows that the second card updated the room and did not insert it again.
    EXPECT_EQ(direct.Rows(QStringLiteral("select count(*) from T_Room")).value(0).value(0).toInt(), 1);
}

// Uses a key with leading zeros, which would come back as 102 if it were handled as a number, and
// a leap day one second before midnight, which a zone shift would move to another date.
TEST_P(RecordManagerTest, CopyOfARoomWithoutAStampAddsItOnceAndLogsTheKey)
{
    InitStore();
    auto& store = Open();
    EXPECT_EQ(
        store.StampForCopy("000102", T(2024, 2, 29, 23, 59, 59, 1), store.Budget()), T(2024, 2, 29, 23, 59, 59, 1));
    EXPECT_EQ(Log(), QStringList{kNewRoom + QStringLiteral("000102")});
    EXPECT_EQ(StoredStamp("000102"), T(2024, 2, 29, 23, 59, 59, 1));

    // The next copy finds the room: its stamp stays, nothing more is logged.
    EXPECT_EQ(store.StampForCopy("000102", T(2024, 3, 1), store.Budget()), T(2024, 2, 29, 23, 59, 59, 1));
    // The second copy offered 1 March and got 29 February back, so the stored stamp wins over the
    // offered one.
    EXPECT_EQ(Log().size(), 1) << Log().join(u'\n').toStdString();
    DirectConnection direct(Settings());
    EXPECT_EQ(direct.Rows(QStringLiteral("select count(*) from T_Room")).value(0).value(0).toInt(), 1);
}

TEST_P(RecordManagerTest, RoomKeysAreBoundNotPasted)
{
    InitStore();
    auto& store = Open();
    // Each key is awkward in its own way: quotes that would end a literal, text that would change
    // or add a statement, non-ASCII bytes, a trailing space and an empty key. The empty key is a
    // room like the others.
    const QList<QByteArray> keys = {
        "O'Brien", "0'1'01", ToAnsi(QStringLiteral("东楼01")), "x' or '1'='1", "1; drop table T_Room; --", "0101 ", ""};
    // The index becomes the minute of the stamp, so key 2 gets 08:02. Two keys taken for the same
    // room would show as a wrong minute.
    for (qsizetype i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(dktest::IssueThroughJournal(store, StampOnly(keys[i], T(2024, 6, 1, 8, int(i)))));
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(StoredStamp(keys[i]), T(2024, 6, 1, 8, int(i))) << keys[i].constData();
    EXPECT_EQ(StoredStamp("0101"), 0.0); // no key matches another by pattern or padding

    QStringList expectedLog;
    for (const QByteArray& key : keys)
        expectedLog << kNewRoom + FromAnsi(key);
    // The order can be compared because each issue is waited for before the next one begins.
    EXPECT_EQ(Log(), expectedLog);

    // Stored as Unicode text.
    DirectConnection direct(Settings());
    QStringList stored;
    for (const QVariantList& row : direct.Rows(QStringLiteral("select RoomNo from T_Room")))
        stored << row.value(0).toString();
    QStringList expected;
    for (const QByteArray& key : keys)
        expected << FromAnsi(key);
    // The query sets no order, so both lists are sorted before they are compared.
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored, expected);
}

TEST_P(RecordManagerTest, EveryColumnOfAnIssueRecordRoundTrips)
{
    InitStore();
    auto& store = Open();
    // StoredCardNo is the text expected in the CardNo column; it differs from CardNo when the card
    // was not written.
    struct Record {
        QByteArray RegisterId;
        bool Written;
        qint64 CardNo;
        QByteArray RoomNo;
        qint32 CardType;
        TDateTime LastCheckInTime, CheckInTime, CheckOutTime;
        bool IsCopy;
        QByteArray GuestName;
        TDateTime OpratingTime;
        const char* StoredCardNo;
    };
    // The second record is an unwritten card: its number 77 must be stored as 0. It also holds the
    // largest 32-bit card type and a time one second past 03:14:07 on 19 January 2038, where
    // signed 32-bit seconds end in UTC. The third has negative numbers and times around clock
    // changes: 02:30 is skipped on 31 March in much of Europe and on 10 March in the United
    // States.
    const Record records[] = {
        {"R'2024-001", true, 1234567890123, "000101", 1, T(2024, 5, 1, 9, 30, 0, 1), T(2024, 5, 1, 10, 0, 0, 0),
            T(2024, 5, 3, 12, 0, 59, 999), false, ToAnsi(QStringLiteral("张三")), T(2024, 5, 1, 10, 30, 17, 456),
            "1234567890123"},
        {"", false, 77, "1'2", 2147483647, T(1999, 12, 31, 23, 59, 59, 999), T(2000, 1, 1), T(2038, 1, 19, 3, 14, 8, 1),
            true, "Test", T(2024, 12, 31, 23, 59, 59, 998), "0"},
        {"R-3", true, -42, ToAnsi(QStringLiteral("东楼0203")), -7, T(2024, 3, 31, 2, 30), T(2024, 10, 27, 2, 30),
            T(2024, 10, 27, 3, 0, 0, 500), false, "O'Hara", T(2024, 3, 10, 2, 30), "-42"},
    };
    for (const Record& r : records) {
        TIssueEntry e; // a record only: no stamp moves, nothing is logged
        e.SaveRecord = true;
        e.RegisterId = r.RegisterId;
        e.RoomNo = r.RoomNo;
        e.CardType = r.CardType;
        e.Stamp = r.LastCheckInTime;
        e.CheckInTime = r.CheckInTime;
        e.CheckOutTime = r.CheckOutTime;
        e.IsCopy = r.IsCopy;
        e.GuestName = r.GuestName;
        e.OpratingTime = r.OpratingTime;
        // Waits for each delivery, so the rows' Ids follow the order of the array and the query
        // below can be matched by index.
        ASSERT_TRUE(dktest::IssueThroughJournal(store, e, r.Written, r.CardNo));
    }
    EXPECT_TRUE(Log().isEmpty()) << Log().join(u'\n').toStdString();

    DirectConnection direct(Settings());
    const QList<QVariantList> rows = direct.Rows(
        QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
                       "IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by Id"));
    // Stops the test here on a wrong count, as the loop indexes rows without checking.
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Record& r = records[i];
        const QVariantList& row = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(row[0].toString(), FromAnsi(r.RegisterId));
        EXPECT_EQ(row[1].toString(), QLatin1String(r.StoredCardNo));
        EXPECT_EQ(row[2].toString(), FromAnsi(r.RoomNo));
        EXPECT_EQ(row[3].toInt(), r.CardType);
        // Compared for exact equality, so a single lost millisecond or a zone shift fails. The raw
        // value is printed to show what the back end returned.
        EXPECT_EQ(DateTimeFromRecordStore(row[4]), r.LastCheckInTime) << row[4].toString().toStdString();
        EXPECT_EQ(DateTimeFromRecordStore(row[5]), r.CheckInTime) << row[5].toString().toStdString();
        EXPECT_EQ(DateTimeFromRecordStore(row[6]), r.CheckOutTime) << row[6].toString().toStdString();
        EXPECT_EQ(row[7].toBool(), r.IsCopy);
        EXPECT_EQ(row[8].toString(), FromAnsi(r.GuestName));
        EXPECT_EQ(DateTimeFromRecordStore(row[9]), r.OpratingTime) << row[9].toString().toStdString();
    }
}

// A store that cannot be used: each operation logs one line of its own, a
// copy gets no stamp, nothing raises and nothing is created.
class BrokenStoreTest : public dktest::RecordStoreTest {
protected:
    // NoDatabase creates nothing, NoTables creates a database without tables, and DamagedFile puts
    // a file at the SQLite path that is not a database.
    enum class Fault { NoDatabase, NoTables, DamagedFile };

    // Prepares the fault, opens the store on it, then does a copy, a new card and another copy,
    // counting log lines after each step.
    void Run(Fault fault)
    {
        if (fault == Fault::NoTables)
            CreateEmptyDatabase();
        // An SQLite database begins with a fixed header, which 4096 letters x do not have, so the
        // file is refused as a database.
        const QByteArray garbage(4096, 'x');
        if (fault == Fault::DamagedFile)
            dktest::WriteAll(SqliteFile(), garbage);
        auto& store = Open();
        // A database without tables can still be opened, so nothing is logged until the first
        // statement. In the other two cases the opening itself fails and logs one line.
        const int atStart = fault == Fault::NoTables ? 0 : 1;
        // Waits for the start line before anything else is logged, so the counts below are exact:
        // 1, 2, 3, 4 with a missing database and 0, 1, 2, 3 with missing tables.
        ASSERT_EQ(dktest::WaitForLogEntries(LogFileName(), atStart).size(), atStart) << Log().join(u'\n').toStdString();

        EXPECT_EQ(store.StampForCopy("0101", T(2024, 5, 1), store.Budget()), std::nullopt);
        // Read without waiting: the copy's line must be in the log when StampForCopy returns.
        EXPECT_EQ(Log().size(), atStart + 1);
        // A new card: its delivery fails, logged once however often it is tried.
        EXPECT_FALSE(dktest::IssueThroughJournal(store, dktest::NewCardEntry("0101", T(2024, 5, 1))));
        // The journal did accept the entry, as a refusal would have added a failure of its own in
        // IssueThroughJournal. The false above is the answer of the wait for delivery.
        EXPECT_EQ(dktest::WaitForLogEntries(LogFileName(), atStart + 2).size(), atStart + 2);
        // Another room, after a failed delivery: the copy must still get its own answer and its
        // own line.
        EXPECT_EQ(store.StampForCopy("0202", T(2024, 5, 1), store.Budget()), std::nullopt);
        EXPECT_EQ(Log().size(), atStart + 3);

        for (const QString& line : Log()) {
            EXPECT_FALSE(line.trimmed().isEmpty());
            // No room could be added, so none may be reported as added.
            EXPECT_FALSE(line.contains(kNewRoom)) << line.toStdString();
            // The fixture puts this password into the PostgreSQL settings, so a message that
            // quoted them would show it.
            EXPECT_FALSE(line.contains(QStringLiteral("s3cretPW"))) << line.toStdString();
            // Database messages may span several lines, but an entry has to stay on one.
            EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();
            // The database's own message, none of Qt's descriptions of the failed step.
            for (const char* qtText : {"Unable to fetch row", "Unable to create query", "Unable to execute statement",
                     "Error opening database", "QPSQL", "QSQLITE"})
                EXPECT_FALSE(line.contains(QLatin1String(qtText))) << line.toStdString();
        }
        if (GetParam() == Backend::SQLite && fault == Fault::NoDatabase) {
            // SQLite creates a missing file on opening unless told not to. An empty file made that
            // way would turn a wrong path into a store without tables.
            EXPECT_FALSE(QFile::exists(SqliteFile())) << "opening must not create the database";
        }
        if (fault == Fault::DamagedFile) {
            EXPECT_EQ(dktest::ReadAll(SqliteFile()), garbage) << "a damaged file is left as it was";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(
    Backends, BrokenStoreTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

TEST_P(BrokenStoreTest, MissingDatabaseLogsOnceAtStartAndOncePerOperation)
{
    Run(Fault::NoDatabase);
}

TEST_P(BrokenStoreTest, MissingTablesLogOncePerOperation)
{
    Run(Fault::NoTables);
}

TEST_P(BrokenStoreTest, DamagedFileLogsOnceAtStartAndOncePerOperation)
{
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "a damaged file is an SQLite case";
    Run(Fault::DamagedFile);
}

// As when the server restarts or an idle session is cut: the store's session
// is ended under it between a new card and its copy. Each statement after the
// cut opens the connection again and runs once more: nothing fails.
TEST_P(RecordManagerTest, LostConnectionIsOpenedAgainAndTheStatementRunOnceMore)
{
    if (GetParam() != Backend::PostgreSQL)
        GTEST_SKIP() << "a server connection is a PostgreSQL case";
    InitStore();
    auto& store = Open();
    // Ends each session on the test's database except the one that asks. It uses a connection of
    // its own, closed again when the lambda returns.
    auto endSessions = [&] {
        DirectConnection direct(Settings());
        const auto ended
            = direct.Rows(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                         "where datname = current_database() and pid <> pg_backend_pid()"));
        // At least one session must have been there to end; otherwise the steps below would pass
        // without a cut.
        ASSERT_GE(ended.size(), 1);
    };
    ASSERT_TRUE(dktest::IssueThroughJournal(store, dktest::NewCardEntry("0101", T(2024, 5, 1, 6))));
    endSessions();
    ASSERT_TRUE(dktest::IssueThroughJournal(store, dktest::NewCardEntry("0101", T(2024, 5, 2, 7, 15)))); // the new card
    endSessions();
    // The answer is 2 May, not the offered 3 May: the stamp was read from the store over the new
    // connection, and the card issued after the first cut did arrive.
    EXPECT_EQ(store.StampForCopy("0101", T(2024, 5, 3), store.Budget()), T(2024, 5, 2, 7, 15)); // its copy
    endSessions();
    EXPECT_EQ(store.StampForCopy("0101", T(2024, 5, 3), store.Budget()), T(2024, 5, 2, 7, 15)); // another copy
    // Only the line for the added room is expected, so opening the connection again logs nothing.
    EXPECT_EQ(Log(), QStringList{kNewRoom + QStringLiteral("0101")});
}

// Opens the store before its database exists, the reverse of the other tests' order.
TEST_P(RecordManagerTest, StoreThatAppearsLaterIsOpenedByTheNextCall)
{
    auto& store = Open();
    // Waits until the first opening has failed and logged. If InitStore ran earlier, that opening
    // might find the database and the test would prove nothing.
    ASSERT_EQ(dktest::WaitForLogEntries(LogFileName(), 1).size(), 1);
    InitStore();
    ASSERT_TRUE(dktest::IssueThroughJournal(store, StampOnly("0101", T(2024, 5, 1, 12))));
    EXPECT_EQ(StoredStamp("0101"), T(2024, 5, 1, 12));
    const QStringList log = Log();
    // The failed opening comes first, then the added room; finding the store again adds no line.
    ASSERT_EQ(log.size(), 2) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[1], kNewRoom + QStringLiteral("0101"));
}

// Card operations of eight threads at once, each on rooms of its own: new
// cards, copies and records. A copy of a room nobody has issued a card for
// adds it with its own stamp, a new card moves it on.
TEST_P(RecordManagerTest, ConcurrentIssuesLoseNothing)
{
    InitStore();
    auto& store = Open();
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    constexpr int kRooms = 5;
    // The threads only count; the totals are checked once after the join.
    std::atomic<int> raised{0};
    std::atomic<int> wrongReads{0};
    std::atomic<int> notJournalled{0};
    // Threads lie an hour apart and calls 1001 ms, so thread 3's call 4 gets 03:00:04.004. 200
    // calls span less than four minutes, so stamps of different threads cannot meet and a later
    // call has a later stamp.
    auto stamp = [](int t, int i) {
        return DateTimeFromQDateTime(dktest::At(2024, 5, 1).addMSecs(t * 3600000LL + i * 1001LL));
    };

    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The stamp each room should hold now, with 0.0 for a room not yet stamped. It needs
            // no lock, because each thread has its own copy and its own rooms.
            std::vector<TDateTime> last(kRooms, 0.0);
            for (int i = 0; i < kCalls; ++i) {
                // Rooms repeat every 5 calls and operations every 4, so each room meets each
                // operation once in 20 calls, ten times in all.
                const int room = i % kRooms;
                const QByteArray key = "T" + QByteArray::number(t) + "R" + QByteArray::number(room);
                try {
                    // Lives to the end of the try block and so covers the whole card operation,
                    // from the first call on the store to the last.
                    const auto turn = store.TakeRoomTurn(key);
                    switch (i % 4) {
                    case 0:
                    case 3: {
                        TIssueEntry e = StampOnly(key, stamp(t, i));
                        if (!store.BeginIssue(e)) {
                            ++notJournalled;
                            // Leaves only the switch; the thread goes on with its next call.
                            break;
                        }
                        store.CompleteIssue(e, true, i, e.Stamp);
                        // The stamp has to be delivered before last moves on, as a later copy of
                        // this room is expected to read it.
                        store.AwaitDelivery(e, store.Budget());
                        last[room] = stamp(t, i);
                        break;
                    }
                    case 1: {
                        const auto copy = store.StampForCopy(key, stamp(t, i), store.Budget());
                        // Happens for room 1, whose first call is the copy at call 1. The other
                        // rooms get their first stamp from a new card, for example room 2 at call
                        // 7.
                        if (last[room] == 0.0 && copy)
                            last[room] = *copy; // the copy added the room
                        // An empty optional differs from any stamp, so a copy that got none also
                        // counts as a wrong read.
                        if (copy != last[room])
                            ++wrongReads;
                        break;
                    }
                    case 2: {
                        TIssueEntry e;
                        e.SaveRecord = true;
                        // Unique because a thread makes fewer than 1000 calls: thread 3's call 6
                        // gives 3006. The count of distinct ids below relies on it.
                        e.RegisterId = QByteArray::number(t * 1000 + i);
                        e.RoomNo = key;
                        e.Stamp = e.CheckInTime = e.OpratingTime = stamp(t, i);
                        e.CheckOutTime = stamp(t, i + 1);
                        e.GuestName = "G";
                        if (!store.BeginIssue(e)) {
                            ++notJournalled;
                            break;
                        }
                        // Not waited for here, so records can pile up in the journal while other
                        // threads work.
                        store.CompleteIssue(e, true, i, e.OpratingTime);
                        break;
                    }
                    }
                } catch (...) {
                    // An exception that left the thread's function would end the whole test
                    // program.
                    ++raised;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Records were left undelivered on purpose, so the journal must run empty before the tables
    // are counted.
    EXPECT_TRUE(dktest::Eventually([&] { return store.JournalEntries().isEmpty(); }, std::chrono::seconds(30)));

    EXPECT_EQ(raised.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(notJournalled.load(), 0);
    const QStringList log = Log();
    // 8 threads with 5 rooms give 40 lines. One more would be an error or a room added twice.
    EXPECT_EQ(log.size(), kThreads * kRooms) << log.join(u'\n').toStdString();
    for (const QString& line : log)
        EXPECT_TRUE(line.startsWith(kNewRoom)) << line.toStdString();

    DirectConnection direct(Settings());
    // 8 × 200 / 4 is 400 records. Fewer distinct ids means one was lost, more rows than ids means
    // one was stored twice.
    const QVariantList counts
        = direct.Rows(QStringLiteral("select count(distinct RegisterId), count(*) from T_IssueCardRecord")).value(0);
    EXPECT_EQ(counts.value(0).toInt(), kThreads * kCalls / 4) << "every record";
    EXPECT_EQ(counts.value(1).toInt(), kThreads * kCalls / 4) << "each once";
    EXPECT_EQ(direct.Rows(QStringLiteral("select count(*) from T_Room")).value(0).value(0).toInt(), kThreads * kRooms);
    for (int t = 0; t < kThreads; ++t)
        for (int room = 0; room < kRooms; ++room) {
            // Finds the last call that issued a new card for this room. For room 2 that is 192,
            // since call 197 is a copy; for room 4 it is 199.
            int lastWrite = -1;
            for (int i = 0; i < kCalls; ++i)
                if (i % kRooms == room && (i % 4 == 0 || i % 4 == 3))
                    lastWrite = i;
            EXPECT_EQ(StoredStamp("T" + QByteArray::number(t) + "R" + QByteArray::number(room)), stamp(t, lastWrite));
        }
}
