#pragma once
// The record store: each room's check-in stamp (T_Room) and one record per
// card issue (T_IssueCardRecord). No operation raises: a database error is
// logged as one line with the database's own message, and GetLastCheckInTime
// then gives 0. Thread-safe: called from the main thread and request workers.
#include "core/DateTime.h"

#include <QByteArray>

namespace dk {

class TDoorlockRecordManager {
public:
    // (Constructor, back-end selection and schema creation: see the .cpp.)
    ~TDoorlockRecordManager();

    // Room keys and texts are bytes in the system code page.
    TDateTime GetLastCheckInTime(const QByteArray& RoomNo);
    void UpdateLastCheckInTime(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddRoom(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddIssueCardRecord(const QByteArray& RegisterId, const QByteArray& CardNo, const QByteArray& RoomNo,
                            qint32 CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
                            TDateTime CheckOutTime, bool IsCopy, const QByteArray& GuestName,
                            TDateTime OpratingTime);
};

} // namespace dk
