// Card requests while the record store accepts connections and never answers
// (on the PostgreSQL test server): nothing waits beyond the store's time
// budget, a copy whose stamp only the store knows is refused before the
// encoder, and what was journalled reaches the store once it answers again.
// And while the store refuses at once: nothing waits for it at all.
#include "app/Startup.h"
#include "core/CodePage.h"
#include "core/ManualClock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "records/RecordStoreFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/InterfaceKind.h"
#include "support/FakeConnection.h"
#include "support/SilentProxy.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dk;

namespace {

QByteArray IssueCard(const QByteArray& room, const QByteArray& copy)
{
    return "<DoorRequest type=\"IssueCard\"><RequestID>7</RequestID><RegisterId>R-" + room + copy
        + "</RegisterId><Building>00</Building><Floor>01</Floor><Room>" + room
        + "</Room><Guest>Zhang</Guest><InDate>2024-05-01</InDate><InTime>14:00:00</InTime>"
          "<OutDate>2024-05-03</OutDate><OutTime>12:00:00</OutTime><Copy>"
        + copy + "</Copy></DoorRequest>";
}

// The door-lock handler's answer to one request.
QByteArray Answer(TAppContext& ctx, const QByteArray& request)
{
    dktest::FakeConnection connection;
    TDoorlockMessageHandler handler(ctx, nullptr);
    handler.HandleMessage(connection, QString::fromUtf8(request));
    return connection.written;
}

const QByteArray kReadCard = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

QByteArray ResultCode(const QByteArray& answer)
{
    const qsizetype from = answer.indexOf("<ResultCode>");
    const qsizetype to = answer.indexOf("</ResultCode>");
    return from < 0 || to < 0 ? QByteArray() : answer.mid(from + 12, to - from - 12);
}

// A store of its own on the PostgreSQL test server, for the duration of a test.
class ScratchDatabase {
public:
    ScratchDatabase(const QByteArray& adminUrl, const QString& dataDir)
        : m_admin(TRecordStoreSettings::Parse(QString::fromUtf8(adminUrl), dataDir))
        , m_name(QStringLiteral("dk_budget_%1").arg(QCoreApplication::applicationPid()))
    {
        dktest::DirectConnection admin(m_admin);
        admin.Exec(QStringLiteral("drop database if exists %1 with (force)").arg(m_name));
        Ok = admin.Exec(QStringLiteral("create database %1").arg(m_name));
        QUrl url(QString::fromUtf8(adminUrl));
        url.setPath(u'/' + m_name);
        Direct = TRecordStoreSettings::Parse(url.toString(), dataDir);
        Ok = Ok && InitDatabase(Direct).Ok;
    }
    ~ScratchDatabase()
    {
        dktest::DirectConnection admin(m_admin);
        admin.Exec(QStringLiteral("drop database if exists %1 with (force)").arg(m_name));
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // The store's URL as seen through a proxy on the loopback port.
    QByteArray UrlVia(quint16 port) const
    {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(Direct.UserName).arg(port).arg(m_name).toUtf8();
    }

    bool Ok = false;
    TRecordStoreSettings Direct;

private:
    TRecordStoreSettings m_admin;
    QString m_name;
};

} // namespace

TEST(StoreBudget, SilentStoreDelaysNothingBeyondTheBudgetAndGetsEverythingLater)
{
    const QByteArray url = qgetenv("DK_TEST_PG_URL");
    if (url.isEmpty()) {
        if (qgetenv("CI") == "true")
            FAIL() << "CI=true but DK_TEST_PG_URL is not set";
        GTEST_SKIP() << "No PostgreSQL test server (DK_TEST_PG_URL)";
    }
    dktest::TempDir dir;
    ScratchDatabase db(url, dir.Path());
    ASSERT_TRUE(db.Ok);
    const TDateTime known = DateTimeFromParts(QDate(2024, 4, 30), QTime(12, 0));
    {
        // A room whose stamp only the store knows.
        dktest::DirectConnection direct(db.Direct);
        ASSERT_TRUE(direct.Exec(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) "
                                               "values('000102', '2024-04-30 12:00:00')")));
    }

    const QUrl server(QString::fromUtf8(url));
    dktest::SilentProxy proxy(server.host(), quint16(server.port()));
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
        "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=0\r\n"
        "[RecordStore]\r\nDatabase="
            + db.UrlVia(proxy.Port()) + "\r\nTimeoutSeconds=2\r\n");
    ManualClock clock(dktest::At(2024, 5, 1, 10, 30));
    dktest::TTestDoorlock encoder;

    QElapsedTimer startUp;
    startUp.start();
    const auto ctx = CreateAppContext(dir.Path(), clock, TInstallSettings{"wekrit", "73920584"});
    EXPECT_LT(startUp.elapsed(), 2000) << "a store that does not answer delays no start";
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->Doorlock = &encoder;
    const auto send = [&](const QByteArray& request) { return Answer(*ctx, request); };

    // A new card: journalled, written, answered once the budget is spent.
    QElapsedTimer issue;
    issue.start();
    auto newCard = std::async(std::launch::async, [&] { return send(IssueCard("01", "0")); });
    // Written, and waiting for the store.
    ASSERT_TRUE(dktest::Eventually([&] { return encoder.Writes().size() == 1; }, std::chrono::seconds(30)));
    QElapsedTimer read;
    read.start();
    EXPECT_EQ(ResultCode(send(kReadCard)), "200");
    EXPECT_LT(read.elapsed(), 2000) << "reading a card never waits for the store";
    EXPECT_EQ(ResultCode(newCard.get()), "200");
    EXPECT_LT(issue.elapsed(), 6000);

    // A copy whose stamp only the store knows: refused, no card written.
    const auto writesBefore = encoder.Writes().size();
    QElapsedTimer copy;
    copy.start();
    EXPECT_EQ(ResultCode(send(IssueCard("02", "1"))), "500");
    EXPECT_LT(copy.elapsed(), 6000);
    EXPECT_EQ(encoder.Writes().size(), writesBefore);
    // A copy of the new card's room takes the stamp waiting in the journal.
    EXPECT_EQ(ResultCode(send(IssueCard("01", "1"))), "200");
    ASSERT_EQ(encoder.Writes().size(), writesBefore + 1);
    const TDateTime newStamp = encoder.Writes().front().BeginDate;
    EXPECT_EQ(encoder.Writes().back().BeginDate, newStamp);

    // The store answers again: the journal empties into it, each record once.
    proxy.Forward();
    EXPECT_TRUE(
        dktest::Eventually([&] { return ctx->RecordManager.JournalEntries().isEmpty(); }, std::chrono::seconds(30)));
    dktest::DirectConnection direct(db.Direct);
    const auto records = direct.Rows(QStringLiteral("select RoomNo, IsCopy, DeliveryKey from T_IssueCardRecord "
                                                    "order by Id"));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0].toString(), QStringLiteral("000101"));
    EXPECT_FALSE(records[0][1].toBool());
    EXPECT_TRUE(records[1][1].toBool());
    EXPECT_NE(records[0][2].toString(), records[1][2].toString());
    EXPECT_EQ(dktest::StoredStamp(db.Direct, "000101"), newStamp);
    EXPECT_EQ(dktest::StoredStamp(db.Direct, "000102"), known);
    EXPECT_EQ(ResultCode(send(IssueCard("02", "1"))), "200");
    EXPECT_EQ(encoder.Writes().back().BeginDate, known);
}

