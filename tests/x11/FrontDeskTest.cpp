// The front desk as its user meets it: on a real X server with a window
// manager (tests/x11/run-under-xvfb --window-manager starts Xvfb and
// openbox), clicks and keys given through the X server (xdotool), the real
// program and the encoder simulator behind the encoder host.
//
// - the encoder field of the status bar while a card write hangs, after its
//   time-out and at the next success;
// - clicks and keys given while the test dialog writes a card are dropped;
// - closing the window while a card is being issued gives the PMS its answer,
//   then the program ends; SIGTERM does the same without the password;
// - a second program on the same data folder refuses to start.
#include "app/MainForm.h"
#include "app/MessageHandlers.h"
#include "core/SystemClock.h"
#include "e2e/RunningProgram.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoderui/DoorlockTestForm.h"
#include "gui/StatusPanel.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStoreFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/SysOption.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

using namespace dk;
using namespace dktest;

namespace {

const QString kTitle = QStringLiteral(u"MarvoxStayra门锁接口");

// Runs xdotool with the arguments and gives what it printed; fails the test
// when it does not end within the limit (a window it waits for never came).
QString Xdo(const QStringList& arguments, int limitMSecs = 20000)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), arguments);
    if (!xdo.waitForFinished(limitMSecs)) {
        xdo.kill();
        xdo.waitForFinished();
        ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " did not end";
        return {};
    }
    return QString::fromUtf8(xdo.readAllStandardOutput()).trimmed();
}

// The X window whose title is exactly title, once it is shown.
QString WindowTitled(const QString& title)
{
    const QString found = Xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
        QStringLiteral("--name"), QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    return found.section(QLatin1Char('\n'), 0, 0);
}

// Activates the window and gives it keys (xdotool key syntax) through the X server.
void KeysTo(const QString& window, const QStringList& keys)
{
    Xdo(QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
            QStringLiteral("--clearmodifiers")}
        + keys);
}

// The request, sent on a thread of its own; the future holds the answer.
std::future<QByteArray> SendLater(quint16 port, const QByteArray& utf8Request)
{
    return std::async(
        std::launch::async, [port, request = utf8Request + QByteArray(1, '\0')] { return Exchange(port, request); });
}

// Runs the event loop until the future is ready (or the limit passes).
template <typename T>
bool Ready(std::future<T>& future, int limitMSecs = kNetworkWaitMSecs)
{
    return QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limitMSecs);
}

class FrontDeskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under tests/x11/run-under-xvfb --window-manager";
    }
};

// A whole system in this process, as the program builds it: the settings of
// options, the record store, the hosted encoder on the simulator in its own
// folder.
class InProcessDesk : public FrontDeskTest {
protected:
    TempDir dir, sim;
    std::unique_ptr<TAppContext> ctx;
    std::unique_ptr<TDKMFDLLDoorlock> encoder;

    void Build(const QByteArray& optionLines)
    {
        WriteAll(dir.File(QStringLiteral("Option.ini")), optionLines);
        WriteAll(sim.File(QStringLiteral("card")), "1A2B3C4D");
        qputenv("MFDLL_SIM_DIR", QFile::encodeName(sim.Path())); // read by the host's simulator
        ctx = CreateContext(dir.Path(), SystemClock::Instance(), TInstallSettings{"wekrit", "lockpw"});
        ctx->SysOption.DoorlockPortNo = 0; // any free port
        ctx->InterfaceKind = 1;
        encoder = CreateMFDLLDoorlock(*ctx);
        ASSERT_TRUE(encoder->LibraryLoaded());
        ASSERT_TRUE(encoder->OpenPort());
        ctx->Doorlock = encoder.get();
    }
    void TearDown() override
    {
        if (ctx)
            ctx->Doorlock = nullptr;
        encoder.reset(); // ends the host
    }
    void Force(const QByteArray& lines) { WriteAll(sim.File(QStringLiteral("results")), lines); }
    int CardsWritten()
    {
        QList<QByteArray> lines = ReadAll(sim.File(QStringLiteral("written"))).split('\n');
        lines.removeAll(QByteArray());
        return int(lines.size());
    }
    int Records()
    {
        DirectConnection db(ctx->RecordManager.Settings());
        return db.Rows(QStringLiteral("select count(*) from T_IssueCardRecord")).value(0).value(0).toInt();
    }
};

} // namespace

