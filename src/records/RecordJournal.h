#pragma once
// The local journal: a write-ahead outbox of card issues, an SQLite file in
// the data folder kept with synchronous=FULL (an entry survives a kill or a
// power loss once Add returned). An issue is journalled before the card is
// written, completed with the encoder's outcome, and removed once the record
// store has taken it durably; entries are delivered in the order they were
// added.
//
// Each write is one commit, one sync: the file keeps a write-ahead log
// (RecordJournal.sqlite-wal) that each commit appends to and syncs. The log
// is copied into the file (a checkpoint: a sync of each, and one more of
// the log's header at the next commit, which starts the log again) when the
// journal is opened and closed, when Tidy finds it long (the delivery calls
// it off the answer's path, after it made the store's writes durable), and at
// the latest after kMaxLogCommits commits. Started again, the log's file is
// written over rather than grown: a commit then syncs no change of its size.
// So that the first commits after Open need not grow it either, Open writes
// it out to kReservedLogBytes (zeros past the log's end, which SQLite reads
// as its end).
//
// A delivered entry costs no write of its own: once the store has it
// (Delivered) no call answers it; once the store has it durably (Release)
// it leaves the file with the next write (in the same commit), before a
// copy, or when the journal is closed. Until then a kill leaves it in the
// file, and the next run delivers it again: the store skips a DeliveryKey it
// has, and a stamp replaces only an older one.
//
// The file is the program's alone while it is open (exclusive locking: no
// shared-memory index; between checkpoints the log beside it holds the
// newest commits). Two faults from outside are mended, each reported as a
// TJournalRescue:
// - at Open, a file that cannot be read or fails the quick integrity check:
//   it is moved aside with a dated name beside it, and a new journal holds
//   the entries that could still be read;
// - at Add, a file no longer at its path (deleted, replaced, renamed) or cut
//   shorter than its last checkpoint left it, or its log deleted or
//   replaced: the entries are read from the
//   file still held open and copied into a new journal at the path (whatever
//   is there now is moved aside; the old file's log first leaves the path's
//   side-file name, which the new journal's log takes).
// Ids keep counting up across both: an id is never given twice.
//
// Thread-safe: every call waits for m_mutex; a write then runs on the
// caller's thread, on the journal's one connection (SqliteConnection.h), a
// read answers from memory. Nothing here logs;
// callers report failures and rescues.
#include "core/DateTime.h"
#include "core/Mutex.h"
#include "core/Status.h"
#include "platform/FileIdentity.h"
#include "records/IssueEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace dk {

class TSqliteConnection;

// A journal file found damaged, or gone from its path, and what was done.
struct TJournalRescue {
    QString Reason; // the database's message, or what became of the file
    QString SetAside; // where the file found at the path now is; empty when none was moved
    QList<TIssueEntry> Copied; // the entries the new journal holds
    // Ids of entries the file named but whose entry could not be read, each
    // with what could be read of it (RoomNo, CardNo and Outcome when they could).
    QList<TIssueEntry> Unreadable;
    // Whether more entries may have been lost than Unreadable names (the
    // file's list of entries could not be read to its end).
    bool CountUnknown = false;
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
    // pending from an earlier run become Unknown; their ids are returned. A
    // damaged file is set aside and replaced (rescue, when given, says how).
    // On failure the reason.
    TStatus Open(bool create, QList<qint64>* unknown = nullptr, std::optional<TJournalRescue>* rescue = nullptr)
        EXCLUDES(m_mutex);
    bool IsOpen() const;

    // Journals the entry with the outcome it carries (Pending while the card
    // is yet to be written) and its CardNo: sets its Id and DeliveryKey.
    // Fails while not open. The file is checked first (rescue, when given, says
    // what was mended). The calls after it are made only for an entry Add
    // journalled (so on an open journal).
    TStatus Add(TIssueEntry& entry, std::optional<TJournalRescue>* rescue = nullptr) EXCLUDES(m_mutex);
    TStatus SetCardNo(qint64 id, qint64 cardNo) EXCLUDES(m_mutex);
    TStatus Complete(const TIssueEntry& entry) EXCLUDES(m_mutex); // its Outcome, CardNo, CardNoText, OpratingTime
    bool MarkFailureLogged(qint64 id) EXCLUDES(m_mutex);
    // Removes an entry at once (synced): one that never reached the store.
    bool Remove(qint64 id) EXCLUDES(m_mutex);
    // An entry the store has taken: no call answers it any more; it stays in
    // the file until it is released.
    void Delivered(qint64 id) EXCLUDES(m_mutex);
    // The store holds every delivered entry up to this id durably: they leave
    // the file with the next write (see above).
    void Release(qint64 upToId) EXCLUDES(m_mutex);
    // Off the answer's path: when the log holds kTidyCommits commits or more,
    // it is checkpointed.
    void Tidy() EXCLUDES(m_mutex);

