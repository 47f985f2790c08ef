// The four store operations' statements, each dialect on every back end that
// takes its SQL: SQLite's on SQLite, PostgreSQL's on PostgreSQL, and the
// plain statements of ODBC sources (Access) on both.
#include "core/CodePage.h"
#include "records/RecordStatements.h"
#include "records/RecordStoreFixture.h"

#include <QAtomicInteger>

#include <memory>

using namespace dk;
using dktest::Backend;
using dktest::DirectConnection;
using dktest::T;
using TKind = TRecordStoreSettings::TKind;

namespace {

// Dialect picks the statements under test, On the database they run against; the two differ for
// the ODBC cases.
struct TDialectCase {
    TKind Dialect;
    Backend On;
};

// Builds names such as ODBCOnSQLite. GoogleTest needs them unique and made of letters, digits and
// underscores, so no other separator will do.
std::string CaseName(const ::testing::TestParamInfo<TDialectCase>& info)
{
    const char* dialect = info.param.Dialect == TKind::SQLite ? "SQLite"
        : info.param.Dialect == TKind::PostgreSQL             ? "PostgreSQL"
                                                              : "ODBC";
    return std::string(dialect) + "On" + (info.param.On == Backend::SQLite ? "SQLite" : "PostgreSQL");
}

} // namespace

// Builds on RecordStoreBase directly because its parameter is a pair, of which only the On half
// chooses the database.
class RecordStatementsTest : public dktest::RecordStoreBase, public ::testing::WithParamInterface<TDialectCase> {
protected:
    Backend StoreBackend() const override { return GetParam().On; }

    void SetUp() override
    {
        RecordStoreBase::SetUp();
        // A skip or a fatal failure in the base ends only the base's SetUp. Without this check
        // InitStore would run with no server behind it.
        if (IsSkipped() || HasFatalFailure())
            return;
        InitStore();
        // Qt keeps connections by name for the whole process, and a reused name replaces the
        // earlier connection, so each test takes a new number.
        static QAtomicInteger<int> counter;
        m_session
            = std::make_unique<TStoreSession>(Settings(), QStringLiteral("statements-test-%1").arg(++counter), false);
    }
    void TearDown() override
    {
        // The session must be closed first, because the base then drops the database it is
        // connected to.
        m_session.reset();
        RecordStoreBase::TearDown();
    }

    const TRecordStatements& Sql() const { return TRecordStatements::For(GetParam().Dialect); }
    TStoreSession& Session() { return *m_session; }
    // Reads over a separate connection, so it counts only what the session has committed. A failed
    // query is reported by Rows and gives 0 here.
    int Count(const QString& sql)
    {
        DirectConnection direct(Settings());
        return direct.Rows(sql).value(0).value(0).toInt();
    }

private:
    std::unique_ptr<TStoreSession> m_session;
};

INSTANTIATE_TEST_SUITE_P(Dialects, RecordStatementsTest,
    ::testing::Values(TDialectCase{TKind::SQLite, Backend::SQLite}, TDialectCase{TKind::ODBC, Backend::SQLite},
        TDialectCase{TKind::PostgreSQL, Backend::PostgreSQL}, TDialectCase{TKind::ODBC, Backend::PostgreSQL}),
    CaseName);

// Room 0202 is inserted without a stamp and must be answered like the missing 0101: Ok, but not
// found. Having no stamp is an answer, not an error.
TEST_P(RecordStatementsTest, GetLastCheckInTimeFindsOnlyARoomWithAStamp)
{
    DirectConnection direct(Settings());
    ASSERT_TRUE(direct.Exec(QStringLiteral("insert into T_Room(RoomNo) values('0202')")))
        << direct.Error().toStdString();
    ASSERT_TRUE(Sql().AddRoom(Session(), "0303", T(2024, 5, 1, 9, 30, 15, 123)).Ok);

    const struct {
        QByteArray Room;
        bool Found;
        TDateTime Stamp;
    } cases[] = {{"0101", false, 0}, {"0202", false, 0}, {"0303", true, T(2024, 5, 1, 9, 30, 15, 123)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Room.constData());
        const TStoreAnswer a = Sql().GetLastCheckInTime(Session(), c.Room);
        EXPECT_TRUE(a.Ok) << a.Error.toStdString();
        EXPECT_EQ(a.Found, c.Found);
        EXPECT_EQ(a.Stamp, c.Stamp);
    }
}