TEST_F(InProcessDesk, TheEncoderFieldShowsACallThatHangsItsTimeOutAndTheNextSuccess)
{
    Build("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nEncoderCallTimeoutSeconds=8\r\n");
    ASSERT_FALSE(HasFatalFailure());
    const auto server = CreateInterfaceServer(*ctx);
    TMainForm form(*ctx, server.get());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QLabel* field = form.Status->EncoderLabel;
    QLabel* store = form.Status->StoreLabel;
    EXPECT_EQ(field->text(), QStringLiteral(u"发卡器：已打开"));

    // The card write hangs: within 5 s the field says so, and for how long;
    // the store's field speaks of the store only.
    Force("makecard=hang\n");
    const quint16 port = form.CurrentStatus().Server.Port;
    auto hung = SendLater(port, IssueRequest().Xml());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return field->text().startsWith(QStringLiteral(u"发卡器：无响应（makecard已等待 ")); }, 5000))
        << field->text().toStdString();
    EXPECT_TRUE(field->text().endsWith(QStringLiteral(u" 秒）"))) << field->text().toStdString();
    EXPECT_FALSE(store->text().contains(QStringLiteral(u"等待保存"))) << store->text().toStdString();

    // Its time-out and the host's restart show as they happen.
    ASSERT_TRUE(Ready(hung));
    EXPECT_TRUE(hung.get().contains("<ResultCode>500</ResultCode>"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return field->text()
                == QStringLiteral(u"发卡器：调用makecard失败：超过8秒未返回，卡上结果未知；发卡器进程已重新启动");
        },
        5000))
        << field->text().toStdString();

    // The next card issued: the field says the encoder works.
    Force("");
    auto next = SendLater(port, IssueRequest().Xml());
    ASSERT_TRUE(Ready(next));
    EXPECT_TRUE(next.get().contains("<ResultCode>200</ResultCode>"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral(u"发卡器：正常"); }, 5000))
        << field->text().toStdString();
    form.hide();
}

TEST_F(InProcessDesk, ClicksAndKeysGivenWhileTheTestDialogWritesACardAreDropped)
{
    // Each library call takes 1.5 s: a card write (its number, then the
    // write) takes 3 s.
    Build("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(HasFatalFailure());
    WriteAll(sim.File(QStringLiteral("latency_ms")), "1500");
    TDoorlockTestForm form(*ctx, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QString window = WindowTitled(QStringLiteral(u"测试"));
    ASSERT_FALSE(window.isEmpty());
    Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});

    // Three clicks on 写卡 within a second, then Esc, all while the first
    // click's card is being written.
    const QPoint at = form.WriteCardBtn->mapToGlobal(form.WriteCardBtn->rect().center());
    QProcess user;
    user.start(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"),
            QStringLiteral("400"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.3"),
            QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return user.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(user.exitCode(), 0) << user.readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return CardsWritten() >= 1 && form.isEnabled(); }, 20000));
    // Whatever was kept for later would run now.
    QTest::qWait(4000);
    EXPECT_EQ(CardsWritten(), 1);
    EXPECT_EQ(Records(), 1);
    EXPECT_TRUE(form.isVisible()); // the Esc went nowhere
    EXPECT_TRUE(form.WriteCardBtn->isEnabled());
    form.hide();
}

namespace {

// The real program with its window, its data folder's Option.ini holding the
// administrator password.
class WindowProgram : public FrontDeskTest {
protected:
    RunningProgram program;

    void Start()
    {
        program.ShowWindow();
        program.Start("Password=wekrit\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(WindowTitled(kTitle).isEmpty());
    }
    // Each library call from now on takes this long.
    void Latency(int msecs) const { WriteAll(program.SimFile("latency_ms"), QByteArray::number(msecs)); }
};

} // namespace

TEST_F(WindowProgram, ClosingWhileACardIsIssuedGivesThePmsItsAnswerThenEnds)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Latency(2000); // an IssueCard of 4 s
    auto issue = SendLater(program.Port(), IssueRequest().Xml());
    QTest::qWait(1000);

