#include "server/WorkerPool.h"

#include "core/MutexLock.h"

namespace dk {

TWorkerPool::TWorkerPool(int maxThreads, std::chrono::milliseconds spillDelay)
    : m_maxThreads(std::max(1, maxThreads))
    , m_spillDelay(spillDelay)
{
}

TWorkerPool::~TWorkerPool()
{
    DropWaitingAndWait();
    std::vector<std::thread> threads;
    {
        TMutexLock guard(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_work.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void TWorkerPool::Start(Task task)
{
    TMutexLock guard(m_mutex);
    m_waiting.push_back({std::move(task), std::chrono::steady_clock::now()});
    UpdateGauge();
    // A running task's worker takes it next; with none running, it starts now.
    if (m_running + m_grants == 0 && Grant()) {
        guard.Unlock(); // the woken worker does not wait for the mutex
        m_work.notify_one();
    }
}

const TWorkerPool::TWaiting* TWorkerPool::NextUncovered() const
{
    // The first m_grants tasks are taken by the workers on their way; a
    // worker to spare is a sleeping one not yet granted, or one not started.
    if (m_waiting.size() <= std::size_t(m_grants) || (m_asleep <= m_grants && int(m_threads.size()) >= m_maxThreads))
        return nullptr;
    return &m_waiting[std::size_t(m_grants)];
}

TWorkerPool::Time TWorkerPool::NextSpill() const
{
    TMutexLock guard(m_mutex);
    const TWaiting* next = NextUncovered();
    return next ? next->Since + m_spillDelay : Time::max();
}

void TWorkerPool::SpillDue(Time now)
{
    TMutexLock guard(m_mutex);
    const TWaiting* next = NextUncovered();
    if (!next || now < next->Since + m_spillDelay)
        return;
    if (Grant()) {
        guard.Unlock();
        m_work.notify_one();
    }
}

bool TWorkerPool::Grant()
{
    ++m_grants;
    if (m_asleep >= m_grants)
        return true;
    if (int(m_threads.size()) < m_maxThreads)
        m_threads.emplace_back([this] { Work(); });
    // else every thread is busy: the first to be free takes the task, and the
    // grant is used up by the first to go to sleep
    return false;
}

void TWorkerPool::DropWaitingAndWait()
{
    std::deque<TWaiting> dropped;
    TMutexLock guard(m_mutex);
    dropped.swap(m_waiting);
    UpdateGauge();
    while (m_running > 0)
        guard.Wait(m_idle);
    guard.Unlock();
    // dropped goes here, outside the lock: its tasks hold what they would have used
}

int TWorkerPool::Running() const
{
    TMutexLock guard(m_mutex);
    return m_running;
}

int TWorkerPool::Waiting() const
{
    TMutexLock guard(m_mutex);
    return int(m_waiting.size());
}

void TWorkerPool::SetWaitingGauge(std::atomic<int>* gauge)
{
    TMutexLock guard(m_mutex);
    m_gauge = gauge;
    UpdateGauge();
}

void TWorkerPool::UpdateGauge()
{
    if (m_gauge)
        m_gauge->store(int(m_waiting.size()), std::memory_order_relaxed);
}

void TWorkerPool::Work()
{
    TMutexLock guard(m_mutex);
    --m_grants; // each thread is started for a grant
    for (;;) {
        // Awake (just granted, or just done with a task): take the oldest task.
        if (!m_waiting.empty()) {
            TWaiting next = std::move(m_waiting.front());
            m_waiting.pop_front();
            UpdateGauge();
            ++m_running;
            guard.Unlock();
            next.Run();
            next.Run = nullptr; // what the task held goes before the next starts
            guard.Lock();
            if (--m_running == 0)
                m_idle.notify_all();
            continue;
        }
        if (m_stopping)
            return;
        ++m_asleep;
        while (!m_stopping && m_grants == 0)
            guard.Wait(m_work);
        --m_asleep;
        if (m_stopping)
            return;
        --m_grants;
    }
}

} // namespace dk
