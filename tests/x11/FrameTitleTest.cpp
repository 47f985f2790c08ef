// The frame titles as the X11 platform gives them to the window manager: the
// _NET_WM_NAME property of each window, read back with xprop. Runs on a real
// X server (tests/x11/run-under-xvfb starts one), not on the offscreen platform.
#include "admin/AboutForm.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "encoderui/OptionForm.h"
#include "gui/DialogSupport.h"
#include "gui/GuiTestSupport.h"
#include "gui/ModalDriver.h"
#include "gui/WindowFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/SysOption.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ModalDriver;

namespace {

// The window's _NET_WM_NAME as xprop prints it: `_NET_WM_NAME(UTF8_STRING) = "..."`.
QString NetWmName(QWidget* w)
{
    QProcess xprop;
    xprop.start(
        QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("<xprop did not answer>");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const int quote = out.indexOf(QLatin1Char('"'));
    return quote < 0 || !out.endsWith(QLatin1Char('"')) ? out : out.mid(quote + 1, out.size() - quote - 2);
}

// Waits until the window's frame title is `title` (the X server gets it
// shortly after the window is shown); gives the last one read.
QString FrameTitleBecomes(QWidget* w, const QString& title)
{
    QString seen;
    const bool reached = QTest::qWaitFor(
        [&] {
            seen = NetWmName(w);
            return seen == title;
        },
        10000);
    (void)reached; // the caller compares what was seen
    return seen;
}

class FrameTitleTest : public dktest::WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under tests/x11/run-under-xvfb";
        WindowFixture::SetUp();
    }
};

} // namespace

TEST_F(FrameTitleTest, EveryWindowShowsExactlyItsCaption)
{
    TMainForm form(*ctx, &server);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(FrameTitleBecomes(&form, QStringLiteral(u"MarvoxStayra门锁接口")).toStdString(),
        QStringLiteral(u"MarvoxStayra门锁接口").toStdString());

    // The password prompt, its wrong-password box, the options dialog, the About box.
    const struct {
        QString objectName;
        QString title;
    } expected[] = {
        {QStringLiteral("CheckPasswordForm"), QStringLiteral(u"请输入管理员密码")},
        {QStringLiteral("message box"), QStringLiteral(u"提示")},
        {QStringLiteral("OptionForm"), QStringLiteral(u"DaskorV10 MFDLL门锁接口配置")},
        {QStringLiteral("AboutForm"), QStringLiteral(u"关于 MarvoxStayra门锁接口")},
    };
    QStringList seen;
    auto check = [&](QWidget* w, int step) {
        seen << expected[step].objectName + QLatin1Char('=') + FrameTitleBecomes(w, expected[step].title);
    };

    // Options, as the program wires it: a wrong password first, then the right one.
    encoder.OnShowOptionForm = [this] { ShowDoorlockOptionForm(ctx->DoorlockOption); };
    ModalDriver driver;
    bool wrongOnce = false;
    driver.OnDialog(expected[0].objectName, [&](QWidget* w) {
        check(w, 0);
        dktest::SetText(w, "edtPswd", QStringLiteral("wrong"));
        dktest::ClickLater(w, "btnOK");
    });
    driver.On([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [&](QWidget* w) {
            check(w, 1);
            auto* box = static_cast<QMessageBox*>(w);
            EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral(u"确定"));
            wrongOnce = true;
            dktest::ClickLater(box->button(QMessageBox::Ok));
            QWidget* prompt = box->parentWidget();
            QTimer::singleShot(0, prompt, [prompt] {
                dktest::SetText(prompt, "edtPswd", QStringLiteral("wekrit"));
                dktest::ClickLater(prompt, "btnOK");
            });
        });
    driver.OnDialog(expected[2].objectName, [&](QWidget* w) {
        check(w, 2);
        dktest::ClickLater(w, "CancelBtn");
    });
    form.OptionAction->trigger();
    EXPECT_TRUE(driver.WaitAllDone());
    EXPECT_TRUE(wrongOnce);

    ModalDriver about;
    about.OnDialog(expected[3].objectName, [&](QWidget* w) {
        check(w, 3);
        QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->accept(); });
    });
    form.AboutAction->trigger();
    EXPECT_TRUE(about.WaitAllDone());

    QStringList want;
    for (const auto& e : expected)
        want << e.objectName + QLatin1Char('=') + e.title;
    EXPECT_EQ(seen.join(QLatin1Char('\n')).toStdString(), want.join(QLatin1Char('\n')).toStdString());
    form.hide();
}
