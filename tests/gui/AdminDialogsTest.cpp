/*
 * Drives the admin password dialogs, the about box and the busy-wait helper through real Qt event
 * loops. A modal call blocks its caller, so each test first queues its steps in a ModalDriver,
 * then opens the dialog; the steps run inside the dialog's own loop, in the order in which they
 * were queued, and AllDone tells whether all were used. The password tests share one TSysOption
 * whose file does not exist at first, so the default password applies until a change is saved. A
 * second TSysOption on the same path stands for a restart of the program.
 */
#include "admin/AboutForm.h"
#include "admin/ChangePasswordForm.h"
#include "admin/CheckPasswordForm.h"
#include "gui/ModalDriver.h"
#include "shell/SysOption.h"
#include "support/TestSupport.h"

#include "gui/DialogSupport.h"
#include "shell/AdminPassword.h"

#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace dk;
using dktest::ModalDriver;

namespace {

// In English, from here down: the title "Notice", "Wrong password!", "The two passwords you
// entered differ, please enter them again!" and "Administrator password changed successfully!".
// The title is shared by the error and the information boxes.
const QString kTitle = QStringLiteral(u"提示");
const QString kWrong = QStringLiteral(u"密码错误 ！");
const QString kDiffer = QStringLiteral(u"您两次输入的密码不一致，请重新输入！");
const QString kChanged = QStringLiteral(u"管理员密码更改成功！");

class AdminPasswordTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    QString path = dir.File(QStringLiteral("Option.ini"));
    // The second argument is the password that holds while the file stores none. The three members
    // depend on each other in this order: sys needs path, and path needs dir.
    TSysOption sys{path, "wekrit"};

    void SetUp() override { sys.Load(); }

    // Runs the prompt with one entry: true when it was accepted. A refused
    // entry must show the wrong-password box; the prompt is then cancelled.
    bool Prompt(const TSysOption& option, const QString& entry)
    {
        ModalDriver driver;
        driver.EnterPassword(entry);
        // Matches any message box; the text is checked inside the step, so a wrong text is
        // reported as such and the prompt is still closed.
        driver.On([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
            [](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                EXPECT_EQ(box->text(), kWrong);
                dktest::ClickLater(box->button(QMessageBox::Ok));
                // Relies on the box having the prompt as its parent; that is how the step reaches
                // the dialog underneath.
                QWidget* prompt = box->parentWidget();
                // The cancel is queued behind the click on the box's OK, because the prompt lies
                // under the modal box and can only be used once that is gone. With the prompt as
                // context object, the timer is dropped if the prompt is destroyed first.
                QTimer::singleShot(0, prompt, [prompt] { dktest::ClickLater(prompt, "btnCancel"); });
            });
        const bool accepted = CheckAdminPassword(option, nullptr);
        // For an accepted entry the message box step stays unused, so AllDone is false; for a
        // refused one it is true. Equal values mean that a box appeared without a refusal, or a
        // refusal without its box.
        EXPECT_NE(accepted, driver.AllDone()); // refused exactly when the box was shown
        return accepted;
    }

    // Changes the password with the two entries, expecting the changed box.
    void Change(const QString& entry, const QString& confirmation)
    {
        ModalDriver driver;
        // Capturing the entries by reference is fine here: the modal call below runs this step
        // before Change returns.
        driver.OnDialog(QStringLiteral("ChangePasswordForm"), [&](QWidget* w) {
            dktest::SetText(w, "edtPswd", entry);
            dktest::SetText(w, "edtConfirmPswd", confirmation);
            dktest::ClickLater(w, "btnOK");
        });
        driver.ExpectBox(kTitle, kChanged, QMessageBox::Information);
        ShowChangePasswordForm(sys, nullptr);
        EXPECT_TRUE(driver.AllDone());
    }
};

} // namespace

