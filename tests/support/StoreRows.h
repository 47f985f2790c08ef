#pragma once
// Reading back what the record store wrote, and setting up what a test needs
// in it, on a connection of the calling thread.
#include "core/DateTime.h"
#include "records/RecordStoreSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

namespace dktest {

// Another process's write transaction on an SQLite store, as long as it
// lives (or until Release): the store's writers wait for it, as for a store
// that does not answer.
class StoreWriteLock {
public:
    explicit StoreWriteLock(const QString& file);
    ~StoreWriteLock() { Release(); }
    StoreWriteLock(const StoreWriteLock&) = delete;
    StoreWriteLock& operator=(const StoreWriteLock&) = delete;

    void Release();
    bool Ok = false;

private:
    QString m_name;
};

// The rows of a statement run on the SQLite file, each a list of its columns.
// Fails the test when the file cannot be opened or the statement fails.
QList<QVariantList> StoreRows(const QString& sqliteFile, const QString& sql);

// One statement adding issue records 1..count to T_IssueCardRecord (SQLite
// or PostgreSQL), record i being:
//   RoomNo       i % 500 as six digits ("000203")
//   OpratingTime 2024-01-01 00:00 plus i minutes (also CheckInTime and
//                LastCheckInTime; CheckOutTime two days later)
//   IsCopy       i % 7 == 0
//   GuestName    "王小明" when i % 1000 == 0, otherwise "客人" followed by i
//   CardNo       1000000000 + i;  RegisterId "R" followed by i;  CardType 1
QString FillIssueRecordsSql(bool postgres, int count);

// The room's stamp as the store keeps it, read by the store's own statement
// (GetLastCheckInTime of the back end's dialect); 0 for a room without a row
// or a stamp. Fails the test when the statement fails.
dk::TDateTime StoredStamp(const dk::TRecordStoreSettings& settings, const QByteArray& roomNo);
// Adds the room with the stamp by the store's own statement (AddRoom), as a
// copy card of a room the store has no stamp for does. Fails the test when
// the statement fails or the room was there already.
void StoreRoom(const dk::TRecordStoreSettings& settings, const QByteArray& roomNo, dk::TDateTime stamp);

} // namespace dktest
