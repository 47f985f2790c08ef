// The main window running the police (2) or member-card (3) kind: its title,
// the Test and Options actions and the About box.
#include "app/Startup.h"
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "gui/GuiTestSupport.h"
#include "gui/ModalDriver.h"
#include "member/MemberTestForm.h"
#include "member/TestMemberDevice.h"
#include "police/PoliceMessageHandler.h"
#include "police/TestPoliceDevice.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "app/MainForm.h"
#include "shell/SysOption.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ModalDriver;

namespace {

// The window title and the message box title share these texts, so the tests compare both against
// one constant per kind.
const QString kPoliceTitle = QStringLiteral(u"MarvoxStayra公安接口");
const QString kMemberTitle = QStringLiteral(u"MarvoxStayra会员卡接口");

class KindActionsTest : public ::testing::Test {
protected:
    // Declaration order matters here: ctx is built from dir and clock, so both must come before
    // it. The windows are locals of the tests and so are gone before these members are destroyed.
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    std::unique_ptr<TAppContext> ctx = CreateAppContext(dir.Path(), clock, TInstallSettings{"wekrit", "lockpw"});
    dktest::TestPoliceDevice police;
    dktest::TTestMemberDevice member;

    std::unique_ptr<TMainForm> Open(int kind)
    {
        // The kind is set before the window is built, so that what the window takes from it, such
        // as its title, is right from the start. A later call on the same context switches the
        // kind for the next window.
        ctx->InterfaceKind = kind;
        auto form = std::make_unique<TMainForm>(*ctx, nullptr);
        form->show();
        return form;
    }
};

} // namespace

TEST_F(KindActionsTest, PoliceTestShowsTheGuestElementInAPlainBox)
{
    police.guest = dktest::SampleGuest();
    ctx->PoliceDevice = &police;
    auto form = Open(2);
    EXPECT_EQ(form->windowTitle(), kPoliceTitle);

    // Steps are queued before the action is triggered, because trigger() returns only after the
    // modal box has been closed.
    ModalDriver driver;
    // Not wrapped in <PoliceResponse>, no icon, the application's title.
    driver.ExpectBox(kPoliceTitle, FromAnsi(GuestToXml(police.guest)), QMessageBox::NoIcon);
    form->TestAction->trigger();
    EXPECT_TRUE(driver.AllDone());
    EXPECT_EQ(police.calls, 1);

    // With no guest in the house the box still appears, only with an empty text.
    police.hasGuest = false;
    ModalDriver noGuest;
    noGuest.ExpectBox(kPoliceTitle, QString(), QMessageBox::NoIcon);
    form->TestAction->trigger();
    EXPECT_TRUE(noGuest.AllDone());
}

TEST_F(KindActionsTest, PoliceTestWithANonIntegerGenderShowsTheErrorBox)
{
    police.guest = dktest::SampleGuest();
    // The gender code has to convert to an integer for the XML. A letter makes that conversion
    // fail, and the message must reach the user as an error box while the window stays open.
    police.guest.GenderID = "F";
    ctx->PoliceDevice = &police;
    auto form = Open(2);
    ModalDriver driver;
    driver.ExpectBox(dktest::ErrorBoxTitle(), QStringLiteral(u"“F”不是有效的整数。"), QMessageBox::Critical);
    form->TestAction->trigger();
    EXPECT_TRUE(driver.AllDone());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(KindActionsTest, MemberTestOpensAFreshDialogEachTime)
{
    ctx->MemberDevice = &member;
    auto form = Open(3);
    EXPECT_EQ(form->windowTitle(), kMemberTitle);
    // The second round is the real check: the first one leaves text in the card number field, and
    // a reused dialog would still show it.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        ModalDriver driver;
        driver.OnDialog(QStringLiteral("MemberTestForm"), [](QWidget* w) {
            auto* dialog = static_cast<TMemberTestForm*>(w);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral(u"测试"));
            EXPECT_EQ(dialog->ChannelCmb->currentIndex(), 0);
            EXPECT_EQ(dialog->CardNoEdit->text(), QString());
            dialog->CardNoEdit->setText(QStringLiteral("left behind"));
            QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        });
        form->TestAction->trigger();
        EXPECT_TRUE(driver.AllDone());
    }
}

TEST_F(KindActionsTest, OptionsAskThePasswordThenTheKindsDevice)
{
    ctx->PoliceDevice = &police;
    ctx->MemberDevice = &member;
    // Each kind runs once against both devices. The totals of 1 and 1 after the loop therefore
    // also prove that neither kind opened the other's options, which would have made one of them
    // 2.
    for (const int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        auto form = Open(kind);
        ModalDriver driver;
        driver.EnterPassword(QStringLiteral("wekrit"));
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
    }
    EXPECT_EQ(police.optionForms, 1);
    EXPECT_EQ(member.OptionForms(), 1);
}

TEST_F(KindActionsTest, WithoutTheKindsDeviceOptionsAndTestDoNothing)
{
    ctx->Doorlock = nullptr;
    for (const int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        auto form = Open(kind);
        ModalDriver driver(3000);
        // The password is asked for before the device is looked at, so the prompt appears even
        // when there is nothing to open.
        driver.EnterPassword(QStringLiteral("wekrit"));
        form->OptionAction->trigger();
        EXPECT_TRUE(driver.AllDone());
        form->TestAction->trigger(); // a dialog here would be reported as unexpected
        // Runs pending events while the driver still exists.
        QApplication::processEvents();
    }
}

TEST_F(KindActionsTest, AboutNamesTheRunningKind)
{
    const struct {
        int kind;
        QString title;
    } cases[] = {{2, kPoliceTitle}, {3, kMemberTitle}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto form = Open(c.kind);
        ModalDriver driver;
        // Capturing c by reference works because the step runs inside trigger() below, within the
        // same turn of the loop.
        driver.OnDialog(QStringLiteral("AboutForm"), [&c](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral(u"关于 ") + c.title);
            EXPECT_EQ(dktest::Child<QLabel>(w, "lblAppTitle")->text(), c.title);
            dktest::ClickLater(w, "btnOK");
        });
        form->AboutAction->trigger();
        EXPECT_TRUE(driver.AllDone());
    }
}
