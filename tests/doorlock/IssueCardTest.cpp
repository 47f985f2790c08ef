// IssueCard with the record store: the check-in rule, the room stamps and the
// issue records, on a fixed clock, a test encoder and the SQLite store.
#include "core/CodePage.h"
#include "core/ManualClock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "support/FakeConnection.h"
#include "support/StoreRows.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace dk;
using dktest::At;
using dktest::DoorAnswer;

// Readable failures.
void PrintTo(const QDateTime& t, std::ostream* os)
{
    *os << t.toString(Qt::ISODateWithMs).toStdString();
}

namespace {

const QString kReceived = QStringLiteral("收到消息: \r\n");
const QString kPerforming = QStringLiteral("执行操作->");
const QString kDone = QStringLiteral("完成一次操作");
const QString kNewRoom = QStringLiteral("新建房间000101");

QByteArray IssueCard(const QByteArray& copy, const QByteArray& inDate = "2008-05-01")
{
    return "<DoorRequest type=\"IssueCard\"><RequestID>7</RequestID><RegisterId>R001</RegisterId>"
           "<Building>00</Building><Floor>01</Floor><Room>01</Room><Guest>Zhang</Guest>"
           "<InDate>"
        + inDate
        + "</InDate><InTime>14:00:00</InTime><OutDate>2008-05-03</OutDate>"
          "<OutTime>12:00:00</OutTime><Copy>"
        + copy + "</Copy></DoorRequest>";
}

QDateTime Q(TDateTime t)
{
    return DateTimeToQDateTime(t);
}

// The clock when a request arrives, and how far the encoder moves it.
const QDateTime kNow = At(2008, 5, 2, 10, 30, 27, 500); // within the stay
const qint64 kEncoderMSecs = 2LL * 60 * 1000;
// A stamp stored for the room before the request.
const QDateTime kStored = At(2008, 4, 30, 12, 0, 0);
// The request's moments moved by DelayMinutes 30 and DelayMinutes2 60.
const QDateTime kCheckIn = At(2008, 5, 1, 13, 30);
const QDateTime kCheckOut = At(2008, 5, 3, 13, 0);

class IssueCardTest : public ::testing::Test {
protected:
    ManualClock clock{kNow};
    dktest::TTestDoorlock encoder;
    std::unique_ptr<dktest::TempDir> dir;
    std::unique_ptr<TAppContext> ctx;

    // A fresh system (its own folder and store) with these [DoorlockOption]
    // lines; DelayMinutes 30 and DelayMinutes2 60 unless they say otherwise.
    void Build(const QByteArray& optionLines)
    {
        ctx.reset();
        clock.Set(kNow);
        dir = std::make_unique<dktest::TempDir>();
        dktest::WriteAll(dir->File(QStringLiteral("Option.ini")),
            "[DoorlockOption]\r\n" + optionLines + "DelayMinutes=30\r\nDelayMinutes2=60\r\n");
        ctx = dktest::CreateContext(dir->Path(), clock);
        m_logFrom = 0; // a new folder, a new log
        ctx->InterfaceKind = kDoorlockInterface;
        ctx->Doorlock = &encoder;
    }

    // Handles the request; what went to the client.
    QByteArray Send(const QByteArray& request, bool clientGone = false)
    {
        dktest::FakeConnection connection;
        connection.gone = clientGone;
        TDoorlockMessageHandler handler(*ctx, nullptr);
        try {
            handler.HandleMessage(connection, QString::fromUtf8(request));
        } catch (const std::exception&) {
            return "(raised)";
        }
        return connection.written;
    }

    QString StoreFile() const { return dir->File(QStringLiteral("Client.sqlite")); }

    // The room's stored stamp, none when it has no row.
    std::optional<QDateTime> Stamp()
    {
        const auto rows = dktest::StoreRows(StoreFile(),
            QStringLiteral("select LastCheckInTime from T_Room "
                           "where RoomNo='000101'"));
        if (rows.isEmpty())
            return std::nullopt;
        return Q(DateTimeFromRecordStore(rows.front().front()));
    }
    int Rooms() { return dktest::StoreRows(StoreFile(), QStringLiteral("select * from T_Room")).size(); }

