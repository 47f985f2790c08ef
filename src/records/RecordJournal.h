#pragma once
// The local journal: a write-ahead outbox of card issues, an SQLite file in
// the data folder kept with synchronous=FULL (an entry survives a kill or a
// power loss once Add returned). An issue is journalled before the encoder
// is used, completed with the encoder's outcome, and removed once the record
// store has taken it; entries are delivered in the order they were added.
//
// Thread-safe: every call runs on the journal's own thread and waits for it.
// Nothing here logs; callers report failures.
#include "core/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace dk {

class TStoreWorkers;

// One card issue as the store will receive it.
struct TIssueEntry {
    enum class TOutcome { Pending = 0, Written = 1, Failed = 2, Unknown = 3 };

    qint64 Id = 0; // order of the journal, set by Add
    QByteArray DeliveryKey; // unique; stored with the record, set by Add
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

class TRecordJournal {
public:
    // Touches no file.
    explicit TRecordJournal(QString fileName);
    ~TRecordJournal();
    TRecordJournal(const TRecordJournal&) = delete;
    TRecordJournal& operator=(const TRecordJournal&) = delete;

    const QString& FileName() const { return m_fileName; }

    // Opens (creating when asked) the file and its table. Entries still
    // pending from an earlier run become Unknown; their ids are returned.
    // False with the reason. Not to be called by two threads at once.
    bool Open(bool create, QString& error, QList<qint64>* unknown = nullptr);
    bool IsOpen() const;

    // Journals the entry as pending: sets its Id and DeliveryKey.
    bool Add(TIssueEntry& entry, QString& error);
    bool SetCardNo(qint64 id, qint64 cardNo, QString& error);
    bool Complete(const TIssueEntry& entry, QString& error); // its Outcome, CardNo, CardNoText, OpratingTime
    bool MarkFailureLogged(qint64 id);
    bool Remove(qint64 id);

    // The completed entries in order, up to the first one still pending.
    QList<TIssueEntry> Ready();
    // The newest stamp a journalled, not yet delivered card carries for the room.
    std::optional<TDateTime> WaitingStamp(const QByteArray& roomNo);
    QList<TIssueEntry> All(); // for tests and diagnostics

private:
    const QString m_fileName;
    std::unique_ptr<TStoreWorkers> m_thread;
    std::atomic<bool> m_open{false}; // set once, after m_thread
};

} // namespace dk
