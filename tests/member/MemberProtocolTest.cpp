// The member-card protocol end to end: real TCP against the interface server
// running kind 3, the member-card handler and a test device.
#include "app/MessageHandlers.h"
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "member/MemberMessageHandler.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceServer.h"
#include "server/InterfaceService.h"
#include "shell/LogFile.h"
#include "app/Shell.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"
#include "TestMemberDevice.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace dk;

namespace {

// Start of the log entry for a received request. The request's text follows after the line break
// but belongs to the same entry.
const QString kReceived = QStringLiteral("收到消息: \r\n");

// Requests and answers alike end with one zero byte. The parameter is a copy, so the caller's
// bytes stay as they were.
QByteArray Nul(QByteArray bytes)
{
    return bytes.append('\0');
}

// The wire form of an answer, from Unicode texts.
QByteArray Answer(const char* code, const QString& message, const QString& cardNo = {}, const QString& expireDate = {},
    const QString& guestName = {}, const QString& score = {}, const QString& password = {})
{
    // Values are inserted without XML escaping, as ResponseToXml does, so a password such as
    // "p&w<" must appear unchanged. An omitted argument still yields its empty element.
    return Nul((QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>") + QLatin1String(code)
        + "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo + "</CardNo><ExpireDate>"
        + expireDate + "</ExpireDate><GuestName>" + guestName + "</GuestName><Score>" + score + "</Score><Password>"
        + password + "</Password></DoorResponse>")
                   .toUtf8());
}

// Names the children by position, c0, c1 and so on. The texts go in as they are, so a caller must
// escape special characters itself, or leave them raw to produce a malformed request.
QByteArray Request(const char* type, const QList<QByteArray>& children)
{
    QByteArray text = QByteArray("<MemberRequest type=\"") + type + "\">";
    for (qsizetype i = 0; i < children.size(); ++i)
        text += "<c" + QByteArray::number(i) + '>' + children[i] + "</c" + QByteArray::number(i) + '>';
    return text + "</MemberRequest>";
}

// Child 1 is the card number, children 2 to 4 are the texts and child 5 is the optional channel,
// counting from 0.
QByteArray Write(const QList<QByteArray>& children)
{
    return Request("WriteMemberCard", children);
}
// Child 1 is the read flag and child 2 the optional channel, counting from 0.
QByteArray Read(const QList<QByteArray>& children)
{
    return Request("ReadMemberCard", children);
}

// The order of the members matters. The context is built from dir and clock, and the server from
// the context, so destruction in reverse ends the server before the device and the context it
// uses.
class MemberProtocolTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 0, 0)};
    dktest::TTestMemberDevice device;
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), clock);
    std::unique_ptr<TInterfaceServer> server;

    void SetUp() override
    {
        // The kind must be set before the server is created. The device can be exchanged later:
        // tests replace the pointer while the server runs, and the next request uses the new
        // value.
        ctx->InterfaceKind = kMemberInterface;
        ctx->MemberDevice = &device;
        server = dktest::ServeOnFreePort(*ctx);
    }

    // Sends the UTF-8 request with its NUL; everything received before the close.
    QByteArray Send(const QByteArray& utf8Request)
    {
        // Reading goes on until the server closes the connection, so an empty result means it
        // closed without answering.
        return dktest::ExchangeUntilClosed(server->Port(), Nul(utf8Request));
    }

    // The log's entries since the last ClearLog (the file stays: Windows
    // deletes no file the program holds open).
    QStringList Log() const { return dktest::LogEntries(ctx->LogFile.FileName()).mid(m_logFrom); }
    // Log already leaves out the entries before m_logFrom, so its size is just what has to be
    // added: after two new entries the start moves from 0 to 2.
    void ClearLog() { m_logFrom += Log().size(); }
    qsizetype m_logFrom = 0;
};

} // namespace

TEST(MemberResponse, ElementsInWireOrderWithPasswordLastAndValuesUnescaped)
{
    // The fields are set in another order than they are sent: Password comes before ExpireDate
    // here but last in the answer.
    member::TResponse r;
    r.ResultCode = "200";
    r.ResultMessage = "m";
    r.CardNo = "c";
    r.Password = "p";
    r.ExpireDate = "e";
    r.GuestName = "A&B<";
    r.Score = "s";
    EXPECT_EQ(member::ResponseToXml(r),
        "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>m</ResultMessage>"
        "<CardNo>c</CardNo><ExpireDate>e</ExpireDate><GuestName>A&B<</GuestName><Score>s</Score>"
        "<Password>p</Password></DoorResponse>");
}

