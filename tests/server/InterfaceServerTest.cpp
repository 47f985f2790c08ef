/*
 * Runs a server on the loopback interface and checks it from the client's side of real TCP
 * sockets. The fixture starts a server on a port the system picks. Its factory gives each request
 * a scripted handler, which records the text, may stop at a gate and then answers. Since the
 * handlers run on the server's threads, what they share with the test is locked or atomic. Tests
 * of load and stopping follow one order: send a "hold" request, wait until its handler is at the
 * gate, act on the server, then open the gate and read the answers.
 */
#include "core/SystemClock.h"
#include "platform/ProcessTimes.h"
#include "platform/Socket.h"
#include "server/ClientGate.h"
#include "server/InterfaceServer.h"
#include "shell/LogFile.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace dk;
using dktest::Connect;
using dktest::Exchange;
using dktest::ReadUntilClosed;
using dktest::Send;

namespace {

// A gate that handlers wait at until the test opens it.
class Gate {
public:
    // Stays open once called: handlers that arrive later pass straight through until Reset closes
    // it again.
    void Open()
    {
        {
            std::lock_guard guard(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Closed again, with no one counted as waiting.
    void Reset()
    {
        // Meant for a moment when no handler is inside Pass: one still blocked there would stay
        // blocked but vanish from the count.
        std::lock_guard guard(m_mutex);
        m_open = false;
        m_waiting = 0;
    }
    // Counts the caller before it blocks, so a test that saw the count knows the handler has
    // reached the gate. Handlers and the test wait on the same condition variable for different
    // conditions, which is why both sides use notify_all: notify_one could wake the wrong waiter.
    void Pass()
    {
        std::unique_lock guard(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_open; });
    }
    // Waits (with a generous limit) until n handlers are waiting.
    bool AwaitWaiting(int n)
    {
        // Returns false when the limit runs out first. The comparison is >= because the count does
        // not fall when handlers leave.
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(
            guard, std::chrono::milliseconds(dktest::kNetworkWaitMSecs), [&] { return m_waiting >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    // Arrivals since the last Reset, including those that have already passed.
    int m_waiting = 0;
};

// What the scripted handlers saw, shared by every request of a test.
struct Script {
    // Guards Messages alone; the counters are atomic and the gate has its own lock.
    std::mutex Mutex;
    QStringList Messages;
    std::atomic<int> Destroyed{0};
    // Handlers that got through both writes, whether or not the peer received them.
    std::atomic<int> Finished{0};
    Gate Hold; // handlers of "hold" requests wait here

    QStringList Seen()
    {
        // Returns a copy, so the caller can compare it while handlers go on appending.
        std::lock_guard guard(Mutex);
        return Messages;
    }
};

// Answers "got:<text>" in two writes; "throw" raises before answering,
// "write-then-throw" raises after its write, "hold" waits at the gate first.
class ScriptedHandler final : public TMessageHandler {
public:
    explicit ScriptedHandler(Script& script)
        : m_script(script)
    {
    }
    ~ScriptedHandler() override { ++m_script.Destroyed; }

    void HandleMessage(IConnection& connection, const QString& msg) override
    {
        {
            // The lock ends with this block, before the gate. A handler that kept it while held
            // would block the other handlers and Seen(), and the test could not go on to open the
            // gate.
            std::lock_guard guard(m_script.Mutex);
            m_script.Messages << msg;
        }
        if (msg == QStringLiteral("throw"))
            throw std::runtime_error("bad request");
        // A prefix match, so "hold 1" and "hold 2" wait too and their answers can still be told
        // apart. The text is already recorded here, so Seen() lists a request that is still held.
        if (msg.startsWith(QStringLiteral("hold")))
            m_script.Hold.Pass();
        connection.Write("got:");
        // The NUL ends the answer as it ends a request: "A" comes back as "got:" + "A" + NUL, 6
        // bytes.
        connection.Write(msg.toUtf8() + '\0');
        // Counted before the late throw: "write-then-throw" adds to Finished, "throw" does not.
        ++m_script.Finished;
        if (msg == QStringLiteral("write-then-throw"))
            throw std::runtime_error("late failure");
    }

private:
    Script& m_script;
};

// Members are destroyed in reverse order, so the server goes before the script that its handlers
// refer to. Keep script declared first.
class InterfaceServerTest : public ::testing::Test {
protected:
    Script script;
    std::unique_ptr<TInterfaceServer> server;

    // Can be called again after SetUp to run with other limits: the assignment destroys the
    // previous server. Port 0 lets the system choose, so tests must ask Port() after each start.
    void Start(TServerLimits limits = {}, std::shared_ptr<TClientGate> gate = {})
    {
        server
            = std::make_unique<TInterfaceServer>([this] { return std::make_unique<ScriptedHandler>(script); }, limits);
        // The gate is handed over before the server listens, so it applies from the first
        // connection on.
        server->SetClientGate(std::move(gate));
        ASSERT_EQ(server->Start(0, QHostAddress::LocalHost).Message(), QString());
        ASSERT_NE(server->Port(), 0);
    }
    void SetUp() override { Start(); }

    QByteArray Request(const QByteArray& bytes, bool* closed = nullptr)
    {
        return Exchange(server->Port(), bytes, closed);
    }

    // Waits until the server holds n open connections.
    bool AwaitOpenConnections(int n)
    {
        // Looks for exactly n, so a test that adds connections one by one waits after each of
        // them.
        return dktest::Eventually(
            [&] { return server->OpenConnections() == n; }, std::chrono::milliseconds(dktest::kNetworkWaitMSecs));
    }
};

// A connected socket to 127.0.0.1:port from another loopback address.
std::unique_ptr<QTcpSocket> ConnectFrom(const char* from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding before connecting fixes the source address the server will see; port 0 leaves the
    // source port to the system.
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(from)), 0)) << socket->errorString().toStdString();
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(dktest::kNetworkWaitMSecs)) << socket->errorString().toStdString();
    return socket;
}

} // namespace

TEST_F(InterfaceServerTest, OneRequestPerConnectionUpToItsFirstNul)
{
    bool closed = false;
    // The explicit lengths matter here and below: without them QByteArray would stop at the first
    // NUL and drop the terminator being tested.
    EXPECT_EQ(Request(QByteArray("A\0B\0", 4), &closed), QByteArray("got:A\0", 6));
    EXPECT_TRUE(closed);
    EXPECT_EQ(script.Seen(), QStringList{QStringLiteral("A")});
    // Read without waiting, so the handler has to be gone by the time the client sees the close.
    // The count of 1 also shows that "B" was given no handler.
    EXPECT_EQ(script.Destroyed, 1);
}

TEST_F(InterfaceServerTest, RequestSizeLimit)
{
    // The limit counts the text without its NUL: 16384 bytes plus the NUL are answered, 16385 plus
    // the NUL are closed unanswered.
    const QByteArray largest(16384, 'x');
    EXPECT_EQ(Request(largest + '\0'), "got:" + largest + '\0');

    bool closed = false;
    EXPECT_EQ(Request(QByteArray(16385, 'y') + '\0', &closed), QByteArray());
    EXPECT_TRUE(closed);
    EXPECT_EQ(script.Seen(), QStringList{QString::fromLatin1(largest)});
}

// Requests over the limit are said at a bounded rate: a client sending
// nothing else cannot fill the log with them.
TEST_F(InterfaceServerTest, OversizedRequestsAreReportedAtMostTenAMinute)
{
    // The fixture's server is already listening; this test needs one whose error report is set
    // before it starts.
    server.reset();
    std::mutex mutex;
    QStringList said;
    server = std::make_unique<TInterfaceServer>([this] { return std::make_unique<ScriptedHandler>(script); });
    // The report may come from a thread of the server, hence the lock around the list.
    server->SetErrorReport([&](const QString& line) {
        std::lock_guard lock(mutex);
        said << line;
    });
    ASSERT_EQ(server->Start(0, QHostAddress::LocalHost).Message(), QString());
    // No NUL is sent: passing 16384 bytes is enough to be closed. All 25 connections are closed,
    // but the reports end at 10, so the last 15 go unmentioned. The count relies on the loop
    // finishing within one minute.
    for (int i = 0; i < 25; ++i) {
        bool closed = false;
        EXPECT_EQ(Request(QByteArray(16385, 'y'), &closed), QByteArray());
        EXPECT_TRUE(closed);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(said.size(), 10) << said.join('|').toStdString();
    EXPECT_EQ(said.value(0), QStringLiteral(u"请求超过 16384 字节仍没有结束符，连接已关闭，请求未处理"));
    EXPECT_TRUE(script.Seen().isEmpty());
}

TEST_F(InterfaceServerTest, RequestArrivingInPiecesIsOneRequest)
{
    const auto socket = Connect(server->Port());
    Send(*socket, "<r type=");
    Send(*socket, "\"ReadCard\"/>");
    Send(*socket, QByteArray("\0", 1));
    // Joined from the three sends: 4 bytes of "got:", 20 of text and the NUL make 25.
    EXPECT_EQ(ReadUntilClosed(*socket), QByteArray("got:<r type=\"ReadCard\"/>\0", 25));
}

TEST_F(InterfaceServerTest, ConnectionsThatEndBeforeTheirNulReachNoHandler)
{
    { // no byte at all
        const auto socket = Connect(server->Port());
        socket->disconnectFromHost();
    }
    { // part of a request
        const auto socket = Connect(server->Port());
        Send(*socket, "<r type=\"ReadCard\"");
        socket->disconnectFromHost();
    }
    ASSERT_TRUE(AwaitOpenConnections(0));
    // Shows that the server still serves after both broken-off connections, and gives the handler
    // one text to record; a fragment passed on by mistake would be listed beside it.
    EXPECT_EQ(Request(QByteArray("next\0", 5)), QByteArray("got:next\0", 9));
    EXPECT_EQ(script.Seen(), QStringList{QStringLiteral("next")});
}

TEST_F(InterfaceServerTest, MalformedUtf8ReachesTheHandlerAsEmptyText)
{
    // 0xC4 opens a two-byte UTF-8 sequence, and '<' cannot continue it. The whole text becomes
    // empty, not just the bad byte, so the well-formed "<r/>" after it is lost as well.
    EXPECT_EQ(Request(QByteArray("\xc4<r/>\0", 6)), QByteArray("got:\0", 5));
    EXPECT_EQ(script.Seen(), QStringList{QString()});
}

TEST_F(InterfaceServerTest, HandlerErrorsCloseTheConnectionAndTheServerGoesOn)
{
    bool closed = false;
    EXPECT_EQ(Request(QByteArray("throw\0", 6), &closed), QByteArray());
    EXPECT_TRUE(closed);
    // What a handler wrote before it failed still reaches the peer before the close.
    EXPECT_EQ(Request(QByteArray("write-then-throw\0", 17)), QByteArray("got:write-then-throw\0", 21));
    EXPECT_EQ(Request(QByteArray("ok\0", 3)), QByteArray("got:ok\0", 7));
    // One handler for each of the three requests, the two that threw included.
    EXPECT_EQ(script.Destroyed, 3);
}

TEST_F(InterfaceServerTest, PeerThatShutsDownItsSendingSideStillGetsTheAnswer)
{
    const auto socket = Connect(server->Port());
    Send(*socket, QByteArray("half\0", 5));
    // The server now reads end of stream right after the NUL. It must not take that for a client
    // that has gone, because this one is still reading.
    ASSERT_TRUE(platform::ShutdownSocketSend(socket->socketDescriptor()));
    EXPECT_EQ(ReadUntilClosed(*socket), QByteArray("got:half\0", 9));
}

TEST_F(InterfaceServerTest, ManyClientsAtOnceEachGetTheirOwnAnswer)
{
    constexpr int kThreads = 8;
    constexpr int kRequests = 10;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    clients.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                // Each text is unique to its thread and round, so an answer delivered to the wrong
                // client would count as wrong.
                const QByteArray text = "client " + QByteArray::number(t) + " request " + QByteArray::number(i);
                if (Request(text + '\0') != "got:" + text + '\0')
                    ++wrong;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(wrong, 0);
    // Only the number is checked, 8 * 10 = 80, since the order in which the threads' requests
    // arrive is not fixed.
    EXPECT_EQ(script.Seen().size(), kThreads * kRequests);
}

TEST_F(InterfaceServerTest, NullHandlerClosesWithoutAnswer)
{
    // A factory may return null; the request is then dropped and its connection closed with no
    // bytes.
    TInterfaceServer none([] { return std::unique_ptr<TMessageHandler>(); });
    ASSERT_EQ(none.Start(0, QHostAddress::LocalHost).Message(), QString());
    bool closed = false;
    EXPECT_EQ(Exchange(none.Port(), QByteArray("x\0", 2), &closed), QByteArray());
    EXPECT_TRUE(closed);
}

TEST_F(InterfaceServerTest, WaitForTheNulIsBounded)
{
    TServerLimits limits;
    limits.RequestTimeoutSeconds = 1;
    Start(limits);
    const auto socket = Connect(server->Port());
    Send(*socket, "<r type=\"ReadCard\"/>"); // no NUL
    bool closed = false;
    // The bytes already sent do not keep the connection open: after the one-second limit it is
    // closed, and the unfinished text reaches no handler.
    EXPECT_EQ(ReadUntilClosed(*socket, &closed), QByteArray());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(script.Seen().isEmpty());
}

TEST_F(InterfaceServerTest, IdleConnectionsBeyondTheCapDoNotStopANewClient)
{
    TServerLimits limits;
    limits.MaxConnections = 3;
    Start(limits);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(Connect(server->Port()));
        Send(*idle.back(), "waiting"); // never sends its NUL
        // Waiting after each connect fixes the order in which the server took them, so
        // idle.front() is certain to be the oldest.
        ASSERT_TRUE(AwaitOpenConnections(i + 1));
    }

    EXPECT_EQ(Request(QByteArray("new\0", 4)), QByteArray("got:new\0", 8));
    // The connection that had waited longest made room, without an answer.
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*idle.front(), &closed), QByteArray());
    EXPECT_TRUE(closed);
    EXPECT_EQ(script.Seen(), QStringList{QStringLiteral("new")});
}

