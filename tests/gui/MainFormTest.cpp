/*
 * Tests the main window of the door lock kind against a test server and a test encoder: its
 * layout, the password prompt in front of protected actions, the ways of closing it, and how it
 * reports errors. Most tests open the window through the shared fixture, queue steps in a
 * ModalDriver and then trigger an action, which blocks until those steps have dealt with its
 * dialogs. What the server and encoder counted then shows whether the action went through. Changes
 * to the context have to be made before the window is opened. The last test needs no window and
 * covers a start refused because of bad settings.
 */
#include "app/SettingsCheck.h"
#include "app/Startup.h"
#include "core/ManualClock.h"
#include "gui/DialogSupport.h"
#include "gui/GuiTestSupport.h"
#include "gui/ModalDriver.h"
#include "gui/WindowFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "app/MainForm.h"
#include "shell/SysOption.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

using namespace dk;
using dktest::ModalDriver;

namespace {

// The two lines mark the life of the server in the memo, and the tests count them to see that
// neither is written twice.
const QString kStartLine = QStringLiteral(u"门锁接口监听服务器已经启动...");
const QString kStopLine = QStringLiteral(u"接口监听服务器已经停止。");

// Adds nothing of its own: Open(), ctx, clock, dir, server and encoder all come from the shared
// fixture. The subclass only gives these tests their own suite name.
class MainFormTest : public dktest::WindowFixture { };

} // namespace

