// The journal's SQLite connection: values come back as they were bound, a
// failed statement closes the connection and the next one opens it again
// (with its opening statements), it may be used from one thread after
// another, and a log written out ahead is written over, not grown, and read
// back to its last commit.
#include "records/SqliteConnection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <limits>
#include <thread>

using namespace dk;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder.
// Connections made within one test share the same file.
class SqliteConnectionTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    QString File() const { return dir.File(QStringLiteral("t.sqlite")); }
    TSqliteConnection Connection(bool create = true)
    {
        return TSqliteConnection(File(), create, {QStringLiteral("pragma journal_mode=WAL")}, 1000);
    }
    // The one value a query gives, or the failure's message.
    static QVariant One(TSqliteConnection& c, const QString& sql, const TSqliteConnection::TParams& params = {})
    {
        // Stays an invalid QVariant when the query gives no row, so an empty result reads as null.
        // A failure comes back as text beginning "failed: " and is not mistaken for one.
        QVariant v;
        const TStatus done = c.Execute(sql, params, [&](TSqliteConnection::TRows& q) {
            if (q.Next())
                v = q.Value(0);
        });
        return done.Ok() ? v : QVariant(QStringLiteral("failed: ") + done.Message());
    }
};

TEST_F(SqliteConnectionTest, BoundValuesReadBackAsTheyWereGiven)
{
    TSqliteConnection c = Connection();
    // X has no declared type, so SQLite stores each value in the form it was bound in. With a type
    // such as text, the column's affinity would turn numbers into strings before they were read
    // back.
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (Id integer primary key, X)"), {}).Ok());
    // SQLite has neither a bool nor an integer width, so an int or a bool is expected back as a
    // qint64. The blob is given its length, 6, because the plain constructor would stop at the NUL
    // after "a".
    const struct {
        const char* what;
        QVariant bound;
        QVariant expected; // what reads back
    } cases[] = {
        {"null", QVariant(), QVariant()},
        {"an empty blob is not null", QVariant(QByteArray("")), QVariant(QByteArray(""))},
        {"blob with a NUL and GBK bytes", QVariant(QByteArray("a\0\xd5\xc5\xc8\xfd", 6)),
            QVariant(QByteArray("a\0\xd5\xc5\xc8\xfd", 6))},
        {"text", QVariant(QStringLiteral("张三 O'Brien")), QVariant(QStringLiteral("张三 O'Brien"))},
        {"the largest integer", QVariant(std::numeric_limits<qint64>::max()),
            QVariant(std::numeric_limits<qint64>::max())},
        {"a negative int", QVariant(-7), QVariant(qint64(-7))},
        {"a bool", QVariant(true), QVariant(qint64(1))},
        {"a day count with its fraction", QVariant(45291.5000115741), QVariant(45291.5000115741)},
    };
    qint64 id = 0;
    for (const auto& c2 : cases) {
        SCOPED_TRACE(c2.what);
        qint64 inserted = 0;
        ASSERT_TRUE(c.Execute(QStringLiteral("insert into V(X) values(:X)"), {{QStringLiteral(":X"), c2.bound}},
                         [&](TSqliteConnection::TRows& q) { inserted = q.LastInsertId(); })
                        .Ok());
        // An integer primary key is SQLite's row id, which counts 1, 2, 3 in a new table. The read
        // below uses it to fetch exactly the row just written.
        EXPECT_EQ(inserted, ++id);
        const QVariant read = One(c, QStringLiteral("select X from V where Id = :Id"), {{QStringLiteral(":Id"), id}});
        EXPECT_EQ(read.isNull(), c2.expected.isNull());
        // QVariant compares numbers by value whatever their type: an int -7 equals a qint64 -7.
        // Only the type check shows in which type the value came back.
        EXPECT_EQ(read.typeId(), c2.expected.typeId());
        EXPECT_EQ(read, c2.expected);
    }
}

