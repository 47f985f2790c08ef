#include "records/RecordStatements.h"

#include "core/CodePage.h"
#include "records/OdbcStatements.h"
#include "records/PostgresStatements.h"
#include "records/RecordStore.h"
#include "records/SqliteStatements.h"

#include <QSqlQuery>

namespace dk {
namespace {

// Lookups and writes both convert through here, so a room key is compared in the same Unicode form
// in which it was stored.
QVariant Text(const QByteArray& ansi)
{
    return FromAnsi(ansi);
}

// These names must match the placeholders in InsertRecordSql: a new column has to be added in both
// places. The entry's Stamp is what goes into LastCheckInTime.
TStoreSession::TParams RecordParams(TStoreSession& s, const TIssueEntry& e)
{
    return {{QStringLiteral(":RegisterId"), Text(e.RegisterId)}, {QStringLiteral(":CardNo"), Text(e.RecordedCardNo())},
        {QStringLiteral(":RoomNo"), Text(e.RoomNo)}, {QStringLiteral(":CardType"), QVariant(e.CardType)},
        {QStringLiteral(":LastCheckInTime"), s.Time(e.Stamp)}, {QStringLiteral(":CheckInTime"), s.Time(e.CheckInTime)},
        {QStringLiteral(":CheckOutTime"), s.Time(e.CheckOutTime)}, {QStringLiteral(":IsCopy"), QVariant(e.IsCopy)},
        {QStringLiteral(":GuestName"), Text(e.GuestName)}, {QStringLiteral(":OpratingTime"), s.Time(e.OpratingTime)}};
}

} // namespace

QByteArray NewRoomLine(const QByteArray& RoomNo)
{
    return Ansi(u"新建房间") + RoomNo;
}

const TRecordStatements& TRecordStatements::For(TRecordStoreSettings::TKind kind)
{
    // Built on first use and kept until the program ends, so the returned reference stays valid
    // for callers.
    static const TSqliteStatements sqlite;
    static const TPostgresStatements postgres;
    static const TOdbcStatements odbc;
    switch (kind) {
    case TRecordStoreSettings::TKind::SQLite: return sqlite;
    case TRecordStoreSettings::TKind::PostgreSQL: return postgres;
    case TRecordStoreSettings::TKind::ODBC:
    case TRecordStoreSettings::TKind::Invalid: break;
    }
    return odbc;
}

TStoreAnswer TRecordStatements::GetLastCheckInTime(TStoreSession& s, const QByteArray& RoomNo) const
{
    TStoreAnswer a;
    a.Ok = a.Note(s.Execute(QStringLiteral("select %1 from T_Room where RoomNo=:RoomNo")
                                .arg(RecordStoreDateColumn(s.Settings(), QStringLiteral("LastCheckInTime"))),
        {{QStringLiteral(":RoomNo"), Text(RoomNo)}}, [&](QSqlQuery& q) {
            if (q.next()) {
                a.Stamp = DateTimeFromRecordStore(q.value(0));
                a.Found = a.Stamp != 0;
            }
        }));
    return a;
}

TStoreAnswer TRecordStatements::AddRoom(TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const
{
    const TParams room = RoomParams(s, RoomNo, LastCheckInTime);
    TStoreAnswer a = InsertRoomUnlessPresent(s, room);
    if (a.Ok && !a.Inserted) // a row without a stamp takes this one
        a.Ok = a.Note(s.Execute(QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime "
                                               "where RoomNo=:RoomNo and LastCheckInTime is null"),
            room));
    return a;
}

TStoreAnswer TRecordStatements::AddIssueCardRecord(TStoreSession& s, const TIssueEntry& entry) const
{
    TParams record = RecordParams(s, entry);
    if (!s.HasDeliveryKey()) {
        TStoreAnswer a;
        a.Ok = a.Note(s.Execute(InsertRecordSql(false), record));
        return a;
    }
    record.push_back({QStringLiteral(":DeliveryKey"), QString::fromLatin1(entry.DeliveryKey)});
    return InsertRecordUnlessPresent(s, record);
}

TRecordStatements::TParams TRecordStatements::RoomParams(TStoreSession& s, const QByteArray& roomNo, TDateTime stamp)
{
    return {{QStringLiteral(":RoomNo"), Text(roomNo)}, {QStringLiteral(":LastCheckInTime"), s.Time(stamp)}};
}

bool TRecordStatements::UpdateOlderStamp(TStoreSession& s, const TParams& room, TStoreAnswer& a, int* changed)
{
    // The stamp is bound twice under two names: ODBC binds by position.
    a.Ok = a.Note(s.Execute(QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo "
                                           "and (LastCheckInTime is null or LastCheckInTime < :Older)"),
        {room[0], room[1], {QStringLiteral(":Older"), room[1].second}}, [&](QSqlQuery& q) {
            if (changed)
                *changed = q.numRowsAffected();
        }));
    return a.Ok;
}

// The three arguments are filled in by a single arg call, so a percent sign inside one is not
// taken for a placeholder.
QString TRecordStatements::InsertRecordSql(bool withKey, const QString& tail)
{
    return QStringLiteral(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
        "CheckOutTime, IsCopy, GuestName, OpratingTime%1)\n"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
        ":GuestName, :OpratingTime%2)%3")
        .arg(withKey ? QStringLiteral(", DeliveryKey") : QString(),
            withKey ? QStringLiteral(", :DeliveryKey") : QString(), tail);
}

TStoreAnswer TRecordStatements::InsertRoomUnlessPresent(TStoreSession& s, const TParams& room) const
{
    TStoreAnswer a;
    a.Ok = a.Note(
        s.Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :LastCheckInTime) "
                                 "on conflict(RoomNo) do nothing"),
            room, [&](QSqlQuery& q) { a.Inserted = q.numRowsAffected() == 1; }));
    return a;
}

TStoreAnswer TRecordStatements::InsertRecordUnlessPresent(TStoreSession& s, const TParams& record) const
{
    TStoreAnswer a;
    a.Ok = a.Note(s.Execute(InsertRecordSql(true, QStringLiteral(" on conflict(DeliveryKey) do nothing")), record));
    return a;
}

} // namespace dk