TEST_F(InterfaceServerTest, WhenEveryConnectionIsBeingServedNewOnesWaitTheirTurn)
{
    TServerLimits limits;
    limits.MaxConnections = 1;
    Start(limits);
    const auto first = Connect(server->Port());
    Send(*first, QByteArray("hold 1\0", 7));
    ASSERT_TRUE(script.Hold.AwaitWaiting(1));

    // The only connection allowed is held at the gate, so the server does not serve this one yet.
    // The system completes the handshake for a listening socket by itself, which is why Connect
    // still succeeds.
    const auto second = Connect(server->Port()); // completes in the backlog
    Send(*second, QByteArray("second\0", 7));
    script.Hold.Open();

    EXPECT_EQ(ReadUntilClosed(*first), QByteArray("got:hold 1\0", 11));
    EXPECT_EQ(ReadUntilClosed(*second), QByteArray("got:second\0", 11));
}

TEST_F(InterfaceServerTest, PeersRefusedAtTheCapCostNoAllowedConnection)
{
    dktest::TempDir dir;
    TLogFile log(dir.File(QStringLiteral("refusals.LOG")), SystemClock::Instance());
    const TExpected<TClientAllowList> parsed = TClientAllowList::Parse(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(parsed.Ok());
    const TClientAllowList& allowed = parsed.Value();
    TServerLimits limits;
    limits.MaxConnections = 4;
    Start(limits, std::make_shared<TClientGate>(allowed, log, SystemClock::Instance()));
    std::vector<std::unique_ptr<QTcpSocket>> waiting; // allowed, nothing sent yet
    // Fills the cap with silent connections, the kind that would be closed to make room if a
    // newcomer were let in.
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(Connect(server->Port()));
        ASSERT_TRUE(AwaitOpenConnections(i + 1));
    }

    for (int i = 0; i < 20; ++i) {
        const auto refused = ConnectFrom("127.0.0.2", server->Port());
        bool closed = false;
        EXPECT_EQ(ReadUntilClosed(*refused, &closed), QByteArray());
        EXPECT_TRUE(closed);
    }

    // Still the same four: a refused peer is turned away before room is made for it, so none of
    // the waiting ones was given up.
    EXPECT_EQ(server->OpenConnections(), 4);
    for (int i = 0; i < 4; ++i) {
        const QByteArray request = QByteArray("allowed ") + QByteArray::number(i);
        Send(*waiting[i], request + '\0');
        EXPECT_EQ(ReadUntilClosed(*waiting[i]), "got:" + request + '\0');
    }
    server.reset(); // its network thread writes to the log, which goes first
}