TEST_F(SqliteConnectionTest, RowsAreReadToTheirEndAndTheStatementRunsAgain)
{
    TSqliteConnection c = Connection();
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (X integer)"), {}).Ok());
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(c.Execute(QStringLiteral("insert into V values(:X)"), {{QStringLiteral(":X"), i}}).Ok());
    for (int round = 0; round < 2; ++round) { // the second run starts from its first row again
        QList<qint64> rows;
        // Starts as true so that a callback that never runs fails the test too.
        bool failed = true;
        ASSERT_TRUE(
            c.Execute(QStringLiteral("select X from V where X >= :From order by X"), {{QStringLiteral(":From"), 2}},
                 [&](TSqliteConnection::TRows& q) {
                     // Next() gives false at the last row and on an error alike; Failed(), asked
                     // after the loop, tells the two apart.
                     while (q.Next())
                         rows << q.Value(0).toLongLong();
                     failed = q.Failed();
                 })
                .Ok());
        EXPECT_EQ(rows, (QList<qint64>{2, 3}));
        EXPECT_FALSE(failed);
    }
}

TEST_F(SqliteConnectionTest, FailuresCarryTheDatabasesMessageAndTheNextStatementOpensAgain)
{
    TSqliteConnection c = Connection();
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (X integer unique)"), {}).Ok());
    ASSERT_TRUE(c.Execute(QStringLiteral("insert into V values(1)"), {}).Ok());

    // The three failures arise at different stages: this one while the statement runs, the missing
    // table while it is prepared, the wrong name when its values are bound.
    const TStatus twice = c.Execute(QStringLiteral("insert into V values(1)"), {});
    ASSERT_FALSE(twice.Ok());
    EXPECT_TRUE(twice.Message().contains(QLatin1String("UNIQUE constraint failed"))) << twice.Message().toStdString();
    const TStatus bad = c.Execute(QStringLiteral("select X from Nowhere"), {});
    EXPECT_TRUE(bad.Message().contains(QLatin1String("no such table"))) << bad.Message().toStdString();
    const TStatus unnamed = c.Execute(QStringLiteral("select :A"), {{QStringLiteral(":B"), 1}});
    EXPECT_FALSE(unnamed.Ok()); // a value for a name the statement lacks is never dropped silently

    // Reopened, with the opening statements run again: the file is still in WAL mode.
    EXPECT_EQ(One(c, QStringLiteral("select count(*) from V")), QVariant(qint64(1)));
    EXPECT_EQ(One(c, QStringLiteral("pragma journal_mode")), QVariant(QStringLiteral("wal")));
}

TEST_F(SqliteConnectionTest, OpensAnExistingFileOnlyWhenNotToCreateOne)
{
    TSqliteConnection missing = Connection(false);
    const TStatus opened = missing.Execute(QStringLiteral("select 1"), {});
    EXPECT_FALSE(opened.Ok());
    // A refused opening must leave no new file behind, or the next one would find an empty
    // database where none was.
    EXPECT_FALSE(QFile::exists(File()));

    dktest::WriteAll(File(), QByteArray(4096, 'x')); // not a database
    TSqliteConnection garbage = Connection(false);
    const TStatus read = garbage.Execute(QStringLiteral("select count(*) from sqlite_master"), {});
    EXPECT_FALSE(read.Ok());
    EXPECT_TRUE(read.Message().contains(QLatin1String("not a database"))) << read.Message().toStdString();
}

TEST_F(SqliteConnectionTest, UsedFromOneThreadAfterAnother)
{
    TSqliteConnection c = Connection();
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (X integer)"), {}).Ok());
    for (int i = 0; i < 4; ++i) { // each statement on a new thread, one at a time
        // join() comes before the next thread is made, so no two statements overlap. The table was
        // created on the test's thread, and the count below is read there again.
        std::thread([&] { EXPECT_TRUE(c.Execute(QStringLiteral("insert into V values(1)"), {}).Ok()); }).join();
    }
    EXPECT_EQ(One(c, QStringLiteral("select count(*) from V")), QVariant(qint64(4)));
}

