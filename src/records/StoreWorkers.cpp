/*
 * Runs tasks from one queue on a worker thread and hands each answer back through a state shared
 * with the waiter. Queue adds a task with its state, Serve takes it and fills in the answer, and
 * Wait either collects that or marks the job dropped and has a busy worker replaced. The queue,
 * the worker list and the worker flags sit under the pool's mutex, a job's phase and answer under
 * the job's own, and the two are not held together.
 */
#include "records/StoreWorkers.h"

#include "core/MutexLock.h"

#include <QAtomicInteger>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace dk {

TDeadline BudgetDeadline(const TRecordStoreSettings& settings)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(settings.BudgetSeconds());
}

// Shared by the caller that waits for the job and the worker that runs it.
struct TStoreWorkers::TJobState {
    // The worker moves a job from Queued to Running to Done; a waiter that gives up sets Dropped
    // from either of the first two. Done and Dropped are final.
    enum class TPhase { Queued, Running, Done, Dropped };
    TMutex Mutex;
    std::condition_variable Changed;
    TPhase Phase GUARDED_BY(Mutex) = TPhase::Queued;
    TStoreAnswer Answer GUARDED_BY(Mutex);
};

class TStoreWorkers::TImpl : public std::enable_shared_from_this<TImpl> {
public:
    TImpl(TRecordStoreSettings settings, bool createMissing)
        : m_settings(std::move(settings))
        , m_createMissing(createMissing)
    {
    }

    void Start() EXCLUDES(m_mutex)
    {
        TMutexLock lock(m_mutex);
        StartWorker();
    }

    void Stop() EXCLUDES(m_mutex)
    {
        std::vector<std::shared_ptr<TWorker>> all;
        {
            // Once m_stop is set, AbandonBusyWorker starts no more workers, so this copy is
            // complete. The joins run without the lock because a worker needs it to end.
            TMutexLock lock(m_mutex);
            m_stop = true;
            all = m_workers;
        }
        m_wake.notify_all();
        for (const auto& w : all)
            w->Thread.join();
    }

    std::shared_ptr<TJobState> Queue(TTask task) EXCLUDES(m_mutex)
    {
        auto state = std::make_shared<TJobState>();
        {
            TMutexLock lock(m_mutex);
            m_jobs.push_back({std::move(task), state});
        }
        m_wake.notify_all();
        return state;
    }

    // Nothing when the job is not done by the time.
    static std::optional<TStoreAnswer> WaitUntil(TJobState& state, TDeadline until)
    {
        TMutexLock lock(state.Mutex);
        while (state.Phase != TJobState::TPhase::Done)
            if (!lock.WaitUntil(state.Changed, until))
                break;
        // Checked again after the loop, as the job may have finished just as the wait timed out.
        if (state.Phase == TJobState::TPhase::Done)
            return state.Answer;
        return std::nullopt;
    }

    std::optional<TStoreAnswer> Wait(const std::shared_ptr<TJobState>& state, TDeadline deadline) EXCLUDES(m_mutex)
    {
        if (auto answer = WaitUntil(*state, deadline))
            return answer;
        TMutexLock lock(state->Mutex);
        if (state->Phase == TJobState::TPhase::Done) // done just after the deadline
            return state->Answer;
        state->Phase = TJobState::TPhase::Dropped;
        lock.Unlock();
        AbandonBusyWorker();
        return std::nullopt;
    }

private:
    struct TQueuedJob {
        TTask Task;
        std::shared_ptr<TJobState> State;
    };

    struct TWorker {
        std::thread Thread;
        bool Abandoned = false; // guarded by TImpl::m_mutex
        bool Busy = false; // likewise
        bool Finished = false; // likewise: its thread is about to end
    };

    // Workers that ended (abandoned ones) are joined first.
    void StartWorker() REQUIRES(m_mutex)
    {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->Finished) {
                (*it)->Thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        auto worker = std::make_shared<TWorker>();
        m_active = worker;
        m_workers.push_back(worker);
        // The thread keeps the pool alive: an abandoned worker may outlive the caller.
        worker->Thread = std::thread([self = shared_from_this(), worker] { self->Loop(*worker); });
    }

