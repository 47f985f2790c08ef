#pragma once
// The record store: each room's check-in stamp (T_Room) and one record per
// card issue (T_IssueCardRecord). No operation raises: a database error is
// logged as one line with the database's own message, and GetLastCheckInTime
// then gives 0. Thread-safe: called from the main thread and request workers.
#include "core/DateTime.h"
#include "records/IssueRecordHistory.h"
#include "records/RecordStoreSettings.h"
#include "shell/RunStatus.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace dk {

class TLogFile;

class TDoorlockRecordManager {
public:
    // Starts the store's database thread and opens the store the settings name
    // (see RecordStoreSettings.h); never creates the database or a table. A
    // store that cannot be opened is logged once here, and every later
    // operation tries to open it again (logging its own failure). The log must
    // outlive the manager. Never raises.
    TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log);
    // Waits for the running statement, closes the connection.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    const TRecordStoreSettings& Settings() const;

    // Room keys and texts are bytes in the system code page.
    TDateTime GetLastCheckInTime(const QByteArray& RoomNo);
    void UpdateLastCheckInTime(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddRoom(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddIssueCardRecord(const QByteArray& RegisterId, const QByteArray& CardNo, const QByteArray& RoomNo,
                            qint32 CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
                            TDateTime CheckOutTime, bool IsCopy, const QByteArray& GuestName,
                            TDateTime OpratingTime);

    // Reads a page of issue records (IssueRecordHistory.h) on the store's
    // thread, after the statements queued before it, and returns at once;
    // done gets the page on the store's thread. A failure is logged like any
    // other statement's and gives a page that is not Ok.
    void QueryIssueRecords(const TIssueRecordFilter& filter, qint64 beforeId, int limit,
                           std::function<void(TIssueRecordPage)> done);

    // How the store answered its last statement (or its last check): any
    // thread, never waits for the database.
    TStoreStatus StoreStatus() const;
    // Asks the store, on its thread and without waiting, whether it answers
    // (opening the connection again when it had failed), so that StoreStatus
    // follows a store that goes down or comes back while no card is issued.
    // Logs nothing; does nothing while an earlier check has not run yet.
    void CheckStore();

private:
    class TDatabaseThread;
    std::unique_ptr<TDatabaseThread> m_thread;
};

} // namespace dk
