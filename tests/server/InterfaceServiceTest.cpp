/*
 * Tests the interface service on top of a context built in a temporary directory: which message
 * handler a kind gets, which port it listens on, and what it tells the user while starting,
 * failing and stopping. The simpler tests set up the context, create a server from it and hand
 * both to the service. The orderly-stop tests add an encoder with slow writes, so that StopServer
 * is called while a card is being written. They send requests from other threads, because
 * StopServer blocks the test's thread, and then compare the answers with the memo lines and the
 * log.
 */
#include "app/Startup.h"
#include "core/SystemClock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "app/MessageHandlers.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceService.h"
#include "app/Shell.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace dk;

namespace {

// Gives each test its own directory and context. dir has to stay declared before ctx: the context
// is built from its path and must be gone before the directory is.
class InterfaceServiceTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    std::unique_ptr<TAppContext> ctx = CreateAppContext(dir.Path(), SystemClock::Instance(), TInstallSettings{});
    dktest::RecordingMemo memo;
};

// An IssueCard request for the room, with its NUL.
QByteArray IssueCardFor(const char* room)
{
    // The NUL is added as a one-byte array because a "\0" literal appended as a C string would add
    // nothing.
    return QByteArray("<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>R1</RegisterId>"
                      "<Building>00</Building><Floor>01</Floor><Room>")
        + room
        + "</Room><Guest>Zhang</Guest><InDate>2024-05-01</InDate><InTime>14:00:00</InTime>"
          "<OutDate>2098-05-03</OutDate><OutTime>12:00:00</OutTime><Copy>0</Copy></DoorRequest>"
        + QByteArray(1, '\0');
}

// The request sent on a thread of its own; the future holds what came back
// before the server closed the connection.
std::future<QByteArray> SendLater(quint16 port, QByteArray request)
{
    // launch::async makes the request start at once instead of when get() is called. The bytes are
    // captured by value, since the caller's temporary is gone by the time the thread sends them.
    return std::async(std::launch::async, [port, request] { return dktest::Exchange(port, request); });
}

// The service of a door-lock system on a free port, its encoder's card
// writes taking as long as told.
class OrderlyStopTest : public InterfaceServiceTest {
protected:
    dktest::TTestDoorlock encoder;
    std::atomic<int> writesStarted{0}; // the encoder's own count waits for a write under way
    std::unique_ptr<IInterfaceServer> server;
    // Holds a plain pointer to server, so it is declared after it and destroyed first.
    std::unique_ptr<TInterfaceService> service;

    void StartWithWritesOf(std::chrono::milliseconds write)
    {
        // The count goes up before the sleep: a test that sees 1 knows the write is under way and
        // has nearly its whole duration left.
        encoder.DuringWrite = [this, write] {
            ++writesStarted;
            std::this_thread::sleep_for(write);
        };
        // Kind, encoder and port go into the context first, because the server and the service are
        // built from it.
        ctx->InterfaceKind = kDoorlockInterface;
        ctx->Doorlock = &encoder;
        ctx->SysOption.DoorlockPortNo = dktest::FreePort();
        server = CreateInterfaceServer(*ctx);
        service = std::make_unique<TInterfaceService>(*ctx, memo, server.get());
        // A failed ASSERT leaves only this function, which is why callers check HasFatalFailure()
        // next.
        ASSERT_EQ(service->StartServer().Message(), QString());
    }
    quint16 Port() const { return service->Port(); }
    // Any thread: the port is taken on the test's thread, where the service lives.
    static bool Refused(quint16 port)
    {
        // The socket is created on the calling thread, so this can run beside a blocked
        // StopServer. A connection that does not complete within 3 seconds counts as refused too.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return !socket.waitForConnected(3000);
    }
};

} // namespace

