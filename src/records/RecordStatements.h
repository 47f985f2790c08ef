#pragma once
// The record store's four operations as statements, one class per SQL
// dialect: TSqliteStatements, TPostgresStatements, TOdbcStatements (Access's
// Jet SQL: no upsert, no RETURNING). Each runs on a store session
// (StoreWorkers.h) of the caller's choosing, so a test can run a dialect on
// any back end that takes its SQL.
//
// The product's path to them: a card issue's stamp and record reach the store
// through the journal's delivery (UpdateLastCheckInTime, AddIssueCardRecord);
// a copy card reads its room's stamp (GetLastCheckInTime) and adds a room that
// has none (AddRoom).
//
// Room keys and texts are bytes in the system code page, stored as Unicode;
// date-times are bound and read as the session's back end keeps them
// (RecordStore.h). The statements never log: the answer carries the
// database's message. Stateless: one object per dialect serves every thread.
#include "core/DateTime.h"
#include "records/IssueEntry.h"
#include "records/RecordStoreSettings.h"
#include "records/StoreWorkers.h"

#include <QByteArray>

namespace dk {

// The log line of a room an operation added: "新建房间" + key.
QByteArray NewRoomLine(const QByteArray& RoomNo);

class TRecordStatements {
public:
    virtual ~TRecordStatements() = default;

    // The statements of the back end (an unusable setting gets the ODBC ones:
    // its connection fails before any statement runs).
    static const TRecordStatements& For(TRecordStoreSettings::TKind kind);

    // The room's stamp: Found, with Stamp, when the room has a row with a
    // stamp; no row, or a row without a stamp, is not Found (Stamp 0).
    TStoreAnswer GetLastCheckInTime(TStoreSession& s, const QByteArray& RoomNo) const;
    // Adds the room with the stamp unless it has a row (Inserted when this
    // call added it); a row without a stamp takes this one. A room another
    // desk added first is no failure.
    TStoreAnswer AddRoom(TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const;
    // Sets the room's stamp where it has none or an older one, adding the room
    // when it has no row (Inserted), so that two desks on one store never
    // interleave into a duplicate key.
    virtual TStoreAnswer UpdateLastCheckInTime(
        TStoreSession& s, const QByteArray& RoomNo, TDateTime LastCheckInTime) const = 0;
    // Adds the entry's issue record unless the store has the record of its
    // DeliveryKey already (a store --init-database has not given that column
    // yet: added).
    TStoreAnswer AddIssueCardRecord(TStoreSession& s, const TIssueEntry& entry) const;

protected:
    using TParams = TStoreSession::TParams;

    // :RoomNo and :LastCheckInTime.
    static TParams RoomParams(TStoreSession& s, const QByteArray& roomNo, TDateTime stamp);
    // "update T_Room" to the stamp where the stored one is null or older; how
    // many rows changed.
    static bool UpdateOlderStamp(TStoreSession& s, const TParams& room, TStoreAnswer& a, int* changed = nullptr);
    // The statement adding a record; withKey: with its DeliveryKey, tail
    // after it ("on conflict ...").
    static QString InsertRecordSql(bool withKey, const QString& tail = QString());

    // AddRoom's insert: adds the room unless it has a row; Inserted when
    // added. By default "on conflict(RoomNo) do nothing", as SQLite and
    // PostgreSQL take it.
    virtual TStoreAnswer InsertRoomUnlessPresent(TStoreSession& s, const TParams& room) const;
    // AddIssueCardRecord's insert on a store with the DeliveryKey column
    // (record holds :DeliveryKey last). By default "on conflict(DeliveryKey)
    // do nothing".
    virtual TStoreAnswer InsertRecordUnlessPresent(TStoreSession& s, const TParams& record) const;
};

} // namespace dk