// Unwanted characters are dropped, not replaced, and the number remains text, so "0012 34-ab"
// becomes "001234ab" with its leading zeros. Nothing usable leaves an empty result.
TEST(MemberResponse, CleanCardNoKeepsOnlyAsciiLettersAndDigits)
{
    EXPECT_EQ(member::CleanCardNo("0012 34-ab"), "001234ab");
    EXPECT_EQ(member::CleanCardNo("AZaz09"), "AZaz09");
    EXPECT_EQ(member::CleanCardNo(" -_.\t"), "");
    EXPECT_EQ(member::CleanCardNo(ToAnsi(QStringLiteral("卡12号Ｘ"))), "12"); // GBK bytes and full-width letters go
    EXPECT_EQ(member::CleanCardNo(""), "");
}

TEST_F(MemberProtocolTest, WriteTakesTheChannelFromTheSixthChildOrMinusOne)
{
    // The channel is optional and lenient: missing, empty or non-numeric text becomes -1 and the
    // write still goes ahead. Surrounding spaces are ignored, negative numbers pass through, and a
    // seventh child has no effect.
    const struct {
        QList<QByteArray> children;
        qint32 channel;
    } cases[] = {
        {{"r", "1001", "a", "b", "c"}, -1},
        {{"r", "1001", "a", "b", "c", "11"}, 11},
        {{"r", "1001", "a", "b", "c", " 7 "}, 7},
        {{"r", "1001", "a", "b", "c", "-3"}, -3},
        {{"r", "1001", "a", "b", "c", "alliance"}, -1},
        {{"r", "1001", "a", "b", "c", ""}, -1},
        {{"r", "1001", "a", "b", "c", "11", "ignored"}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children.join('|').toStdString());
        EXPECT_EQ(Send(Write(c.children)), Answer("200", QStringLiteral("写卡成功"), QStringLiteral("1001")));
        // Stops the test here, because back() on an empty list is undefined. The list grows from
        // case to case, so its last entry belongs to the current request.
        ASSERT_FALSE(device.Writes().empty());
        EXPECT_EQ(device.Writes().back().Channel, c.channel);
    }
}

TEST_F(MemberProtocolTest, WritePassesTheTextsUnchangedAndLogsWithAsciiPunctuation)
{
    const QString name = QStringLiteral("张三");
    // The request carries an escaped ampersand, a UTF-8 name and a text with outer spaces. The
    // device should get the ampersand decoded, the name in the system code page and the spaces
    // intact.
    const QByteArray request = Write({"r", "M-01", "A&amp;B", name.toUtf8(), " x "});
    EXPECT_EQ(Send(request), Answer("200", QStringLiteral("写卡成功"), QStringLiteral("M-01")));
    const auto writes = device.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].CardNo, "M-01");
    EXPECT_EQ(writes[0].Text2, "A&B");
    EXPECT_EQ(writes[0].Text3, ToAnsi(name)); // in the system code page
    EXPECT_EQ(writes[0].Text4, " x ");
    // The request is logged as it was sent, with the ampersand still escaped. The result line uses
    // an ASCII comma and colon, while the one for a read has full-width ones.
    EXPECT_EQ(Log(), (QStringList{kReceived + QString::fromUtf8(request), QStringLiteral("写卡成功,卡号为:M-01")}));
}

TEST_F(MemberProtocolTest, FailedWriteOrNoDeviceEchoesTheCardNumber)
{
    device.Succeed = false;
    for (const bool withDevice : {true, false}) {
        SCOPED_TRACE(withDevice ? "device fails" : "no device");
        // With no device the client gets the same answer and the log the same lines as with a
        // device that fails.
        ctx->MemberDevice = withDevice ? &device : nullptr;
        ClearLog();
        const QByteArray request = Write({"r", "88 77", "a", "b", "c", "11"});
        // The space in the number stays: only reads clean the card number.
        EXPECT_EQ(Send(request), Answer("500", QStringLiteral("写卡失败"), QStringLiteral("88 77")));
        EXPECT_EQ(
            Log(), (QStringList{kReceived + QString::fromUtf8(request), QStringLiteral("写卡失败,卡号为:88 77")}));
    }
    // Two requests but one call, since the second pass had no device to reach.
    EXPECT_EQ(device.Writes().size(), 1u);
}

