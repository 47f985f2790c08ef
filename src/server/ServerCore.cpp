#include "server/ServerCore.h"

#include "core/MutexLock.h"
#include "platform/FileLimit.h"
#include "server/Channel.h"
#include "server/ClientGate.h"
#include "server/RequestFraming.h"
#include "server/WorkerPool.h"

#include <algorithm>
#include <climits>

namespace dk {

namespace {

// The listening socket's key; connections count from 1.
constexpr std::uint64_t kListenerKey = 0;
// How often answered connections are looked at for their peer's close (and
// the handlers' quiet notices taken) while there are any: one wake-up per
// round for all of them, rather than one per connection.
constexpr std::chrono::milliseconds kSweepInterval{10};
// Bytes taken from a socket at a time.
constexpr qsizetype kReadChunk = 4096;

// Descriptors kept free for everything else the process opens while it
// serves (the log, the record store, the encoder's files, the poller).
constexpr std::uint64_t kSpareFiles = 64;

// The configured cap (0 or less: none), kept below the open files the process
// may still open, after raising its limit as far as allowed.
int ConnectionCap(int configured)
{
    const std::uint64_t limit = platform::RaiseOpenFileLimit();
    if (limit == 0)
        return configured; // no such limit here
    const std::uint64_t open = platform::OpenFileCount();
    const std::uint64_t used = open + kSpareFiles;
    const int left = limit > used ? int(std::min<std::uint64_t>(limit - used, INT_MAX)) : 1;
    return configured > 0 ? std::min(configured, left) : left;
}

} // namespace

TServerCore::TServerCore(HandlerFactory factory, const TServerLimits& limits, TWorkerPool& pool)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(pool)
{
}

TServerCore::~TServerCore()
{
    Shutdown();
    if (m_listener != platform::kNoSocket)
        platform::CloseSocket(m_listener); // listened, never started
}

TStatus TServerCore::Listen(const QHostAddress& address, quint16 port)
{
    const auto failed = [port](const QString& why) {
        return Failure(QStringLiteral(u"无法在端口 %1 上监听：%2").arg(port).arg(why));
    };
    if (!m_poller.Ok())
        return failed(QStringLiteral(u"系统无法提供网络事件"));
    m_cap = ConnectionCap(m_limits.MaxConnections);
    // In a burst of connects none waits for a SYN to be sent again.
    const platform::TListenResult result = ListenAt(address, port, platform::ListenBacklogMaximum());
    m_portInUse = result.Error == platform::ListenError::AddressInUse;
    if (result.Socket == platform::kNoSocket)
        return failed(ListenErrorText(result));
    m_listener = result.Socket;
    m_port = result.Port;
    return {};
}

void TServerCore::Start()
{
    m_poller.Watch(m_listener, kListenerKey, platform::PollInterest::Read);
    m_thread = std::thread([this] { Run(); });
}

void TServerCore::StopAccepting()
{
    m_draining = true; // from now on a task that starts leaves its request unanswered
    {
        TMutexLock guard(m_mutex);
        m_stopAccepting = true;
    }
    m_poller.Wake();
}

void TServerCore::Shutdown()
{
    if (!m_thread.joinable())
        return;
    {
        TMutexLock guard(m_mutex);
        m_stopping = true;
    }
    m_poller.Wake();
    m_thread.join();
}

void TServerCore::Post(TNotice notice)
{
    // An answer sent whole and ended wakes nobody while a sweep is due (it
    // takes the notice); with none due, the first such notice wakes the loop.
    const bool quiet = notice.What == TNotice::Kind::Finished && notice.Ended;
    bool wake = false;
    {
        TMutexLock guard(m_mutex);
        m_notices.push_back(std::move(notice));
        wake = !quiet || m_wakeForQuiet;
        m_wakeForQuiet = false; // one wake-up takes every notice
    }
    if (wake)
        m_poller.Wake();
}

void TServerCore::Run()
{
    std::vector<std::uint64_t> ready;
    for (;;) {
        if (m_poller.Wait(ready, PrepareWait(std::chrono::steady_clock::now())))
            m_waitBackoff = std::chrono::milliseconds(0);
        else
            BackOffAfterFailedWait();
        if (!TakeNotices())
            break; // stopping
        for (const std::uint64_t key : ready) {
            if (key == kListenerKey) {
                if (m_listener != platform::kNoSocket)
                    AcceptPending();
                continue;
            }
            const auto found = m_open.find(key);
            if (found != m_open.end()) // else closed meanwhile
                OnReadable(*found->second);
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        if (now >= m_nextSweep) {
            SweepLingering(); // the notices were taken at the top of this round
            m_nextSweep = now + kSweepInterval;
        }
        CloseExpired(now);
        m_pool.SpillDue(now);
    }
    CloseListener();
    while (!m_open.empty())
        Drop(*m_open.begin()->second);
}

void TServerCore::BackOffAfterFailedWait()
{
    using namespace std::chrono_literals;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (m_errorReport && (m_waitBackoff == 0ms || now - m_lastWaitReport >= 1min)) {
        m_errorReport(
            QStringLiteral(u"接口服务器等待网络事件失败: %1，稍后重试").arg(QString::fromStdString(m_poller.Error())));
        m_lastWaitReport = now;
    }
    m_waitBackoff = std::clamp<std::chrono::milliseconds>(m_waitBackoff * 2, 10ms, 1s);
    std::this_thread::sleep_for(m_waitBackoff);
}

void TServerCore::ReportOversized()
{
    if (!m_errorReport)
        return;
    const std::optional<std::int64_t> leftOut = m_oversizedLines.Admit(std::chrono::steady_clock::now());
    if (!leftOut)
        return;
    QString line
        = QStringLiteral(u"请求超过 %1 字节仍没有结束符，连接已关闭，请求未处理").arg(m_limits.MaxRequestBytes);
    if (*leftOut > 0)
        line += QStringLiteral(u"（此前另有 %1 个过大的请求未记录）").arg(*leftOut);
    m_errorReport(line);
}

void TServerCore::CloseListener()
{
    if (m_listener == platform::kNoSocket)
        return;
    if (!m_paused)
        m_poller.Unwatch(m_listener);
    platform::CloseSocket(m_listener);
    m_listener = platform::kNoSocket;
}

bool TServerCore::TakeNotices()
{
    bool stopAccepting = false;
    {
        TMutexLock guard(m_mutex);
        if (m_stopping)
            return false;
        m_taken.swap(m_notices);
        m_wakeForQuiet = false; // awake: the notices are taken at every round
        stopAccepting = std::exchange(m_stopAccepting, false);
    }
    if (stopAccepting) {
        CloseListener();
        for (ConnectionQueue* queue : {&m_silent, &m_partial})
            while (!queue->empty())
                Drop(*queue->front()); // no request yet: nothing is lost
    }
    for (TNotice& notice : m_taken) {
        const auto found = m_open.find(notice.Id);
        if (found == m_open.end())
            continue;
        TConnection& connection = *found->second;
        if (notice.What == TNotice::Kind::Write) {
            connection.Outgoing += notice.Bytes;
            SendOutgoing(connection);
            continue;
        }
        --m_serving;
        connection.Channel.reset(); // the task is done with it
        if (connection.Outgoing.isEmpty() && connection.Now == TConnection::State::Serving)
            StartLinger(connection, notice.Ended);
        else
            connection.HandlerEnded = true; // lingers once the rest is sent
    }
    m_taken.clear();
    return true;
}

// Takes one waiting connection at a time: the listening socket stays ready
// while more wait, so the next round of the loop takes the next, between the
// other sockets' events, and no call is spent finding the backlog empty.
void TServerCore::AcceptPending()
{
    for (;;) {
        if (AtCap() && m_lingering.empty() && m_silent.empty() && m_partial.empty()) {
            // Every open connection is being served: leave the rest in the
            // backlog until one is answered or closes.
            PauseAccepting();
            return;
        }
        platform::SocketHandle socket = platform::kNoSocket;
        switch (platform::AcceptConnection(m_listener, socket)) {
        case platform::AcceptStatus::NoneWaiting: return;
        case platform::AcceptStatus::Failed: continue;
        case platform::AcceptStatus::OutOfFiles:
            // For want of descriptors the connection that matters least makes
            // room; with none to close, accepting waits until one closes.
            // Accepting never spins on the error.
            if (MakeRoom())
                continue;
            PauseAccepting();
            return;
        case platform::AcceptStatus::Accepted: break;
        }
        // A peer the gate refuses costs no one a connection: it is turned
        // away before room is made for it.
        if (m_gate && !m_gate->Admit(QHostAddress(QString::fromStdString(platform::PeerAddress(socket))))) {
            platform::CloseSocket(socket);
            continue;
        }
        if (AtCap())
            MakeRoom(); // only now that a newcomer is there
        const std::uint64_t id = ++m_lastId;
        auto owned = std::make_unique<TConnection>(id, socket);
        TConnection& connection = *owned;
        m_open.emplace(id, std::move(owned));
        m_count.store(int(m_open.size()), std::memory_order_relaxed);
        const int timeoutSeconds = m_limits.RequestTimeoutSeconds;
        Enqueue(connection, m_silent,
            timeoutSeconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds)
                               : SteadyTime::max());
        // The request mostly comes with the connection: read first, and watch
        // the socket only when there is more to wait for.
        ReadRequest(connection);
        return;
    }
}

void TServerCore::PauseAccepting()
{
    if (m_paused)
        return;
    m_poller.Unwatch(m_listener);
    m_paused = true;
}

void TServerCore::OnReadable(TConnection& connection)
{
    switch (connection.Now) {
    case TConnection::State::Reading: ReadRequest(connection); return;
    case TConnection::State::Flushing: SendOutgoing(connection); return;
    case TConnection::State::Lingering: // never watched: swept
    case TConnection::State::Serving: return; // an event from before it was dispatched
    }
}

void TServerCore::ReadRequest(TConnection& connection)
{
    const qsizetype maxBytes = m_limits.MaxRequestBytes;
    QByteArray& received = connection.Received;
    // Read here first: a connection waiting for the rest of its request holds
    // what it has received, not a whole read's room.
    char chunk[kReadChunk];
    for (;;) {
        const qsizetype examined = received.size();
        const qsizetype room = std::min<qsizetype>(kReadChunk, maxBytes + 1 - examined);
        const std::ptrdiff_t got = platform::ReceiveSocketNow(connection.Socket, chunk, std::size_t(room));
        if (got > 0) {
            if (received.isEmpty())
                MarkPartial(connection);
            received.append(chunk, qsizetype(got));
        }
        if (got == platform::kReceiveNothingNow) {
            if (!connection.Watched && !WatchConnection(connection, platform::PollInterest::Read))
                Drop(connection);
            return;
        }
        if (got <= 0) {
            Drop(connection); // ended or failed before its NUL: no handler
            return;
        }
        const FrameResult frame = FindRequestFrame(received, maxBytes, examined);
        if (frame.Status == FrameStatus::TooLarge) {
            ReportOversized();
            Drop(connection);
            return;
        }
        if (frame.Status == FrameStatus::Ok) {
            // What follows the NUL is never read.
            received.truncate(frame.Size);
            Dispatch(connection);
            return;
        }
    }
}

void TServerCore::Dispatch(TConnection& connection)
{
    // Until the handler ends, the socket belongs to its task; nothing here
    // watches it (the peer's end of data, if it comes, waits for the linger).
    UnwatchConnection(connection);
    Dequeue(connection);
    connection.Now = TConnection::State::Serving;
    connection.Channel = std::make_shared<TChannel>(*this, connection.Id, connection.Socket);
    ++m_serving;
    // The factory outlives every task: the server waits for them before the core goes.
    m_pool.Start([&factory = m_factory, &draining = m_draining, channel = connection.Channel,
                     request = std::exchange(connection.Received, {})] {
        try {
            // Once the server stops accepting, a request not started is not
            // started: the connection closes without an answer, nothing done.
            if (draining)
                return channel->Finish();
            const QString text = DecodeRequestText(request);
            if (std::unique_ptr<TMessageHandler> handler = factory())
                handler->HandleMessage(*channel, text);
        } catch (...) {
            // The request ends without an answer; the connection is closed below.
        }
        channel->Finish();
    });
}

void TServerCore::SendOutgoing(TConnection& connection)
{
    QByteArray& outgoing = connection.Outgoing;
    if (!outgoing.isEmpty()) {
        const std::ptrdiff_t sent
            = platform::SendSocketNow(connection.Socket, outgoing.constData(), std::size_t(outgoing.size()));
        if (sent < 0) {
            Drop(connection);
            return;
        }
        outgoing.remove(0, qsizetype(sent));
    }
    if (!outgoing.isEmpty()) {
        if (connection.Now != TConnection::State::Flushing) {
            connection.Now = TConnection::State::Flushing;
            if (!WatchConnection(connection, platform::PollInterest::Write))
                Drop(connection);
        }
        return;
    }
    if (connection.HandlerEnded) {
        StartLinger(connection, false);
        return;
    }
    if (connection.Now == TConnection::State::Flushing) {
        // Sent; the handler may write more.
        UnwatchConnection(connection);
        connection.Now = TConnection::State::Serving;
    }
}

// The answer is with the system: send the end of the data, then drain what the
// peer still sends until it closes. Closing with unread bytes would reset the
// connection, and a reset can destroy an answer the peer has not read yet.
void TServerCore::StartLinger(TConnection& connection, bool ended)
{
    UnwatchConnection(connection); // a flushed answer's socket was watched for room
    if (!ended && !platform::ShutdownSocketSend(connection.Socket)) {
        Drop(connection);
        return;
    }
    connection.Now = TConnection::State::Lingering;
    Enqueue(connection, m_lingering,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.CloseLingerMSecs));
    // An answered connection is room at once: accepting goes on without
    // waiting for the peer's close.
    ResumeAcceptingIfRoom();
}