TEST_F(InterfaceServerTest, AnsweredConnectionsLingeringForTheirPeerAreRoomAtOnce)
{
    TServerLimits limits;
    limits.MaxConnections = 4;
    limits.CloseLingerMSecs = 10 * dktest::kNetworkWaitMSecs; // far beyond any wait below
    Start(limits);
    // Held, then answered; they never read or close.
    std::vector<std::unique_ptr<QTcpSocket>> answered;
    for (int i = 0; i < 4; ++i) {
        answered.push_back(Connect(server->Port()));
        Send(*answered.back(), "hold " + QByteArray::number(i) + '\0');
    }
    // All four must be at the gate together, so this relies on the default limits giving at least
    // four workers.
    ASSERT_TRUE(script.Hold.AwaitWaiting(4));
    const auto newcomer = Connect(server->Port()); // waits in the backlog: every connection is served
    Send(*newcomer, QByteArray("new\0", 4));

    QElapsedTimer timer;
    // Started before the gate opens, so the measured time covers the four held answers as well as
    // the newcomer's.
    timer.start();
    script.Hold.Open();
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*newcomer, &closed), QByteArray("got:new\0", 8));
    EXPECT_TRUE(closed);
    // Waiting for a lingering peer would take the whole linger (the figure
    // of a quiet machine is in bench/README.md).
    RecordProperty("NewRequestMSecs", int(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 10'000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadUntilClosed(*answered[i], nullptr, 1000), "got:hold " + QByteArray::number(i) + '\0');
}

TEST_F(InterfaceServerTest, ARequestInTwoSegmentsIsAnsweredDuringAConnectionFlood)
{
    TServerLimits limits;
    limits.MaxConnections = 8;
    Start(limits);
    const auto split = Connect(server->Port());
    // Makes the split connection the oldest. If age alone decided, it would be the first to go.
    ASSERT_TRUE(AwaitOpenConnections(1));
    Send(*split, "first half, ");
    std::vector<std::unique_ptr<QTcpSocket>> flood; // connect and send nothing
    flood.push_back(Connect(server->Port()));
    ASSERT_TRUE(AwaitOpenConnections(2)); // the first half has been read by now
    for (int i = 1; i < 48; ++i)
        flood.push_back(Connect(server->Port()));
    // Room for the flood is made from the connections that sent nothing: the
    // 41 oldest of them close.
    bool closed = false;
    // With the split one there are 49 connections for 8 places, so 41 must go. The split one is
    // spared because it has sent something, which leaves flood[0] to flood[40] closed and
    // flood[41] to flood[47] open. This is the last of those to go.
    EXPECT_EQ(ReadUntilClosed(*flood[40], &closed), QByteArray());
    EXPECT_TRUE(closed);

    Send(*split, QByteArray("second half\0", 12));
    EXPECT_EQ(ReadUntilClosed(*split), QByteArray("got:first half, second half\0", 28));
}

// Quick requests share one worker; one held up gets overtaken once it has
// waited its spill time, by as many requests as there are workers to spare.
TEST_F(InterfaceServerTest, AHeldHandlerHoldsUpTheNextRequestOnlyWhenNoWorkerIsLeft)
{
    struct Case {
        int workers;
        bool nextAnsweredWhileHeld;
    };
    for (const Case c : {Case{8, true}, Case{1, false}}) {
        SCOPED_TRACE(c.workers);
        TServerLimits limits;
        limits.WorkerThreads = c.workers;
        // The previous case left the gate open; without this the second "hold" would run straight
        // through.
        script.Hold.Reset();
        Start(limits);
        const auto held = Connect(server->Port());
        Send(*held, QByteArray("hold\0", 5));
        ASSERT_TRUE(script.Hold.AwaitWaiting(1));

        const auto next = Connect(server->Port());
        Send(*next, QByteArray("next\0", 5));
        if (c.nextAnsweredWhileHeld) {
            EXPECT_EQ(ReadUntilClosed(*next), QByteArray("got:next\0", 9));
        } else {
            bool closed = false;
            // The read gives up after 500 ms. That closed stays false shows the request is
            // waiting, not refused.
            EXPECT_EQ(ReadUntilClosed(*next, &closed, 500), QByteArray()) << "the only worker is held";
            EXPECT_FALSE(closed);
        }
        script.Hold.Open();
        EXPECT_EQ(ReadUntilClosed(*held), QByteArray("got:hold\0", 9));
        if (!c.nextAnsweredWhileHeld) {
            EXPECT_EQ(ReadUntilClosed(*next), QByteArray("got:next\0", 9));
        }
        // Ends this case's handlers before the next round resets the gate they use.
        server.reset();
    }
}

// A request held for a long time (a card written at the encoder's pace) wakes
// no thread of the server while it is held: only its end does.
TEST_F(InterfaceServerTest, AHeldRequestWakesNothingWhileItIsHeld)
{
    // The server runs inside the test process, so the count for this process includes its threads.
    const std::int64_t pid = QCoreApplication::applicationPid();
    // Asked before the request is held: a test that ends while its handler
    // is held would wait for it at the stop.
    if (platform::ProcessWakeUps(pid) < 0)
        GTEST_SKIP() << "no count of wake-ups on this system";
    const auto held = Connect(server->Port());
    Send(*held, QByteArray("hold\0", 5));
    ASSERT_TRUE(script.Hold.AwaitWaiting(1));
    // Taken once the handler is at the gate, so the wake-ups for connecting and reading are left
    // out.
    const std::int64_t before = platform::ProcessWakeUps(pid);
    QThread::msleep(1000);
    const std::int64_t wakeUps = platform::ProcessWakeUps(pid) - before;
    // The test's own sleep, and a few for the machine; a loop that looked
    // every 10 ms would wake about 100 times.
    EXPECT_LT(wakeUps, 20) << wakeUps << " wake-ups in one second";
    script.Hold.Open();
    EXPECT_EQ(ReadUntilClosed(*held), QByteArray("got:hold\0", 9));
}

TEST_F(InterfaceServerTest, StopDropsRequestsWhoseHandlerHasNotStarted)
{
    TServerLimits limits;
    limits.WorkerThreads = 1;
    Start(limits);
    const auto busy = Connect(server->Port());
    Send(*busy, QByteArray("hold\0", 5));
    ASSERT_TRUE(script.Hold.AwaitWaiting(1));
    const auto queued = Connect(server->Port());
    Send(*queued, QByteArray("queued\0", 7));
    // Without this wait the stop could come before the request was read, and the test would not
    // cover a queued one.
    ASSERT_TRUE(dktest::Eventually([&] { return server->HandlersWaiting() == 1; }, std::chrono::seconds(30)))
        << "read and queued behind the held one";

    // Stop waits for the running handler, so another thread has to open the gate. The delay lets
    // the stop begin first; opened earlier, the worker could go on to the queued request.
    std::thread opener([&] {
        QThread::msleep(200);
        script.Hold.Open();
    });
    server->Stop();
    opener.join();
    EXPECT_EQ(script.Seen(), QStringList{QStringLiteral("hold")}) << "a request cut off by the stop reaches no handler";
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*queued, &closed), QByteArray());
    EXPECT_TRUE(closed);
}