TEST_F(InterfaceServiceTest, HandlerOfTheRunningKind)
{
    // Each row is a kind and the handler types expected for it: {2, false, true, false} means kind
    // 2 gets the police handler and neither of the others. Kinds 0 and 4 lie just outside the
    // range and get none of the three.
    const struct {
        int kind;
        bool doorlock, police, member;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false}, {3, false, false, true},
        {4, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ctx->InterfaceKind = c.kind;
        const auto handler = CreateMessageHandler(*ctx, &memo);
        // dynamic_cast on a null pointer gives null, so the check also holds if no handler was
        // created.
        EXPECT_EQ(dynamic_cast<TDoorlockMessageHandler*>(handler.get()) != nullptr, c.doorlock);
        EXPECT_EQ(dynamic_cast<TPoliceMessageHandler*>(handler.get()) != nullptr, c.police);
        EXPECT_EQ(dynamic_cast<TMemberMessageHandler*>(handler.get()) != nullptr, c.member);
    }
    EXPECT_EQ(QString::fromUtf16(FindInterfaceKind(1)->Title), QStringLiteral("MarvoxStayra门锁接口"));
    EXPECT_EQ(FindInterfaceKind(0), nullptr);
}

TEST_F(InterfaceServiceTest, ShowInterfaceRunsTheDoorlockKindWithTheGivenEncoder)
{
    dktest::TTestDoorlock encoder;
    int seenKind = 0;
    TBaseDoorlock* seenDoorlock = nullptr;
    // The callback's result is handed back unchanged, here 7. Inside it the context already
    // carries the kind and the encoder.
    EXPECT_EQ(ShowInterface(*ctx, &encoder,
                  [&](TAppContext& c) {
                      seenKind = c.InterfaceKind;
                      seenDoorlock = c.Doorlock;
                      return 7;
                  }),
        7);
    EXPECT_EQ(seenKind, 1);
    EXPECT_EQ(seenDoorlock, &encoder);

    // A null encoder leaves Doorlock as it was.
    ctx->Doorlock = nullptr;
    // seenDoorlock still points to the encoder of the first call, so finding null afterwards
    // proves that the callback ran and saw no encoder.
    ShowInterface(*ctx, nullptr, [&](TAppContext& c) { return seenDoorlock = c.Doorlock, 0; });
    EXPECT_EQ(seenDoorlock, nullptr);
}

TEST_F(InterfaceServiceTest, StartsOnTheKindsPortWithItsLinesAndStops)
{
    dktest::TTestDoorlock encoder;
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->Doorlock = &encoder;
    ctx->SysOption.DoorlockPortNo = dktest::FreePort();
    const auto server = CreateInterfaceServer(*ctx);
    TInterfaceService service(*ctx, memo, server.get());
    ASSERT_EQ(service.StartServer().Message(), QString());
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
    EXPECT_EQ(service.Port(), ctx->SysOption.DoorlockPortNo);

    const QByteArray answer = dktest::Exchange(service.Port(), QByteArray("<r type=\"ReadCard\"/>\0", 21));
    EXPECT_TRUE(answer.contains("<CardNo>255</CardNo>")) << answer.toStdString();

    service.StopServer();
    EXPECT_FALSE(service.IsListening());
    // No request was in progress, so no line about waiting appears between the two.
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral("门锁接口监听服务器已经启动..."), QStringLiteral("接口监听服务器已经停止。")}));
}

TEST_F(InterfaceServiceTest, PortInUseLeavesTheStartLineReportsTheErrorAndCanBeRetried)
{
    auto occupant = std::make_unique<QTcpServer>();
    // Takes the port on all IPv4 addresses, the same ones the service listens on, so the two are
    // certain to collide.
    ASSERT_TRUE(occupant->listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = occupant->serverPort();
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->SysOption.DoorlockPortNo = port;
    const auto server = CreateInterfaceServer(*ctx);
    TInterfaceService service(*ctx, memo, server.get());
    const QString error = service.StartServer().Message();
    EXPECT_TRUE(error.contains(QString::number(port))) << error.toStdString();
    EXPECT_FALSE(service.IsListening());
    EXPECT_TRUE(service.PortInUse());
    // The start line is written before the port is tried and stays after the failure. RetryStart
    // therefore adds no line of its own, as the last check of this test confirms.
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});

    // Still taken: the same error. Once free: it listens, with no second start line.
    EXPECT_EQ(service.RetryStart().Message(), error);
    EXPECT_TRUE(service.PortInUse());
    occupant.reset();
    EXPECT_EQ(service.RetryStart().Message(), QString());
    EXPECT_TRUE(service.IsListening());
    EXPECT_FALSE(service.PortInUse());
    EXPECT_EQ(service.Port(), port);
    EXPECT_EQ(service.ListeningLine(), QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 %1").arg(port));
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
}

