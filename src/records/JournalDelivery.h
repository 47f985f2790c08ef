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
// round of the delivery: a store that refuses is not waited for.
//
// A round takes the completed entries, oldest first, up to the first one
// still pending, and runs each on a store worker within the store's budget:
// a card known written with room stamps moves its room's stamp
// (UpdateLastCheckInTime; "新建房间" + key when that added the room), then
// the record is added (AddIssueCardRecord), in one commit each. One round
// runs at a time. The issue waiting for its entry runs it on its own thread
// when none is running (no hand-off on the answer's path), up to its own
// entry (the rest is left to their own issues, or to the delivery thread);
// while one runs, it waits for it, and runs the next one if that did not
// bring its entry. When its deadline comes first it is answered, and the
// delivery thread goes on with the round (a job already at the store keeps
// the store's budget). The delivery thread runs the first round at the start
// (entries a killed run left), the rounds nobody waits for (entries the
// waiters left: at once; entries completed without a wait: kUnwaitedAfter
// after the last completion) and the retries: a failure stops the round (the
// entries after it are not tried: they keep their order); the next starts
// again from the oldest entry after 250 ms, doubling up to 5 s, or at once
// when an issue waits. A delivered entry leaves
// the journal once the store holds it durably: at once where the store's
// commits are (PostgreSQL, ODBC), else once the delivery thread has made the
// store's writes durable (Settle: when no card has come for a second, or
// kSettleAfter entries wait for it; RecordStore.h). It costs the journal no
// write of its own (RecordJournal.h: it leaves the file with the next
// write). Each entry's first failure (for the ones after
// the failed entry: its first round that stopped before it) and its late
// delivery are logged once, by whichever thread runs the round. A completed
// entry the journal lost (its file damaged while running) is delivered from
// memory. Entries a killed run left are delivered
// after the next start; one whose outcome never came back is logged as
// unknown then and recorded with the number read before the write.
//
// Thread rules:
// - Start, then the destructor: the owner's thread, before and after every
//   other call. The delivery thread runs from Start to the destructor (what
//   it has not delivered stays journalled; a round a waiter handed over is
//   ended first). No AwaitDelivery may run into the destructor: the server
//   and the test dialog end their card operations before the store goes.
// - EnsureJournal, Begin, NoteCardNo, Complete, Abandon, AwaitDelivery, WaitingStamp,
//   Entries, JournalBacklog and WriteJournalCopy: any thread; each waits for
//   the journal (a write: its mutex, and the disk; a read: its mutex, held while a
//   write runs), AwaitDelivery also for the store (its own round's jobs, at
//   most to its deadline) or for the round running. Waiting: any thread,
//   never waits.
// - Rounds run on the waiting issues' threads and the delivery thread, one
//   at a time (m_roundRunning); a round runs entries on the store and marks
//   them delivered. The delivery thread alone settles them (Settle) and
//   releases them from the journal where the store's commits are not durable
//   (Abandon removes one no round takes: pending).
// - The delivery thread is woken (m_loopWake) only when it has something to
//   do: an entry completed while it sleeps with nothing to settle, the first
//   delivery after a settling, kSettleAfter deliveries, a failed round, a
//   round handed over, entries the last waiter left, an Abandon, the stop.
//   It is never woken for each card.
// - m_mutex guards what the rounds share with the callers (m_stop, the
//   rounds and who runs them, m_delivered, m_unsettled, m_outcomes,
//   m_failureLogged and the delivery thread's wake-ups); it is never held
//   while the journal or the store is waited for. m_openMutex makes the
//   journal's opening (Start's, the first Begin's) one at a time. m_waiting
//   is an atomic count.
// Lifetimes: the workers, the health and the log outlive the delivery.
#include "core/Mutex.h"
#include "core/MutexLock.h"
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
    // A round: the entries ready when it began, delivered in order from Next.
    struct TRound {
        qint64 Number = 0;
        qint64 Seen = 0; // m_handed when it began
        QList<TIssueEntry> Entries;
        qsizetype Next = 0;
        std::optional<TStoreWorkers::TJob> Job; // Entries[Next] on the store, not yet answered
        TDeadline JobDeadline; // its budget
        bool Failed = false;
        QByteArray Why; // why it failed
    };
    enum class TRoundEnd {
        Whole, // every entry tried (or told as failed)
        Part, // the waiting issue's entry arrived: the rest is left
        HandedOver, // the waiting issue's deadline came: the delivery thread goes on
        Stopped, // the stop
    };
    TRound BeginRound() REQUIRES(m_mutex);
    // Runs the round on this thread: for a waiting issue (own, giveUpAt) up
    // to its entry and its deadline, else to its end.
    TRoundEnd RunRound(TRound& round, const TIssueEntry* own, std::optional<TDeadline> giveUpAt) EXCLUDES(m_mutex);
    void EndRound(const TRound& round, TRoundEnd end) REQUIRES(m_mutex);
    // A completion or a removal: what the rounds have not covered.
    void HandedOver() REQUIRES(m_mutex);
    void NudgeLoop() REQUIRES(m_mutex);
    // The delivery thread's sleep: until a nudge, the stop or the time.
    void WaitInLoop(TMutexLock& lock, std::optional<TDeadline> until) REQUIRES(m_mutex);
    // The delivery thread: the first round, the retries, the rounds nobody
    // waits for and the settlings until the stop, then a last settling.
    void Loop() EXCLUDES(m_mutex);
    // Makes the store's writes durable (RecordStore.h), then releases the
    // delivered entries from the journal and lets it tidy its log. Off the
    // answer's path; one that fails is tried again at the next settling.
    void Settle() EXCLUDES(m_mutex);
    // The journal's entries ready for delivery, with the outcomes this run
    // knows; recounts what waits.
    QList<TIssueEntry> ReadyEntries() EXCLUDES(m_mutex);
    // Starts one entry's job on the store.
    TStoreWorkers::TJob StartDelivery(const TIssueEntry& entry);
    // Takes the job's answer: true when the entry arrived, else why not.
    bool Delivered(const TIssueEntry& entry, const std::optional<TStoreAnswer>& answer, QByteArray& why)
        EXCLUDES(m_mutex);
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
    std::condition_variable m_changed; // for the waiting issues: a delivery, a round's end, an entry handed over
    std::condition_variable m_loopWake; // for the delivery thread: a nudge, the stop
    bool m_stop GUARDED_BY(m_mutex) = false;
    bool m_nudged GUARDED_BY(m_mutex) = false; // the delivery thread is to look again
    bool m_loopIdle GUARDED_BY(m_mutex) = false; // it sleeps with no time set
    bool m_deliverNow GUARDED_BY(m_mutex) = false; // entries nobody waits for are left: at once
    qint64 m_handed GUARDED_BY(m_mutex) = 0; // completions and removals
    qint64 m_covered GUARDED_BY(m_mutex) = 0; // of them, the ones a whole round has seen
    std::chrono::steady_clock::time_point m_lastCard GUARDED_BY(m_mutex); // the last completion
    int m_awaiters GUARDED_BY(m_mutex) = 0; // issues in AwaitDelivery
    bool m_roundRunning GUARDED_BY(m_mutex) = false;
    std::optional<TRound> m_handover GUARDED_BY(m_mutex); // a waiter's round for the delivery thread
    qint64 m_round GUARDED_BY(m_mutex) = 0; // rounds begun
    qint64 m_failedRound GUARDED_BY(m_mutex) = 0; // the last round that failed
    qint64 m_delivered GUARDED_BY(m_mutex) = 0; // every id up to this one has arrived (in order)
    int m_unsettled GUARDED_BY(m_mutex) = 0; // entries arrived since the last settling (Settle)
    static constexpr int kSettleAfter = 64;
    static constexpr std::chrono::milliseconds kSettleWhenIdle{1000};
    // An entry completed this long ago that no issue waits for is the
    // delivery thread's (every card operation waits right after Complete).
    static constexpr std::chrono::milliseconds kUnwaitedAfter{100};
    std::map<qint64, TIssueEntry> m_outcomes GUARDED_BY(m_mutex); // completed in this run, until delivered
    std::set<qint64> m_failureLogged GUARDED_BY(m_mutex); // entries whose failure is logged
    std::thread m_thread; // set by Start
};

} // namespace dk
