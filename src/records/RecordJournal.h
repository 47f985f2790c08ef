#pragma once
// The local journal: a write-ahead outbox of card issues, an SQLite file in
// the data folder kept with synchronous=FULL (an entry survives a kill or a
// power loss once Add returned). An issue is journalled before the encoder
// is used, completed with the encoder's outcome, and removed once the record
// store has taken it; entries are delivered in the order they were added.
//
// Thread-safe: every call runs on the journal's own thread and waits for it;
// Open is not called by two threads at once. Nothing here logs; callers
// report failures.
#include "core/DateTime.h"
#include "records/IssueEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace dk {

class TStoreWorkers;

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

    // Journals the entry as pending: sets its Id and DeliveryKey. False
    // while not open. The calls after it are made only for an entry Add
    // journalled (so on an open journal).
    bool Add(TIssueEntry& entry, QString& error);
    bool SetCardNo(qint64 id, qint64 cardNo, QString& error);
    bool Complete(const TIssueEntry& entry, QString& error); // its Outcome, CardNo, CardNoText, OpratingTime
    bool MarkFailureLogged(qint64 id);
    bool Remove(qint64 id);

    // The newest stamp a journalled card known written carries for the room
    // (nothing while not open).
    std::optional<TDateTime> WaitingStamp(const QByteArray& roomNo);
    // Every entry, pending ones included, oldest first (none while not open):
    // what the delivery reads at each round.
    QList<TIssueEntry> All();

private:
    const QString m_fileName;
    std::unique_ptr<TStoreWorkers> m_thread;
    std::atomic<bool> m_open{false}; // set once, after m_thread
};

} // namespace dk