void TServerCore::SweepLingering()
{
    char scratch[kReadChunk];
    for (auto next = m_lingering.begin(); next != m_lingering.end();) {
        TConnection& connection = **next;
        ++next; // Drop takes the connection out of the queue
        for (;;) {
            const std::ptrdiff_t got = platform::ReceiveSocketNow(connection.Socket, scratch, sizeof scratch);
            if (got == platform::kReceiveNothingNow)
                break;
            if (got <= 0) {
                Drop(connection); // the peer has closed (or failed): done
                break;
            }
        }
    }
}

bool TServerCore::WatchConnection(TConnection& connection, platform::PollInterest interest)
{
    connection.Watched = m_poller.Watch(connection.Socket, connection.Id, interest);
    return connection.Watched;
}

void TServerCore::UnwatchConnection(TConnection& connection)
{
    if (connection.Watched)
        m_poller.Unwatch(connection.Socket);
    connection.Watched = false;
}

void TServerCore::CloseExpired(SteadyTime now)
{
    for (ConnectionQueue* queue : {&m_silent, &m_partial, &m_lingering})
        while (!queue->empty() && queue->front()->Deadline <= now)
            Drop(*queue->front());
}

int TServerCore::PrepareWait(SteadyTime now)
{
    const int timeout = NextTimeoutMs(now);
    TMutexLock guard(m_mutex);
    if (!m_notices.empty())
        return 0; // posted since they were taken: take them now
    // While answered connections linger, their sweep takes the quiet notices
    // too; without one, nothing wakes the loop while a request is served
    // (a card written at the encoder's pace) but the end of a request.
    m_wakeForQuiet = m_lingering.empty();
    return timeout;
}

