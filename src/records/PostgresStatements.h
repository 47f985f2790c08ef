#pragma once
// The record store's statements in PostgreSQL's dialect: a room's stamp is
// set in one insert-or-update statement that tells its insert from its
// update; the other inserts skip a present key ("on conflict ... do nothing").
#include "records/RecordStatements.h"

namespace dk {

class TPostgresStatements final : public TRecordStatements {
public:
    TStoreAnswer UpdateLastCheckInTime(
        TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const override;
};

} // namespace dk