TEST_F(MainFormTest, WindowHasItsTitleMenuToolBarAndStartsTheServer)
{
    auto form = Open();
    EXPECT_EQ(form->objectName(), QStringLiteral("MainForm"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral(u"MarvoxStayra门锁接口"));
    EXPECT_EQ(ApplicationTitle(), QStringLiteral(u"MarvoxStayra门锁接口"));
    // Qt's display name stays unset: the platforms would append it to every frame title.
    EXPECT_TRUE(QApplication::applicationDisplayName() == QApplication::applicationName());
    EXPECT_GE(form->width(), 873);
    EXPECT_GE(form->height(), 500);
    EXPECT_EQ(form->InfoMemo->toPlainText(), kStartLine);
    EXPECT_FALSE(form->InfoMemo->isReadOnly());
    EXPECT_EQ(server.Starts, 1);
    EXPECT_TRUE(server.Listening);
    EXPECT_EQ(server.Memo, static_cast<IMemo*>(form->InfoMemo));
    EXPECT_EQ(dktest::Ask(server.Port()), "OK");
    ASSERT_NE(form->findChild<QStatusBar*>(QStringLiteral("StatusBar")), nullptr);

    // The menu: captions and items in order.
    QStringList menus;
    QStringList items;
    for (QAction* top : form->menuBar()->actions()) {
        menus << top->text();
        // Each top entry must own a menu, or this line would follow a null pointer. Separators
        // have no caption and are listed by object name alone, as "N1"; other items read
        // "ExitMenuItem=退出(&X)".
        for (QAction* item : top->menu()->actions())
            items << (item->isSeparator() ? item->objectName() : item->objectName() + QLatin1Char('=') + item->text());
    }
    EXPECT_EQ(
        menus, (QStringList{QStringLiteral(u"文件(&F)"), QStringLiteral(u"工具(&T)"), QStringLiteral(u"帮助(&H)")}));
    EXPECT_EQ(items,
        (QStringList{QStringLiteral(u"ExitMenuItem=退出(&X)"), QStringLiteral(u"OptionMenuItem=选项(&O)..."),
            QStringLiteral(u"T1=测试(&T)"), QStringLiteral("N1"),
            QStringLiteral(u"ChangePasswordMenuItem=更改管理员密码(&C)"),
            QStringLiteral(u"HistoryMenuItem=记录(&R)..."), QStringLiteral(u"AboutMenuItem=关于(&A)...")}));

    // The tool bar, left to right, with the actions' pictures.
    QStringList tools;
    for (QAction* a : form->ToolBar->actions()) {
        if (a->isSeparator()) {
            tools << a->objectName();
            continue;
        }
        // The button is looked up through its action, so the check covers the widget the user sees
        // as well as the action behind it.
        auto* button = qobject_cast<QToolButton*>(form->ToolBar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        // Builds for example "OptionButton=OptionAction 选项": the button, the action it runs and
        // its tool tip.
        tools << button->objectName() + QLatin1Char('=') + button->defaultAction()->objectName() + QLatin1Char(' ')
                + button->toolTip();
        EXPECT_FALSE(button->icon().isNull());
    }
    // Tool tips carry no access key and no "...".
    EXPECT_EQ(tools,
        (QStringList{QStringLiteral(u"OptionButton=OptionAction 选项"),
            QStringLiteral(u"ChangePasswordButton=ChangePasswordAction 更改管理员密码"), QStringLiteral("ToolButton1"),
            QStringLiteral(u"HelpButton=AboutAction 关于"), QStringLiteral("ToolButton2"),
            QStringLiteral(u"ExitButton=ExitAction 退出")}));
    // The Test action is reached through the menu item T1 and has no button above, so it carries
    // no picture.
    EXPECT_TRUE(form->TestAction->icon().isNull());
}

TEST_F(MainFormTest, ExitWithAWrongPasswordKeepsTheWindowOpenAndTheServerAnswering)
{
    auto form = Open();
    // Closed is counted as well as visibility, since a refused exit must not emit it at all.
    QSignalSpy closed(form.get(), &TMainForm::Closed);
    QByteArray answerDuringPrompt;
    ModalDriver driver;
    // A single trigger leads through three modal windows: the prompt with a wrong entry, the error
    // box, and the prompt again, which is cancelled. The steps run in exactly this order.
    driver.OnDialog(QStringLiteral("CheckPasswordForm"), [&](QWidget* w) {
        answerDuringPrompt = dktest::Ask(server.Port()); // the prompt is open now
        // Differs from the right password only in its capital letter, so the comparison has to be
        // case-sensitive.
        dktest::SetText(w, "edtPswd", QStringLiteral("Wekrit"));
        dktest::ClickLater(w, "btnOK");
    });
    driver.ExpectBox(QStringLiteral(u"提示"), QStringLiteral(u"密码错误 ！"), QMessageBox::Critical);
    driver.CancelPrompt();
    form->ExitAction->trigger();
    EXPECT_TRUE(driver.AllDone());
    EXPECT_EQ(answerDuringPrompt, "OK");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(server.Listening);
    // Asking for the password must not stop the server in advance: a refused exit leaves it
    // running without a restart.
    EXPECT_EQ(server.Stops, 0);
    EXPECT_EQ(dktest::Ask(server.Port()), "OK");

    // The right password with blanks around it closes the window.
    ModalDriver right;
    // Blanks around the entry are dropped before it is compared.
    right.EnterPassword(QStringLiteral("  wekrit  "));
    form->ExitAction->trigger();
    EXPECT_TRUE(right.AllDone());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(closed.count(), 1);

    // Destroying the window stops the server and says so.
    TInfoMemo* memo = form->InfoMemo;
    QString last = memo->toPlainText();
    // The stop line is written while the window is being destroyed, when the memo can no longer be
    // read afterwards. Copying the text at each change keeps the last state in a local variable
    // that outlives the memo.
    QObject::connect(memo, &QPlainTextEdit::textChanged, [&] { last = memo->toPlainText(); });
    form.reset();
    // Just two lines in total: the refused exit before has left no trace in the memo.
    EXPECT_EQ(last, kStartLine + QLatin1Char('\n') + kStopLine);
    EXPECT_EQ(server.Stops, 1);
    EXPECT_FALSE(server.Listening);
}

TEST_F(MainFormTest, EveryWayOfClosingAsksForThePassword)
{
    auto form = Open();
    QSignalSpy closed(form.get(), &TMainForm::Closed);

    // The frame's close button, refused by Cancel.
    {
        ModalDriver driver;
        driver.CancelPrompt();
        // close() returns false when the window refuses the close event, which is what a cancelled
        // prompt must lead to.
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(driver.AllDone());
        EXPECT_TRUE(form->isVisible());
    }
    // The session ending: refused, then allowed.
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("nope"));
        driver.ExpectBox(QStringLiteral(u"提示"), QStringLiteral(u"密码错误 ！"), QMessageBox::Critical);
        driver.CancelPrompt();
        // A wrong entry alone does not decide the answer: the prompt comes back after the error
        // box, and only its cancelling refuses the end of the session.
        EXPECT_FALSE(form->QuerySessionEnd());
        EXPECT_TRUE(driver.AllDone());
        EXPECT_TRUE(form->isVisible());
    }
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("wekrit"));
        // Allowing the session to end does not close the window yet. Closed is counted once after
        // close() below, so only one of the two calls can have emitted it.
        EXPECT_TRUE(form->QuerySessionEnd());
        EXPECT_TRUE(driver.AllDone());
    }
    // Once the session may end, the window closes without asking again (a
    // prompt now would be reported by the driver as unexpected).
    ModalDriver none(3000);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(server.Listening); // the close has stopped it, in order
    EXPECT_EQ(server.Stops, 1);
}

