#pragma once
// The journal delivery: every card issue the store is to keep goes first to
// the local journal (RecordJournal.h) and from there to the record store, in
// the order the issues began, exactly once (each record carries its entry's
// DeliveryKey; a key the store has already is skipped).
//
// A card operation opens the journal before the encoder is used
// (EnsureJournal), journals its issue with the card number read just before
// the write (Begin), then records the encoder's outcome (Complete) or drops
// the entry (Abandon): two synced writes per card. It may wait for the
// delivery until its budget ends (AwaitDelivery), but no longer than one
// round of the delivery: a store that refuses is not waited for. The delivery thread
// takes the completed entries, oldest first, up to the first one still
// pending, and runs each on a store worker within the store's budget: a card
// known written with room stamps moves its room's stamp
// (UpdateLastCheckInTime; "新建房间" + key when that added the room), then
// the record is added (AddIssueCardRecord), in one commit each that the
// waiting issue is woken after. A failure stops the round (the entries after
// it are not tried: they keep their order); the next starts again from the
// oldest entry after 250 ms, doubling up to 5 s. A delivered entry leaves
// the journal once the store holds it durably: at once where the store's
// commits are (PostgreSQL, ODBC), else once the delivery has made the
// store's writes durable (Settle: when no card has come for a second, or
// kSettleAfter entries wait for it; RecordStore.h). It costs the journal no
// write of its own (RecordJournal.h: it leaves the file with the next
// write). Each entry's first failure (for the ones after
// the failed entry: its first round that stopped before it) and its late
// delivery are logged once. A completed entry the journal lost (its file
// damaged while running) is delivered from memory. Entries a killed run left are delivered
// after the next start; one whose outcome never came back is logged as
// unknown then and recorded with the number read before the write.
//
// Thread rules:
// - Start, then the destructor: the owner's thread, before and after every
//   other call. The delivery thread runs from Start to the destructor (what
//   it has not delivered stays journalled).
// - EnsureJournal, Begin, NoteCardNo, Complete, Abandon, AwaitDelivery, WaitingStamp,
//   Entries, JournalBacklog and WriteJournalCopy: any thread; each waits for
//   the journal (a write: its mutex, and the disk; a read: its mutex, held while a
//   write runs), AwaitDelivery also for the delivery thread. Waiting: any
//   thread, never waits.
// - The delivery thread alone reads rounds, runs entries on the store,
//   settles them (Settle) and releases them from the journal (Abandon
//   removes one no round takes: pending).
// - m_mutex guards what the delivery thread shares with the callers
//   (m_stop, m_wakes, the rounds, m_delivered, m_unsettled, m_outcomes, m_failureLogged); it is never
//   held while the journal or the store is waited for. m_openMutex makes the
//   journal's opening (Start's, the first Begin's) one at a time. m_waiting
//   is an atomic count.
// Lifetimes: the workers, the health and the log outlive the delivery.
#include "core/Mutex.h"
#include "records/IssueEntry.h"
#include "records/RecordJournal.h"
#include "records/RecordStoreSettings.h"
#include "records/StoreWorkers.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace dk {

class TLogFile;
class TRecordStatements;
class TStoreHealth;

class TJournalDelivery {
public:
    // Touches no file and starts nothing; answers of the store's jobs go to health.
    TJournalDelivery(const TRecordStoreSettings& settings, TStoreWorkers& workers, const TRecordStatements& statements,
        TStoreHealth& health, TLogFile& log);
    // Stops the delivery thread (what it has not delivered stays journalled).
    ~TJournalDelivery();
    TJournalDelivery(const TJournalDelivery&) = delete;
    TJournalDelivery& operator=(const TJournalDelivery&) = delete;

    // Opens a journal an earlier run left (never creates one), logging each
    // entry whose outcome never came back, and starts the delivery thread.
    // Once, before any other call.
    void Start() EXCLUDES(m_mutex);