int TServerCore::NextTimeoutMs(SteadyTime now) const
{
    // A request waiting behind a slow one is given a worker of its own in time.
    SteadyTime next = m_pool.NextSpill();
    for (const ConnectionQueue* queue : {&m_silent, &m_partial, &m_lingering})
        if (!queue->empty())
            next = std::min(next, queue->front()->Deadline);
    if (!m_lingering.empty())
        next = std::min(next, m_nextSweep);
    int timeout = -1;
    if (next != SteadyTime::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        timeout = int(std::clamp<long long>(left, 0, INT_MAX));
    }
    return timeout;
}

bool TServerCore::MakeRoom()
{
    for (ConnectionQueue* queue : {&m_lingering, &m_silent, &m_partial}) {
        if (!queue->empty()) {
            Drop(*queue->front());
            return true;
        }
    }
    return false;
}

void TServerCore::ResumeAcceptingIfRoom()
{
    if (!m_paused || m_listener == platform::kNoSocket)
        return;
    if (AtCap() && m_lingering.empty() && m_silent.empty() && m_partial.empty())
        return;
    m_paused = false;
    m_poller.Watch(m_listener, kListenerKey, platform::PollInterest::Read);
}

void TServerCore::MarkPartial(TConnection& connection)
{
    const SteadyTime deadline = connection.Deadline;
    Dequeue(connection);
    // Mostly the last: connections send their first bytes about in the order
    // they were accepted.
    auto before = m_partial.end();
    while (before != m_partial.begin() && (*std::prev(before))->Deadline > deadline)
        --before;
    connection.QueuePos = m_partial.insert(before, &connection);
    connection.Queue = &m_partial;
    connection.Deadline = deadline;
}

void TServerCore::Enqueue(TConnection& connection, ConnectionQueue& queue, SteadyTime deadline)
{
    Dequeue(connection);
    connection.QueuePos = queue.insert(queue.end(), &connection);
    connection.Queue = &queue;
    connection.Deadline = deadline;
}

void TServerCore::Dequeue(TConnection& connection)
{
    if (connection.Queue) {
        connection.Queue->erase(connection.QueuePos);
        connection.Queue = nullptr;
    }
}

void TServerCore::Drop(TConnection& connection)
{
    if (connection.Channel) {
        connection.Channel->Detach(); // waits for a write in progress
        --m_serving; // its Finished, if posted, finds it gone
    }
    Dequeue(connection);
    UnwatchConnection(connection);
    platform::CloseSocket(connection.Socket);
    m_open.erase(connection.Id); // connection is gone from here on
    m_count.store(int(m_open.size()), std::memory_order_relaxed);
    ResumeAcceptingIfRoom();
}

} // namespace dk