TEST_F(MainFormTest, OptionsChangePasswordAndHistoryAskFirstTestAndAboutDoNot)
{
    auto form = Open();
    struct Case {
        QAction* action;
        const char* firstDialog;
    } cases[] = {
        {form->OptionAction, "CheckPasswordForm"},
        {form->ChangePasswordAction, "CheckPasswordForm"},
        {form->HistoryAction, "CheckPasswordForm"},
        {form->TestAction, "DoorlockTestForm"},
        {form->AboutAction, "AboutForm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action->objectName().toStdString());
        // Declared before the driver because the step writes to it through a reference.
        QString first;
        ModalDriver driver;
        // Accepts whichever modal window comes first and records its name, so a wrong dialog shows
        // up as a readable mismatch instead of a timeout. As there is only this one step, a second
        // dialog after the rejected one would be reported too.
        driver.On([](QWidget*) { return true; },
            [&first](QWidget* w) {
                first = w->objectName();
                // The cast relies on the modal window being a QDialog. Rejecting is queued so that
                // the step has returned before the dialog goes away.
                QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->reject(); });
            });
        c.action->trigger();
        EXPECT_TRUE(driver.AllDone());
        EXPECT_EQ(first, QLatin1String(c.firstDialog));
    }
    EXPECT_EQ(encoder.OptionForms(), 0); // the prompt was cancelled
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainFormTest, HistoryAfterThePasswordOpensTheListOfIssuedCards)
{
    auto form = Open();
    ModalDriver driver;
    // Steps are consumed in the order they were added, so this also proves that the list does not
    // open ahead of the prompt.
    driver.EnterPassword(QStringLiteral("wekrit"));
    driver.OnDialog(QStringLiteral("HistoryForm"), [](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral(u"记录"));
        EXPECT_TRUE(qobject_cast<TMainForm*>(w->parentWidget())); // opened over the main window
        dktest::ClickLater(w, "CloseBtn");
    });
    form->HistoryAction->trigger();
    EXPECT_TRUE(driver.AllDone());
}

TEST_F(MainFormTest, OptionsAfterThePasswordAsksTheEncoderAndChangePasswordOpensTheDialog)
{
    auto form = Open();
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("wekrit"));
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
        // The encoder shows its own options form; the window's part ends with asking it to, which
        // the test encoder counts.
        EXPECT_EQ(encoder.OptionForms(), 1);
    }
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("wekrit"));
        driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) { dktest::ClickLater(w, "btnCancel"); });
        form->ChangePasswordAction->trigger();
        EXPECT_TRUE(driver.AllDone());
    }
    // The menu item runs the same action.
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("wekrit"));
        // Triggers the menu's own item, a different QAction from OptionAction. The count going
        // from 1 to 2 shows that both lead to the same place, prompt included.
        form->menuBar()->findChild<QAction*>(QStringLiteral("OptionMenuItem"))->trigger();
        EXPECT_TRUE(driver.AllDone());
        EXPECT_EQ(encoder.OptionForms(), 2);
    }
}