TEST_F(AdminPasswordTest, PromptAcceptsTheExactPasswordWithBlanksAroundIt)
{
    // Blanks, tabs and line ends around the entry are ignored, but a blank inside it counts, and
    // so does the case of each letter.
    struct Case {
        const char16_t* entry;
        bool accepted;
    } cases[] = {
        {u"wekrit", true},
        {u"  wekrit ", true},
        {u"\twekrit\r\n", true},
        {u"Wekrit", false},
        {u"wekriT", false},
        {u"wek rit", false},
        {u"", false},
        {u"wekrit2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.entry).toStdString());
        EXPECT_EQ(Prompt(sys, QString::fromUtf16(c.entry)), c.accepted);
    }
}

TEST_F(AdminPasswordTest, RefusedEntryKeepsThePromptOpenWithTheTextAndAllowsAnotherTry)
{
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("CheckPasswordForm"), [](QWidget* w) {
        dktest::SetText(w, "edtPswd", QStringLiteral(" WEKRIT"));
        // Takes the focus away from the text field, so that finding it there again after the box
        // proves that the prompt put it back.
        dktest::Child(w, "btnOK")->setFocus(); // as when OK is clicked with the mouse
        dktest::ClickLater(w, "btnOK");
    });
    driver.ExpectBox(kTitle, kWrong, QMessageBox::Critical);
    driver.OnDialog(QStringLiteral("CheckPasswordForm"), [](QWidget* w) {
        auto* edit = dktest::Child<QLineEdit>(w, "edtPswd");
        // The refused text is kept as typed, with its leading blank; trimming is for the
        // comparison only.
        EXPECT_EQ(edit->text(), QStringLiteral(" WEKRIT"));
        EXPECT_EQ(w->focusWidget(), edit);
        dktest::SetText(w, "edtPswd", QStringLiteral("wekrit"));
        dktest::ClickLater(w, "btnOK");
    });
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
    EXPECT_TRUE(driver.AllDone());
}

TEST_F(AdminPasswordTest, CancelEscapeAndFrameCloseGiveFalse)
{
    using Close = std::function<void(QWidget*)>;
    // Escape and close are put off with a timer, so that they arrive after the driver's step has
    // returned and the dialog's loop is running again.
    const Close ways[] = {
        [](QWidget* w) { dktest::ClickLater(w, "btnCancel"); },
        [](QWidget* w) { QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Escape); }); },
        [](QWidget* w) { QTimer::singleShot(0, w, [w] { w->close(); }); },
    };
    for (const Close& way : ways) {
        ModalDriver driver;
        driver.OnDialog(QStringLiteral("CheckPasswordForm"), [&](QWidget* w) {
            dktest::SetText(w, "edtPswd", QStringLiteral("wekrit")); // even the right password
            way(w);
        });
        EXPECT_FALSE(CheckAdminPassword(sys, nullptr));
        EXPECT_TRUE(driver.AllDone());
    }
}

TEST_F(AdminPasswordTest, EnterPressesOk)
{
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("CheckPasswordForm"), [](QWidget* w) {
        dktest::SetText(w, "edtPswd", QStringLiteral("wekrit"));
        // The key goes to the text field and not to the button, so this passes only if Enter in
        // the field triggers the default button.
        QTimer::singleShot(0, w, [w] { QTest::keyClick(dktest::Child(w, "edtPswd"), Qt::Key_Return); });
    });
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
}

TEST_F(AdminPasswordTest, ChangedPasswordIsRequiredAtOnceAndAfterARestart)
{
    // The two entries differ only in the blanks around them. Both are trimmed to "NewPass7" before
    // they are compared, so the change is accepted.
    Change(QStringLiteral("  NewPass7 "), QStringLiteral("NewPass7\t"));
    EXPECT_TRUE(Prompt(sys, QStringLiteral("NewPass7")));
    EXPECT_FALSE(Prompt(sys, QStringLiteral("wekrit")));
    EXPECT_FALSE(Prompt(sys, QStringLiteral("newpass7")));

    // Given the old default again on purpose: the password stored in the file must win over it.
    TSysOption restarted(path, "wekrit");
    restarted.Load();
    EXPECT_TRUE(Prompt(restarted, QStringLiteral(" NewPass7")));
    EXPECT_FALSE(Prompt(restarted, QStringLiteral("wekrit")));
    EXPECT_FALSE(dktest::ReadAll(path).contains("NewPass7")); // kept only in protected form
}

