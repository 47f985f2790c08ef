#pragma once
// Lines handed to a writer on a thread of its own, so that whoever reads them
// (standard output: the system journal, a pipe, a terminal) never stalls the
// caller by not keeping up. At most kMaxQueuedBytes wait; a line beyond that
// is dropped and counted, and the count takes the place of the lines left
// out, before the next line queued. Push is thread-safe and never waits for the writer.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace dk {

class TLineOutput {
public:
    // write: writes one or more whole lines, in order (may block); false:
    // they were not all written. The writer, woken by a line, waits a
    // moment (2 ms) for the rest of its burst and hands it every line queued,
    // so a request's log lines cost one wake-up and one call.
    explicit TLineOutput(std::function<bool(std::string_view)> write);
    // Lets the lines waiting be written for at most kFlushWaitMs, then
    // leaves the writer behind (a reader that never reads cannot keep the
    // program from ending).
    ~TLineOutput();
    TLineOutput(const TLineOutput&) = delete;
    TLineOutput& operator=(const TLineOutput&) = delete;

    void Push(std::string_view line);

    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    static constexpr int kFlushWaitMs = 2000;

    struct TState; // shared with the writer, which may outlive this object

private:
    std::shared_ptr<TState> m_state;
};

} // namespace dk