TEST_F(MainFormTest, WithoutAnyAdministratorPasswordTheFirstProtectedActionAsksForOne)
{
    // Replacing the context discards what was set on the previous one, so port, kind and encoder
    // have to be set again, and all of it before Open() builds a window on the new context.
    ctx = CreateAppContext(dir.Path(), clock, TInstallSettings{}); // no Install.ini, nothing in Option.ini
    ctx->SysOption.DoorlockPortNo = 0;
    ctx->InterfaceKind = 1;
    ctx->Doorlock = &encoder;
    auto form = Open();
    {
        // Cancelled: no password yet, and no options either.
        ModalDriver driver;
        driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) { dktest::ClickLater(w, "btnCancel"); });
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
        // Cancelling the choice of a password must not count as having passed the check.
        EXPECT_EQ(encoder.OptionForms(), 0);
    }
    {
        ModalDriver driver;
        // The new password is typed twice, and the confirmation has to match for the success box
        // to follow.
        driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) {
            dktest::SetText(w, "edtPswd", QStringLiteral("s3cret"));
            dktest::SetText(w, "edtConfirmPswd", QStringLiteral("s3cret"));
            dktest::ClickLater(w, "btnOK");
        });
        driver.ExpectBox(QStringLiteral(u"提示"), QStringLiteral(u"管理员密码更改成功！"), QMessageBox::Information);
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
        // The same trigger that set the password went on to the options: having just chosen it,
        // the user is not prompted for it again.
        EXPECT_EQ(encoder.OptionForms(), 1);
    }
    // From now on the prompt asks for it.
    {
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("s3cret"));
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
        EXPECT_EQ(encoder.OptionForms(), 2);
    }
}

TEST_F(MainFormTest, WithoutAnEncoderOptionsAndTestDoNothing)
{
    ctx->Doorlock = nullptr;
    auto form = Open();
    ModalDriver driver(3000);
    // The prompt comes first even though there is no encoder to configure, so its absence is
    // noticed only after the password was accepted.
    driver.EnterPassword(QStringLiteral("wekrit"));
    form->OptionAction->trigger();
    EXPECT_TRUE(driver.AllDone());
    form->TestAction->trigger(); // a dialog here would be reported as unexpected
    // The test encoder still exists, but the context no longer points to it, so it must not have
    // been called.
    EXPECT_EQ(encoder.OptionForms(), 0);
}

TEST_F(MainFormTest, AnErrorInADialogIsShownAndTheWindowStaysAsItWas)
{
    // Stands for a device that fails inside an action. The exception must end in the error box and
    // not travel on through Qt's event handling, where it would take the program down.
    encoder.OnShowOptionForm = [] { throw std::runtime_error("Encoder options unavailable"); };
    auto form = Open();
    ModalDriver driver;
    driver.EnterPassword(QStringLiteral("wekrit"));
    // The thrown text has no full stop; the error box adds one.
    driver.ExpectBox(dktest::ErrorBoxTitle(), QStringLiteral("Encoder options unavailable."), QMessageBox::Critical);
    form->OptionAction->trigger();
    EXPECT_TRUE(driver.AllDone());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(server.Listening);
}

