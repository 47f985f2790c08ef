/*
 * Gives tests direct access to the record store beside the program's own: bulk rows, a write lock
 * held from outside, and reads and inserts of single rows. Lock and row reading open raw Qt
 * connections to the SQLite file, while the stamp functions go through the store's own session and
 * statements, so they work for either back end. Qt connections are registered by name and bound to
 * the thread that opened them, so the raw ones take a numbered name and are removed after use.
 */
#include "support/StoreRows.h"

#include "records/RecordStatements.h"
#include "records/StoreWorkers.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace dktest {

// Both dialects compute the rows inside the database from a counter i, so that large tables need a
// single statement. Record 1000, for example, gets room "000000" (1000 % 500 = 0), the name 王小明,
// and no copy mark (1000 % 7 = 6). In the SQLite form the check-out time is i + 2880 minutes,
// which is two days. count must be at least 1, as the recursive form yields its first row before
// it looks at the limit.
QString FillIssueRecordsSql(bool postgres, int count)
{
    const QString columns
        = QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                         "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) ");
    if (postgres)
        return columns
            + QStringLiteral("select 'R' || i, (1000000000 + i)::text, lpad((i % 500)::text, 6, '0'), 1, t, t, t + "
                             "interval '2 days', "
                             "i % 7 = 0, case when i % 1000 = 0 then '王小明' else '客人' || i end, t "
                             "from (select i, timestamp '2024-01-01 00:00' + i * interval '1 minute' as t "
                             "from generate_series(1, %1) as i) as s")
                  .arg(count);
    // Stored date-times are ISO texts to the millisecond, as Qt binds them.
    return columns
        + QStringLiteral(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1), "
            "s(i, t, o) as (select i, strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || i || ' minutes'), "
            "strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || (i + 2880) || ' minutes') from n) "
            "select 'R' || i, cast(1000000000 + i as text), substr('000000' || (i % 500), -6), 1, t, t, o, "
            "i % 7 = 0, case when i % 1000 = 0 then '王小明' else '客人' || i end, t from s")
              .arg(count);
}

StoreWriteLock::StoreWriteLock(const QString& file)
{
    static QAtomicInteger<int> counter;
    m_name = QStringLiteral("dktest-write-lock-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(file);
    // "begin immediate" takes the write lock at once; a plain "begin" would take it only with the
    // first write, and other writers would not be held up. Ok stays false if the file cannot be
    // opened or the lock is not granted.
    Ok = db.open() && QSqlQuery(db).exec(QStringLiteral("begin immediate"));
}

void StoreWriteLock::Release()
{
    // The name is cleared at the end, so the destructor does nothing after an explicit Release().
    if (m_name.isEmpty())
        return;
    {
        // The handle lives in a block of its own because removeDatabase must not be called while a
        // QSqlDatabase or query still uses the connection. The false keeps Qt from reopening a
        // connection that is closed.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

QList<QVariantList> StoreRows(const QString& sqliteFile, const QString& sql)
{
    static QAtomicInteger<int> counter;
    const QString name = QStringLiteral("dktest-rows-%1").arg(++counter);
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteFile);
        // Waits up to 30 seconds for a lock held by another connection, so a store that is still
        // writing does not fail the test.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!db.open()) {
            ADD_FAILURE() << "cannot open " << sqliteFile.toStdString() << ": " << db.lastError().text().toStdString();
        } else {
            QSqlQuery q(db);
            // The failure is recorded and the function goes on: next() gives nothing after a
            // failed exec, so the caller gets an empty list.
            if (!q.exec(sql))
                ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

namespace {

// One statement of the back end's dialect on a session of the calling thread.
template <class Statement>
dk::TStoreAnswer RunStatement(const dk::TRecordStoreSettings& settings, Statement statement)
{
    static QAtomicInteger<int> counter;
    // The session lasts for this one call, so the statement has to finish its work and return its
    // answer by value. settings.Kind selects the SQL dialect.
    dk::TStoreSession session(settings, QStringLiteral("dktest-statement-%1").arg(++counter), false);
    return statement(session, dk::TRecordStatements::For(settings.Kind));
}

} // namespace

dk::TDateTime StoredStamp(const dk::TRecordStoreSettings& settings, const QByteArray& roomNo)
{
    const dk::TStoreAnswer a = RunStatement(settings,
        [&](dk::TStoreSession& s, const dk::TRecordStatements& sql) { return sql.GetLastCheckInTime(s, roomNo); });
    EXPECT_TRUE(a.Ok) << a.Error.toStdString();
    return a.Found ? a.Stamp : 0;
}

void StoreRoom(const dk::TRecordStoreSettings& settings, const QByteArray& roomNo, dk::TDateTime stamp)
{
    const dk::TStoreAnswer a = RunStatement(settings,
        [&](dk::TStoreSession& s, const dk::TRecordStatements& sql) { return sql.AddRoom(s, roomNo, stamp); });
    // Ok alone is not enough: a statement can succeed without adding a row, and then the room
    // would keep a stamp other than the one the test asked for.
    EXPECT_TRUE(a.Ok && a.Inserted) << roomNo.constData() << ": " << a.Error.toStdString();
}

} // namespace dktest