TEST_P(RecordStatementsTest, UpdateLastCheckInTimeAddsAnUnknownRoomAndMovesOnlyAnOlderStamp)
{
    const TDateTime first = T(2024, 5, 1, 9, 30, 15, 123);
    const TDateTime second = T(2024, 5, 3, 14, 0, 0, 999);
    // The steps build on each other. The third offers 1 May when 3 May is stored, and 3 May stays;
    // the fourth repeats the stored stamp. Late or repeated deliveries therefore leave the newest
    // stamp in place and still succeed.
    const struct {
        TDateTime Given;
        bool Inserted;
        TDateTime Kept;
    } steps[] = {{first, true, first}, {second, false, second}, {first, false, second}, {second, false, second}};
    for (const auto& step : steps) {
        const TStoreAnswer a = Sql().UpdateLastCheckInTime(Session(), "0101", step.Given);
        ASSERT_TRUE(a.Ok) << a.Error.toStdString();
        EXPECT_EQ(a.Inserted, step.Inserted);
        EXPECT_EQ(Sql().GetLastCheckInTime(Session(), "0101").Stamp, step.Kept);
    }
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_Room")), 1);
}

TEST_P(RecordStatementsTest, AddRoomAddsOnceAndKeepsTheStampThereButFillsAMissingOne)
{
    TStoreAnswer a = Sql().AddRoom(Session(), "0101", T(2024, 5, 1));
    ASSERT_TRUE(a.Ok) << a.Error.toStdString();
    EXPECT_TRUE(a.Inserted);
    a = Sql().AddRoom(Session(), "0101", T(2024, 5, 2)); // another desk's copy, a moment later
    ASSERT_TRUE(a.Ok) << a.Error.toStdString();
    // Inserted tells the caller whether this call added the room, so the second of two desks must
    // get false.
    EXPECT_FALSE(a.Inserted);
    EXPECT_EQ(Sql().GetLastCheckInTime(Session(), "0101").Stamp, T(2024, 5, 1));

    DirectConnection direct(Settings());
    ASSERT_TRUE(direct.Exec(QStringLiteral("insert into T_Room(RoomNo) values('0202')")))
        << direct.Error().toStdString();
    // The row exists but has no stamp, so the call fills it with 3 May and still reports nothing
    // inserted.
    a = Sql().AddRoom(Session(), "0202", T(2024, 5, 3));
    ASSERT_TRUE(a.Ok) << a.Error.toStdString();
    EXPECT_FALSE(a.Inserted);
    EXPECT_EQ(Sql().GetLastCheckInTime(Session(), "0202").Stamp, T(2024, 5, 3));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from T_Room")), 2);
}

TEST_P(RecordStatementsTest, AddIssueCardRecordAddsEachDeliveryKeyOnce)
{
    TIssueEntry entry = dktest::NewCardEntry(ToAnsi(QStringLiteral(u"东楼0101")), T(2024, 5, 1, 9), "R'1");
    entry.Outcome = TIssueEntry::TOutcome::Written;
    entry.CardNo = 1234567890123;
    entry.DeliveryKey = "key-1";
    // The second round repeats the same key, as a delivery tried again would. It must succeed
    // without adding a row, or the entry could not be finished.
    for (int i = 0; i < 2; ++i) {
        const TStoreAnswer a = Sql().AddIssueCardRecord(Session(), entry);
        ASSERT_TRUE(a.Ok) << a.Error.toStdString();
    }
    // Only the key changes. The same card data under a new key is a new record, so three calls
    // leave two rows.
    entry.DeliveryKey = "key-2";
    ASSERT_TRUE(Sql().AddIssueCardRecord(Session(), entry).Ok);

    DirectConnection direct(Settings());
    const auto rows = direct.Rows(
        QStringLiteral("select DeliveryKey, CardNo, RoomNo, RegisterId from T_IssueCardRecord order by DeliveryKey"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("key-1"));
    EXPECT_EQ(rows[1][0].toString(), QStringLiteral("key-2"));
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("1234567890123"));
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral(u"东楼0101"));
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("R'1"));
}

TEST_P(RecordStatementsTest, FailuresCarryTheDatabasesMessage)
{
    DirectConnection direct(Settings());
    ASSERT_TRUE(direct.Exec(QStringLiteral("drop table T_Room"))) << direct.Error().toStdString();
    // The three calls run while the list is built, before the first check, and each must fail on
    // the dropped table by itself.
    for (const TStoreAnswer& a : {Sql().GetLastCheckInTime(Session(), "0101"), Sql().AddRoom(Session(), "0101", 1.0),
             Sql().UpdateLastCheckInTime(Session(), "0101", 1.0)}) {
        EXPECT_FALSE(a.Ok);
        EXPECT_FALSE(a.Inserted);
        // PostgreSQL folds unquoted names to lower case and reports t_room, so the case is
        // ignored.
        EXPECT_TRUE(a.Error.contains(QStringLiteral("T_Room"), Qt::CaseInsensitive)) << a.Error.toStdString();
    }
}
