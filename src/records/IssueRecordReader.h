#pragma once
// Reading the issue records back for the history dialog (the statements and
// the rows: IssueRecordHistory.h) without keeping the caller waiting: each
// page is read on a store worker, after the jobs queued before it, within the
// store's time budget.
//
// Thread rules: Query from any thread; each query waits for the store on a
// thread of its own, which calls done there. The destructor joins every
// query thread. m_mutex guards the list of them.
// Lifetimes: the workers, the health and the log outlive the reader.
#include "core/Mutex.h"
#include "records/IssueRecordHistory.h"
#include "records/RecordStoreSettings.h"
#include "records/StoreWorkers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace dk {

class TLogFile;
class TStoreHealth;

class TIssueRecordReader {
public:
    TIssueRecordReader(
        const TRecordStoreSettings& settings, TStoreWorkers& workers, TStoreHealth& health, TLogFile& log);
    ~TIssueRecordReader();
    TIssueRecordReader(const TIssueRecordReader&) = delete;
    TIssueRecordReader& operator=(const TIssueRecordReader&) = delete;

    // Reads at most limit records matching filter, older than beforeId (0:
    // from the newest), and returns at once; done gets the page, or a page
    // that is not Ok (its failure logged like any other) when the store
    // failed or did not answer within the budget.
    void Query(const TIssueRecordFilter& filter, qint64 beforeId, int limit, std::function<void(TIssueRecordPage)> done)
        EXCLUDES(m_mutex);

private:
    TIssueRecordPage Read(const TIssueRecordFilter& filter, qint64 beforeId, int limit, TDeadline deadline);

    struct TQuery {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    const TRecordStoreSettings m_settings;
    TStoreWorkers& m_workers;
    TStoreHealth& m_health;
    TLogFile& m_log;
    TMutex m_mutex;
    std::vector<TQuery> m_queries GUARDED_BY(m_mutex);
};

} // namespace dk
