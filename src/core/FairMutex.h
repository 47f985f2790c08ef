#pragma once
// A mutex that hands itself out in arrival order, so that requests queued on
// the one card encoder are served first come, first served. Unlocking hands
// the mutex straight to the thread that has waited longest and wakes that
// thread alone. Meets the Lockable requirements (std::lock_guard,
// std::unique_lock).
#include <condition_variable>
#include <deque>
#include <mutex>

namespace dk {

class FairMutex {
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        if (!m_locked) {
            m_locked = true;
            return;
        }
        Waiter me;
        m_waiters.push_back(&me);
        me.Turn.wait(guard, [&me] { return me.Granted; });
        // The unlocking thread handed the mutex over: it stays locked, now ours.
    }

    bool try_lock()
    {
        std::lock_guard guard(m_mutex);
        if (m_locked)
            return false;
        m_locked = true;
        return true;
    }

    void unlock()
    {
        std::lock_guard guard(m_mutex);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        Waiter* next = m_waiters.front();
        m_waiters.pop_front();
        next->Granted = true;
        // Notified under the lock: the waiter cannot return and take its
        // condition variable away before this call is done with it.
        next->Turn.notify_one();
    }

    // Threads waiting in lock() now.
    std::size_t Waiting() const
    {
        std::lock_guard guard(m_mutex);
        return m_waiters.size();
    }

private:
    struct Waiter {
        std::condition_variable Turn;
        bool Granted = false;
    };

    mutable std::mutex m_mutex;
    bool m_locked = false; // guarded by m_mutex; while waiters queue, always true
    std::deque<Waiter*> m_waiters; // oldest first; guarded by m_mutex
};

} // namespace dk
