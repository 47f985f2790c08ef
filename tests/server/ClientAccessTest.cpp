/*
 * Checks who may reach the interface server, from the text of the settings to a real TCP
 * connection. The allow list and the listen address are first parsed on their own, with good and
 * bad text. A gate built from a parsed list then admits or refuses peers under a manual clock, and
 * its log file is read back to see which refusals were written and which only counted. The last
 * tests put both settings into an application context, start a server on a free port and send it a
 * card request; the answer, the encoder's read count and the log together show how far the request
 * came.
 */
#include "app/MessageHandlers.h"
#include "core/ManualClock.h"
#include "core/SystemClock.h"
#include "server/ClientAccess.h"
#include "server/ClientGate.h"
#include "server/InterfaceService.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace dk;

namespace {

TClientAllowList List(const char* text)
{
    const TExpected<TClientAllowList> list = TClientAllowList::Parse(QString::fromUtf8(text));
    // EXPECT, not ASSERT: GoogleTest's fatal checks return without a value, which a function with
    // a result cannot do. Value() is read only after Ok().
    EXPECT_TRUE(list.Ok()) << list.Message().toStdString();
    return list.Ok() ? list.Value() : TClientAllowList();
}

} // namespace

TEST(ClientAllowList, MatchesAddressesAndRangesOfBothFamilies)
{
    const struct {
        const char* list;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"", "203.0.113.9", true}, // empty: everyone
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.0/8, 192.168.1.20", "10.200.3.4", true},
        {"10.0.0.0/8; 192.168.1.20", "192.168.1.20", true},
        {"10.0.0.0/8 192.168.1.20", "172.16.0.1", false},
        {"0.0.0.0/0", "198.51.100.7", true},
        // A dual-stack socket reports IPv4 peers as IPv4-mapped IPv6.
        {"192.168.1.0/24", "::ffff:192.168.1.7", true},
        {"192.168.1.0/24", "::ffff:192.168.9.7", false},
        {"::ffff:192.168.1.0/120", "192.168.1.7", true},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"127.0.0.1", "::1", false},
        // An IPv6 range never takes in IPv4 peers, mapped or not.
        {"::/0", "::ffff:10.1.1.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " <- " + c.peer);
        EXPECT_EQ(List(c.list).Allows(QHostAddress(QString::fromLatin1(c.peer))), c.allowed);
    }
}

// Each refusal names the entry, in Chinese; none is taken as another address.
TEST(ClientAllowList, RefusesEntriesThatAreNoAddressOrRangeWrittenInFull)
{
    const struct {
        const char* text;
        const char* entry; // the entry the message names
        const char16_t* why;
    } cases[] = {
        {"192.168.1.300", "192.168.1.300", u"不是 IP 地址"},
        {"192.168.1.0/33", "192.168.1.0/33", u"前缀长度不是 0 到 32"},
        {"hotel-pms", "hotel-pms", u"不是 IP 地址"},
        {"10.0.0.0/8, pms.local", "pms.local", u"不是 IP 地址"},
        {"fd00::/129", "fd00::/129", u"前缀长度不是 0 到 128"},
        {"192.168.1.0/", "192.168.1.0/", u"前缀长度"},
        {"10.0.0.0/+8", "10.0.0.0/+8", u"前缀长度"},
        {"10.0.0.0/8/8", "10.0.0.0/8/8", u"前缀长度"},
        // A range without an address would be taken as 0.0.0.0/8: no one.
        {"/8", "/8", u"缺少 IP 地址"},
        // Under /96 a mapped range covers no IPv4 address: no one.
        {"::ffff:127.0.0.1/64", "::ffff:127.0.0.1/64", u"前缀长度必须至少为 96"},
        // Shorthand forms the system would take as 127.0.0.1 or as octal.
        {"127.1", "127.1", u"不是完整的 IPv4 地址"},
        {"2130706433", "2130706433", u"不是完整的 IPv4 地址"},
        {"0x7f.0.0.1", "0x7f.0.0.1", u"不是完整的 IPv4 地址"},
        {"010.0.0.1", "010.0.0.1", u"不是完整的 IPv4 地址"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TExpected<TClientAllowList> list = TClientAllowList::Parse(QString::fromLatin1(c.text));
        EXPECT_FALSE(list.Ok());
        const QString& error = list.Message();
        // The closing quotation mark is part of the expected start, so the message must name the
        // faulty entry exactly, not the whole setting.
        EXPECT_TRUE(error.startsWith(QStringLiteral("[SysOption] AllowedClients: “%1”").arg(QLatin1String(c.entry))))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf16(c.why))) << error.toStdString();
    }
}