    // A job's deadline passed: when the active worker is busy (with that job or
    // one before it), its connection is given up and a new worker takes over.
    void AbandonBusyWorker() EXCLUDES(m_mutex)
    {
        TMutexLock lock(m_mutex);
        if (m_stop || !m_active || !m_active->Busy)
            return;
        // Say A hangs and B waits behind it: when B's deadline passes, B is dropped and A's worker
        // is marked here. A's own waiter can still get its answer, and the jobs after B go to the
        // new worker.
        m_active->Abandoned = true;
        StartWorker();
        m_wake.notify_all();
    }

    void Loop(TWorker& self) EXCLUDES(m_mutex)
    {
        Serve(self);
        TMutexLock lock(m_mutex);
        // Serve has already destroyed the session, so joining a finished worker waits for the
        // thread's last steps and not for a statement.
        self.Finished = true;
    }

    // Runs jobs until the worker is abandoned or the pool stops; its
    // connection is closed when this returns.
    void Serve(TWorker& self) EXCLUDES(m_mutex)
    {
        static QAtomicInteger<quint64> counter;
        // Made on the thread that will use it. The counter is shared by all pools because Qt's
        // connection names are global to the process: the first worker gets dk-store-1, the next
        // dk-store-2.
        TStoreSession session(m_settings, QStringLiteral("dk-store-%1").arg(++counter), m_createMissing);
        for (;;) {
            TQueuedJob job;
            {
                TMutexLock lock(m_mutex);
                self.Busy = false;
                while (!self.Abandoned && !m_stop && m_jobs.empty())
                    lock.Wait(m_wake);
                // A stop alone does not end the worker while jobs remain: those already queued are
                // still run, and the destructor waits for them.
                if (self.Abandoned || m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                self.Busy = true;
            }
            {
                TMutexLock lock(job.State->Mutex);
                if (job.State->Phase == TJobState::TPhase::Dropped)
                    continue;
                job.State->Phase = TJobState::TPhase::Running;
            }
            TStoreAnswer answer;
            // An exception leaving a thread's function would end the process; caught here, it
            // becomes an answer whose Ok is still false.
            try {
                answer = job.Task(session);
            } catch (const std::exception& e) {
                answer.Error = QString::fromLocal8Bit(e.what()).simplified();
            } catch (...) {
                answer.Error = QStringLiteral("记录库内部错误");
            }
            {
                TMutexLock lock(job.State->Mutex);
                // The waiter may have dropped the job while the task ran; the answer is then
                // discarded.
                if (job.State->Phase == TJobState::TPhase::Running) {
                    job.State->Answer = std::move(answer);
                    job.State->Phase = TJobState::TPhase::Done;
                }
            }
            job.State->Changed.notify_all();
        }
    }

    const TRecordStoreSettings m_settings;
    const bool m_createMissing;
    TMutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TQueuedJob> m_jobs GUARDED_BY(m_mutex);
    std::shared_ptr<TWorker> m_active GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<TWorker>> m_workers GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex) = false;
};

TStoreWorkers::TStoreWorkers(TRecordStoreSettings settings, bool createMissing)
    : m_impl(std::make_shared<TImpl>(std::move(settings), createMissing))
{
    // Called once the shared pointer exists: shared_from_this, which StartWorker uses, would fail
    // inside TImpl's constructor.
    m_impl->Start();
}

TStoreWorkers::~TStoreWorkers()
{
    m_impl->Stop();
}

std::optional<TStoreAnswer> TStoreWorkers::Run(TTask task, TDeadline deadline)
{
    return m_impl->Wait(m_impl->Queue(std::move(task)), deadline);
}

TStoreWorkers::TJob TStoreWorkers::Start(TTask task)
{
    return TJob(m_impl, m_impl->Queue(std::move(task)));
}

TStoreWorkers::TJob::TJob(std::shared_ptr<TImpl> impl, std::shared_ptr<TJobState> state)
    : m_impl(std::move(impl))
    , m_state(std::move(state))
{
}

std::optional<TStoreAnswer> TStoreWorkers::TJob::WaitUntil(TDeadline until)
{
    return TImpl::WaitUntil(*m_state, until);
}

std::optional<TStoreAnswer> TStoreWorkers::TJob::Finish(TDeadline deadline)
{
    return m_impl->Wait(m_state, deadline);
}

void TStoreWorkers::Post(TTask task)
{
    // The returned state is let go, so a failure goes unseen unless the task reports it itself.
    m_impl->Queue(std::move(task));
}

} // namespace dk
