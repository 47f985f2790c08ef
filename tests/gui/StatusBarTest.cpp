/*
 * Tests the status bar in two layers: the plain function that turns a run status into four texts,
 * and the labels of a real window as the store, encoder and server change state. The first needs
 * no window and is checked with a table of cases. In the second, labels are read after an explicit
 * RefreshStatus, with true where the record store is to be checked too. The store test damages and
 * repairs a real database, while the encoder test runs the real driver on a simulator library and
 * moves the clock past midnight.
 */
#include "app/MainForm.h"
#include "app/MessageHandlers.h"
#include "app/Startup.h"
#include "core/ManualClock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/EncoderTestSupport.h"
#include "encoder/MFDLL.h"
#include "encoder/Option.h"
#include "gui/GuiTestSupport.h"
#include "gui/StatusPanel.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/SysOption.h"
#include "support/StoreRows.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace dk;

namespace {

using TEnc = TEncoderStatus::TState;
using TStore = TStoreStatus::TState;

// Lets a case name only the parts it cares about. A default encoder gives an empty text, as for a
// device that reports no state, and a default store reads as not used.
TRunStatus With(TServerStatus server, TEncoderStatus encoder = {}, TStoreStatus store = {})
{
    return TRunStatus{std::move(server), std::move(encoder), std::move(store)};
}

class StatusBarTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    // One minute before midnight, so that the request count can be taken across a change of day.
    ManualClock clock{dktest::At(2024, 5, 1, 23, 59)};
    std::unique_ptr<TAppContext> ctx;

    void SetUp() override
    {
        ctx = CreateAppContext(dir.Path(), clock, TInstallSettings{"wekrit", "lockpw"});
        ctx->SysOption.DoorlockPortNo = 0; // any free port
        ctx->InterfaceKind = 1;
    }

    // Refreshes the status bar, checking the store, until the store's field
    // satisfies want.
    static bool StoreFieldBecomes(TMainForm& form, const std::function<bool(const QString&)>& want)
    {
        // One refresh may still show the result of an earlier check, so it is repeated, with
        // events running in between, until the text fits or 20 seconds have passed.
        return QTest::qWaitFor(
            [&] {
                form.RefreshStatus(true);
                return want(form.Status->StoreLabel->text());
            },
            20000);
    }
};

} // namespace

