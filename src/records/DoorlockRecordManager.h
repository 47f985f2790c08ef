#pragma once
// The record store as the rest of the program uses it: each room's check-in
// stamp (T_Room) and one record per card issue (T_IssueCardRecord), kept in
// the store [RecordStore] Database names (RecordStoreSettings.h). It puts
// together the parts that do the work, each with its own header:
//
//   StoreWorkers.h       the threads that run statements within a time budget
//   RecordStatements.h   the four operations' statements in each back end's dialect
//   JournalDelivery.h    card issues through the local journal to the store
//   IssueRecordReader.h  the history dialog's pages of records
//   StoreHealth.h        how the store answered last (the status bar)
//   RoomTurns.h          one room's card operations in arrival order
//
// No operation raises: a database error is logged as one line with the
// database's own message. Time budget: the store work of one request together
// waits at most [RecordStore] TimeoutSeconds (see StoreWorkers.h for what
// happens to a connection that overruns it); a store that does not answer in
// time is logged as such and counts as failed.
//
// Thread-safe: called from the main thread and the request workers.
#include "core/DateTime.h"
#include "core/FairMutex.h"
#include "records/IssueEntry.h"
#include "records/IssueRecordHistory.h"
#include "records/IssueRecordReader.h"
#include "records/JournalDelivery.h"
#include "records/RecordStatements.h"
#include "records/RecordStoreSettings.h"
#include "records/RoomTurns.h"
#include "records/StoreHealth.h"
#include "records/StoreWorkers.h"
#include "shell/RunStatus.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dk {

class TLogFile;

class TDoorlockRecordManager {
public:
    // Starts the store's workers and, without waiting, opens the store the
    // settings name; never creates the database or a table. A store that
    // cannot be opened is logged once, and every later operation tries to
    // open it again (logging its own failure). A journal left with entries by
    // an earlier run is opened and delivered. The log must outlive the
    // manager. Never raises.
    TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log);
    // Stops delivering (what is left stays journalled), waits for the workers.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    const TRecordStoreSettings& Settings() const { return m_settings; }
    // Now plus the time budget: the deadline of one request's store work.
    TDeadline Budget() const { return BudgetDeadline(m_settings); }

    // Room keys and texts are bytes in the system code page.

    // The stamp a copy card of the room carries: one waiting in the journal,
    // else the store's (GetLastCheckInTime); a room the store has no stamp
    // for is added with the candidate (AddRoom; "新建房间" + key logged) if
    // no other desk added it first, and the stamp that won is given. Nothing
    // when the store did not answer by the deadline or failed (logged).
    std::optional<TDateTime> StampForCopy(const QByteArray& RoomNo, TDateTime candidate, TDeadline deadline);

    // A card issue's way to the store, through the journal (JournalDelivery.h):
    // the journal opened before the encoder is used (false: it cannot be,
    // and the encoder must not be used), the issue journalled as pending with
    // the card number read just before the write (false: it cannot be, and
    // the card must not be written), the outcome, and a wait for the
    // delivery within the budget (none while the store is failing).
    bool ReadyJournal() { return m_delivery.EnsureJournal(); }
    bool BeginIssue(TIssueEntry& entry) { return m_delivery.Begin(entry); }
    bool NoteCardNo(const TIssueEntry& entry, qint64 cardNo) { return m_delivery.NoteCardNo(entry, cardNo); }
    // The encoder's outcome: written (cardNo is the card's number) or not. An
    // entry never begun (no card number was read) is journalled with it.
    void CompleteIssue(TIssueEntry& entry, bool written, qint64 cardNo, TDateTime opratingTime);
    // The same for a card the encoder gave no usable number for: written (its
    // stamp applies) or not known to be written (no stamp); the record keeps
    // the encoder's text as its card number.
    void CompleteUnconfirmedIssue(
        TIssueEntry& entry, bool written, const QByteArray& cardNoText, TDateTime opratingTime);
    // Drops the entry of an issue the encoder ended with an error (such an
    // issue leaves nothing in the store).
    void AbandonIssue(const TIssueEntry& entry) { m_delivery.Abandon(entry); }
    // Waits until the entry has reached the store or the deadline has passed.
    bool AwaitDelivery(const TIssueEntry& entry, TDeadline deadline)
    {
        return m_delivery.AwaitDelivery(entry, deadline);
    }
    // The entries still journalled, oldest first.
    QList<TIssueEntry> JournalEntries() { return m_delivery.Entries(); }
    // For the running program's control channel (the journal is its alone):
    // the journal's entries, pending ones included (nothing while no journal
    // is open), and a consistent copy of it in a new file (on failure the
    // reason). Any thread.
    std::optional<qint64> JournalBacklog() { return m_delivery.JournalBacklog(); }
    TStatus WriteJournalCopy(const QString& fileName) { return m_delivery.WriteJournalCopy(fileName); }

    // One room's turn (RoomTurns.h), held until the returned lock ends.
    std::unique_lock<FairMutex> TakeRoomTurn(const QByteArray& RoomNo) { return m_turns.Take(RoomNo); }

    // A page of issue records for the history dialog (IssueRecordReader.h);
    // returns at once, done gets the page on a thread of the reader's.
    void QueryIssueRecords(
        const TIssueRecordFilter& filter, qint64 beforeId, int limit, std::function<void(TIssueRecordPage)> done)
    {
        m_reader.Query(filter, beforeId, limit, std::move(done));
    }

    // How the store answered its last job (or its last check), and the issues
    // journalled but not yet stored: any thread, never waits for the store.
    TStoreStatus StoreStatus() const;
    // Asks the store, on a worker and without waiting, whether it answers (a
    // fresh connection when it had failed), so that StoreStatus follows a
    // store that goes down or comes back while no card is issued. Logs
    // nothing; does nothing while an earlier check has not run yet.
    void CheckStore();

private:
    const TRecordStoreSettings m_settings;
    TLogFile& m_log;
    const TRecordStatements& m_statements;
    // Jobs may outlive the call that queued them (a store over budget): what
    // they use besides the log (which outlives the manager) they share.
    const std::shared_ptr<TStoreHealth> m_health;
    const std::shared_ptr<std::atomic<bool>> m_checkQueued;
    // Before the parts whose threads use it: it goes after them.
    TStoreWorkers m_workers;
    TJournalDelivery m_delivery;
    TIssueRecordReader m_reader;
    TRoomTurns m_turns;
};

} // namespace dk