    // Closed by the window manager's close (Alt+F4), the password given.
    KeysTo(WindowTitled(kTitle), {QStringLiteral("alt+F4")});
    const QString prompt = WindowTitled(QStringLiteral(u"请输入管理员密码"));
    ASSERT_FALSE(prompt.isEmpty());
    Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), prompt, QStringLiteral("type"),
        QStringLiteral("wekrit")});
    KeysTo(prompt, {QStringLiteral("Return")});

    ASSERT_TRUE(Ready(issue));
    const QByteArray answer = issue.get();
    EXPECT_TRUE(answer.contains("<ResultCode>200</ResultCode>")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("<CardNo>439041101</CardNo>")) << answer.toStdString();
    ASSERT_TRUE(program.WaitForEnd(kNetworkWaitMSecs));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_EQ(program.Written().size(), 1);
    const QStringList log = program.Log();
    EXPECT_TRUE(log.contains(QStringLiteral(u"正在停止：等待进行中的请求完成（最多 15 秒）")))
        << log.join('|').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral(u"发卡成功,卡号为:439041101")).size(), 1);
}

TEST_F(WindowProgram, SigtermEndsTheWindowProgramInOrderWithoutThePassword)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Latency(1500); // an IssueCard of 3 s
    auto issue = SendLater(program.Port(), IssueRequest().Xml());
    QTest::qWait(1000);
    ::kill(pid_t(program.ProcessId()), SIGTERM);

    // It stops listening at once: while it waits for the card, a new
    // connection is refused.
    QTest::qWait(500);
    ASSERT_EQ(issue.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, program.Port());
    EXPECT_FALSE(late.waitForConnected(3000));

    // No prompt: the program ends by itself once the card is answered.
    ASSERT_TRUE(Ready(issue));
    EXPECT_TRUE(issue.get().contains("<ResultCode>200</ResultCode>"));
    ASSERT_TRUE(program.WaitForEnd(kNetworkWaitMSecs));
    EXPECT_EQ(program.ExitCode(), 0);
    const QStringList log = program.Log();
    EXPECT_TRUE(log.contains(QStringLiteral(u"正在停止：等待进行中的请求完成（最多 15 秒）")))
        << log.join('|').toStdString();
}

TEST_F(WindowProgram, ASecondProgramOnTheSameFolderRefusesNamingTheFirst)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MFDLL_SIM_DIR"), QFileInfo(program.SimFile("card")).absolutePath());
    second.setProcessEnvironment(env);
    second.start(BinFile(QStringLiteral("DKMFDLLDoorlock")), {QStringLiteral("--data-dir"), program.DataDir()});
    ASSERT_TRUE(second.waitForStarted(kNetworkWaitMSecs));

    // Its window is a box saying why, and it ends when the box is closed.
    const QString box = WindowTitled(QStringLiteral(u"提示"));
    ASSERT_FALSE(box.isEmpty());
    KeysTo(box, {QStringLiteral("Return")});
    ASSERT_TRUE(second.waitForFinished(kNetworkWaitMSecs));
    EXPECT_EQ(second.exitCode(), 1);
    // Its last line (Qt may say something of its own first).
    const QString said = QString::fromLocal8Bit(second.readAllStandardError()).trimmed();
    EXPECT_EQ(said.section(QLatin1Char('\n'), -1),
        QStringLiteral(u"数据文件夹 %1 已由另一个正在运行的接口程序使用（进程号 %2），本程序不再启动。")
            .arg(QDir::toNativeSeparators(program.DataDir()))
            .arg(program.ProcessId()))
        << said.toStdString();

    // The second opened nothing (the encoder was opened once, by the first),
    // and the first serves on.
    EXPECT_EQ(program.Log().filter(QStringLiteral(u"串口打开成功")).size(), 1);
    EXPECT_TRUE(program.Send(IssueRequest().Xml()).contains("<ResultCode>200</ResultCode>"));
}