    // Opens the journal (creating it at the first issue); false when it
    // cannot be (logged, and reported on standard error): no card may be
    // written then. Begin does it too.
    bool EnsureJournal() EXCLUDES(m_openMutex);
    // Journals the issue as pending (sets its Id and DeliveryKey), with the
    // CardNo it carries (the number read just before the card is written):
    // one synced write. False when it cannot be journalled (reported as
    // above): the card must not be written.
    bool Begin(TIssueEntry& entry);
    // The card number read before the card is written, for an entry begun
    // before it was read; false (reported the same way) when it cannot be
    // journalled.
    bool NoteCardNo(const TIssueEntry& entry, qint64 cardNo);
    // Records the entry's outcome (its Outcome, CardNo, CardNoText and
    // OpratingTime, set by the caller; one synced write) and hands it to the
    // delivery. An outcome the journal cannot take is logged and delivered
    // from memory. An entry never begun (the issue ended before a card
    // number was read, so no card was written) is journalled with its
    // outcome (sets its Id), or only reported when it cannot be.
    void Complete(TIssueEntry& entry) EXCLUDES(m_mutex);
    // Drops the entry of an issue that leaves nothing in the store.
    void Abandon(const TIssueEntry& entry) EXCLUDES(m_mutex);
    // Waits until the entry has reached the store; false when the deadline
    // passed first, or when the first round of the delivery begun after
    // this call (begun at once) failed: a store that refuses is not waited
    // for, the budget is for a slow one. The entry is delivered later.
    bool AwaitDelivery(const TIssueEntry& entry, TDeadline deadline) EXCLUDES(m_mutex);

    // The newest stamp a journalled card known written carries for the room.
    std::optional<TDateTime> WaitingStamp(const QByteArray& roomNo);
    // The entries still journalled, oldest first.
    QList<TIssueEntry> Entries();
    // How many journalled issues with a known card outcome wait for the store.
    qint64 Waiting() const { return m_waiting; }
    // The journal file's entries, pending ones included (RecordJournal.h):
    // nothing while no journal is open. Any thread.
    std::optional<qint64> JournalBacklog() { return m_journal.Backlog(); }
    // A consistent copy of the journal in a new file; on failure the reason.
    // Any thread; the journal's other calls wait while it is written.
    TStatus WriteJournalCopy(const QString& fileName) { return m_journal.WriteCopy(fileName); }

private:
    void OpenLeftJournal() EXCLUDES(m_openMutex);
    // Journals the entry as it is (Begin, or Complete of one never begun).
    bool Journal(TIssueEntry& entry);
    void ReportJournalFailure(const QString& error);
    // Logs (and writes on standard error) what was mended of the journal's file.
    void ReportRescue(const TJournalRescue& rescue, bool atStart);
    void Wake() EXCLUDES(m_mutex);
    // The delivery thread: its rounds until the stop, then a last settling.
    void Loop() EXCLUDES(m_mutex);
    void Rounds() EXCLUDES(m_mutex);
    // Makes the store's writes durable (RecordStore.h), then releases the
    // delivered entries from the journal and lets it tidy its log. Off the
    // answer's path; one that fails is tried again at the next settling.
    void Settle() EXCLUDES(m_mutex);
    // The journal's entries ready for delivery, with the outcomes this run
    // knows; recounts what waits.
    QList<TIssueEntry> ReadyEntries() EXCLUDES(m_mutex);
    // Runs one entry on the store; true when it arrived, else why not.
    bool Deliver(const TIssueEntry& entry, QByteArray& why) EXCLUDES(m_mutex);
    // Logs that the entry waits in the journal, unless its failure was logged.
    void LogFailureOnce(const TIssueEntry& entry, const QByteArray& why) EXCLUDES(m_mutex);

    const TRecordStoreSettings m_settings;
    TStoreWorkers& m_workers;
    const TRecordStatements& m_statements;
    TStoreHealth& m_health;
    TLogFile& m_log;
    TRecordJournal m_journal;
    TMutex m_openMutex; // the journal's opening
    std::atomic<qint64> m_waiting{0};

    TMutex m_mutex;
    std::condition_variable m_changed; // a wake-up, a delivery, the stop
    bool m_stop GUARDED_BY(m_mutex) = false;
    int m_wakes GUARDED_BY(m_mutex) = 0; // entries handed over since the last round
    qint64 m_round GUARDED_BY(m_mutex) = 0; // rounds begun
    qint64 m_failedRound GUARDED_BY(m_mutex) = 0; // the last round that failed
    bool m_hurry GUARDED_BY(m_mutex) = false; // an issue waits: the next round begins at once
    qint64 m_delivered GUARDED_BY(m_mutex) = 0; // every id up to this one has arrived (in order)
    int m_unsettled GUARDED_BY(m_mutex) = 0; // entries arrived since the last settling (Settle)
    static constexpr int kSettleAfter = 64;
    static constexpr std::chrono::milliseconds kSettleWhenIdle{1000};
    std::map<qint64, TIssueEntry> m_outcomes GUARDED_BY(m_mutex); // completed in this run, until delivered
    std::set<qint64> m_failureLogged GUARDED_BY(m_mutex); // entries whose failure is logged
    std::thread m_thread; // set by Start
};

} // namespace dk
