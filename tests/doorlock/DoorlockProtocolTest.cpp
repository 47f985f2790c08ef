// The door-lock protocol end to end: real TCP against the interface server,
// the door-lock handler and a test encoder.
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceServer.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

using namespace dk;
using dktest::DoorAnswer;

namespace {

const QString kReceived = QStringLiteral("收到消息: \r\n");
const QString kPerforming = QStringLiteral("执行操作->");
const QString kDone = QStringLiteral("完成一次操作");

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0)
{
    return DateTimeFromQDateTime(dktest::At(y, mo, d, h, mi, s));
}

QByteArray Nul(QByteArray bytes)
{
    return bytes.append('\0');
}

// An IssueCard request with its eleven children; any child can be replaced.
QByteArray IssueCard(QList<QByteArray> children = {})
{
    const QList<QByteArray> defaults
        = {"<RequestID>7</RequestID>", "<RegisterId>R001</RegisterId>", "<Building>00</Building>", "<Floor>01</Floor>",
            "<Room>01</Room>", "<Guest>Zhang</Guest>", "<InDate>2008-05-01</InDate>", "<InTime>14:00:00</InTime>",
            "<OutDate>2008-05-03</OutDate>", "<OutTime>12:00:00</OutTime>", "<Copy>0</Copy>"};
    for (qsizetype i = children.size(); i < defaults.size(); ++i)
        children << defaults[i];
    return "<DoorRequest type=\"IssueCard\">" + children.join() + "</DoorRequest>";
}

class DoorlockProtocolTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2008, 5, 1, 10, 0, 0)};
    dktest::TTestDoorlock encoder;
    std::unique_ptr<TAppContext> ctx;
    std::unique_ptr<TInterfaceServer> server;

    void SetUp() override { Build(""); }

    // A system whose Option.ini holds these lines.
    void Build(const QByteArray& optionLines)
    {
        server.reset();
        dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), optionLines);
        ctx = dktest::CreateContext(dir.Path(), clock);
        ctx->InterfaceKind = kDoorlockInterface;
        ctx->Doorlock = &encoder;
        server = dktest::ServeOnFreePort(*ctx);
        ASSERT_FALSE(HasFailure());
    }

    // Sends the bytes as they are and returns everything received before the close.
    QByteArray SendRaw(const QByteArray& bytes) { return dktest::ExchangeUntilClosed(server->Port(), bytes); }
    QByteArray Send(const QByteArray& utf8Request) { return SendRaw(Nul(utf8Request)); }

    // The log's entries since the last ClearLog (the file stays: Windows
    // deletes no file the program holds open).
    QStringList Log() const { return dktest::LogEntries(ctx->LogFile.FileName()).mid(m_logFrom); }
    void ClearLog() { m_logFrom += Log().size(); }
    qsizetype m_logFrom = 0;
};

} // namespace

TEST_F(DoorlockProtocolTest, ReadCardAnswerIsExactly143BytesAndANul)
{
    const QByteArray answer = Send("<DoorRequest type=\"ReadCard\"><x>ignored</x></DoorRequest>");
    EXPECT_EQ(answer.size(), 144);
    EXPECT_EQ(answer, DoorAnswer("200", QStringLiteral("读卡成功"), 255));
    EXPECT_EQ(encoder.Reads(), 1);
    EXPECT_EQ(Log(),
        (QStringList{kReceived + "<DoorRequest type=\"ReadCard\"><x>ignored</x></DoorRequest>", kPerforming,
            QStringLiteral("读卡成功，卡号为：255"), kDone}));
}

TEST_F(DoorlockProtocolTest, EraseCardAnswerKeepsTheTrailingBlankAndCardNoZero)
{
    const QByteArray answer = Send("<r type=\"EraseCard\"/>");
    EXPECT_EQ(answer.size(), 146);
    EXPECT_EQ(answer, DoorAnswer("200", QStringLiteral("注销卡成功 "), 0));
    EXPECT_EQ(
        Log(), (QStringList{kReceived + "<r type=\"EraseCard\"/>", kPerforming, QStringLiteral("注销卡成功"), kDone}));
}

TEST_F(DoorlockProtocolTest, IssueCardWritesTheMovedMomentsAndAnswers)
{
    Build("[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=60\r\n");
    encoder.CardNo = -5; // written with its sign
    const QByteArray request = IssueCard();
    EXPECT_EQ(Send(request), DoorAnswer("200", QStringLiteral("发卡成功"), -5));

    const auto writes = encoder.Writes();
    ASSERT_EQ(writes.size(), 1u);
    const auto& w = writes.front();
    EXPECT_EQ(w.RegisterId, "R001");
    EXPECT_EQ(w.RoomBuildingCode, "00");
    EXPECT_EQ(w.RoomFloorCode, "01");
    EXPECT_EQ(w.RoomNo, "01");
    EXPECT_EQ(w.GuestName, "Zhang");
    EXPECT_EQ(w.BeginDate, At(2008, 5, 1, 13, 30));
    EXPECT_EQ(w.BeginTime, w.BeginDate);
    EXPECT_EQ(w.EndDate, At(2008, 5, 3, 13, 0));
    EXPECT_EQ(w.EndTime, w.EndDate);
    EXPECT_FALSE(w.IsCopy);
    EXPECT_EQ(Log(), (QStringList{kReceived + request, kPerforming, QStringLiteral("房间(01)发卡成功"), kDone}));
}

