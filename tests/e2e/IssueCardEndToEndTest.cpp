// IssueCard, ReadCard and EraseCard through the real program: TCP in, the
// encoder simulator and the SQLite record store behind it.
#include "core/DateTime.h"
#include "e2e/RunningProgram.h"
#include "records/RecordStore.h"
#include "support/StoreRows.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace dktest;

namespace {

const QString kReceived = QStringLiteral("收到消息: \r\n");
const QString kPerforming = QStringLiteral("执行操作->");
const QString kDone = QStringLiteral("完成一次操作");
const qint64 kCardNo = 0x1A2B3C4D; // the card the program finds on the encoder

// The "I" (begin) field of a card data line: "I" and yymmddhhnn.
QByteArray BeginField(const QByteArray& line)
{
    for (const QByteArray& field : line.split('|'))
        if (field.startsWith('I'))
            return field;
    return {};
}

class IssueCardEndToEnd : public ::testing::Test {
protected:
    RunningProgram program;

    QList<QVariantList> Rooms()
    {
        return StoreRows(program.StoreFile(), QStringLiteral("select RoomNo, LastCheckInTime from T_Room"));
    }
    QList<QVariantList> Records()
    {
        return StoreRows(program.StoreFile(),
            QStringLiteral("select CardNo, RoomNo, LastCheckInTime, IsCopy "
                           "from T_IssueCardRecord order by Id"));
    }
};

} // namespace

TEST_F(IssueCardEndToEnd, StartUpOpensTheEncoderPortSaysWhereItListensAndLogsNothingElse)
{
    program.Start("");
    ASSERT_FALSE(HasFatalFailure());
    program.Stop();
    EXPECT_EQ(program.Log(),
        QStringList({QStringLiteral("串口打开成功: COM1"),
            QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 %1").arg(program.Port())}));
}

TEST_F(IssueCardEndToEnd, CardDataCarriesTheMovedCheckInAndCheckOut)
{
    program.Start("[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=60\r\n");
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray request = IssueRequest{}.Xml();
    EXPECT_EQ(program.Send(request), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));

    const auto written = program.Written();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].startsWith("B00|F01|R01|")) << written[0].toStdString();
    EXPECT_TRUE(written[0].contains("|C1A2B3C4D|")) << written[0].toStdString();
    EXPECT_TRUE(written[0].endsWith("|I0805011330|O9805031300")) << written[0].toStdString();
    EXPECT_EQ(program.RequestLog(),
        (QStringList{kReceived + request, kPerforming, QStringLiteral("CardNoI=1A2B3C4D"),
            QStringLiteral("发卡成功,卡号为:") + QString::number(kCardNo), QStringLiteral("房间(01)发卡成功"), kDone}));

    // The card just written reads back; cancelling it answers with card number 0.
    EXPECT_EQ(program.Send("<r type=\"ReadCard\"/>"), DoorAnswer("200", QStringLiteral("读卡成功"), kCardNo));
    EXPECT_EQ(program.Send("<r type=\"EraseCard\"/>"), DoorAnswer("200", QStringLiteral("注销卡成功 "), 0));
    EXPECT_EQ(ReadAll(program.SimFile("cancelled")).trimmed(), "1A2B3C4D");
}