TEST_F(SqliteConnectionTest, AReservedLogIsWrittenOverAndReadBackToItsLastCommit)
{
    // With automatic checkpoints off, SQLite does not move commits into the database file as the
    // log grows. All the rows below are therefore still in the log when it is measured and copied.
    TSqliteConnection c(File(), true,
        {QStringLiteral("pragma locking_mode=EXCLUSIVE"), QStringLiteral("pragma journal_mode=WAL"),
            QStringLiteral("pragma wal_autocheckpoint=0"), QStringLiteral("pragma synchronous=FULL")},
        1000);
    // The first commit creates the log, so there is a file to measure and to extend.
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (X blob)"), {}).Ok());
    const QString log = File() + QStringLiteral("-wal");
    const qint64 before = QFileInfo(log).size();
    // With SQLite's default page of 4096 bytes, a log frame takes 4120 bytes. After the 32-byte
    // log header, 262144 bytes hold 63 whole frames, which leaves room for the twenty small
    // commits below.
    constexpr qint64 kReserved = qint64{256} * 1024;
    ASSERT_LT(before, kReserved);
    ASSERT_TRUE(c.ReserveLog(kReserved).Ok());
    EXPECT_EQ(QFileInfo(log).size(), kReserved);
    ASSERT_TRUE(c.ReserveLog(kReserved / 2).Ok()); // never cut
    EXPECT_EQ(QFileInfo(log).size(), kReserved);

    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(
            c.Execute(QStringLiteral("insert into V values(:X)"), {{QStringLiteral(":X"), QByteArray(1000, 'a' + i)}})
                .Ok());
    EXPECT_EQ(QFileInfo(log).size(), kReserved) << "the commits grew the log";

    // The files as a kill leaves them, the log not copied into the file: the
    // zeros after the last commit read as the log's end.
    const QString copy = dir.File(QStringLiteral("copy.sqlite"));
    // Copied while the connection is still open: closing the last one would move the log into the
    // file and delete it. The exclusive lock also keeps a second connection off the original.
    ASSERT_TRUE(QFile::copy(File(), copy));
    // SQLite finds a log by its name alone, the database's name with "-wal" added.
    ASSERT_TRUE(QFile::copy(log, copy + QStringLiteral("-wal")));
    TSqliteConnection read(copy, false, {}, 1000);
    EXPECT_EQ(One(read, QStringLiteral("select count(*) from V")), QVariant(qint64(20)));
    // The last insert had i = 19, so its blob is filled with 't'. This shows that the newest
    // commit was recovered with its content, not just counted.
    EXPECT_EQ(
        One(read, QStringLiteral("select X from V order by rowid desc limit 1")), QVariant(QByteArray(1000, 'a' + 19)));
    EXPECT_EQ(One(read, QStringLiteral("pragma integrity_check")), QVariant(QStringLiteral("ok")));
}

TEST_F(SqliteConnectionTest, WithoutALogNothingIsReserved)
{
    TSqliteConnection c(File(), true, {QStringLiteral("pragma journal_mode=DELETE")}, 1000);
    EXPECT_TRUE(c.ReserveLog(1 << 20).Ok()); // not open yet
    ASSERT_TRUE(c.Execute(QStringLiteral("create table V (X integer)"), {}).Ok());
    // Now the connection is open, but in DELETE mode it has no write-ahead log to extend; the call
    // still succeeds.
    EXPECT_TRUE(c.ReserveLog(1 << 20).Ok());
    EXPECT_FALSE(QFile::exists(File() + QStringLiteral("-wal")));
    // DELETE mode removes its rollback journal at each commit, so after the create nothing may
    // remain beside the database.
    EXPECT_FALSE(QFile::exists(File() + QStringLiteral("-journal")));
}

} // namespace
