#pragma once
// Private to the interface server: the threads that run the handlers.
//
// Requests run one after the other on one worker for as long as each is
// quick: the one card encoder serves card operations one at a time anyway,
// and a second thread would only wait for the device and be woken again,
// which costs more than the operation itself. A request that has waited
// longer than the spill delay while every busy worker stays busy (a card
// written at the encoder's pace, a record store within its time budget, a
// handler held up) gets a worker of its own, up to the maximum, so that one
// slow request holds up the others by no more than that delay. Tasks start
// in the order they came.
//
// Thread rules: Start from any thread; NextSpill and SpillDue from the one
// thread that watches the delay (the network thread); DropWaitingAndWait and
// the destructor from the controlling thread, never from a task. Every
// member below m_mutex is guarded by it; a task runs without it.
#include "core/Mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace dk {

class TWorkerPool {
public:
    using Task = std::function<void()>;
    using Time = std::chrono::steady_clock::time_point;

    TWorkerPool(int maxThreads, std::chrono::milliseconds spillDelay);
    // Drops the tasks not started, waits for the running ones, ends the threads.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    void Start(Task task) EXCLUDES(m_mutex);
    // When the oldest waiting task that no worker is on its way to is due
    // for a worker of its own; Time::max() when none waits for that (none
    // waits beyond those, or every thread is busy: a task then starts when
    // one is free). It moves earlier only by Start and SpillDue, so a
    // watcher that asks again after its own calls of them needs no wake-up.
    Time NextSpill() const EXCLUDES(m_mutex);
    // Gives that task a worker of its own when it is due.
    void SpillDue(Time now) EXCLUDES(m_mutex);
    // Forgets the tasks that have not started and waits until none runs.
    void DropWaitingAndWait() EXCLUDES(m_mutex);
    // Tasks running now. Any thread.
    int Running() const EXCLUDES(m_mutex);
    // Tasks waiting for a worker now. Any thread.
    int Waiting() const EXCLUDES(m_mutex);
    // Where that count is also kept, from now on, for readers that take no
    // lock (null: nowhere). It must outlive the pool.
    void SetWaitingGauge(std::atomic<int>* gauge) EXCLUDES(m_mutex);

private:
    struct TWaiting {
        Task Run;
        Time Since;
    };

    void Work() EXCLUDES(m_mutex);
    // The oldest waiting task with no worker on its way to it, when a worker
    // is to spare for it; nullptr otherwise.
    const TWaiting* NextUncovered() const REQUIRES(m_mutex);
    // The gauge told of m_waiting's length.
    void UpdateGauge() REQUIRES(m_mutex);
    // Lets one more idle (or new) worker take the oldest task; true when a
    // sleeping worker is to be woken (by the caller, once the mutex is let go).
    [[nodiscard]] bool Grant() REQUIRES(m_mutex);

    const int m_maxThreads;
    const std::chrono::milliseconds m_spillDelay;
    mutable TMutex m_mutex;
    std::condition_variable m_work; // a grant, or stopping
    std::condition_variable m_idle; // nothing runs any more
    std::deque<TWaiting> m_waiting GUARDED_BY(m_mutex); // oldest first
    std::atomic<int>* m_gauge GUARDED_BY(m_mutex) = nullptr;
    std::vector<std::thread> m_threads GUARDED_BY(m_mutex);
    int m_running GUARDED_BY(m_mutex) = 0; // tasks running
    int m_asleep GUARDED_BY(m_mutex) = 0; // workers waiting for a grant
    int m_grants GUARDED_BY(m_mutex) = 0; // idle workers let to take a task
    bool m_stopping GUARDED_BY(m_mutex) = false;
};

} // namespace dk
