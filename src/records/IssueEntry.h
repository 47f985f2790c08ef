#pragma once
// One card issue on its way to the record store: what the local journal keeps
// of it (RecordJournal.h) and what the store receives (its room's stamp, its
// issue record). A plain value, copied freely.
#include "core/DateTime.h"

#include <QByteArray>

namespace dk {

struct TIssueEntry {
    enum class TOutcome { Pending = 0, Written = 1, Failed = 2, Unknown = 3 };

    qint64 Id = 0; // order of the journal, set by TRecordJournal::Add
    QByteArray DeliveryKey; // unique; stored with the record, set by TRecordJournal::Add
    QByteArray RoomNo; // room key, system code page
    bool SetsStamp = false; // a new card with room stamps on: once written, Stamp is the room's stamp
    TDateTime Stamp = 0; // the card's begin moment
    bool SaveRecord = false; // an issue record is to be added
    QByteArray RegisterId, GuestName;
    qint32 CardType = 1;
    TDateTime CheckInTime = 0, CheckOutTime = 0;
    bool IsCopy = false;
    TOutcome Outcome = TOutcome::Pending;
    qint64 CardNo = 0; // read before the card is written; the written card's number
    QByteArray CardNoText; // when set, the record's card number (the encoder gave no usable number)
    TDateTime OpratingTime = 0; // when the outcome came back (until then: when the issue began)
    bool FailureLogged = false; // a failed delivery of this entry has been logged

    // Only a card known written carries its stamp to the room.
    bool AppliesStamp() const { return SetsStamp && Outcome == TOutcome::Written; }
    // The card number the record carries: the encoder's text where it gave no
    // usable number, else 0 for a card that was not written, else the number
    // (for an Unknown outcome: the number read before the write).
    QByteArray RecordedCardNo() const
    {
        if (!CardNoText.isEmpty())
            return CardNoText;
        return QByteArray::number(Outcome == TOutcome::Failed ? 0 : CardNo);
    }
};

} // namespace dk
