#include "records/OdbcStatements.h"

#include <QSqlQuery>

namespace dk {

TStoreAnswer TOdbcStatements::UpdateLastCheckInTime(
    TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const
{
    const TParams room = RoomParams(s, RoomNo, LastCheckInTime);
    TStoreAnswer a;
    int changed = 0;
    if (!UpdateOlderStamp(s, room, a, &changed) || changed > 0)
        return a;
    return InsertRoomUnlessPresent(s, room); // none changed: as new or newer already, or no row
}

TStoreAnswer TOdbcStatements::InsertRoomUnlessPresent(TStoreSession& s, const TParams& room) const
{
    TStoreAnswer a;
    bool present = false;
    a.Ok = a.Note(s.Execute(QStringLiteral("select count(*) from T_Room where RoomNo=:RoomNo"), {room[0]},
        [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; }));
    if (!a.Ok || present)
        return a;
    a.Ok = a.Note(s.Execute(
        QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"), room));
    a.Inserted = a.Ok;
    return a;
}

TStoreAnswer TOdbcStatements::InsertRecordUnlessPresent(TStoreSession& s, const TParams& record) const
{
    TStoreAnswer a;
    bool present = false;
    a.Ok = a.Note(s.Execute(QStringLiteral("select count(*) from T_IssueCardRecord where DeliveryKey=:DeliveryKey"),
        {record.back()}, [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; }));
    if (a.Ok && !present)
        a.Ok = a.Note(s.Execute(InsertRecordSql(true), record));
    return a;
}

} // namespace dk