TEST(StatusTextsTest, EachStateReadsAsTheFrontDeskExpects)
{
    const struct {
        const char* name;
        TRunStatus status;
        TStatusTexts texts;
    } cases[] = {
        {"listening, encoder open, store answering",
            With({true, 8886, {}, 12, {}}, {TEnc::Open, QStringLiteral(u"串口打开成功: USB")},
                {TStore::Answering, {}, -1}),
            {QStringLiteral(u"监听端口 8886"), QStringLiteral(u"发卡器：已打开"), QStringLiteral(u"记录库：正常"),
                QStringLiteral(u"今日请求：12")}},
        {"stopped with a reason, encoder failed, store failing with records waiting",
            With({false, 0, QStringLiteral(u"无法在端口 8886 上监听：地址已被使用"), 0, {}},
                {TEnc::Failed, QStringLiteral(u"串口打开失败: COM5无发卡器")},
                {TStore::Failing, QStringLiteral("could not connect to server"), 3}),
            {QStringLiteral(u"服务器已停止：无法在端口 8886 上监听：地址已被使用"),
                QStringLiteral(u"发卡器：串口打开失败: COM5无发卡器"),
                QStringLiteral(u"记录库故障：could not connect to server，3 条记录等待保存"),
                QStringLiteral(u"今日请求：0")}},
        {"nothing known yet", With({false, 0, {}, -1, {}}, {TEnc::NotOpened, {}}, {}),
            {QStringLiteral(u"服务器已停止"), QStringLiteral(u"发卡器：未打开"), QStringLiteral(u"记录库：未使用"),
                QString()}},
        {"no encoder reports; a long message is cut",
            With({false, 0, {}, -1, {}}, {}, {TStore::Failing, QString(60, QLatin1Char('x')), 0}),
            {QStringLiteral(u"服务器已停止"), QString(),
                QStringLiteral(u"记录库故障：") + QString(39, QLatin1Char('x')) + QChar(0x2026), QString()}},
        {"stopping in order, a card operation succeeded",
            With({true, 8886, {}, 3, QStringLiteral(u"等待进行中的请求完成（还剩 12 秒）")},
                {TEnc::Working, QStringLiteral(u"发卡成功,卡号为:439041101")}, {TStore::Answering, {}, 0}),
            {QStringLiteral(u"正在停止：等待进行中的请求完成（还剩 12 秒）"), QStringLiteral(u"发卡器：正常"),
                QStringLiteral(u"记录库：正常"), QStringLiteral(u"今日请求：3")}},
        {"a call that does not return",
            With({true, 8886, {}, 3, {}}, {TEnc::Unresponsive, QStringLiteral(u"无响应（makecard已等待 4 秒）")},
                {TStore::Answering, {}, 0}),
            {QStringLiteral(u"监听端口 8886"), QStringLiteral(u"发卡器：无响应（makecard已等待 4 秒）"),
                QStringLiteral(u"记录库：正常"), QStringLiteral(u"今日请求：3")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TStatusTexts t = StatusTexts(c.status);
        // The note about an orderly stop takes precedence: the last but one case still listens on
        // its port, yet shows only what the stop is waiting for.
        EXPECT_EQ(t.Server, c.texts.Server);
        // Failed and Unresponsive pass their message on, while Open and Working use a fixed word
        // and leave the message out of the label.
        EXPECT_EQ(t.Encoder, c.texts.Encoder);
        // Messages are cut to 40 characters: 60 times x becomes 39 plus the ellipsis. Waiting
        // records are mentioned for 3, but not for 0.
        EXPECT_EQ(t.Store, c.texts.Store);
        // A count of -1 means that none is known and leaves the field empty, whereas 0 is a real
        // count and is shown.
        EXPECT_EQ(t.Requests, c.texts.Requests);
    }
}

TEST_F(StatusBarTest, TheStoreFieldFollowsAStoreThatGoesDownAndComesBack)
{
    // No database yet: the store fails; created, it answers; a table gone, it
    // fails with the database's message; created again, it answers again.
    dktest::TTestDoorlock encoder;
    ctx->Doorlock = &encoder;
    dktest::AnswerServer server;
    // Declared after the encoder and the server, so the window is destroyed before the two objects
    // it uses.
    TMainForm form(*ctx, &server);
    form.show();
    const auto failing = [](const QString& t) { return t.startsWith(QStringLiteral(u"记录库故障：")); };
    const auto answering = [](const QString& t) { return t == QStringLiteral(u"记录库：正常"); };
    EXPECT_TRUE(StoreFieldBecomes(form, failing)) << form.Status->StoreLabel->text().toStdString();

    ASSERT_TRUE(InitDatabase(ctx->RecordManager.Settings()).Ok);
    EXPECT_TRUE(StoreFieldBecomes(form, answering)) << form.Status->StoreLabel->text().toStdString();

    // Removing a single table leaves a database that still opens, so the check has to look further
    // than the connection to notice.
    dktest::StoreRows(ctx->RecordManager.Settings().DatabaseName, QStringLiteral("drop table T_Room"));
    EXPECT_TRUE(StoreFieldBecomes(form, failing)) << form.Status->StoreLabel->text().toStdString();
    // The label shortens long messages, so the name of the table is looked for in the tool tip.
    EXPECT_TRUE(form.Status->StoreLabel->toolTip().contains(QStringLiteral("T_Room")))
        << form.Status->StoreLabel->toolTip().toStdString();

    // Running the setup again on the existing database puts back the missing table.
    ASSERT_TRUE(InitDatabase(ctx->RecordManager.Settings()).Ok);
    EXPECT_TRUE(StoreFieldBecomes(form, answering)) << form.Status->StoreLabel->text().toStdString();

    EXPECT_EQ(form.Status->ServerLabel->text(), QStringLiteral(u"监听端口 %1").arg(server.Port()));
    EXPECT_FALSE(form.Status->EncoderLabel->isVisible()); // a test device reports no state
}

TEST_F(StatusBarTest, TheEncoderFieldShowsTheLastOpenAndTheServerCountsTodaysRequests)
{
    // The simulator comes first and the window last, so on leaving the test the window goes before
    // the server, the server before the driver, and the driver before the simulator.
    dktest::SimulatorDir sim;
    auto driver = std::make_unique<TDKMFDLLDoorlock>(
        ctx->DoorlockOption, ctx->LogFile, std::make_unique<TMFDLL>(dktest::SimulatorLibrary()));
    ctx->Doorlock = driver.get();
    const std::unique_ptr<IInterfaceServer> server = CreateInterfaceServer(*ctx);
    TMainForm form(*ctx, server.get());
    form.show();
    form.RefreshStatus(false);
    EXPECT_EQ(form.Status->EncoderLabel->text(), QStringLiteral(u"发卡器：未打开"));
    // The settings ask for port 0, so the number shown must be the one the system assigned, not
    // the configured one.
    EXPECT_EQ(form.Status->ServerLabel->text(), QStringLiteral(u"监听端口 %1").arg(server->Port()));
    EXPECT_EQ(form.Status->RequestsLabel->text(), QStringLiteral(u"今日请求：0"));

    sim.Force("MakeCardOpenPort=-6\n");
    // The status bar reports the last attempt to open the port, so the test makes one itself and
    // does not send a card request.
    EXPECT_FALSE(driver->OpenPort());
    form.RefreshStatus(false);
    EXPECT_TRUE(form.Status->EncoderLabel->text().startsWith(QStringLiteral(u"发卡器：串口打开失败: COM1")))
        << form.Status->EncoderLabel->text().toStdString();
    sim.Force("");
    EXPECT_TRUE(driver->OpenPort());
    form.RefreshStatus(false);
    EXPECT_EQ(form.Status->EncoderLabel->text(), QStringLiteral(u"发卡器：已打开"));
    // On success the label stays short and the driver's message, with the port name, moves to the
    // tool tip.
    EXPECT_EQ(form.Status->EncoderLabel->toolTip(), QStringLiteral(u"串口打开成功: COM1"));

    // Two requests before midnight, one after: the count starts again.
    dktest::Ask(server->Port(), "<r type=\"ReadCard\"/>");
    // Input that cannot be parsed counts as a request as well, which brings the count to 2.
    dktest::Ask(server->Port(), "not xml");
    // Polled and not read once, as the count need not be up to date the moment Ask returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->RequestsServedToday() == 2; }, 20000));
    clock.Set(dktest::At(2024, 5, 2, 0, 0, 1));
    // No request has come in since midnight, so the change of day must be noticed when the count
    // is read, not only when the next request arrives.
    EXPECT_EQ(server->RequestsServedToday(), 0);
    dktest::Ask(server->Port(), "<r type=\"ReadCard\"/>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->RequestsServedToday() == 1; }, 20000));
    form.RefreshStatus(false);
    // Shows 1 and not 3: the two requests of the day before are no longer included.
    EXPECT_EQ(form.Status->RequestsLabel->text(), QStringLiteral(u"今日请求：1"));
    // The context belongs to the fixture and outlives the driver, so its pointer is cleared before
    // the driver is destroyed.
    ctx->Doorlock = nullptr;
}
