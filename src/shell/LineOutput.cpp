#include "shell/LineOutput.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace dk {

struct TLineOutput::TState {
    std::function<bool(std::string_view)> Write;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::string Lines; // whole lines, in order; guarded by Mutex
    std::int64_t Dropped = 0; // since the last line queued; guarded by Mutex
    bool Sleeping = false; // the writer waits for lines; guarded by Mutex
    bool Stopping = false; // guarded by Mutex
    bool Ended = false; // the writer has returned; guarded by Mutex
};

namespace {

constexpr std::size_t kKeptBytes = std::size_t(64) * 1024;
// How long the writer, woken by a line, lets the rest of its burst (a
// request's log lines) come before it writes.
constexpr auto kGather = std::chrono::milliseconds(2);

// The writer: all the lines queued when it has waited kGather after the first
// of them, in order, in one write, so that a burst of lines costs one
// wake-up and one write.
void WriteLines(const std::shared_ptr<TLineOutput::TState>& state)
{
    std::string taken;
    std::unique_lock lock(state->Mutex);
    for (;;) {
        state->Sleeping = true;
        state->Changed.wait(lock, [&] { return !state->Lines.empty() || state->Stopping; });
        if (state->Lines.empty())
            break;
        if (!state->Stopping) { // Push does not wake it meanwhile: it is not sleeping
            lock.unlock();
            std::this_thread::sleep_for(kGather);
            lock.lock();
        }
        taken.clear();
        taken.swap(state->Lines); // both keep their capacity: no allocation once warm
        lock.unlock();
        state->Write(taken);
        if (taken.capacity() > kKeptBytes) // after a flood, not held for good
            std::string().swap(taken);
        lock.lock();
    }
    state->Ended = true;
    state->Changed.notify_all();
}

} // namespace

TLineOutput::TLineOutput(std::function<bool(std::string_view)> write)
    : m_state(std::make_shared<TState>())
{
    m_state->Write = std::move(write);
    std::thread([state = m_state] { WriteLines(state); }).detach();
}

TLineOutput::~TLineOutput()
{
    std::unique_lock lock(m_state->Mutex);
    m_state->Stopping = true;
    m_state->Changed.notify_all();
    m_state->Changed.wait_for(lock, std::chrono::milliseconds(kFlushWaitMs), [&] { return m_state->Ended; });
    // A writer still blocked keeps the state alive and ends with the process.
}

void TLineOutput::Push(std::string_view line)
{
    std::lock_guard lock(m_state->Mutex);
    std::string& lines = m_state->Lines;
    if (lines.size() + line.size() > kMaxQueuedBytes) {
        ++m_state->Dropped;
        return;
    }
    if (m_state->Dropped > 0) { // where they were left out
        lines += QStringLiteral(u"（输出跟不上，此处略去 %1 行日志）\n").arg(m_state->Dropped).toStdString();
        m_state->Dropped = 0;
    }
    lines += line;
    if (m_state->Sleeping) { // one wake-up per burst; the writer, awake, takes the rest itself
        m_state->Sleeping = false;
        m_state->Changed.notify_one();
    }
}

} // namespace dk
