#pragma once
// The record store: each room's check-in stamp (T_Room) and one record per
// card issue (T_IssueCardRecord). No operation raises: a database error is
// logged as one line with the database's own message, and GetLastCheckInTime
// then gives 0. Thread-safe: called from the main thread and request workers.
//
// Time budget: the store work of one request together waits at most
// [RecordStore] TimeoutSeconds (see StoreWorkers.h for what happens to a
// connection that overruns it). A store that does not answer in time is
// logged as such and counts as failed.
//
// Card issues go through the local journal (RecordJournal.h) when the caller
// keeps stamps or records: BeginIssue journals the issue before the encoder
// is used, CompleteIssue records the outcome, and a delivery thread of the
// manager hands completed entries to the store in order, exactly once (each
// record carries its entry's delivery key), retrying in the background while
// the store does not answer; each entry's first failure and its late delivery
// are logged once. Entries left by a killed run are delivered after the next
// start.
#include "core/DateTime.h"
#include "core/FairMutex.h"
#include "records/IssueRecordHistory.h"
#include "records/RecordJournal.h"
#include "records/RecordStoreSettings.h"
#include "records/StoreWorkers.h"
#include "shell/RunStatus.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dk {

class TLogFile;

class TDoorlockRecordManager {
public:
    // Starts the store's workers and, without waiting, opens the store the
    // settings name (see RecordStoreSettings.h); never creates the database or
    // a table. A store that cannot be opened is logged once, and every later
    // operation tries to open it again (logging its own failure). A journal
    // left with entries by an earlier run is opened and delivered. The log
    // must outlive the manager. Never raises.
    TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log);
    // Stops delivering (what is left stays journalled), waits for the workers.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    const TRecordStoreSettings& Settings() const;
    // Now plus the time budget: the deadline of one request's store work.
    TDeadline Budget() const;

    // Room keys and texts are bytes in the system code page. Each call has a
    // budget of its own.
    TDateTime GetLastCheckInTime(const QByteArray& RoomNo);
    // Sets the room's stamp in one statement that adds the room when it has
    // none ("新建房间" + key is logged then).
    void UpdateLastCheckInTime(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddRoom(const QByteArray& RoomNo, TDateTime LastCheckInTime);
    void AddIssueCardRecord(const QByteArray& RegisterId, const QByteArray& CardNo, const QByteArray& RoomNo,
        qint32 CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
        const QByteArray& GuestName, TDateTime OpratingTime);

    // The stamp a copy card of the room carries: one waiting in the journal,
    // else the store's; for a room the store has no stamp for, the candidate
    // is added if no other desk added one first, and the stamp that won is
    // given. Nothing when the store did not answer by the deadline (logged).
    std::optional<TDateTime> StampForCopy(const QByteArray& RoomNo, TDateTime candidate, TDeadline deadline);

    // Journals the issue as pending (sets its Id). False when it cannot be
    // journalled (logged, and reported on standard error): the card must not
    // be written then.
    bool BeginIssue(TIssueEntry& entry);
    // The card number read before the card is written; false when it cannot be journalled.
    bool NoteCardNo(const TIssueEntry& entry, qint64 cardNo);
    // Records the encoder's outcome and hands the entry to the delivery.
    void CompleteIssue(TIssueEntry& entry, bool written, qint64 cardNo, TDateTime opratingTime);
    // The same for a card the encoder gave no usable number for: written (its
    // stamp applies) or not known to be written (no stamp); the record keeps
    // the encoder's text as its card number.
    void CompleteUnconfirmedIssue(
        TIssueEntry& entry, bool written, const QByteArray& cardNoText, TDateTime opratingTime);
    // Drops the entry of an issue the encoder ended with an error (such an
    // issue leaves nothing in the store).
    void AbandonIssue(const TIssueEntry& entry);
    // Waits until the entry has reached the store or the deadline has passed.
    bool AwaitDelivery(const TIssueEntry& entry, TDeadline deadline);

    // One room's turn: card operations for one room take it first, so they
    // follow each other in arrival order (a copy sees the stamp of the new
    // card before it). Held until the returned lock ends.
    std::unique_lock<FairMutex> TakeRoomTurn(const QByteArray& RoomNo);

    // For tests: the entries still journalled.
    QList<TIssueEntry> JournalEntries();

    // Reads a page of issue records (IssueRecordHistory.h) on a store worker,
    // after the jobs queued before it, and returns at once; done gets the page
    // on that worker's thread, or a page that is not Ok (logged like any other
    // failure) when the store failed or did not answer within the budget.
    void QueryIssueRecords(
        const TIssueRecordFilter& filter, qint64 beforeId, int limit, std::function<void(TIssueRecordPage)> done);

    // How the store answered its last job (or its last check), and the issues
    // journalled but not yet stored: any thread, never waits for the store.
    TStoreStatus StoreStatus() const;
    // Asks the store, on a worker and without waiting, whether it answers (a
    // fresh connection when it had failed), so that StoreStatus follows a
    // store that goes down or comes back while no card is issued. Logs
    // nothing; does nothing while an earlier check has not run yet.
    void CheckStore();

private:
    class TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace dk
