#pragma once
// How the record store answered its last job, as the status bar shows it:
// answering, or failing with the database's message (or with no answer
// within the time budget). Every part of the store that runs a job notes its
// answer here.
//
// Thread-safe; never waits for the store.
#include "core/Mutex.h"
#include "records/StoreWorkers.h"
#include "shell/RunStatus.h"

#include <QString>

#include <optional>

namespace dk {

class TLogFile;

// "记录库在N秒内未应答": a job that did not answer within the budget.
QString NoAnswerText(const TRecordStoreSettings& settings);
// True when the job answered Ok; otherwise logs its failure as the store logs
// every failure: the database's message alone, or the no-answer text followed
// by what (what the caller goes without).
bool LogUnlessOk(TLogFile& log, const TRecordStoreSettings& settings, const std::optional<TStoreAnswer>& answer,
    const QByteArray& what = QByteArray());

class TStoreHealth {
public:
    explicit TStoreHealth(const TRecordStoreSettings& settings);

    // A job's answer; nothing when it did not answer within the budget.
    void Note(const std::optional<TStoreAnswer>& answer) EXCLUDES(m_mutex);
    // The last answer; RecordsWaiting is the caller's to fill.
    TStoreStatus Status() const EXCLUDES(m_mutex);

private:
    const QString m_noAnswer;
    mutable TMutex m_mutex;
    TStoreStatus m_status GUARDED_BY(m_mutex);
};

} // namespace dk