// A store that refuses (its SQLite file not made yet) is not waited for: each
// new card is answered once it is written and journalled, long before the
// budget (a fault would wait the whole 30 s for each). Once the store is
// there, every record and stamp reaches it.
TEST(StoreBudget, RefusingStoreIsNotWaitedForAndGetsEverythingLater)
{
    dktest::TempDir dir;
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
        "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=0\r\n"
        "[RecordStore]\r\nTimeoutSeconds=30\r\n");
    ManualClock clock(dktest::At(2024, 5, 1, 10, 30));
    dktest::TTestDoorlock encoder;
    const auto ctx = CreateAppContext(dir.Path(), clock, TInstallSettings{"wekrit", "73920584"});
    ctx->InterfaceKind = kDoorlockInterface;
    ctx->Doorlock = &encoder;
    const auto send = [&](const QByteArray& request) { return Answer(*ctx, request); };

    const QList<QByteArray> rooms = {"01", "02", "03"};
    for (const QByteArray& room : rooms) {
        QElapsedTimer issue;
        issue.start();
        EXPECT_EQ(ResultCode(send(IssueCard(room, "0"))), "200") << room.constData();
        EXPECT_LT(issue.elapsed(), 10000) << room.constData() << ": waited for a store that refuses";
    }
    ASSERT_EQ(encoder.Writes().size(), rooms.size());
    EXPECT_EQ(ctx->RecordManager.JournalEntries().size(), rooms.size());

    ASSERT_TRUE(InitDatabase(ctx->RecordManager.Settings()).Ok);
    EXPECT_TRUE(
        dktest::Eventually([&] { return ctx->RecordManager.JournalEntries().isEmpty(); }, std::chrono::seconds(30)));
    dktest::DirectConnection direct(ctx->RecordManager.Settings());
    const auto records = direct.Rows(QStringLiteral("select RoomNo from T_IssueCardRecord order by Id"));
    ASSERT_EQ(records.size(), rooms.size());
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(records[i][0].toString(), QStringLiteral("0001") + QString::fromLatin1(rooms[i]));
        EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "0001" + rooms[i]), encoder.Writes()[i].BeginDate);
    }
}
