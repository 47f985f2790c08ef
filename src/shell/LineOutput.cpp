#include "shell/LineOutput.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace dk {

struct TLineOutput::TState {
    std::function<bool(std::string_view)> Write;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::string> Lines; // guarded by Mutex
    std::size_t Bytes = 0; // in Lines; guarded by Mutex
    std::int64_t Dropped = 0; // since the last line queued; guarded by Mutex
    bool Stopping = false; // guarded by Mutex
    bool Ended = false; // the writer has returned; guarded by Mutex
};

namespace {

// The writer: the lines in order.
void WriteLines(const std::shared_ptr<TLineOutput::TState>& state)
{
    std::unique_lock lock(state->Mutex);
    for (;;) {
        state->Changed.wait(lock, [&] { return !state->Lines.empty() || state->Stopping; });
        if (state->Lines.empty())
            break;
        std::string line = std::move(state->Lines.front());
        state->Lines.pop_front();
        state->Bytes -= line.size();
        lock.unlock();
        state->Write(line);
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
    if (m_state->Bytes + line.size() > kMaxQueuedBytes) {
        ++m_state->Dropped;
        return;
    }
    if (m_state->Dropped > 0) { // where they were left out
        m_state->Lines.push_back(
            QStringLiteral(u"（输出跟不上，此处略去 %1 行日志）\n").arg(m_state->Dropped).toStdString());
        m_state->Bytes += m_state->Lines.back().size();
        m_state->Dropped = 0;
    }
    m_state->Lines.emplace_back(line);
    m_state->Bytes += line.size();
    m_state->Changed.notify_all();
}

} // namespace dk
