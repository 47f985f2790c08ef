#include "records/PostgresStatements.h"

#include <QSqlQuery>

namespace dk {

TStoreAnswer TPostgresStatements::UpdateLastCheckInTime(
    TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const
{
    // One statement; xmax is 0 for a row this statement inserted, and no row
    // comes back where the stored stamp is as new or newer.
    TStoreAnswer a;
    a.Ok = a.Note(s.Execute(
        QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :LastCheckInTime) "
                       "on conflict(RoomNo) do update set LastCheckInTime=excluded.LastCheckInTime "
                       "where T_Room.LastCheckInTime is null "
                       "or T_Room.LastCheckInTime < excluded.LastCheckInTime returning (xmax = 0)"),
        RoomParams(s, RoomNo, LastCheckInTime), [&](QSqlQuery& q) { a.Inserted = q.next() && q.value(0).toBool(); }));
    return a;
}

} // namespace dk
