#pragma once
// The record store: each room's check-in stamp (T_Room) and one record per
// card issue (T_IssueCardRecord). No operation raises: a database error is
// logged as one line with the database's own message, and GetLastCheckInTime
// then gives 0. Thread-safe: called from the main thread and request workers.
#include "core/DateTime.h"
#include "records/RecordStoreSettings.h"

#include <QByteArray>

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

private:
    class TDatabaseThread;
    std::unique_ptr<TDatabaseThread> m_thread;
};

} // namespace dk