TEST_F(MemberProtocolTest, ReadCleansTheCardNumberAndReturnsTheOtherTextsUnchanged)
{
    // The space and the hyphen go, leaving 123ab both in the answer and in the log.
    device.CardNo = "12 3-ab";
    device.Password = "p&w<";
    device.ExpireDate = "2025-12-31";
    device.GuestName = ToAnsi(QStringLiteral("李四"));
    device.Score = "1500";
    const QByteArray request = Read({"r", "1"});
    const QByteArray answer = Send(request);
    EXPECT_EQ(answer,
        Answer("200", QStringLiteral("读卡成功"), QStringLiteral("123ab"), QStringLiteral("2025-12-31"),
            QStringLiteral("李四"), QStringLiteral("1500"), QStringLiteral("p&w<")));
    // Spells out the expected bytes, so the encoding is checked independently of the Answer
    // helper.
    EXPECT_TRUE(answer.contains("<GuestName>\xe6\x9d\x8e\xe5\x9b\x9b</GuestName>")); // UTF-8 on the wire
    EXPECT_EQ(Log(), (QStringList{kReceived + QString::fromUtf8(request), QStringLiteral("读卡成功，卡号为：123ab")}));

    // A card number of other characters only: empty, still a success; out
    // values the device left null are empty texts.
    device.CardNo = " -.";
    // Only these two become null. The expiry date and the guest name keep their earlier values and
    // are expected again below.
    device.Password.reset();
    device.Score.reset();
    EXPECT_EQ(Send(Read({"r", "0"})),
        Answer("200", QStringLiteral("读卡成功"), QString(), QStringLiteral("2025-12-31"), QStringLiteral("李四")));
}

TEST_F(MemberProtocolTest, ReadFlagAndChannelReachTheDeviceWithNullOutValues)
{
    // Only the integer 1 sets the flag; 0, 2 and -1 all clear it. Both numbers may be hexadecimal,
    // so "0xB" is channel 11. A channel that is no number falls back to -1, as it does for a
    // write.
    const struct {
        QList<QByteArray> children;
        bool flag;
        qint32 channel;
    } cases[] = {
        {{"r", "1"}, true, -1},
        {{"r", "0"}, false, -1},
        {{"r", "2"}, false, -1},
        {{"r", " 1 "}, true, -1},
        {{"r", "1", "11"}, true, 11},
        {{"r", "0", "letters"}, false, -1},
        {{"r", "1", ""}, true, -1},
        {{"r", "-1", "-1"}, false, -1},
        {{"r", "0x1", "0xB"}, true, 11},
    };
    device.CardNo = "1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children.join('|').toStdString());
        EXPECT_EQ(Send(Read(c.children)), Answer("200", QStringLiteral("读卡成功"), QStringLiteral("1")));
        ASSERT_FALSE(device.Reads().empty());
        EXPECT_EQ(device.Reads().back().Flag, c.flag);
        EXPECT_EQ(device.Reads().back().Channel, c.channel);
        // The device is handed null out values, so whatever it does not fill in stays null.
        EXPECT_TRUE(device.Reads().back().OutValuesNull);
    }
}

TEST_F(MemberProtocolTest, FailedReadCarriesAllEightElementsEmpty)
{
    // Whatever a failing device leaves in the out values is not answered.
    device.Succeed = false;
    // Makes the device fill its out values although it reports failure, so a leak of the card
    // number or password would show in the answer.
    device.FillOnFailure = true;
    device.CardNo = "123";
    device.Password = "secret";
    device.GuestName = "x";
    // Written out in full instead of through Answer. The code and the message carry text; the
    // other six elements are present but empty.
    const QByteArray empty
        = Nul(QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
                             "</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score>"
                             "</Score><Password></Password></DoorResponse>")
                  .toUtf8());
    for (const bool withDevice : {true, false}) {
        SCOPED_TRACE(withDevice ? "device fails" : "no device");
        ctx->MemberDevice = withDevice ? &device : nullptr;
        ClearLog();
        const QByteArray request = Read({"r", "1", "11"});
        EXPECT_EQ(Send(request), empty);
        // Unlike a failed write, a failed read logs no card number.
        EXPECT_EQ(Log(), (QStringList{kReceived + QString::fromUtf8(request), QStringLiteral("读卡失败")}));
    }
    EXPECT_EQ(device.Reads().size(), 1u);
}

