#pragma once
// A mutex that hands itself out in arrival order (a ticket lock), so that
// requests queued on the one card encoder are served first come, first served.
// Meets the Lockable requirements (std::lock_guard, std::unique_lock).
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dk {

class FairMutex {
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }

    bool try_lock()
    {
        std::lock_guard guard(m_mutex);
        if (m_serving != m_next)
            return false;
        ++m_next;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
};

} // namespace dk
