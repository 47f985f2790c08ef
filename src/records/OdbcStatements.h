#pragma once
// The record store's statements in the plain SQL an ODBC source such as
// Access's Jet takes: no upsert, no RETURNING, parameters bound by position.
// An insert is preceded by a look for the key, so two desks may still race
// to the same insert: the loser's statement fails on the unique key and its
// caller tries again later (the delivery does), finding the row then.
#include "records/RecordStatements.h"

namespace dk {

class TOdbcStatements final : public TRecordStatements {
public:
    // Moves an older stamp; when no row changed, adds the room if it has none.
    TStoreAnswer UpdateLastCheckInTime(
        TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const override;

protected:
    TStoreAnswer InsertRoomUnlessPresent(TStoreSession& s, const TParams& room) const override;
    TStoreAnswer InsertRecordUnlessPresent(TStoreSession& s, const TParams& record) const override;
};

} // namespace dk
