// The main window's Test and Options actions for the police kind.
#include "core/Clock.h"
#include "core/CodePage.h"
#include "police/PoliceMessageHandler.h"
#include "police/PoliceTest.h"
#include "shell/AppContext.h"
#include "support/TestSupport.h"
#include "TestPoliceDevice.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace dk;

namespace {

// The shown flag is needed because a box with an empty text and no icon would otherwise look the
// same as no box at all.
struct SeenBox {
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
};

// Once a message box is the active modal window, notes what it shows and
// closes it. The timer is stopped with the test's scope.
class BoxWatcher {
public:
    // Create the watcher before the call under test: a modal box blocks that call in its own event
    // loop, and only a timer already running can fire there and close it.
    BoxWatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped first so that one box is handled once. The contents are copied before
            // accept(), because the box may be gone as soon as the blocked call goes on.
            m_timer.stop();
            Seen = {true, box->icon(), box->windowTitle(), box->text()};
            box->accept();
        });
        m_timer.start(10);
    }
    SeenBox Seen;

private:
    QTimer m_timer;
};

// Runs the Test and Options actions against a device held by the fixture, with the sample guest as
// the default answer.
class PoliceTestActionTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), clock);
    dktest::TestPoliceDevice device;

    void SetUp() override
    {
        ctx->InterfaceKind = 2;
        ctx->PoliceDevice = &device;
        device.guest = dktest::SampleGuest();
        // The box is expected to carry this application name as its title.
        QApplication::setApplicationDisplayName(QStringLiteral("MarvoxStayra公安接口"));
    }
};

} // namespace

// The box shows the same XML that a client would get inside the response element, converted from
// the code page, so the Chinese name is readable.
TEST_F(PoliceTestActionTest, ShowsTheGuestElementInAPlainBox)
{
    BoxWatcher watcher;
    ShowPoliceTest(nullptr, *ctx);
    ASSERT_TRUE(watcher.Seen.shown);
    EXPECT_EQ(watcher.Seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(watcher.Seen.title, QStringLiteral("MarvoxStayra公安接口"));
    EXPECT_EQ(watcher.Seen.text, FromAnsi(GuestToXml(device.guest))); // not wrapped in <PoliceResponse>
    EXPECT_TRUE(watcher.Seen.text.contains(QStringLiteral("<Name>张三</Name>")));
    EXPECT_EQ(device.calls, 1);
}

// Having no guest is no error: the box still opens, only without text.
TEST_F(PoliceTestActionTest, NoGuestShowsAnEmptyText)
{
    device.hasGuest = false;
    BoxWatcher watcher;
    ShowPoliceTest(nullptr, *ctx);
    ASSERT_TRUE(watcher.Seen.shown);
    EXPECT_EQ(watcher.Seen.text, QString());
}

// GuestToXml throws for this gender, but the action catches the error itself and shows its
// message, which quotes the bad value, in a critical box.
TEST_F(PoliceTestActionTest, NonIntegerGenderShowsTheErrorBox)
{
    device.guest.GenderID = "F";
    BoxWatcher watcher;
    EXPECT_NO_THROW(ShowPoliceTest(nullptr, *ctx));
    ASSERT_TRUE(watcher.Seen.shown);
    EXPECT_EQ(watcher.Seen.icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.Seen.text, QStringLiteral("'F' is not a valid integer value."));
}

TEST_F(PoliceTestActionTest, WithoutADeviceTestAndOptionsDoNothing)
{
    // Called once with the device present, so that the count of 1 at the end shows the later call
    // added nothing.
    ShowPoliceOptions(*ctx);
    EXPECT_EQ(device.optionForms, 1);

    ctx->PoliceDevice = nullptr;
    BoxWatcher watcher;
    ShowPoliceTest(nullptr, *ctx);
    ShowPoliceOptions(*ctx);
    // Lets pending events run, as no modal loop has done so in this test.
    QApplication::processEvents();
    EXPECT_FALSE(watcher.Seen.shown);
    EXPECT_EQ(device.calls, 0);
    EXPECT_EQ(device.optionForms, 1);
}