TEST(ListenAddress, EmptyIsEveryIPv4AddressStarEveryAddressElseOneAddressInFull)
{
    const auto parse = [](const QString& text) {
        const TExpected<QHostAddress> address = ParseListenAddress(text);
        EXPECT_TRUE(address.Ok()) << address.Message().toStdString();
        return address.Ok() ? address.Value() : QHostAddress();
    };
    EXPECT_EQ(parse(QString()), QHostAddress(QHostAddress::AnyIPv4));
    // Any makes Qt listen on IPv6 and IPv4 together, AnyIPv4 on IPv4 alone, so the two settings
    // must not give the same address.
    EXPECT_EQ(parse(QStringLiteral("*")), QHostAddress(QHostAddress::Any));
    EXPECT_EQ(parse(QStringLiteral(" 192.168.1.5 ")), QHostAddress(QStringLiteral("192.168.1.5")));
    EXPECT_EQ(parse(QStringLiteral("::1")), QHostAddress(QHostAddress::LocalHostIPv6));
    // A link-local address is valid on every interface, so the part after % must survive parsing
    // to say which one is meant. Without it, the address is refused below.
    EXPECT_EQ(parse(QStringLiteral("fe80::1%eth0")).scopeId(), QStringLiteral("eth0"));
    EXPECT_EQ(
        parse(QStringLiteral("169.254.10.1")), QHostAddress(QStringLiteral("169.254.10.1"))); // IPv4 needs no scope

    const struct {
        const char* text;
        const char16_t* why;
    } refused[] = {
        {"front-desk", u"不是 IP 地址"},
        {"127.1", u"不是完整的 IPv4 地址"},
        {"2130706433", u"不是完整的 IPv4 地址"},
        {"fe80::1", u"链路本地地址，必须注明网络接口"},
        {"127.0.0.1%eth0", u"不是 IP 地址"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const TExpected<QHostAddress> address = ParseListenAddress(QString::fromLatin1(c.text));
        EXPECT_FALSE(address.Ok());
        const QString& error = address.Message();
        EXPECT_TRUE(error.startsWith(QStringLiteral("[SysOption] ListenAddress: “%1”").arg(QLatin1String(c.text))))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf16(c.why))) << error.toStdString();
    }
}

