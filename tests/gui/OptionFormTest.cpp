/*
 * Exercises the door-lock options dialog against a real INI file in a temporary folder. A test
 * writes or names the file, loads a TOption from it, opens the form on that option, and then
 * compares the controls, the option object and the stored keys. Tests that only inspect controls
 * build the form directly. Those that press a button go through ShowDoorlockOptionForm, which
 * holds the caller until the dialog closes, so the ModalDriver steps have to be registered before
 * that call. AllDone afterwards shows that every expected window really came up.
 */
#include "core/CodePage.h"
#include "core/IniFile.h"
#include "encoder/Option.h"
#include "encoderui/OptionForm.h"
#include "gui/DialogSupport.h"
#include "gui/ModalDriver.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ModalDriver;

namespace {

// PressOk expects exactly this text after a successful save, while the unwritable-file test
// expects a box with a different one.
const QString kRestart = QStringLiteral(u"请重新启动程序,以启用设置的参数！");

class OptionFormTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this one calls
    // dir.File.
    QString path = dir.File(QStringLiteral("Option.ini"));

    // Writes the DoorlockOption section and loads it.
    TOption Stored(
        const QByteArray& portName, const QByteArray& lockTypeName = "IC", const QByteArray& softPath = "C:\\Lock")
    {
        // The password goes in as plain text on purpose, so that a save can be recognised by its
        // changed form. An empty portName still writes the key, just without a value.
        dktest::WriteAll(path,
            "[DoorlockOption]\r\nPortName=" + portName + "\r\nPassword=plainlock\r\nLockTypeName=" + lockTypeName
                + "\r\nSoftPath=" + softPath + "\r\n");
        TOption option(path, "initial");
        option.Load();
        return option;
    }

    QByteArray Key(const char* key) const { return TIniFile(path).ReadString("DoorlockOption", key, "<none>"); }

    // Shows the dialog, lets edit change it, presses OK and expects the restart note.
    void PressOk(TOption& option, std::function<void(TOptionForm*)> edit = {})
    {
        ModalDriver driver;
        // The driver matches by objectName alone and the cast below is unchecked, so the name must
        // belong to a TOptionForm. An empty edit is skipped because calling an empty std::function
        // throws.
        driver.OnDialog(QStringLiteral("OptionForm"), [edit](QWidget* w) {
            if (edit)
                edit(static_cast<TOptionForm*>(w));
            dktest::ClickLater(w, "OKBtn");
        });
        driver.ExpectBox(QStringLiteral(u"提示"), kRestart, QMessageBox::Information);
        ShowDoorlockOptionForm(option, nullptr);
        EXPECT_TRUE(driver.AllDone());
    }
};

} // namespace