TEST_F(InterfaceServerTest, TheWaitingGaugeCountsTheRequestsQueuedForAWorker)
{
    // Starts at -1 so that the 0 checked below must have been written by SetWaitingGauge.
    std::atomic<int> gauge{-1};
    TServerLimits limits;
    limits.WorkerThreads = 1;
    server = std::make_unique<TInterfaceServer>([this] { return std::make_unique<ScriptedHandler>(script); }, limits);
    server->SetWaitingGauge(&gauge);
    EXPECT_EQ(gauge.load(), 0);
    ASSERT_EQ(server->Start(0, QHostAddress::LocalHost).Message(), QString());
    const auto busy = Connect(server->Port());
    Send(*busy, QByteArray("hold\0", 5));
    ASSERT_TRUE(script.Hold.AwaitWaiting(1));
    EXPECT_EQ(gauge.load(), 0) << "the running one does not wait";
    const auto first = Connect(server->Port());
    Send(*first, QByteArray("one\0", 4));
    const auto second = Connect(server->Port());
    Send(*second, QByteArray("two\0", 4));
    EXPECT_TRUE(dktest::Eventually([&] { return gauge.load() == 2; }, std::chrono::seconds(30))) << gauge.load();
    EXPECT_EQ(server->HandlersWaiting(), 2);

    script.Hold.Open();
    EXPECT_EQ(ReadUntilClosed(*second), QByteArray("got:two\0", 8));
    EXPECT_EQ(gauge.load(), 0);
    // Dropped here because the server holds a pointer to gauge, which ends with this function.
    server.reset();
    EXPECT_EQ(gauge.load(), 0);
}