TEST_F(AdminPasswordTest, EmptyNewPasswordIsAcceptedAsEmptyAndAsBlanks)
{
    // No text and three blanks both trim to an empty password, so they count as equal.
    Change(QString(), QStringLiteral("   "));
    EXPECT_TRUE(Prompt(sys, QString()));
    EXPECT_TRUE(Prompt(sys, QStringLiteral("    ")));
    EXPECT_FALSE(Prompt(sys, QStringLiteral("wekrit")));

    // An empty password that was set must stay apart from one that was never stored. If loading
    // treated it as missing, "wekrit" would apply again and the blank entry below would be
    // refused.
    TSysOption restarted(path, "wekrit");
    restarted.Load();
    EXPECT_TRUE(Prompt(restarted, QStringLiteral(" ")));
}

TEST_F(AdminPasswordTest, DifferingEntriesAreRefusedAndChangeNothing)
{
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) {
        // The entries differ only in the case of one letter, which is enough to refuse them.
        dktest::SetText(w, "edtPswd", QStringLiteral("Secret"));
        dktest::SetText(w, "edtConfirmPswd", QStringLiteral("secret"));
        dktest::ClickLater(w, "btnOK");
    });
    driver.ExpectBox(kTitle, kDiffer, QMessageBox::Critical);
    // The same dialog is expected a second time: after the error box it must still be open with
    // both entries in place.
    driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) {
        EXPECT_EQ(dktest::Child<QLineEdit>(w, "edtPswd")->text(), QStringLiteral("Secret"));
        EXPECT_EQ(dktest::Child<QLineEdit>(w, "edtConfirmPswd")->text(), QStringLiteral("secret"));
        dktest::ClickLater(w, "btnCancel");
    });
    ShowChangePasswordForm(sys, nullptr);
    EXPECT_TRUE(driver.AllDone());
    EXPECT_TRUE(Prompt(sys, QStringLiteral("wekrit")));
    // The fixture starts without a file, so its absence shows that the refused change saved
    // nothing.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(AdminPasswordTest, UnwritableFileShowsTheErrorBoxKeepsTheDialogOpenAndTheNewPasswordForThisRun)
{
    const QString unwritable = QDir(dktest::UnwritableDir(dir)).filePath(QStringLiteral("Option.ini"));
    TSysOption locked(unwritable, "wekrit");
    locked.Load();

    ModalDriver driver;
    driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) {
        dktest::SetText(w, "edtPswd", QStringLiteral("other"));
        dktest::SetText(w, "edtConfirmPswd", QStringLiteral("other"));
        dktest::ClickLater(w, "btnOK");
    });
    // The only box expected is the error with the path in native separators; the success message
    // must not follow a failed save.
    driver.ExpectBox(dktest::ErrorBoxTitle(),
        QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(unwritable)), QMessageBox::Critical);
    driver.OnDialog(QStringLiteral("ChangePasswordForm"), [](QWidget* w) { dktest::ClickLater(w, "btnCancel"); });
    ShowChangePasswordForm(locked, nullptr);
    EXPECT_TRUE(driver.AllDone());
    // The new password is in memory although saving failed, so it holds for this object until the
    // program ends.
    EXPECT_TRUE(Prompt(locked, QStringLiteral("other")));
    EXPECT_FALSE(Prompt(locked, QStringLiteral("wekrit")));
    TSysOption restarted(unwritable, "wekrit"); // the file never changed
    restarted.Load();
    EXPECT_TRUE(Prompt(restarted, QStringLiteral("wekrit")));
}