TEST_F(MainFormTest, APortInUseShowsTheErrorBoxThenListensOnceThePortIsFree)
{
    // Held by pointer so that the port can be given up in the middle of the test. Listening on
    // port 0 lets the system pick a free one, which is then put into the settings before the
    // window opens.
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = taken->serverPort();
    ctx->SysOption.DoorlockPortNo = port;

    ModalDriver driver;
    QString boxText;
    // Matches by type alone, since the exact error is known only once the window exists. The text
    // is kept here and compared with ServerStartError() later.
    driver.On([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            EXPECT_EQ(box->windowTitle(), QStringLiteral(u"MarvoxStayra门锁接口"));
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            boxText = box->text();
            dktest::ClickLater(box->button(QMessageBox::Ok));
        });
    auto form = Open();
    // Waits instead of just checking, as the box need not have been handled by the time Open()
    // returns.
    EXPECT_TRUE(driver.WaitAllDone());
    EXPECT_FALSE(form->ServerStartError().isEmpty());
    EXPECT_TRUE(boxText.startsWith(form->ServerStartError()));
    EXPECT_TRUE(boxText.endsWith(QChar(0x3002))); // a Chinese message ends with "。"
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(server.Listening);
    EXPECT_TRUE(form->InfoMemo->toPlainText().startsWith(kStartLine + QLatin1Char('\n')));
    // The box disappears with a click, so the reason has to remain readable in the memo as well.
    EXPECT_TRUE(form->InfoMemo->toPlainText().contains(form->ServerStartError()));
    EXPECT_TRUE(form->ServerStartError().contains(QStringLiteral(u"每 5 秒重试一次")))
        << form->ServerStartError().toStdString();
    // The argument false refreshes the labels without checking the record store, which plays no
    // part here.
    form->RefreshStatus(false);
    EXPECT_TRUE(form->Status->ServerLabel->text().contains(QStringLiteral(u"重试")))
        << form->Status->ServerLabel->text().toStdString();

    // Once the other program lets the port go, the window listens on it at the next try.
    taken.reset();
    // The window retries every 5 seconds, as its message says, so 30 seconds leave room for
    // several attempts.
    EXPECT_TRUE(dktest::Eventually([&] { return server.Listening.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(server.Port(), port);
    EXPECT_TRUE(form->ServerStartError().isEmpty());
    // Retries that fail and the one that succeeds must not repeat the start line.
    EXPECT_EQ(form->InfoMemo->toPlainText().count(kStartLine), 1);
    // The length 5 sends the four letters together with the terminating zero byte of the literal.
    EXPECT_EQ(dktest::Ask(port, QByteArray("ping", 5)), QByteArray("OK"));
}

TEST_F(MainFormTest, MemoLinesFromOtherThreadsReachTheWindow)
{
    auto form = Open();
    // Goes through the interface, as a server would, and not through the widget, which belongs to
    // the GUI thread.
    IMemo& memo = *form->InfoMemo;
    std::thread writer([&memo] {
        for (int i = 0; i < 50; ++i)
            memo.AppendLine(QStringLiteral("line %1").arg(i));
    });
    // Joining here blocks the GUI thread while the lines are written. If AppendLine waited for the
    // window to take each line, both threads would hang for good.
    writer.join();
    // The start line plus 50 more make 51 lines, hence 50 line breaks. They are waited for because
    // the GUI thread has to run its events before the text is complete.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->InfoMemo->toPlainText().count(QLatin1Char('\n')) == 50; }, 10000));
    EXPECT_TRUE(form->InfoMemo->toPlainText().endsWith(QStringLiteral("line 49")));
}

TEST_F(MainFormTest, RunMainWindowReturnsWhenTheWindowHasClosed)
{
    // Scheduled in advance, because RunMainWindow blocks in its event loop until the window has
    // closed. The window is local to that call, so it is searched for among the top-level widgets.
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TMainForm*>(w); form && form->isVisible()) {
                // close() opens the password prompt and its nested event loop. Queuing it lets
                // this search finish first, and naming form as context drops the call should the
                // window be gone.
                QTimer::singleShot(0, form, [form] { form->close(); });
                return;
            }
    });
    ModalDriver prompt;
    prompt.EnterPassword(QStringLiteral("wekrit"));
    EXPECT_EQ(RunMainWindow(*ctx, &server), 0);
    EXPECT_TRUE(prompt.AllDone());
    EXPECT_EQ(server.Starts, 1);
    EXPECT_EQ(server.Stops, 1);
}

// A start refused for its settings says why in the standard error box as well.
TEST(RefusedStart, ShowsTheErrorsInTheErrorBoxAndLogsEveryProblem)
{
    dktest::TempDir dir;
    dktest::WriteAll(
        dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=0\r\nDoorlockPortNum=1\r\n");
    const TSettingsCheck check = CheckSettings(dir.Path(), TInstallSettings{"front-desk-7", "51515151", true});
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    const QString error
        = QStringLiteral("Option.ini:2: 错误: [SysOption] DoorlockPortNo=0: 不是 1 到 65535 之间的端口号");
    const QString warning = QStringLiteral(
        "Option.ini:3: 警告: [SysOption] DoorlockPortNum: 未知的键，不会被读取（是不是 DoorlockPortNo？）");
    const QString refused
        = QStringLiteral("设置有错误，程序没有启动（DKMFDLLDoorlock --check-config 列出设置的全部问题）");
    ModalDriver driver;
    // The box shows the refusal followed by the error only. The warning would not have prevented
    // the start and goes to the log alone.
    driver.ExpectBox(
        dktest::ErrorBoxTitle(), refused + QStringLiteral("：\n") + error + QChar(0x3002), QMessageBox::Critical);
    // The result 1 becomes the exit code, nonzero for a start that failed.
    EXPECT_EQ(RefuseStart(check, clock, true), 1);
    EXPECT_TRUE(driver.WaitAllDone());
    // The log is named after the clock's date. It holds the findings in file order and then the
    // refusal, without the colon and full stop that the box adds.
    EXPECT_EQ(dktest::LogEntries(dir.File(QStringLiteral("20240501.LOG"))), QStringList({error, warning, refused}));
}
