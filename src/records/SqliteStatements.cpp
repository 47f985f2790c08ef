/*
 * Stamps a room in at most two statements sharing one parameter set; a failed insert returns its
 * answer without an update.
 */
#include "records/SqliteStatements.h"

namespace dk {

TStoreAnswer TSqliteStatements::UpdateLastCheckInTime(
    TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const
{
    const TParams room = RoomParams(s, RoomNo, LastCheckInTime);
    TStoreAnswer a = InsertRoomUnlessPresent(s, room);
    if (a.Ok && !a.Inserted)
        UpdateOlderStamp(s, room, a);
    return a;
}

} // namespace dk
