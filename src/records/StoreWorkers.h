#pragma once
// Running statements on a database within a time budget.
//
// A Qt SQL connection may only be used by the thread that made it, and a
// statement on a server that stopped answering blocks that thread. So every
// statement runs on a worker thread of TStoreWorkers, on the connection that
// worker owns (a TStoreSession), and the caller waits only until its deadline.
// A worker whose statement overruns a caller's deadline is abandoned: it ends
// (closing its connection) once the statement returns, and a fresh worker with
// a fresh connection serves the next job. Jobs run one at a time, in the order
// they were given.
//
// Thread rules: TStoreWorkers is thread-safe; a TStoreSession belongs to its
// worker thread. Lifetimes: the destructor waits for every worker, abandoned
// ones included (the driver's own time-outs bound how long).
#include "core/Status.h"
#include "records/RecordStoreSettings.h"
#include "records/StoreSession.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dk {

using TDeadline = std::chrono::steady_clock::time_point;

// Now plus the settings' time budget of one request's store work (at least
// one second).
TDeadline BudgetDeadline(const TRecordStoreSettings& settings);

// What a job found out; its meaning is the job's own.
struct TStoreAnswer {
    bool Ok = false;
    bool Found = false;
    bool Inserted = false;
    double Stamp = 0;
    QString Error;

    // Keeps a failed step's message in Error; whether the step succeeded.
    bool Note(const TStatus& step)
    {
        if (!step.Ok())
            Error = step.Message();
        return step.Ok();
    }
};

class TStoreWorkers {
public:
    using TTask = std::function<TStoreAnswer(TStoreSession&)>;

    // createMissing: whether a worker's connection may create an SQLite file.
    TStoreWorkers(TRecordStoreSettings settings, bool createMissing);
    ~TStoreWorkers();
    TStoreWorkers(const TStoreWorkers&) = delete;
    TStoreWorkers& operator=(const TStoreWorkers&) = delete;

    // Runs the task on a worker and waits until it is done or the deadline has
    // passed (nothing then: a job not started yet is dropped, a running one
    // goes on in the abandoned worker). The task must own what it uses: it may
    // still run after Run returned. Whatever it raises is its Error.
    std::optional<TStoreAnswer> Run(TTask task, TDeadline deadline);
    // Queues the task without waiting for it.
    void Post(TTask task);

private:
    class TImpl;
    std::shared_ptr<TImpl> m_impl;
};

} // namespace dk
