#pragma once
// Holds a TMutex (core/Mutex.h) for a scope, as std::unique_lock does, and
// waits on condition variables with it. The analysis knows the mutex held
// from construction to destruction, and not between Unlock and Lock.
//
// A wait lets the mutex go and takes it back before it returns; the guarded
// state is read again after it, in the caller's own loop:
//
//   TMutexLock lock(m_mutex);
//   while (!m_ready)
//       lock.Wait(m_changed);
#include "core/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dk {

class SCOPED_CAPABILITY TMutexLock {
public:
    explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex)
        : m_lock(mutex.m_mutex)
    {
    }
    ~TMutexLock() RELEASE() { }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }

    // Waits for a notification (or a spurious wake-up).
    void Wait(std::condition_variable& changed) { changed.wait(m_lock); }
    // The same until the time; false when it passed.
    bool WaitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point until)
    {
        return changed.wait_until(m_lock, until) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> m_lock;
};

} // namespace dk
