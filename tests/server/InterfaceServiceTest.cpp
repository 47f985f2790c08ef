#include "app/Startup.h"
#include "core/Clock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "app/MessageHandlers.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceService.h"
#include "app/Shell.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace dk;

namespace {

class InterfaceServiceTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    std::unique_ptr<TAppContext> ctx = CreateAppContext(dir.Path(), SystemClock::Instance(), TInstallSettings{});
    dktest::RecordingMemo memo;
};

} // namespace

TEST_F(InterfaceServiceTest, HandlerOfTheRunningKind)
{
    const struct {
        int kind;
        bool doorlock, police, member;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false}, {3, false, false, true},
        {4, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ctx->InterfaceKind = c.kind;
        const auto handler = CreateMessageHandler(*ctx, &memo);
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
    ASSERT_EQ(service.StartServer(), QString());
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
    EXPECT_EQ(service.Port(), ctx->SysOption.DoorlockPortNo);

    const QByteArray answer = dktest::Exchange(service.Port(), QByteArray("<r type=\"ReadCard\"/>\0", 21));
    EXPECT_TRUE(answer.contains("<CardNo>255</CardNo>")) << answer.toStdString();

    service.StopServer();
    EXPECT_FALSE(service.IsListening());
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral("门锁接口监听服务器已经启动..."), QStringLiteral("接口监听服务器已经停止。")}));
}

TEST_F(InterfaceServiceTest, PortInUseLeavesTheStartLineAndReportsTheError)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->SysOption.DoorlockPortNo = occupant.serverPort();
    const auto server = CreateInterfaceServer(*ctx);
    TInterfaceService service(*ctx, memo, server.get());
    const QString error = service.StartServer();
    EXPECT_TRUE(error.contains(QString::number(occupant.serverPort()))) << error.toStdString();
    EXPECT_FALSE(service.IsListening());
    EXPECT_EQ(memo.Lines, QStringList{QStringLiteral("门锁接口监听服务器已经启动...")});
}