TEST(ClientGate, LogsARefusedNetworkAtMostOnceAMinuteWithTheRefusalsBetween)
{
    dktest::TempDir dir;
    ManualClock clock(dktest::At(2024, 5, 1, 9));
    TLogFile log(dir.File(QStringLiteral("20240501.LOG")), clock);
    TClientGate gate(List("192.168.1.0/24"), log, clock);
    const auto refuse = [&](const char* peer) { EXPECT_FALSE(gate.Admit(QHostAddress(QString::fromLatin1(peer)))); };

    // An admitted peer writes no line; the count of five below covers refusals only.
    EXPECT_TRUE(gate.Admit(QHostAddress(QStringLiteral("192.168.1.9"))));
    refuse("10.0.0.5");
    refuse("fd00::1");
    clock.AdvanceMSecs(30'000);
    refuse("10.0.0.5");
    refuse("::ffff:10.0.0.5"); // the same peer
    refuse("10.0.0.200"); // the same /24
    // fd00::ffff:2 differs from fd00::1 only in its last 64 bits, while fd00:0:0:1::1 differs in
    // the fourth group, which lies within the first 64.
    refuse("fd00::ffff:2"); // the same /64
    refuse("10.0.1.6"); // another /24
    refuse("fd00:0:0:1::1"); // another /64
    clock.AdvanceMSecs(30'000);
    refuse("10.0.0.7");

    const QStringList lines = dktest::LogEntries(log.FileName());
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    const char* expected[] = {"10.0.0.5", "fd00::1", "10.0.1.6", "fd00:0:0:1::1", "10.0.0.7"};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(lines[i].contains(QStringLiteral("拒绝连接: %1 ").arg(QLatin1String(expected[i]))))
            << lines[i].toStdString();
    EXPECT_TRUE(lines[4].contains(QStringLiteral("网段 10.0.0.0/24 上次记录后又拒绝 3 次"))) << lines[4].toStdString();
}

TEST(ClientGate, RefusalsFromManyNetworksAreLoggedAtABoundedRateWithTheRestCounted)
{
    dktest::TempDir dir;
    ManualClock clock(dktest::At(2024, 5, 1, 9));
    TLogFile log(dir.File(QStringLiteral("20240501.LOG")), clock);
    TClientGate gate(List("192.168.1.0/24"), log, clock);
    constexpr int kPeers = 300;
    for (int i = 0; i < kPeers; ++i)
        EXPECT_FALSE(gate.Admit(QHostAddress(QStringLiteral("172.%1.%2.1").arg(16 + i / 256).arg(i % 256))));
    EXPECT_EQ(dktest::LogEntries(log.FileName()).size(), TClientGate::kMaxLinesPerMinute);

    clock.AdvanceMSecs(60'000);
    EXPECT_FALSE(gate.Admit(QHostAddress(QStringLiteral("203.0.113.9"))));
    const QStringList lines = dktest::LogEntries(log.FileName());
    // Just one line more: the count of the unlogged refusals is carried by the next refusal's own
    // line.
    ASSERT_EQ(lines.size(), TClientGate::kMaxLinesPerMinute + 1);
    EXPECT_TRUE(
        lines.last().contains(QStringLiteral("另有 %1 次拒绝未记录").arg(kPeers - TClientGate::kMaxLinesPerMinute)))
        << lines.last().toStdString();
}

namespace {

class AllowedClientsOverTcp : public ::testing::Test {
protected:
    // Declared before ctx, which is built from its path: members are initialised in the order of
    // their declaration.
    dktest::TempDir dir;
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), SystemClock::Instance());
    dktest::TTestDoorlock encoder;
    dktest::RecordingMemo memo;

    // ReadCard from 127.0.0.1 to the server of the settings; what came back.
    QByteArray ReadCardWith(const char* allowedClients)
    {
        ctx->InterfaceKind = kDoorlockInterface;
        ctx->Doorlock = &encoder;
        ctx->SysOption.ListenAddress = "127.0.0.1";
        ctx->SysOption.AllowedClients = allowedClients;
        const auto server = CreateInterfaceServer(*ctx);
        // Port 0 lets the system pick a free port, which Port() then gives. Comparing the message
        // instead of Ok() shows the reason when the start fails.
        EXPECT_EQ(server->Start(0, memo).Message(), QString());
        bool closed = false;
        // The length of 21 takes in the NUL that ends the request: 20 characters of text and one
        // more. Without the length, QByteArray would stop before it.
        QByteArray answer = dktest::Exchange(server->Port(), QByteArray("<r type=\"ReadCard\"/>\0", 21), &closed);
        // Expected in both cases: the connection is closed after an answer as well as after a
        // refusal.
        EXPECT_TRUE(closed);
        server->Stop();
        return answer;
    }

    QString Log() const { return dktest::LogEntries(ctx->LogFile.FileName()).join(u'\n'); }
};

} // namespace

TEST_F(AllowedClientsOverTcp, AClientOutsideGetsNothingAndTheLogSaysSo)
{
    EXPECT_EQ(ReadCardWith("10.0.0.0/8, fd00::/8"), QByteArray());
    // An empty answer alone could also come from a failed read; the count shows that the encoder
    // was never asked.
    EXPECT_EQ(encoder.Reads(), 0);
    EXPECT_TRUE(Log().contains(QStringLiteral("拒绝连接: 127.0.0.1"))) << Log().toStdString();
}

TEST_F(AllowedClientsOverTcp, AClientInsideIsServed)
{
    EXPECT_TRUE(ReadCardWith("10.0.0.0/8, 127.0.0.0/8").contains("<CardNo>255</CardNo>"));
    EXPECT_FALSE(Log().contains(QStringLiteral("拒绝连接"))) << Log().toStdString();
}

TEST_F(AllowedClientsOverTcp, ABadSettingKeepsTheServerFromStarting)
{
    ctx->InterfaceKind = kDoorlockInterface;
    // In each pair one setting is wrong and the other would be accepted, so either alone must stop
    // the start: the list in the first and third, the address in the second and fourth.
    for (const auto& [listen, allowed] : {std::pair{"127.0.0.1", "pms.hotel.lan"}, std::pair{"front-desk", ""},
             std::pair{"127.0.0.1", "/8"}, std::pair{"fe80::1", ""}}) {
        ctx->SysOption.ListenAddress = listen;
        ctx->SysOption.AllowedClients = allowed;
        const auto server = CreateInterfaceServer(*ctx);
        EXPECT_FALSE(server->Start(0, memo).Ok());
        // Port 0 means that nothing is listening after the refused start.
        EXPECT_EQ(server->Port(), 0);
    }
}