    QList<QVariantList> Records()
    {
        return dktest::StoreRows(StoreFile(),
            QStringLiteral("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                           "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                           "from T_IssueCardRecord order by Id"));
    }

    // The log's entries since the last ClearLog (the file stays: Windows
    // deletes no file the program holds open).
    QStringList Log() const { return dktest::LogEntries(ctx->LogFile.FileName()).mid(m_logFrom); }
    void ClearLog() { m_logFrom += Log().size(); }
    qsizetype m_logFrom = 0;
};

} // namespace

// The check-in rule, the room's stamp before and after, and the issue record,
// case by case.
TEST_F(IssueCardTest, CheckInRuleStampAndRecord)
{
    const QDateTime nowLessDelay = kNow.addSecs(-30LL * 60);
    const struct {
        const char* name;
        bool native, save, copy, seeded, written;
        QDateTime begin;
        std::optional<QDateTime> stampDuringWrite, stampAfter;
        QStringList storeEntries; // the store's own log entries
    } cases[] = {
        {"stamps off: the request's check-in", false, true, false, false, true, kCheckIn, {}, {}, {}},
        {"stamps off, copy: the stored stamp is not looked at", false, true, true, true, false, kCheckIn, kStored,
            kStored, {}},
        {"new card for a new room: stamp added after the write", true, true, false, false, true, nowLessDelay, {},
            nowLessDelay, {kNewRoom}},
        {"new card: stamp moved after the write", true, true, false, true, true, nowLessDelay, kStored, nowLessDelay,
            {}},
        {"new card not written: stamp unchanged", true, true, false, true, false, nowLessDelay, kStored, kStored, {}},
        {"new card not written, new room: no stamp", true, true, false, false, false, nowLessDelay, {}, {}, {}},
        {"copy: the stored stamp, left as it is", true, true, true, true, true, kStored, kStored, kStored, {}},
        {"copy for a new room: added before the write, kept after a failure", true, true, true, false, false,
            nowLessDelay, nowLessDelay, nowLessDelay, {kNewRoom}},
        {"records off", true, false, false, false, true, nowLessDelay, {}, nowLessDelay, {kNewRoom}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build("UseNativeDoorlockDb=" + QByteArray::number(c.native)
            + "\r\nSaveDoorlockRecord=" + QByteArray::number(c.save) + "\r\n");
        if (c.seeded)
            dktest::StoreRoom(ctx->RecordManager.Settings(), "000101", DateTimeFromQDateTime(kStored));
        ClearLog();

        encoder.Succeed = c.written;
        std::optional<QDateTime> stampDuringWrite;
        encoder.DuringWrite = [&] {
            stampDuringWrite = Stamp();
            clock.AdvanceMSecs(kEncoderMSecs); // the record's time is read after the write
        };
        const QByteArray request = IssueCard(c.copy ? "1" : "0");
        const QByteArray answer = Send(request);
        encoder.DuringWrite = nullptr;

        EXPECT_EQ(answer,
            c.written ? DoorAnswer("200", QStringLiteral("发卡成功"), 255)
                      : DoorAnswer("500", QStringLiteral("发卡失败"), 0));
        const auto writes = encoder.Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(Q(writes.back().BeginDate), c.begin);
        EXPECT_EQ(Q(writes.back().BeginTime), c.begin);
        EXPECT_EQ(Q(writes.back().EndDate), kCheckOut);
        EXPECT_EQ(stampDuringWrite, c.stampDuringWrite);
        EXPECT_EQ(Stamp(), c.stampAfter);
        EXPECT_EQ(Rooms(), c.stampAfter ? 1 : 0);

        const auto records = Records();
        if (c.save) {
            ASSERT_EQ(records.size(), 1);
            const QVariantList& r = records.front();
            EXPECT_EQ(r[0].toString(), QStringLiteral("R001"));
            EXPECT_EQ(r[1].toString(), c.written ? QStringLiteral("255") : QStringLiteral("0"));
            EXPECT_EQ(r[2].toString(), QStringLiteral("000101"));
            EXPECT_EQ(r[3].toInt(), 1);
            EXPECT_EQ(Q(DateTimeFromRecordStore(r[4])), c.begin);
            EXPECT_EQ(Q(DateTimeFromRecordStore(r[5])), kCheckIn);
            EXPECT_EQ(Q(DateTimeFromRecordStore(r[6])), kCheckOut);
            EXPECT_EQ(r[7].toBool(), c.copy);
            EXPECT_EQ(r[8].toString(), QStringLiteral("Zhang"));
            EXPECT_EQ(Q(DateTimeFromRecordStore(r[9])), kNow.addMSecs(kEncoderMSecs));
        } else {
            EXPECT_TRUE(records.isEmpty());
        }

        QStringList expected{kReceived + request, kPerforming};
        expected << c.storeEntries
                 << (c.written ? QStringLiteral("房间(01)发卡成功") : QStringLiteral("房间(01)发卡失败")) << kDone;
        EXPECT_EQ(Log(), expected);
    }
}

// DelayMinutes keeps its sign: a negative delay moves the begin moment later.
TEST_F(IssueCardTest, NegativeDelayMovesTheBeginLater)
{
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "stamps on" : "stamps off");
        Build("DelayMinutes=-15\r\nUseNativeDoorlockDb=" + QByteArray::number(native) + "\r\n");
        Send(IssueCard("0"));
        ASSERT_FALSE(encoder.Writes().empty());
        EXPECT_EQ(Q(encoder.Writes().back().BeginDate), native ? kNow.addSecs(15LL * 60) : At(2008, 5, 1, 14, 15));
    }
}

