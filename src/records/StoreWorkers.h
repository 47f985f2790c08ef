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
// they were given. A job may also be started and waited for in steps
// (Start), the later steps on another thread: a caller that cannot wait as
// long as the job's deadline passes the rest of the wait on.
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
    struct TJobState;
    class TImpl;

public:
    using TTask = std::function<TStoreAnswer(TStoreSession&)>;

    // A job started by Start, waited for in steps by one thread at a time.
    class TJob {
    public:
        // Waits until the job is done or the time has come; nothing when it
        // is not done yet (it stays queued, or goes on running).
        std::optional<TStoreAnswer> WaitUntil(TDeadline until);
        // Waits as Run does: at the deadline a job not done is given up.
        std::optional<TStoreAnswer> Finish(TDeadline deadline);

    private:
        friend class TStoreWorkers;
        TJob(std::shared_ptr<TImpl> impl, std::shared_ptr<TJobState> state);
        std::shared_ptr<TImpl> m_impl;
        std::shared_ptr<TJobState> m_state;
    };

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
    // Queues the task; the job is waited for through what this returns
    // (Run is Start, then Finish).
    TJob Start(TTask task);
    // Queues the task without waiting for it.
    void Post(TTask task);

private:
    std::shared_ptr<TImpl> m_impl;
};

} // namespace dk
