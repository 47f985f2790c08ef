#pragma once
// A bound on how often lines of one kind are logged: at most Lines in any
// window of Interval (a fixed window that starts at its first line). A line
// turned away is counted, and the next line let through carries that count,
// so the log says how many were left out. Not thread-safe: the caller
// serialises. The time is passed in, so a test can drive it.
#include <chrono>
#include <cstdint>
#include <optional>

namespace dk {

class TLogRate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TLogRate(int lines, std::chrono::steady_clock::duration interval)
        : m_lines(lines)
        , m_interval(interval)
    {
    }

    // Empty: leave this line out (it is counted). Otherwise log it, and say
    // that the value's number of lines were left out before it (often 0).
    std::optional<std::int64_t> Admit(TimePoint now)
    {
        if (!m_windowStart || now - *m_windowStart >= m_interval || now < *m_windowStart) {
            m_windowStart = now;
            m_inWindow = 0;
        }
        if (m_inWindow >= m_lines) {
            ++m_leftOut;
            return std::nullopt;
        }
        ++m_inWindow;
        const std::int64_t leftOut = m_leftOut;
        m_leftOut = 0;
        return leftOut;
    }

    // Lines left out since the last one let through.
    std::int64_t LeftOut() const { return m_leftOut; }

private:
    int m_lines;
    std::chrono::steady_clock::duration m_interval;
    std::optional<TimePoint> m_windowStart;
    int m_inWindow = 0;
    std::int64_t m_leftOut = 0;
};

} // namespace dk
