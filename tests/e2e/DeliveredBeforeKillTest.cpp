// A card delivered just before the program is killed may still be in the
// journal's file: the next start delivers it again, and the store keeps one
// record of it and the room's newer stamp.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace dktest;

namespace {

int Count(const QString& file, const QString& sql)
{
    const auto rows = StoreRows(file, sql);
    return rows.isEmpty() ? -1 : rows.front().front().toInt();
}

bool Exec(const QString& file, const QString& sql)
{
    const QString name = QStringLiteral("delivered-before-kill");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

// A card delivered just before a kill can still be in the journal's file (a
// delivered entry leaves it with the next write): the next start delivers it
// again, and the store keeps one record of it and its room's newer stamp
// (another desk's card, stamped while this program was down).
TEST(DeliveredBeforeKill, CardDeliveredJustBeforeTheKillIsRecordedOnce)
{
    RunningProgram program;
    const QByteArray options = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    program.Start(options);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QByteArray issued = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);
    IssueRequest first;
    first.RegisterId = "R01";
    first.Room = "01";
    EXPECT_EQ(program.Send(first.Xml()), issued);
    program.Kill();
    ASSERT_EQ(Count(program.StoreFile(), QStringLiteral("select count(*) from T_IssueCardRecord")), 1);
    ASSERT_EQ(Count(program.JournalFile(), QStringLiteral("select count(*) from Entry")), 1)
        << "nothing to deliver again: the test shows nothing";
    const QString newer = QStringLiteral("2099-01-01 00:00:00");
    ASSERT_TRUE(Exec(program.StoreFile(),
        QStringLiteral("update T_Room set LastCheckInTime = '%1' where RoomNo = '000101'").arg(newer)));

    program.Start(options);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    IssueRequest second; // delivered after what the journal held
    second.RegisterId = "R02";
    second.Room = "02";
    EXPECT_EQ(program.Send(second.Xml()), issued);
    program.Stop();
    const auto records = StoreRows(
        program.StoreFile(), QStringLiteral("select RegisterId from T_IssueCardRecord order by RegisterId"));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("R01"));
    EXPECT_EQ(records[1][0].toString(), QStringLiteral("R02"));
    const auto stamp
        = StoreRows(program.StoreFile(), QStringLiteral("select LastCheckInTime from T_Room where RoomNo = '000101'"));
    ASSERT_EQ(stamp.size(), 1);
    EXPECT_TRUE(stamp[0][0].toString().startsWith(newer)) << stamp[0][0].toString().toStdString();
    EXPECT_EQ(Count(program.JournalFile(), QStringLiteral("select count(*) from Entry")), 0);
}