TEST_F(InterfaceServiceTest, AnAddressThatIsNotThisMachinesIsNoPortInUse)
{
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->SysOption.DoorlockPortNo = dktest::FreePort();
    ctx->SysOption.ListenAddress = "192.0.2.10"; // a documentation address, on no machine
    const auto server = CreateInterfaceServer(*ctx);
    TInterfaceService service(*ctx, memo, server.get());
    EXPECT_FALSE(service.StartServer().Ok());
    // The start fails, but not because the port is taken, so callers can tell an error that may
    // pass once the port is free from one in the address setting.
    EXPECT_FALSE(service.PortInUse());
}

TEST_F(OrderlyStopTest, TheRequestBeingServedIsAnsweredWhileNothingNewIsTaken)
{
    StartWithWritesOf(std::chrono::seconds(2));
    ASSERT_FALSE(HasFatalFailure());
    const auto idle = dktest::Connect(Port()); // connected, no request yet
    auto issue = SendLater(Port(), IssueCardFor("01"));
    // qWaitFor keeps the event loop of this thread running while it waits, and the service lives
    // on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return writesStarted == 1; }, dktest::kNetworkWaitMSecs));

    // While the stop waits for the card: no new connection, and the one
    // without a request is closed at once, with nothing.
    auto refused = std::async(std::launch::async, [port = Port()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Refused(port);
    });
    service->StopServer();
    EXPECT_TRUE(refused.get());
    bool closed = false;
    // The 1000 ms limit is enough because the close has already happened when StopServer returns.
    EXPECT_EQ(dktest::ReadUntilClosed(*idle, &closed, 1000), QByteArray());
    EXPECT_TRUE(closed);

    const QByteArray answer = issue.get();
    // The 2-second write fits into the wait of up to 15 seconds, so the card's answer still gets
    // through.
    EXPECT_TRUE(answer.contains("<ResultCode>200</ResultCode>")) << answer.toStdString();
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral(u"门锁接口监听服务器已经启动..."),
            QStringLiteral(u"正在停止：等待进行中的请求完成（最多 15 秒）"),
            QStringLiteral(u"接口监听服务器已经停止。")}));
    EXPECT_TRUE(service->StoppingText().isEmpty());
}

TEST_F(OrderlyStopTest, PastTheWaitTheRestIsClosedAndNoCardWaitingForTheEncoderIsWritten)
{
    StartWithWritesOf(std::chrono::seconds(3));
    ASSERT_FALSE(HasFatalFailure());
    // Shorter than the 3-second write, so the wait runs out while the first card is still being
    // written.
    service->SetStopWait(1);
    auto first = SendLater(Port(), IssueCardFor("01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writesStarted == 1; }, dktest::kNetworkWaitMSecs));
    // The second's handler has started and waits for the encoder.
    auto second = SendLater(Port(), IssueCardFor("02"));
    // The encoder takes one write at a time, so writesStarted cannot show the second request. Two
    // "message received" entries in the log show that both handlers have begun.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dktest::LogEntries(ctx->LogFile.FileName()).filter(QStringLiteral(u"收到消息")).size() == 2; },
        dktest::kNetworkWaitMSecs));

    // About 1 second in, both connections are closed; at about 3 seconds the first write ends and
    // the call returns.
    service->StopServer(); // returns once the first write has ended
    EXPECT_EQ(first.get(), QByteArray()); // closed past the wait, without an answer
    EXPECT_EQ(second.get(), QByteArray());
    // The first card was written although its client got no answer. The second handler, still
    // waiting for the encoder, was turned away, and the log entry checked next records that.
    EXPECT_EQ(encoder.Writes().size(), 1u); // the second never reached the encoder
    EXPECT_TRUE(dktest::LogEntries(ctx->LogFile.FileName()).contains(QStringLiteral(u"程序正在停止，不再使用发卡器")));
    // The lines follow the order of the stop: started, waiting up to 1 second, connections closed,
    // waiting for the encoder call, stopped.
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral(u"门锁接口监听服务器已经启动..."),
            QStringLiteral(u"正在停止：等待进行中的请求完成（最多 1 秒）"),
            QStringLiteral(u"1 秒内仍有请求未完成，关闭其连接"), QStringLiteral(u"正在停止：等待发卡器调用结束"),
            QStringLiteral(u"接口监听服务器已经停止。")}));
}