TEST_F(MemberProtocolTest, RequestsThatCannotBeReadOrAreNotKnownGetNoAnswer)
{
    // The read flag is strict where the channel is lenient: an empty or non-integer flag drops the
    // whole request. Too few children, a malformed document, and an unknown, missing or
    // differently cased type are dropped in the same way.
    const QByteArray cases[] = {
        Read({"r", "yes"}), // read flag not an integer
        Read({"r", ""}), // nor is an empty one
        Read({"r", "1.0"}), //
        Read({"r"}), // a read needs two children
        Write({"r", "1001", "a", "b"}), // a write needs five
        "<MemberRequest type=\"ReadMemberCard\"><c0/><c1>1</c1>", // not well-formed
        "", // no root
        Request("readmembercard", {"r", "1"}), // names compare with case
        Request("", {"r", "1"}), "<MemberRequest><c0/><c1>1</c1></MemberRequest>",
        Request("ReadCard", {"r", "1"}), // a door-lock request
    };
    for (const QByteArray& request : cases) {
        SCOPED_TRACE(request.toStdString());
        ClearLog();
        // Nothing at all comes back, not even the closing zero byte.
        EXPECT_EQ(Send(request), QByteArray());
        // The request is still logged as received, but no result line follows it.
        EXPECT_EQ(Log(), QStringList{kReceived + QString::fromUtf8(request)});
    }
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_TRUE(device.Reads().empty());
}

TEST_F(MemberProtocolTest, TypeIsTrimmedAndChildNamesAreNotLookedAt)
{
    device.CardNo = "42";
    // The root's name does not matter, and the spaces and tab around the type are ignored.
    // Comments count as children: x is child 0 and the comment child 1, so its text 1 becomes the
    // read flag.
    EXPECT_EQ(Send("<Any type=\" \tReadMemberCard \"><x/><!--1--></Any>"),
        Answer("200", QStringLiteral("读卡成功"), QStringLiteral("42")));
    EXPECT_TRUE(device.Reads().back().Flag); // the comment is child 1
}

// Covers start-up without the fixture: ShowMemberInterface has to set the kind and the device
// itself before it runs the callback, and to pass the callback's result on as the exit code.
TEST(MemberStartUp, ShowMemberInterfaceServesKind3OnMemberPortNo)
{
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 0, 0)};
    const auto ctx = dktest::CreateContext(dir.Path(), clock);
    dktest::TTestMemberDevice device;
    device.CardNo = "77";
    // A definite port is chosen beforehand, because the test has to prove that the service listens
    // on the configured number.
    ctx->SysOption.MemberPortNo = dktest::FreePort();
    dktest::RecordingMemo memo;
    QByteArray answer;
    const int exitCode = ShowMemberInterface(*ctx, &device, [&](TAppContext& c) {
        EXPECT_EQ(c.InterfaceKind, kMemberInterface);
        EXPECT_EQ(c.MemberDevice, &device);
        const auto server = CreateInterfaceServer(c);
        // The service gets a plain pointer, so the server is declared first and outlives it.
        TInterfaceService service(c, memo, server.get());
        // A failed start returns 1 and leaves the answer empty, so the checks below fail at once.
        if (!service.StartServer().Ok())
            return 1;
        // The exchange has to take place inside the callback, while the service is running.
        answer = dktest::Exchange(quint16(c.SysOption.MemberPortNo), Nul(Read({"r", "1"})));
        service.StopServer();
        return 0;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(answer, Answer("200", QStringLiteral("读卡成功"), QStringLiteral("77")));
    // The memo holds just the start and stop notes; the request served in between adds no line.
    EXPECT_EQ(memo.Lines,
        (QStringList{QStringLiteral("会员卡接口监听服务器已经启动..."), QStringLiteral("接口监听服务器已经停止。")}));
}