    static constexpr int kTidyCommits = 200; // about 100 cards
    static constexpr int kMaxLogCommits = 1000; // about 12 MB of log
    // The log's length written out at Open: Tidy usually starts the log again
    // within about half of it (100 cards, a burst of 300 with no pause: 1.7
    // and 2.2 MB).
    static constexpr qint64 kReservedLogBytes = 4 << 20;

    // The calls that read answer from memory: the file's entries as the
    // opening read them and each write since left them.
    // The newest stamp a journalled card known written carries for the room
    // (nothing while not open).
    std::optional<TDateTime> WaitingStamp(const QByteArray& roomNo) EXCLUDES(m_mutex);
    // Every entry, pending ones included, oldest first (none while not open):
    // what the delivery reads at each round.
    QList<TIssueEntry> All() EXCLUDES(m_mutex);

    // How many entries the journal holds, pending ones included; nothing
    // while it is not open.
    std::optional<qint64> Backlog() EXCLUDES(m_mutex);
    // Writes a consistent copy of the journal to a new file (fails with the
    // reason when it is not open, the file exists, or the copy fails). The
    // running program's journal can be read no other way.
    TStatus WriteCopy(const QString& fileName) EXCLUDES(m_mutex);

private:
    // Opens a connection to the file and readies its table; on failure the reason.
    TStatus OpenFile(bool create, QList<qint64>& unknown) REQUIRES(m_mutex);
    // Whether the file at the path is still the one open, whole; why not as the failure.
    TStatus FileIntact() REQUIRES(m_mutex);
    // Reads what can be read of the open file, moves aside what is at the
    // path, and starts a new journal there with what was read. atStart:
    // entries still pending belong to an ended run (they become Unknown,
    // their ids go to unknown).
    TStatus Rescue(TJournalRescue& rescue, bool atStart, QList<qint64>& unknown) REQUIRES(m_mutex);
    // Notes which files the path and its log's side-file name name now.
    void NoteIdentity() REQUIRES(m_mutex);
    QString LogName() const; // the side file of the write-ahead log
    // After a rescue that failed: the journal goes on in the old file while
    // it is open, else in whatever the path holds (each call failing while
    // nothing is there). Returns the rescue's failure.
    TStatus KeepOld(std::unique_ptr<TSqliteConnection> old, TStatus failed) REQUIRES(m_mutex);
    // Runs one write as a single commit that also removes the released
    // entries (they are forgotten once it is committed); on failure the reason.
    TStatus Write(const std::function<TStatus(TSqliteConnection&)>& write) REQUIRES(m_mutex);
    // Removes the released entries on their own (a commit of their own).
    void RemoveReleased() REQUIRES(m_mutex);
    // Copies the log into the file and notes the file's size; false when it
    // could not copy all of it.
    bool Checkpoint() REQUIRES(m_mutex);
    // Before a new journal is made at the path while the old file stays open
    // (deleted, renamed, replaced): the old file's log leaves the path's
    // side-file name (the old journal goes on with a rollback journal), or the
    // old file is closed. A log still at the path is moved aside.
    void ClearLogName(std::unique_ptr<TSqliteConnection>& old) REQUIRES(m_mutex);

    const QString m_fileName;
    TMutex m_mutex;
    std::unique_ptr<TSqliteConnection> m_file GUARDED_BY(m_mutex); // the open file's connection
    std::optional<platform::TFileIdentity> m_identity GUARDED_BY(m_mutex); // the open file's
    std::optional<platform::TFileIdentity> m_logIdentity GUARDED_BY(m_mutex); // its log's, when it keeps one
    qint64 m_pageSize GUARDED_BY(m_mutex) = 0;
    bool m_wal GUARDED_BY(m_mutex) = false; // the file keeps a write-ahead log
    // The size the file has of its own: with the log, what its last
    // checkpoint left; a shorter file was cut.
    qint64 m_fileSize GUARDED_BY(m_mutex) = 0;
    int m_logCommits GUARDED_BY(m_mutex) = 0; // commits since the last checkpoint
    qint64 m_lastId GUARDED_BY(m_mutex) = 0; // the highest id known given
    std::set<qint64> m_delivered GUARDED_BY(m_mutex); // still in the file, answered by no call
    qint64 m_releasedUpTo GUARDED_BY(m_mutex) = 0; // delivered entries up to it may leave the file
    // The file's entries as its last commit left them (read at the opening,
    // then kept with each write): what the calls that read answer from.
    std::map<qint64, TIssueEntry> m_entries GUARDED_BY(m_mutex);
    std::atomic<bool> m_open{false};
};

} // namespace dk