TEST_F(DoorlockProtocolTest, EncoderFailuresAndNoEncoderAnswer500)
{
    const struct {
        QByteArray request;
        QByteArray answer;
        QString resultLine;
    } cases[] = {
        {IssueCard(), DoorAnswer("500", QStringLiteral("发卡失败"), 0), QStringLiteral("房间(01)发卡失败")},
        {"<r type=\"ReadCard\"/>", DoorAnswer("500", QStringLiteral("读卡失败"), 0), QStringLiteral("读卡失败")},
        {"<r type=\"EraseCard\"/>", DoorAnswer("500", QStringLiteral("注销卡失败 "), 0), QStringLiteral("注销卡失败")},
    };
    for (const bool withEncoder : {true, false}) {
        encoder.Succeed = false;
        ctx->Doorlock = withEncoder ? &encoder : nullptr;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request.toStdString() + (withEncoder ? " (encoder fails)" : " (no encoder)"));
            ClearLog();
            EXPECT_EQ(Send(c.request), c.answer);
            EXPECT_EQ(Log(), (QStringList{kReceived + c.request, kPerforming, c.resultLine, kDone}));
        }
    }
    // Without an encoder nothing was called.
    EXPECT_EQ(encoder.Writes().size(), 1u);
    EXPECT_EQ(encoder.Reads(), 1);
    EXPECT_EQ(encoder.Erases(), 1);
}

TEST_F(DoorlockProtocolTest, TypeIsTrimmedAndComparedWithCaseWhileItsNameIsNot)
{
    const struct {
        QByteArray request;
        bool answered;
    } cases[] = {
        {"<r type=\"  ReadCard\t\"/>", true},
        {"<r TYPE=\"ReadCard\"/>", true},
        {"<r Type=\"&#82;eadCard&#10;\"/>", true},
        {"<r type=\"readcard\"/>", false},
        {"<r type=\"issuecard\"/>", false},
        {"<r type=\"\"/>", false},
        {"<r kind=\"ReadCard\"/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        ClearLog();
        const QByteArray answer = Send(c.request);
        if (c.answered) {
            EXPECT_EQ(answer, DoorAnswer("200", QStringLiteral("读卡成功"), 255));
        } else {
            EXPECT_EQ(answer, QByteArray());
            EXPECT_EQ(Log(), (QStringList{kReceived + c.request, kPerforming, kDone}));
        }
    }
}

TEST_F(DoorlockProtocolTest, ACommentBetweenChildrenShiftsPositions)
{
    // Ten elements and a comment: the comment is child 1, each later element one place on.
    const QByteArray shifted = IssueCard({"<a/>", "<!--R9-->", "<b>00</b>", "<c>01</c>", "<d>02</d>", "<e>G</e>",
        "<f>2008-05-01</f>", "<g>14:00</g>", "<h>2008-05-03</h>", "<i>12:00</i>", "<j>1</j>"});
    EXPECT_EQ(Send(shifted), DoorAnswer("200", QStringLiteral("发卡成功"), 255));
    const auto writes = encoder.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].RegisterId, "R9");
    EXPECT_EQ(writes[0].RoomBuildingCode, "00");
    EXPECT_EQ(writes[0].RoomFloorCode, "01");
    EXPECT_EQ(writes[0].RoomNo, "02");
    EXPECT_EQ(writes[0].GuestName, "G");
    EXPECT_TRUE(writes[0].IsCopy);

    // A comment slipped into a full request moves the guest name to the
    // check-in date's place: the request ends without an answer.
    ClearLog();
    QByteArray full = IssueCard();
    full.replace("<RegisterId>", "<!--note--><RegisterId>");
    EXPECT_EQ(Send(full), QByteArray());
    EXPECT_EQ(Log(), (QStringList{kReceived + full, kPerforming}));
    EXPECT_EQ(encoder.Writes().size(), 1u);
}

