// The police protocol end to end: real TCP against the interface server
// running kind 2, the police handler and a test device.
#include "app/MessageHandlers.h"
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "police/PoliceMessageHandler.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceServer.h"
#include "server/InterfaceService.h"
#include "shell/LogFile.h"
#include "app/Shell.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"
#include "TestPoliceDevice.h"

#include <QFile>
#include <QTcpServer>

#include <mutex>

#include <gtest/gtest.h>

using namespace dk;

namespace {

// The text follows the prefix directly, so an empty request is logged as the bare prefix.
const QString kReceived = QStringLiteral("收到消息: \r\n");
const QString kResult = QStringLiteral("返回结果: \r\n");

// Takes its argument by value, so the NUL that ends a request or an answer is added to a copy.
QByteArray Nul(QByteArray bytes)
{
    return bytes.append('\0');
}

// Sends each request over a real socket and checks both the answer and the log. The server is
// declared last and so destroyed first, while the context and the device it uses still exist.
class PoliceProtocolTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    dktest::TestPoliceDevice device;
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), clock);
    std::unique_ptr<TInterfaceServer> server;

    // The context gets its kind and its device before the server starts, so the first request
    // already finds both.
    void SetUp() override
    {
        device.guest = dktest::SampleGuest();
        ctx->InterfaceKind = kPoliceInterface;
        ctx->PoliceDevice = &device;
        server = dktest::ServeOnFreePort(*ctx);
    }

    // An empty result means that the connection ended without an answer.
    QByteArray SendRaw(const QByteArray& bytes) { return dktest::ExchangeUntilClosed(server->Port(), bytes); }

    // The log's entries since the last ClearLog (the file stays: Windows
    // deletes no file the program holds open).
    QStringList Log() const { return dktest::LogEntries(ctx->LogFile.FileName()).mid(m_logFrom); }
    // Log() already leaves out the first m_logFrom entries, so its size is added, not assigned:
    // with 2 skipped and 1 new entry, the next start is 3.
    void ClearLog() { m_logFrom += Log().size(); }
    qsizetype m_logFrom = 0;
};

} // namespace

TEST_F(PoliceProtocolTest, NoDeviceOrNoGuestAnswersExactlyTheEmptyResponseAndOneNul)
{
    const QByteArray expected = QByteArray("<PoliceResponse></PoliceResponse>", 33) + '\0';
    // The server runs: its worker reads the device under the device lock.
    {
        std::lock_guard lock(ctx->DeviceLock);
        ctx->PoliceDevice = nullptr;
    }
    EXPECT_EQ(SendRaw(QByteArray(1, '\0')), expected); // a lone NUL is a request too
    {
        std::lock_guard lock(ctx->DeviceLock);
        ctx->PoliceDevice = &device;
        device.hasGuest = false;
    }
    const QByteArray answer = SendRaw(Nul("<GetGuest/>"));
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(answer.size(), 34);
    EXPECT_EQ(Log(),
        (QStringList{kReceived, kResult + "<PoliceResponse></PoliceResponse>", kReceived + "<GetGuest/>",
            kResult + "<PoliceResponse></PoliceResponse>"}));
}

TEST_F(PoliceProtocolTest, GuestIsAnsweredUnescapedInUtf8)
{
    device.guest.GenderID = "1";
    // Replaces the sample name with one that contains markup characters and is stored in the code
    // page, to test both the missing escaping and the conversion.
    device.guest.Name = ToAnsi(QStringLiteral("王<五>&六"));
    const QByteArray answer = SendRaw(Nul("anything at all"));
    ASSERT_TRUE(answer.endsWith('\0'));
    // Exactly one NUL, at the end, so a client can read up to it and have the whole answer.
    EXPECT_EQ(answer.count('\0'), 1);
    EXPECT_TRUE(answer.startsWith("<PoliceResponse><Guest><RoomNo>0101</RoomNo>"));
    EXPECT_TRUE(answer.contains("<GenderID>1</GenderID><SalutationID>2</SalutationID>"));
    EXPECT_TRUE(answer.contains("<IdCardTypeID>11</IdCardTypeID>"));
    // The GBK name reaches the wire as UTF-8, "<" and "&" as they are.
    EXPECT_TRUE(answer.contains(QStringLiteral("<Name>王<五>&六</Name>").toUtf8()));
    EXPECT_TRUE(answer.contains("<Address>A&B <1></Address>"));

    // The checks above point at single fields; this one compares the complete answer, built from
    // the same guest, byte for byte.
    const QByteArray text = "<PoliceResponse>" + GuestToXml(device.guest) + "</PoliceResponse>";
    EXPECT_EQ(answer, Nul(FromAnsi(text).toUtf8()));
    EXPECT_EQ(Log(), (QStringList{kReceived + "anything at all", kResult + FromAnsi(text)}));
}

TEST_F(PoliceProtocolTest, NonIntegerGenderGetsNoAnswerAndNoResultEntry)
{
    // Every round uses a new request to the same server, so the later rounds also prove that it
    // goes on receiving after a failed one.
    for (const char* gender : {"M", "", "1.5"}) {
        SCOPED_TRACE(gender);
        device.guest.GenderID = gender;
        // Drops the entries of the earlier rounds, so that exactly one is expected each time.
        ClearLog();
        EXPECT_EQ(SendRaw(Nul("<q/>")), QByteArray());
        EXPECT_EQ(Log(), QStringList{kReceived + "<q/>"});
    }
}

// Covers the start-up path without a window: ShowPoliceInterface prepares the context and then
// runs the callback, which starts the service, sends one request and stops it again.
TEST(PoliceStartUp, ShowPoliceInterfaceServesKind2OnPolicePortNo)
{
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    const auto ctx = dktest::CreateContext(dir.Path(), clock);
    dktest::TestPoliceDevice device;
    device.hasGuest = false;
    // Set before the start, since the server takes its port from this option; the client below
    // connects to the same number.
    ctx->SysOption.PolicePortNo = dktest::FreePort();
    dktest::RecordingMemo memo;
    QByteArray answer;
    // The callback's return value comes back as the exit code, so a server that fails to start
    // gives 1 and fails the check after the call.
    const int exitCode = ShowPoliceInterface(*ctx, &device, [&](TAppContext& c) {
        EXPECT_EQ(c.InterfaceKind, kPoliceInterface);
        EXPECT_EQ(c.PoliceDevice, &device);
        const auto server = CreateInterfaceServer(c);
        TInterfaceService service(c, memo, server.get());
        if (!service.StartServer().Ok())
            return 1;
        answer = dktest::Exchange(quint16(c.SysOption.PolicePortNo), Nul("<q/>"));
        service.StopServer();
        return 0;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(answer, Nul("<PoliceResponse></PoliceResponse>"));
    // The device is asked once per request, even when it has no guest to give.
    EXPECT_EQ(device.calls, 1);
    // The service reports to the memo once for the start and once for the stop.
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral("公安接口监听服务器已经启动..."), QStringLiteral("接口监听服务器已经停止。")}));
}