TEST_F(AdminPasswordTest, DialogsHaveTheirControlsTitlesAndTabOrder)
{
    // The forms are only constructed, not executed; texts, tab order and sizes must already be set
    // by then.
    TCheckPasswordForm prompt(sys, nullptr);
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral(u"请输入管理员密码"));
    EXPECT_EQ(prompt.Label1->text(), QStringLiteral(u"密码："));
    EXPECT_EQ(prompt.edtPswd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.btnOK->text(), QStringLiteral(u"确定"));
    EXPECT_TRUE(prompt.btnOK->isDefault());
    EXPECT_EQ(prompt.btnCancel->text(), QStringLiteral(u"取消"));
    EXPECT_EQ(dktest::NextTabStop(prompt.edtPswd), prompt.btnOK);
    EXPECT_EQ(dktest::NextTabStop(prompt.btnOK), prompt.btnCancel);
    EXPECT_GE(prompt.width(), 306);
    EXPECT_GE(prompt.height(), 140);
    // Equal minimum and maximum sizes mean that the user cannot resize the prompt. The size itself
    // is only checked against a lower bound.
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize());

    TChangePasswordForm change(sys, nullptr);
    EXPECT_EQ(change.windowTitle(), QStringLiteral(u"更改管理员密码"));
    EXPECT_EQ(change.Label1->text(), QStringLiteral(u"新密码："));
    EXPECT_EQ(change.Label2->text(), QStringLiteral(u"新密码确认："));
    EXPECT_EQ(change.edtConfirmPswd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dktest::NextTabStop(change.edtPswd), change.edtConfirmPswd);
    EXPECT_EQ(dktest::NextTabStop(change.edtConfirmPswd), change.btnOK);
    EXPECT_EQ(dktest::NextTabStop(change.btnOK), change.btnCancel);
    EXPECT_TRUE(change.btnOK->isDefault());
}

TEST(AboutFormTest, KindOneShowsTheDoorLockInterfaceAndTheMaker)
{
    // The first argument selects the interface: 1 gives the door-lock texts, 2 the police texts.
    TAboutForm about(1, nullptr);
    EXPECT_EQ(about.windowTitle(), QStringLiteral(u"关于 MarvoxStayra门锁接口"));
    EXPECT_EQ(about.lblAppTitle->text(), QStringLiteral(u"MarvoxStayra门锁接口"));
    EXPECT_EQ(about.lblVersion->text(), QStringLiteral(u"版本 1.0.0.0"));
    EXPECT_EQ(about.lblCopyright->text(), QStringLiteral(u"版权所有 © 2008-2024 MarvoxStayra"));
    EXPECT_EQ(about.lblCompany->text(), QStringLiteral(u"马沃斯泰拉酒店系统有限公司"));
    EXPECT_FALSE(about.mmo->isEnabled());
    EXPECT_TRUE(about.mmo->toPlainText().isEmpty());
    // The ampersand makes O the access key, so Alt+O presses this button;
    // EnterAndTheAccessKeyClose depends on it.
    EXPECT_EQ(about.btnOK->text(), QStringLiteral(u"确定(&O)"));
    EXPECT_EQ(about.Image1->pixmap().size(), QSize(132, 238));
    // Unlike the password prompt, this form is checked for exact sizes and positions, so any
    // change of layout has to be made here too.
    EXPECT_EQ(about.size(), QSize(413, 262));
    EXPECT_EQ(about.mmo->geometry(), QRect(156, 96, 245, 125));
    EXPECT_EQ(about.btnOK->geometry(), QRect(330, 230, 73, 23));

    TAboutForm police(2, nullptr);
    EXPECT_EQ(police.windowTitle(), QStringLiteral(u"关于 MarvoxStayra公安接口"));
    EXPECT_EQ(police.lblAppTitle->text(), QStringLiteral(u"MarvoxStayra公安接口"));
}