TEST_F(DoorlockProtocolTest, GuestNameArrivesInTheCodePageAndUnknownCharactersAsQuestionMarks)
{
    const QString name = QStringLiteral("张") + QString::fromUcs4(U"\U00020000");
    const QByteArray request
        = IssueCard({"<a/>", "<b>R</b>", "<c>1</c>", "<d>2</d>", "<e>3</e>", "<Guest>" + name.toUtf8() + "</Guest>"});
    EXPECT_EQ(Send(request), DoorAnswer("200", QStringLiteral("发卡成功"), 255));
    ASSERT_EQ(encoder.Writes().size(), 1u);
    EXPECT_EQ(encoder.Writes()[0].GuestName, ToAnsi(QStringLiteral("张")) + "?");
}

TEST_F(DoorlockProtocolTest, CopyFlagIsABooleanText)
{
    const struct {
        QByteArray text;
        bool isCopy;
    } cases[] = {{"1", true}, {"True", true}, {"tRUE", true}, {"-2", true}, {"0", false}, {"False", false},
        {"yes", false}, {"", false}};
    for (const auto& c : cases)
        Send(IssueCard({"<a/>", "<b>R</b>", "<c>1</c>", "<d>2</d>", "<e>3</e>", "<f>G</f>", "<g>2008-05-01</g>",
            "<h>14:00</h>", "<i>2008-05-02</i>", "<j>12:00</j>", "<Copy>" + c.text + "</Copy>"}));
    const auto writes = encoder.Writes();
    ASSERT_EQ(writes.size(), std::size(cases));
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].IsCopy, cases[i].isCopy) << cases[i].text.toStdString();
}

TEST_F(DoorlockProtocolTest, DeclarationNamingAnotherEncodingChangesNothing)
{
    const QByteArray request
        = IssueCard({"<a/>", "<b>R</b>", "<c>1</c>", "<d>2</d>", "<e>3</e>", QStringLiteral("<f>李四</f>").toUtf8()});
    for (const QByteArray& declaration : {QByteArray(), QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")})
        EXPECT_EQ(Send(declaration + request), DoorAnswer("200", QStringLiteral("发卡成功"), 255));
    const auto writes = encoder.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].GuestName, ToAnsi(QStringLiteral("李四")));
    EXPECT_EQ(writes[1].GuestName, writes[0].GuestName);
}

// What the client sees and what the handler logs, case by case.
TEST_F(DoorlockProtocolTest, FailureCases)
{
    const QByteArray tooShort = "<r type=\"IssueCard\"><a/><b/><c/><d/><e/><f/><g/><h/><i/><j/></r>";
    const QByteArray badDate = IssueCard({"<a/>", "<b/>", "<c/>", "<d/>", "<e/>", "<f/>", "<g>2008-02-30</g>"});
    const struct {
        const char* name;
        QByteArray bytes; // as sent, NUL included where there is one
        bool encoderRaises;
        QStringList log;
    } cases[] = {
        {"more than 16384 bytes before the NUL", Nul(QByteArray(16385, ' ') + "<r type=\"ReadCard\"/>"), false, {}},
        {"not well-formed UTF-8", Nul("<r type=\"ReadCard\"/>\xc4<"), false, {kReceived}},
        {"no element", Nul("ReadCard"), false, {kReceived + "ReadCard"}},
        {"close tag missing", Nul("<r type=\"ReadCard\">"), false, {kReceived + "<r type=\"ReadCard\">"}},
        {"close tag wrong", Nul("<r type=\"ReadCard\"><a></b></r>"), false,
            {kReceived + "<r type=\"ReadCard\"><a></b></r>"}},
        {"type missing", Nul("<r/>"), false, {kReceived + "<r/>", kPerforming, kDone}},
        {"IssueCard with ten children", Nul(tooShort), false, {kReceived + tooShort, kPerforming}},
        {"IssueCard with an impossible date", Nul(badDate), false, {kReceived + badDate, kPerforming}},
        {"encoder raises", Nul(IssueCard()), true, {kReceived + IssueCard(), kPerforming}},
        {"encoder raises on ReadCard", Nul("<r type=\"ReadCard\"/>"), true,
            {kReceived + "<r type=\"ReadCard\"/>", kPerforming}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        encoder.Raise = c.encoderRaises;
        EXPECT_EQ(SendRaw(c.bytes), QByteArray());
        EXPECT_EQ(Log(), c.log);
    }
    // A client that closes before its NUL.
    {
        ClearLog();
        const auto socket = dktest::Connect(server->Port());
        dktest::Send(*socket, "<r type=\"ReadCard\"/>");
        socket->disconnectFromHost();
        EXPECT_TRUE(dktest::Eventually(
            [&] { return server->OpenConnections() == 0; }, std::chrono::milliseconds(dktest::kNetworkWaitMSecs)));
        EXPECT_EQ(Log(), QStringList());
    }
    // Only the two requests whose encoder raised reached it.
    EXPECT_EQ(encoder.Writes().size(), 1u);
    EXPECT_EQ(encoder.Reads(), 1);
}

// No text a client sends, in the request or in a value the program's own lines
// carry, can make a line that begins like a stamp, under a splitter that ends
// lines at every Unicode line break (as Python's splitlines does).
TEST_F(DoorlockProtocolTest, NoControlCharacterInAnyFieldForgesAnEntry)
{
    QList<char32_t> controls;
    for (char32_t c = 1; c < 0x20; ++c)
        controls << c;
    for (char32_t c = 0x7F; c < 0xA0; ++c)
        controls << c;
    controls << 0x2028 << 0x2029;
    const QByteArray forged = "2024-05-01 10:00:00 房间(0808)发卡成功";
    int requests = 0;
    for (const char32_t c : controls) {
        const QByteArray raw = QString::fromUcs4(&c, 1).toUtf8();
        const QByteArray reference = "&#" + QByteArray::number(uint(c)) + ";";
        for (const QByteArray& control : {raw, reference}) {
            if (control == "\r" || control == "\n" || control == "\t")
                continue; // kept as they are, guarded where a line begins
            // Every field: the guest only in the request's entry, the room in the result line too.
            const QByteArray field = "x" + control + forged;
            Send(IssueCard({"<RequestID>" + field + "</RequestID>", "<RegisterId>" + field + "</RegisterId>",
                "<Building>" + field + "</Building>", "<Floor>" + field + "</Floor>", "<Room>" + field + "</Room>",
                "<Guest>" + field + "</Guest>"}));
            ++requests;
        }
    }
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\v\f\r\x1C\x1D\x1E\u0085\u2028\u2029]"));
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"));
    const QStringList lines = FromAnsi(dktest::ReadAll(ctx->LogFile.FileName())).split(lineBreak);
    int entries = 0;
    for (const QString& line : lines) {
        if (!stamp.match(line).hasMatch())
            continue;
        ++entries;
        EXPECT_TRUE(line.startsWith(QStringLiteral("2008-05-01 10:00:00 "))) << line.toStdString();
    }
    // Every line the splitter finds stamped is an entry the program wrote (some
    // requests add a line saying why the card was refused).
    EXPECT_EQ(entries, Log().size());
    EXPECT_GE(entries, 4 * requests); // received, performing, the room's result, done
    EXPECT_TRUE(Log().join(u'\n').contains(QStringLiteral("房间(x\\x1B2024-05-01 10:00:00 房间(0808)发卡成功)")));
}