TEST_F(InterfaceServerTest, StopClosesOpenConnectionsAndWaitsForRunningHandlers)
{
    const auto idle = Connect(server->Port());
    Send(*idle, "no NUL");
    const auto busy = Connect(server->Port());
    Send(*busy, QByteArray("hold\0", 5));
    ASSERT_TRUE(script.Hold.AwaitWaiting(1));
    // Makes sure that the idle connection has been accepted too, so the stop has both kinds to
    // deal with.
    ASSERT_TRUE(AwaitOpenConnections(2));

    std::thread opener([&] {
        QThread::msleep(200);
        script.Hold.Open();
    });
    server->Stop();
    // The running handler has returned, its answer went nowhere.
    EXPECT_EQ(script.Finished, 1);
    EXPECT_EQ(script.Destroyed, 1);
    opener.join();

    EXPECT_FALSE(server->IsListening());
    EXPECT_EQ(server->Port(), 0);
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(*idle, &closed), QByteArray());
    EXPECT_TRUE(closed);
    // The connection was closed before the gate opened, so the handler's two writes had no peer
    // left.
    EXPECT_EQ(ReadUntilClosed(*busy, &closed), QByteArray());
    EXPECT_TRUE(closed);
}

TEST_F(InterfaceServerTest, PortInUseIsReportedAndLeavesTheServerInactive)
{
    TInterfaceServer second([] { return std::unique_ptr<TMessageHandler>(); });
    // The port is held by the fixture's server, so this start must fail, and the message must name
    // the port.
    const QString error = second.Start(server->Port(), QHostAddress::LocalHost).Message();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains(QString::number(server->Port()))) << error.toStdString();
    EXPECT_FALSE(second.IsListening());
    // The first server is unaffected.
    EXPECT_EQ(Request(QByteArray("still\0", 6)), QByteArray("got:still\0", 10));
}

TEST_F(InterfaceServerTest, StoppedServerCanBeStartedAgain)
{
    server->Stop();
    // The port may differ from the first one; Request asks the server for it on each call.
    ASSERT_EQ(server->Start(0, QHostAddress::LocalHost).Message(), QString());
    EXPECT_EQ(Request(QByteArray("again\0", 6)), QByteArray("got:again\0", 10));
}
