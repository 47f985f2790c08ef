#pragma once
// The record store's statements in SQLite's dialect: insert-if-absent by
// "on conflict ... do nothing", each statement atomic, so that a second
// program on the same file never hits a unique key.
#include "records/RecordStatements.h"

namespace dk {

class TSqliteStatements final : public TRecordStatements {
public:
    // Adds the room if absent, then (when it was there) moves its stamp:
    // SQLite's upsert cannot tell its insert from its update.
    TStoreAnswer UpdateLastCheckInTime(
        TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const override;
};

} // namespace dk