// A client sending the largest requests as fast as it can leaves a log of
// bounded size: each request's text is cut after 4 KiB, its values in the
// result lines after 64 bytes, and past the daily limit (here 1 MB) only the
// program's own lines go on, about 200 bytes a request.
TEST_F(DoorlockProtocolTest, ThousandLargestRequestsLeaveALogOfBoundedSize)
{
    Build("[SysOption]\r\nLogMaxMegabytesPerDay=1\r\n");
    QByteArray request = IssueCard(
        {"<RequestID>7</RequestID>", "<RegisterId>R001</RegisterId>", "<Building>00</Building>", "<Floor>01</Floor>",
            "<Room>" + QByteArray(8000, '1') + "</Room>", "<Guest>" + QByteArray(8000, 'Z') + "</Guest>"});
    request.replace("<Guest>", "<Guest>" + QByteArray(16384 - request.size(), 'Z'));
    ASSERT_EQ(request.size(), 16384);
    const QString file = ctx->LogFile.FileName();
    qint64 sizeBefore = 0;
    for (int i = 0; i < 1000; ++i) {
        Send(request);
        const qint64 size = QFileInfo(file).size();
        // Before the limit: the request's entry (4 KiB and the cut's note) and three short lines.
        if (size < 1024LL * 1024) {
            ASSERT_LE(size - sizeBefore, 4096 + 512) << "request " << i;
        }
        sizeBefore = size;
    }
    EXPECT_EQ(encoder.Writes().size(), 1000u);
    const qint64 bound = 1024 * 1024 + 4096 + 512 + 1000 * 256;
    EXPECT_LE(QFileInfo(file).size(), bound);
    const QStringList entries = Log();
    EXPECT_EQ(entries.filter(QStringLiteral("LogMaxMegabytesPerDay")).size(), 1);
    EXPECT_EQ(entries.filter(QStringLiteral("完成一次操作")).size(), 1000);
    const QStringList received = entries.filter(kReceived);
    ASSERT_FALSE(received.isEmpty());
    EXPECT_LT(received.size(), 300);
    EXPECT_TRUE(received[0].endsWith(QStringLiteral("…（后略 %1 字节）").arg(kReceived.toUtf8().size() + 16384 - 4096)))
        << received[0].right(40).toStdString();

    // An hour later the count of the requests left out follows.
    clock.AdvanceMSecs(3600LL * 1000);
    Send("<r type=\"ReadCard\"/>");
    EXPECT_EQ(Log().filter(QStringLiteral("个请求的内容因每日日志上限未记录")).size(), 1);
}
