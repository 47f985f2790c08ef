#pragma once
// Private to the interface server: the network thread and everything it owns,
// the listening socket and the open connections. One loop waits on them all
// (platform::TPoller); nothing on it blocks, but for a pause after a failed
// wait.
//
// Thread rules: SetClientGate, SetErrorReport, Listen, Start and Shutdown are
// called by the server's controlling thread, in that order, and Port by it;
// the error report is called on the network thread; Count by any
// thread; Post by handler tasks (through their channel) while their channel
// is attached. Everything else runs on the network thread. m_mutex guards
// the notices and the stop between the two sides.
#include "core/Mutex.h"
#include "core/Status.h"
#include "platform/Poller.h"
#include "server/Connection.h"
#include "server/InterfaceServer.h"
#include "shell/LogRate.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dk {

class TClientGate;
class TWorkerPool;

class TServerCore {
public:
    TServerCore(HandlerFactory factory, const TServerLimits& limits, TWorkerPool& pool);
    // Shuts down.
    ~TServerCore();
    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    // Opens the listening socket; on failure says why.
    TStatus Listen(const QHostAddress& address, quint16 port);
    // After a Listen that failed: whether the port was in use (by another
    // program, or by connections of an earlier one the system still keeps).
    bool PortWasInUse() const { return m_portInUse; }
    // Peers the gate refuses are closed as they are accepted, before anything is read.
    void SetClientGate(std::shared_ptr<TClientGate> gate) { m_gate = std::move(gate); }
    void SetErrorReport(ServerErrorReport report) { m_errorReport = std::move(report); }
    quint16 Port() const { return m_port; }
    // Starts the network thread (after a successful Listen).
    void Start();
    // Closes the listening socket and the connections still waiting for their
    // request; the requests handed to the pool go on (those whose task has
    // not started by then are closed without an answer, their handler never
    // created), their answers are sent, and their connections close as usual.
    void StopAccepting() EXCLUDES(m_mutex);
    // Closes the listening socket and every connection at once and ends the
    // network thread. Handlers still running find their channels detached.
    void Shutdown() EXCLUDES(m_mutex);
    int Count() const { return m_count.load(std::memory_order_relaxed); }

    // What a handler's task tells the network thread about its connection.
    struct TNotice {
        enum class Kind { Write, Finished };
        std::uint64_t Id;
        Kind What;
        QByteArray Bytes; // Write: what the system did not take at once
        bool Ended; // Finished: everything was sent and the end of the data too
    };
    // Any thread. A Finished notice with everything sent wakes nobody while
    // answered connections linger (their next sweep takes it), and else wakes
    // the loop once; the others wake the loop.
    void Post(TNotice notice) EXCLUDES(m_mutex);

private:
    void Run();
    // Takes the handlers' notices; false when the loop is to stop.
    bool TakeNotices() EXCLUDES(m_mutex);
    void AcceptPending();
    void PauseAccepting();
    void CloseListener();
    void OnReadable(TConnection& connection);
    void ReadRequest(TConnection& connection);
    void Dispatch(TConnection& connection);
    void SendOutgoing(TConnection& connection);
    void StartLinger(TConnection& connection, bool ended);
    // Looks at every answered connection for its peer's close (or more bytes, dropped).
    void SweepLingering();
    bool WatchConnection(TConnection& connection, platform::PollInterest interest);
    void UnwatchConnection(TConnection& connection);
    void CloseExpired(SteadyTime now);
    // The wait's time-out; 0 when notices came since they were taken. Arms
    // the wake-up by a quiet notice when no sweep is due to take it.
    int PrepareWait(SteadyTime now) EXCLUDES(m_mutex);
    int NextTimeoutMs(SteadyTime now) const;
    bool AtCap() const { return m_cap > 0 && int(m_open.size()) >= m_cap; }
    // Closes the connection that matters least to make room: one already
    // answered, else the one that has waited longest and sent nothing, else
    // the one that has waited longest for the rest of its request.
    bool MakeRoom();
    // Watches the listening socket again after a pause once there is room: a
    // connection below the cap, or one that only lingers or waits.
    void ResumeAcceptingIfRoom();
    void Enqueue(TConnection& connection, ConnectionQueue& queue, SteadyTime deadline);
    // A waiting connection's first bytes move it from m_silent to m_partial,
    // its deadline kept (m_partial stays in the order of the deadlines).
    void MarkPartial(TConnection& connection);
    void Dequeue(TConnection& connection);
    // Closes the connection without an answer and forgets it.
    void Drop(TConnection& connection);
    // After a wait for network events failed at once: says so (at most once a
    // minute while it goes on) and pauses, a little longer each time up to a
    // second, so that the loop never spins on the error.
    void BackOffAfterFailedWait();
    // A request over MaxRequestBytes: said to the error report, at most
    // kOversizedLinesPerMinute lines a minute with the count left out.
    void ReportOversized();

    HandlerFactory m_factory;
    TServerLimits m_limits;
    TWorkerPool& m_pool;
    std::shared_ptr<TClientGate> m_gate;
    ServerErrorReport m_errorReport;
    platform::TPoller m_poller;
    platform::SocketHandle m_listener = platform::kNoSocket;
    quint16 m_port = 0;
    int m_cap = 0; // connections at once, fixed by Listen; 0: no cap
    bool m_portInUse = false; // set by Listen
    std::thread m_thread;
    std::atomic<int> m_count{0};
    // Set by StopAccepting; read by the pool's tasks, which the core outlives.
    std::atomic<bool> m_draining{false};

    // Network thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<TConnection>> m_open;
    std::uint64_t m_lastId = 0; // ids are never used twice, so a stale key finds nothing
    // Waiting for their request's NUL, oldest first: those that have sent
    // nothing yet, and those that have sent part of it.
    ConnectionQueue m_silent;
    ConnectionQueue m_partial;
    ConnectionQueue m_lingering; // answered, waiting for the peer to close, oldest first
    int m_serving = 0; // dispatched, their Finished not yet taken
    SteadyTime m_nextSweep; // the next look at the answered connections and quiet notices
    bool m_paused = false; // accepting stopped at the cap
    std::vector<TNotice> m_taken;
    std::chrono::milliseconds m_waitBackoff{0}; // 0 while waiting works
    static constexpr int kOversizedLinesPerMinute = 10;
    TLogRate m_oversizedLines{kOversizedLinesPerMinute, std::chrono::minutes(1)};
    SteadyTime m_lastWaitReport;

    TMutex m_mutex;
    std::vector<TNotice> m_notices GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex) = false;
    bool m_stopAccepting GUARDED_BY(m_mutex) = false;
    // The loop waits with no sweep due: a quiet notice wakes it.
    bool m_wakeForQuiet GUARDED_BY(m_mutex) = false;
};

} // namespace dk