// A request that cannot be read, or an encoder that raises, ends without an
// answer, a result entry, a stamp moved or a record: only what step 6 did
// before the encoder stays.
TEST_F(IssueCardTest, RequestsEndingInAnErrorStoreNothingAfterIt)
{
    const QByteArray tenChildren = "<r type=\"IssueCard\"><a/><b/><c/><d/><e/><f/><g>2008-05-01</g><h>14:00</h>"
                                   "<i>2008-05-02</i><j>12:00</j></r>";
    const struct {
        const char* name;
        QByteArray request;
        bool raises;
        int writes, rooms;
    } cases[] = {
        {"ten children", tenChildren, false, 0, 0},
        {"impossible check-in date", IssueCard("1", "2008-02-30"), false, 0, 0},
        {"encoder raises on a new card", IssueCard("0"), true, 1, 0},
        {"encoder raises on a copy for a new room", IssueCard("1"), true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
        ClearLog();
        const auto writesBefore = encoder.Writes().size();
        encoder.Raise = c.raises;
        EXPECT_EQ(Send(c.request), "(raised)");
        encoder.Raise = false;

        EXPECT_EQ(encoder.Writes().size() - writesBefore, size_t(c.writes));
        EXPECT_EQ(Rooms(), c.rooms);
        EXPECT_TRUE(Records().isEmpty());
        QStringList expected{kReceived + c.request, kPerforming};
        if (c.rooms)
            expected << kNewRoom;
        EXPECT_EQ(Log(), expected);
    }
    // The device is free again: the next request is served.
    EXPECT_EQ(Send(IssueCard("0")), DoorAnswer("200", QStringLiteral("发卡成功"), 255));
}

// Without an encoder the answer is "500" and the record still made, with card number 0.
TEST_F(IssueCardTest, NoEncoderStillRecordsTheIssue)
{
    Build("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    ctx->Doorlock = nullptr;
    EXPECT_EQ(Send(IssueCard("0")), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_TRUE(encoder.Writes().empty());
    EXPECT_FALSE(Stamp().has_value());
    const auto records = Records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0][1].toString(), QStringLiteral("0"));
    EXPECT_EQ(Q(DateTimeFromRecordStore(records[0][4])), kNow.addSecs(-30LL * 60));
}

// A client gone before its answer changes nothing on the server's side.
TEST_F(IssueCardTest, AnswerThatCannotBeWrittenStillCompletesTheIssue)
{
    Build("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    const QByteArray request = IssueCard("0");
    EXPECT_EQ(Send(request, true), QByteArray());
    EXPECT_EQ(Stamp(), kNow.addSecs(-30LL * 60));
    EXPECT_EQ(Records().size(), 1);
    EXPECT_EQ(
        Log(), (QStringList{kReceived + request, kPerforming, kNewRoom, QStringLiteral("房间(01)发卡成功"), kDone}));
}

namespace {

struct RoomAndStay {
    QByteArray Building = "00", Floor = "01", Room = "01";
    QByteArray InDate = "2008-05-01", InTime = "14:00:00", OutDate = "2008-05-03", OutTime = "12:00:00";
    QByteArray Copy = "0";
    QByteArray Xml() const
    {
        return "<r type=\"IssueCard\"><a/><id>R001</id><b>" + Building + "</b><f>" + Floor + "</f><n>" + Room
            + "</n><g>Zhang</g><d>" + InDate + "</d><t>" + InTime + "</t><d>" + OutDate + "</d><t>" + OutTime
            + "</t><c>" + Copy + "</c></r>";
    }
};

} // namespace

// A card that could never open its door (it ends at or before it begins, or
// begins or ends outside 2000-2099: the card data holds two-digit years), or
// whose room texts would forge fields of the card data, is answered "500"
// before any store step and without the encoder; the log says why.
TEST_F(IssueCardTest, CardsThatCouldNeverOpenOrWouldForgeFieldsAreRefusedBeforeAnyStoreStep)
{
    const auto stay = [](auto change) {
        RoomAndStay s;
        change(s);
        return s;
    };
    const QByteArray stampsOff = "UseNativeDoorlockDb=0\r\nSaveDoorlockRecord=1\r\n";
    const QByteArray stampsOn = "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    const struct {
        const char* name;
        QByteArray options;
        RoomAndStay request;
        const char16_t* why;
    } cases[] = {
        {"check-out before check-in", stampsOff, stay([](auto& s) { s.OutDate = "2008-04-30"; }),
            u"结束时间不晚于开始时间"},
        {"ends at the moment it begins (after the delays)", stampsOff,
            stay([](auto& s) { s.OutDate = "2008-05-01", s.OutTime = "12:30"; }), u"结束时间不晚于开始时间"},
        {"begins in 1999", stampsOff, stay([](auto& s) { s.InDate = "1999-12-31"; }), u"2000年至2099年"},
        {"ends in 2100", stampsOff, stay([](auto& s) { s.OutDate = "2100-01-01"; }), u"2000年至2099年"},
        {"DelayMinutes2 carries the check-out past 2099", stampsOff + "DelayMinutes2=1440\r\n",
            stay([](auto& s) { s.OutDate = "2099-12-31"; }), u"2000年至2099年"},
        {"DelayMinutes carries the check-in before 2000", stampsOff + "DelayMinutes=1440\r\n",
            stay([](auto& s) { s.InDate = "2000-01-01"; }), u"2000年至2099年"},
        {"stamps on: a new card begins now, after the stay", stampsOn,
            stay([](auto& s) { s.OutDate = "2008-05-01", s.OutTime = "20:00"; }), u"结束时间不晚于开始时间"},
        {"stamps on: a copy for a room without a stamp", stampsOn,
            stay([](auto& s) { s.OutDate = "2008-05-01", s.OutTime = "20:00", s.Copy = "1"; }),
            u"结束时间不晚于开始时间"},
        {"| in the room", stampsOff, stay([](auto& s) { s.Room = "0|I2401010000"; }), u"房号含有"},
        {"line break in the floor", stampsOff, stay([](auto& s) { s.Floor = "0&#13;&#10;1"; }), u"楼层含有"},
        {"control character in the building", stampsOff, stay([](auto& s) { s.Building = "&#1;"; }), u"楼栋含有"},
        {"tab in the room", stampsOff, stay([](auto& s) { s.Room = "0\t1"; }), u"房号含有"},
        // Read as GBK, a last byte 0x85 would take the next "|" as its second byte.
        {"room ending in a lead byte", stampsOff, stay([](auto& s) { s.Room = "R01&#133;"; }),
            u"房号以双字节字符的前导字节结尾"},
        {"floor ending in a lead byte", stampsOff, stay([](auto& s) { s.Floor = "&#254;"; }),
            u"楼层以双字节字符的前导字节结尾"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.options); // a key's first line counts: the case's delays before the fixture's
        ClearLog();
        const auto writesBefore = encoder.Writes().size();

        const QByteArray request = c.request.Xml();
        EXPECT_EQ(Send(request), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
        EXPECT_EQ(encoder.Writes().size(), writesBefore);
        EXPECT_EQ(Rooms(), 0);
        EXPECT_TRUE(Records().isEmpty());
        const QStringList log = Log();
        ASSERT_EQ(log.size(), 5) << log.join(u'|').toStdString();
        EXPECT_EQ(log[1], kPerforming);
        EXPECT_TRUE(log[2].startsWith(QStringLiteral("发卡请求被拒绝："))) << log[2].toStdString();
        EXPECT_TRUE(log[2].contains(QString::fromUtf16(c.why))) << log[2].toStdString();
        EXPECT_TRUE(log[3].endsWith(QStringLiteral(")发卡失败"))) << log[3].toStdString();
        EXPECT_EQ(log[4], kDone);
    }
}

// A copy begins at the room's stamp, which only the card operation reads: a
// stay that ends before the stamp gets no card either, and nothing is stored.
TEST_F(IssueCardTest, CopyEndingBeforeTheRoomsStampIsRefusedWithoutTheEncoder)
{
    Build("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    dktest::StoreRoom(ctx->RecordManager.Settings(), "000101", DateTimeFromQDateTime(kStored));
    clock.Set(At(2008, 4, 28, 8, 0)); // now, less the delay, lies before the stay's end
    RoomAndStay copy;
    copy.Copy = "1", copy.InDate = "2008-04-27", copy.OutDate = "2008-04-28", copy.OutTime = "12:00";

    EXPECT_EQ(Send(copy.Xml()), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_TRUE(encoder.Writes().empty());
    EXPECT_EQ(Stamp(), kStored);
    EXPECT_TRUE(Records().isEmpty());
    EXPECT_TRUE(Log().filter(QStringLiteral("发卡请求被拒绝：卡的结束时间不晚于开始时间")).size() == 1);
}

// "&#0;" stays as written: no NUL reaches the encoder, and the room keeps the
// reference's text.
TEST_F(IssueCardTest, ANulReferenceStaysAsWrittenInTheCardsTexts)
{
    Build("");
    RoomAndStay request;
    request.Room = "0&#0;1";
    EXPECT_EQ(Send(request.Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), 255));
    ASSERT_EQ(encoder.Writes().size(), 1u);
    EXPECT_EQ(encoder.Writes().front().RoomNo, "0&#0;1");
}

// A card the encoder wrote without a usable number, or whose write did not
// complete: "500" at once, the record keeps the number the encoder gave, and
// only a card known written moves the room's stamp.
TEST_F(IssueCardTest, UnconfirmedCardIsAnsweredAsFailedAndKeptInTheRecord)
{
    const QDateTime nowLessDelay = kNow.addSecs(-30LL * 60);
    const struct {
        const char* name;
        QByteArray cardNoText;
        bool written;
        std::optional<QDateTime> stampAfter;
    } cases[] = {
        {"written, number text not a card number", "12G4", true, nowLessDelay},
        {"write did not complete", "439041101", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
        ClearLog();
        encoder.DuringWrite = [&] { throw EUnconfirmedCard(c.cardNoText, c.written); };
        const QByteArray request = IssueCard("0");
        EXPECT_EQ(Send(request), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
        encoder.DuringWrite = nullptr;

        EXPECT_EQ(Stamp(), c.stampAfter);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0][1].toString(), QString::fromLatin1(c.cardNoText));
        EXPECT_EQ(Q(DateTimeFromRecordStore(records[0][4])), nowLessDelay);
        QStringList expected{kReceived + request, kPerforming};
        if (c.stampAfter)
            expected << kNewRoom;
        expected << QStringLiteral("房间(01)发卡失败") << kDone;
        EXPECT_EQ(Log(), expected);
    }
}