TEST_F(OptionFormTest, StoredPortsSelectTheirItemWithoutRegardToCase)
{
    // The list has five fixed rows: USB at 0, then COM1 to COM4. "Com4" matches row 4 and is shown
    // in the list's own spelling, whereas COM6 matches nothing and is appended as row 5. "COM 1"
    // with its space counts as a different port and is appended too. An empty value adds no row
    // and selects none, hence -1.
    struct Case {
        QByteArray stored;
        int index;
        QString shown;
    } cases[] = {
        {"USB", 0, QStringLiteral("USB")},
        {"COM1", 1, QStringLiteral("COM1")},
        {"com1", 1, QStringLiteral("COM1")},
        {"Com4", 4, QStringLiteral("COM4")},
        {"COM5", 5, QStringLiteral("COM5")},
        {"COM6", 5, QStringLiteral("COM6")},
        {"", -1, QString()},
        {"COM 1", 5, QStringLiteral("COM 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        TOption option = Stored(c.stored);
        TOptionForm form(option, nullptr);
        EXPECT_EQ(form.PortNameCmb->currentIndex(), c.index);
        EXPECT_EQ(form.PortNameCmb->currentText(), c.shown);
    }
}

TEST_F(OptionFormTest, PortWithoutAnItemIsShownAndOkKeepsIt)
{
    TOption option = Stored("COM5");
    PressOk(option);
    EXPECT_EQ(option.PortName, "COM5");
    EXPECT_EQ(Key("PortName"), "COM5");
    // Port numbers count from zero, so COM5 gives 4 and COM1 gives 0.
    EXPECT_EQ(option.PortNameToNumber(), 4);
}

TEST_F(OptionFormTest, PortWithoutAnItemGivesWayToAnotherPick)
{
    TOption option = Stored("COM6");
    // Picked by text, since the appended COM6 makes row numbers less obvious. Were COM2 absent,
    // findText would return -1 and the selection would be cleared.
    PressOk(option, [](TOptionForm* form) { form->PortNameCmb->setCurrentIndex(form->PortNameCmb->findText("COM2")); });
    EXPECT_EQ(Key("PortName"), "COM2");
}

TEST_F(OptionFormTest, EmptyPortOpensWithNoPortAndOkKeepsItEmpty)
{
    TOption option = Stored("");
    {
        TOptionForm form(option, nullptr);
        // Still five rows: an empty port does not add a blank item.
        EXPECT_EQ(form.PortNameCmb->count(), 5);
    }
    PressOk(option);
    EXPECT_EQ(Key("PortName"), "");
}

TEST_F(OptionFormTest, OkSavesTheControlsAndKeepsTheLockPasswordProtected)
{
    // Both values differ from the list: the port only in case, the card type entirely.
    TOption option = Stored("com1", "Rf99");
    {
        TOptionForm form(option, nullptr);
        EXPECT_EQ(form.LockTypeNameCmb->currentText(), QStringLiteral("IC")); // not an item: the initial text
        EXPECT_EQ(form.SoftPathEdit->text(), QStringLiteral("C:\\Lock"));
    }
    PressOk(option, [](TOptionForm* form) {
        form->SoftPathEdit->setText(QStringLiteral(u"C:\\Program Files\\Daskor门锁管理软件"));
    });
    // The selected item's text is saved, so the file's com1 becomes COM1 although nobody touched
    // the port.
    EXPECT_EQ(Key("PortName"), "COM1");
    // Unlike an unknown port, an unknown card type is not kept: saving replaces Rf99.
    EXPECT_EQ(Key("LockTypeName"), "IC");
    EXPECT_EQ(Key("SoftPath"), ToAnsi(QStringLiteral(u"C:\\Program Files\\Daskor门锁管理软件")));
    EXPECT_NE(Key("Password"), "plainlock"); // now in protected form
    EXPECT_EQ(option.PortNameToNumber(), 0);

    // A second option loaded from the same file shows that the protected password reads back as
    // the original.
    TOption reloaded(path, "initial");
    reloaded.Load();
    EXPECT_EQ(reloaded.Password, "plainlock");
    EXPECT_EQ(reloaded.PortName, "COM1");

    // A known card type is selected whatever its case, and another port chosen.
    TOption rf = Stored("USB", "rf56");
    PressOk(rf, [](TOptionForm* form) {
        EXPECT_EQ(form->LockTypeNameCmb->currentText(), QStringLiteral("Rf56"));
        // Row 3 is COM3, because USB takes row 0.
        form->PortNameCmb->setCurrentIndex(3);
    });
    EXPECT_EQ(Key("PortName"), "COM3");
    EXPECT_EQ(Key("LockTypeName"), "Rf56");
}

TEST_F(OptionFormTest, CancelChangesNothing)
{
    TOption option = Stored("COM2");
    // Comparing the whole file catches any save, even one that leaves the port alone, because
    // saving would also rewrite the plain password.
    const QByteArray before = dktest::ReadAll(path);
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("OptionForm"), [](QWidget* w) {
        static_cast<TOptionForm*>(w)->PortNameCmb->setCurrentIndex(0);
        dktest::ClickLater(w, "CancelBtn");
    });
    ShowDoorlockOptionForm(option, nullptr);
    EXPECT_TRUE(driver.AllDone());
    EXPECT_EQ(option.PortName, "COM2");
    EXPECT_EQ(dktest::ReadAll(path), before);
}

TEST_F(OptionFormTest, UnwritableFileShowsTheErrorAndKeepsTheDialogOpen)
{
    const QString locked = QDir(dktest::UnwritableDir(dir)).filePath(QStringLiteral("Option.ini"));
    TOption option(locked, "initial");
    option.Load();
    // Set in memory to something other than USB, so the final check passes only if OK has changed
    // the option.
    option.PortName = "COM2";

    ModalDriver driver;
    driver.OnDialog(QStringLiteral("OptionForm"), [](QWidget* w) {
        static_cast<TOptionForm*>(w)->PortNameCmb->setCurrentIndex(0);
        dktest::ClickLater(w, "OKBtn");
    });
    // Matches any message box instead of using ExpectBox, since only the title, the icon and the
    // difference from the restart note are fixed here.
    driver.On([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            EXPECT_EQ(box->windowTitle(), dktest::ErrorBoxTitle());
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_NE(box->text(), kRestart);
            dktest::ClickLater(box->button(QMessageBox::Ok));
        });
    // This step can run only if the dialog is still up after the error box.
    driver.OnDialog(QStringLiteral("OptionForm"), [](QWidget* w) { dktest::ClickLater(w, "CancelBtn"); });
    ShowDoorlockOptionForm(option, nullptr);
    EXPECT_TRUE(driver.AllDone());
    // Cancel does not roll back what the earlier OK applied.
    EXPECT_EQ(option.PortName, "USB"); // in effect for this run; the file is unchanged
}

TEST_F(OptionFormTest, OpensOverTheMovedMainWindowWithItsIcon)
{
    // Opened from the driver without an owner, as the Options action does.
    QMainWindow main;
    main.setWindowIcon(BundledIcon(QStringLiteral("help-about")));
    // Kept inside the offscreen platform's 800 x 600 screen, where a dialog
    // is not pushed back onto the screen.
    main.resize(600, 420);
    main.show();
    // From here a 600 x 420 window reaches 750 x 560, short of the screen's edges.
    main.move(150, 140);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QPoint mainCentre = main.frameGeometry().center();
    TOption option = Stored("USB");
    ModalDriver driver;
    driver.OnDialog(QStringLiteral("OptionForm"), [&](QWidget* w) {
        EXPECT_EQ(w->parentWidget(), &main);
        // The horizontal and vertical offsets are added: 2 and 2 pass, 3 and 2 do not.
        EXPECT_LE((w->frameGeometry().center() - mainCentre).manhattanLength(), 4)
            << w->frameGeometry().center().x() << "," << w->frameGeometry().center().y();
        // QIcon has no equality operator, so the cache keys are compared.
        EXPECT_EQ(w->windowIcon().cacheKey(), main.windowIcon().cacheKey());
        dktest::ClickLater(w, "CancelBtn");
    });
    // No owner is passed, yet the step above expects the open main window as parent.
    ShowDoorlockOptionForm(option, nullptr);
    EXPECT_TRUE(driver.AllDone());
}

TEST_F(OptionFormTest, DialogHasItsControls)
{
    // USB is a fixed row, so the port count below is the plain list without an appended item.
    TOption option = Stored("USB");
    TOptionForm form(option, nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral(u"DaskorV10 MFDLL门锁接口配置"));
    EXPECT_EQ(form.Label3->text(), QStringLiteral(u"端    口："));
    EXPECT_EQ(form.Label2->text(), QStringLiteral(u"卡类型："));
    EXPECT_EQ(form.Label4->text(), QStringLiteral(u"门锁软件路径："));
    EXPECT_FALSE(form.PortNameCmb->isEditable());
    EXPECT_EQ(form.PortNameCmb->count(), 5);
    EXPECT_FALSE(form.LockTypeNameCmb->isEnabled());
    EXPECT_EQ(form.LockTypeNameCmb->count(), 5);
    EXPECT_EQ(form.OKBtn->text(), QStringLiteral(u"确定"));
    EXPECT_TRUE(form.OKBtn->isDefault());
    EXPECT_FALSE(form.OKBtn->icon().isNull());
    EXPECT_EQ(form.CancelBtn->text(), QStringLiteral(u"取消"));
    EXPECT_EQ(dktest::NextTabStop(form.PortNameCmb), form.OKBtn);
    EXPECT_EQ(dktest::NextTabStop(form.OKBtn), form.CancelBtn);
    EXPECT_EQ(dktest::NextTabStop(form.CancelBtn), form.SoftPathEdit); // the card type is disabled
}