// With room stamps on: a new card begins now less DelayMinutes, whatever the
// request says, and its stamp is stored only once the card is written; a
// copy card then carries the same stamp.
TEST_F(IssueCardEndToEnd, RoomStampIsStoredAfterTheWriteAndReusedByACopy)
{
    program.Start("[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=60\r\nUseNativeDoorlockDb=1\r\n"
                  "SaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());

    // The write fails: no stamp.
    program.Force("makecard=-2\n");
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_TRUE(Rooms().isEmpty());

    // The write succeeds: the card begins now less 30 minutes and the room keeps that stamp.
    program.Force("");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-30LL * 60);
    EXPECT_EQ(program.Send(IssueRequest{}.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    const QDateTime after = QDateTime::currentDateTime().addSecs(-30LL * 60);
    auto rooms = Rooms();
    ASSERT_EQ(rooms.size(), 1);
    EXPECT_EQ(rooms[0][0].toString(), QStringLiteral("000101"));
    const dk::TDateTime stamp = dk::DateTimeFromRecordStore(rooms[0][1]);
    const QDateTime stampTime = dk::DateTimeToQDateTime(stamp);
    EXPECT_GE(stampTime, before.addMSecs(-1)) << stampTime.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_LE(stampTime, after.addMSecs(1)) << stampTime.toString(Qt::ISODateWithMs).toStdString();
    auto written = program.Written();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(BeginField(written[0]), "I" + dk::FormatCardTime(stamp));
    EXPECT_TRUE(written[0].endsWith("|O9805031300")) << written[0].toStdString();

    // A copy for another stay date: the stored stamp again, left as it is.
    IssueRequest copy;
    copy.InDate = "2009-01-01";
    copy.Copy = "1";
    EXPECT_EQ(program.Send(copy.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
    written = program.Written();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(BeginField(written[1]), BeginField(written[0]));
    rooms = Rooms();
    ASSERT_EQ(rooms.size(), 1);
    EXPECT_EQ(dk::DateTimeToQDateTime(dk::DateTimeFromRecordStore(rooms[0][1])), stampTime);

    // One record per request, the failed one with card number 0.
    const auto records = Records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("0"));
    EXPECT_EQ(records[1][0].toString(), QString::number(kCardNo));
    EXPECT_EQ(records[2][0].toString(), QString::number(kCardNo));
    EXPECT_EQ((QList<bool>{records[0][3].toBool(), records[1][3].toBool(), records[2][3].toBool()}),
        (QList<bool>{false, false, true}));
    for (int i : {1, 2})
        EXPECT_EQ(dk::DateTimeToQDateTime(dk::DateTimeFromRecordStore(records[i][2])), stampTime);
}

// A copy for a room without a stamp adds the room before the encoder is
// called, and the room stays when the write fails.
TEST_F(IssueCardEndToEnd, CopyForANewRoomAddsItBeforeTheEncoder)
{
    program.Start("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    program.Force("makecard=-2\n");
    IssueRequest copy;
    copy.Copy = "True";
    const QByteArray request = copy.Xml();
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_EQ(program.Send(request), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(program.RequestLog(),
        (QStringList{kReceived + request, kPerforming, QStringLiteral("新建房间000101"),
            QStringLiteral("CardNoI=1A2B3C4D"), QStringLiteral("发卡失败-2没有检测到发卡机!"),
            QStringLiteral("房间(01)发卡失败"), kDone}));
    const auto rooms = Rooms();
    ASSERT_EQ(rooms.size(), 1);
    const QDateTime stamp = dk::DateTimeToQDateTime(dk::DateTimeFromRecordStore(rooms[0][1]));
    EXPECT_GE(stamp, before.addMSecs(-1));
    EXPECT_LE(stamp, after.addMSecs(1));
    EXPECT_TRUE(program.Written().isEmpty());
}

// No card on the encoder: "500" and "发卡失败"; the record carries card number 0
// and the room key even with room stamps off.
TEST_F(IssueCardEndToEnd, NoCardOnTheEncoder)
{
    program.Start("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    program.RemoveCard();
    const QByteArray request = IssueRequest{}.Xml();
    EXPECT_EQ(program.Send(request), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_EQ(program.RequestLog(),
        (QStringList{kReceived + request, kPerforming, QStringLiteral("CardNoI="), QStringLiteral("写卡，获取卡号失败"),
            QStringLiteral("房间(01)发卡失败"), kDone}));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("0"));
    EXPECT_EQ(records[0][1].toString(), QStringLiteral("000101"));
    EXPECT_TRUE(Rooms().isEmpty());

    EXPECT_EQ(program.Send("<r type=\"ReadCard\"/>"), DoorAnswer("500", QStringLiteral("读卡失败"), 0));
    EXPECT_EQ(program.Send("<r type=\"EraseCard\"/>"), DoorAnswer("500", QStringLiteral("注销卡失败 "), 0));
}

// Requests that get no answer, and exactly what each leaves in the log and the store.
TEST_F(IssueCardEndToEnd, RequestsWithoutAnAnswer)
{
    program.Start("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray unknown = "<r type=\"Issuecard\"/>";
    const QByteArray tenChildren = "<r type=\"IssueCard\"><a/><b>R</b><c>00</c><d>01</d><e>01</e><f>G</f>"
                                   "<g>2008-05-01</g><h>14:00</h><i>2008-05-02</i><j>12:00</j></r>";
    const QByteArray issue = IssueRequest{}.Xml();
    const struct {
        const char* name;
        QByteArray card;
        QByteArray request;
        QStringList log;
        int written; // cards the simulator wrote
    } cases[] = {
        {"unknown type", "1A2B3C4D", unknown, {kReceived + unknown, kPerforming, kDone}, 0},
        {"ten children", "1A2B3C4D", tenChildren, {kReceived + tenChildren, kPerforming}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program.PutCard(c.card);
        const qsizetype logBefore = program.Log().size();
        EXPECT_EQ(program.Send(c.request), QByteArray());
        EXPECT_EQ(program.Log().mid(logBefore), c.log);
        EXPECT_EQ(program.Written().size(), c.written);
        EXPECT_TRUE(Rooms().isEmpty());
        EXPECT_TRUE(Records().isEmpty());
    }
    // The program goes on serving.
    program.PutCard("1A2B3C4D");
    EXPECT_EQ(program.Send(issue), DoorAnswer("200", QStringLiteral("发卡成功"), kCardNo));
}

// The card is written but its number text is no card number: the PMS hears
// of the failure at once, and the record and the room stamp are kept as for a
// written card, with the text as the encoder gave it.
TEST_F(IssueCardEndToEnd, CardNumberThatDoesNotConvertIsAnsweredAndKept)
{
    program.Start("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    for (const QByteArray& card : {QByteArray("12G4"), QByteArray("12-34")}) {
        SCOPED_TRACE(card.constData());
        program.PutCard(card);
        const QByteArray request = IssueRequest{}.Xml();
        const qsizetype logBefore = program.Log().size();
        EXPECT_EQ(program.Send(request), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
        QStringList expected{kReceived + request, kPerforming, QStringLiteral("CardNoI=") + QString::fromLatin1(card),
            QStringLiteral("卡号转换失败: ") + QString::fromLatin1(card)
                + QStringLiteral(" (卡号含有十六进制数字以外的字符)")};
        if (card == "12G4")
            expected << QStringLiteral("新建房间000101"); // the first card's stamp adds the room
        expected << QStringLiteral("房间(01)发卡失败") << kDone;
        EXPECT_EQ(program.Log().mid(logBefore), expected);
        EXPECT_TRUE(program.Written().last().contains("|C" + card + "|"));

        const QByteArray read = "<r type=\"ReadCard\"/>";
        EXPECT_EQ(program.Send(read), DoorAnswer("500", QStringLiteral("读卡失败"), 0));
        EXPECT_EQ(program.Log().last(2), (QStringList{QStringLiteral("读卡失败"), kDone}));
    }
    const auto records = Records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("12G4"));
    EXPECT_EQ(records[1][0].toString(), QStringLiteral("12-34"));
    EXPECT_EQ(Rooms().size(), 1); // the new card's stamp, as for a written card
}

// A negative result of the cancel call is a failure the PMS hears of.
TEST_F(IssueCardEndToEnd, EraseCardFailsWhenTheEncoderRefusesTheCancel)
{
    program.Start("");
    ASSERT_FALSE(HasFatalFailure());
    program.Force("CancleCard=-5\n");
    const QByteArray erase = "<r type=\"EraseCard\"/>";
    EXPECT_EQ(program.Send(erase), DoorAnswer("500", QStringLiteral("注销卡失败 "), 0));
    EXPECT_EQ(program.RequestLog(),
        (QStringList{kReceived + erase, kPerforming, QStringLiteral("注销失败-5卡读写错误!"),
            QStringLiteral("注销卡失败"), kDone}));
    program.Force("");
    EXPECT_EQ(program.Send(erase), DoorAnswer("200", QStringLiteral("注销卡成功 "), 0));
    EXPECT_EQ(ReadAll(program.SimFile("cancelled")).trimmed(), "1A2B3C4D");
}