TEST(QtTextsTest, StandardButtonsAndContextMenusReadChinese)
{
    // The program loads Qt's own translations (the test entry does as the
    // program does): a message box's OK and a text field's menu are Chinese.
    QMessageBox box(QMessageBox::Information, kTitle, QStringLiteral("x"), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral(u"确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral(u"取消"));

    QLineEdit edit;
    edit.setText(QStringLiteral("x"));
    // The caller owns the menu that Qt creates. Being declared after edit, it is destroyed before
    // it, so the two never delete it twice.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList captions;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            captions << a->text();
    // Without this check an empty menu would pass, as the loop below would have nothing to look
    // at.
    EXPECT_FALSE(captions.isEmpty());
    for (const QString& caption : captions) {
        SCOPED_TRACE(caption.toStdString());
        // Finds captions left in English, with or without the access key mark, as in "Cu&t". Only
        // the start is anchored because Qt may append a tab and the shortcut to the text.
        EXPECT_FALSE(caption.contains(
            QRegularExpression(QStringLiteral("^&?(Undo|Redo|Cu&?t|&?Copy|&?Paste|Delete|Select All)"))));
    }
}

TEST(PasswordCheckTest, TheWindowKeepsRunningWhileThePasswordIsChecked)
{
    // The check waits for an event that only the main thread's loop delivers:
    // it can end only when the window's loop keeps running meanwhile.
    QWidget window;
    // Atomic because the main thread sets it while the check reads it from another thread. The two
    // plain flags are written and read on the main thread only.
    std::atomic<bool> delivered{false};
    bool busyCursor = false;
    bool disabled = false;
    QTimer::singleShot(0, &window, [&] {
        busyCursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        disabled = !window.isEnabled();
        delivered = true;
    });
    const bool result = RunBusy(&window, [&] {
        // Waits at most 1000 times 10 ms, about ten seconds. If the window's loop stood still, the
        // check would give up and return false, and the test would fail instead of hanging.
        for (int i = 0; i < 1000 && !delivered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return delivered.load();
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(busyCursor);
    EXPECT_TRUE(disabled);
    // The window and the cursor must be restored by the time RunBusy returns.
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PasswordCheckTest, AnErrorOfTheCheckReachesTheWindowsHandler)
{
    QWidget window;
    // The exception is thrown inside the check and must come out of RunBusy in the caller, with
    // its type kept. The cleanup is due on this path as well, hence the two checks that follow.
    EXPECT_THROW(RunBusy(&window, []() -> bool { throw std::runtime_error("libsodium"); }), std::runtime_error);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(PasswordCheckTest, ThePromptCannotBeCancelledWhileItChecks)
{
    dktest::TempDir dir;
    TSysOption sys{dir.File(QStringLiteral("Option.ini")), "initial"};
    sys.Load();
    // Sets the protected form directly and does not save it; the prompt works on this object, not
    // on the file.
    sys.Password = ProtectAdminPassword("slow");
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("CheckPasswordForm"), [](QWidget* w) {
        dktest::SetText(w, "edtPswd", QStringLiteral("slow"));
        auto* form = static_cast<TCheckPasswordForm*>(w);
        QTimer::singleShot(0, form, [form] {
            // Escape arrives while the hash runs: it must not cancel the prompt.
            QTimer::singleShot(0, form, [form] { form->reject(); });
            // The reject queued just above is delivered by the loop that runs during this click.
            // It is a direct call, which a disabled window does not stop, so the form itself has
            // to ignore it while checking. Otherwise CheckAdminPassword would return false despite
            // the right password.
            form->btnOK->click();
        });
    });
    EXPECT_TRUE(CheckAdminPassword(sys, nullptr));
}

TEST(AboutFormTest, EnterAndTheAccessKeyClose)
{
    for (const auto key : {Qt::Key_Return, Qt::Key_O}) {
        // A new form for each key, since the first key press ends the dialog.
        TAboutForm about(1, nullptr);
        ModalDriver driver;
        driver.OnDialog(QStringLiteral("AboutForm"), [key](QWidget* w) {
            // The OK button must have the focus as soon as the dialog opens.
            EXPECT_EQ(QApplication::focusWidget(), dktest::Child(w, "btnOK"));
            QTimer::singleShot(0, w, [w, key] {
                // Falls back to the dialog itself if nothing has the focus, as keyClick needs a
                // widget. O is sent with Alt to act as the access key, Return without a modifier.
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, key,
                    key == Qt::Key_O ? Qt::AltModifier : Qt::NoModifier);
            });
        });
        EXPECT_EQ(about.exec(), QDialog::Accepted);
    }
}
