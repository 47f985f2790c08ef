// The member-card test dialog, driven with QTest on the offscreen platform.
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "member/MemberTestForm.h"
#include "shell/AppContext.h"
#include "support/TestSupport.h"
#include "TestMemberDevice.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace dk;

namespace {

// Types the text into the widget key by key (QTest::keyClicks takes only ASCII).
void Type(QWidget* widget, const QString& text)
{
    // The character travels as the event's text, which is what a line edit inserts, so no key code
    // is needed for characters such as 卡 that have none.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks real buttons on a shown dialog and reads the outcome from the recording device or from
// the dialog's edits. Members are destroyed in reverse order, so the form goes first, while the
// device and context it works with still exist.
class MemberTestFormTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 0, 0)};
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), clock);
    dktest::TTestMemberDevice device;
    std::unique_ptr<TMemberTestForm> form;

    // The dialog must be on screen before the tests send it mouse clicks and move the focus. A
    // failed ASSERT here makes GoogleTest skip the test body, so no test runs against a window
    // that never appeared.
    void SetUp() override
    {
        ctx->InterfaceKind = 3;
        ctx->MemberDevice = &device;
        form = std::make_unique<TMemberTestForm>(*ctx);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Replaces the channel box's text as an operator would type it.
    void TypeChannel(const QString& text)
    {
        // The old text goes by key events too, not by setText, so the combo box sees the same
        // edits as from a keyboard. Without selectAll, Delete would remove one character at most
        // and the new text would be mixed with the old.
        QLineEdit* edit = form->ChannelCmb->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        Type(edit, text);
    }

    // Gives 0 when nothing was written. The tests expect -1 or 11, so a click that never reached
    // the device fails the comparison instead of passing by chance.
    qint32 LastWriteChannel()
    {
        const auto writes = device.Writes();
        return writes.empty() ? 0 : writes.back().Channel;
    }
};

} // namespace

// Pins the dialog's outward form: object names, captions, initial contents, tab order and layout.
TEST_F(MemberTestFormTest, ControlsHaveTheirNamesTextsAndTabOrder)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("测试"));
    // Each member pointer is compared with the child found under its object name, so a renamed
    // control, or two controls with their names swapped, fails here.
    const std::pair<QWidget*, QString> named[] = {
        {form->OpenPortBtn, QStringLiteral("OpenPortBtn")},
        {form->ClosePortBtn, QStringLiteral("ClosePortBtn")},
        {form->beepBtn, QStringLiteral("beepBtn")},
        {form->Label3, QStringLiteral("Label3")},
        {form->ChannelCmb, QStringLiteral("ChannelCmb")},
        {form->Label1, QStringLiteral("Label1")},
        {form->CardNoEdit, QStringLiteral("CardNoEdit")},
        {form->Label2, QStringLiteral("Label2")},
        {form->PasswordEdit, QStringLiteral("PasswordEdit")},
        {form->ReadCardBtn, QStringLiteral("ReadCardBtn")},
        {form->WriteCardBtn, QStringLiteral("WriteCardBtn")},
    };
    for (const auto& [widget, name] : named)
        EXPECT_EQ(form->findChild<QWidget*>(name), widget) << name.toStdString();

    EXPECT_EQ(form->OpenPortBtn->text(), QStringLiteral("打开串口"));
    EXPECT_EQ(form->ClosePortBtn->text(), QStringLiteral("关闭串口"));
    EXPECT_EQ(form->beepBtn->text(), QStringLiteral("Beep"));
    EXPECT_EQ(form->Label3->text(), QStringLiteral("类型"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("卡号"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("密码:"));
    EXPECT_EQ(form->ReadCardBtn->text(), QStringLiteral("读卡"));
    EXPECT_EQ(form->WriteCardBtn->text(), QStringLiteral("写卡"));
    // The box is a list and a free text field at once. Its first item is preselected, which is why
    // tests that leave it alone see channel -1.
    EXPECT_TRUE(form->ChannelCmb->isEditable());
    ASSERT_EQ(form->ChannelCmb->count(), 2);
    EXPECT_EQ(form->ChannelCmb->itemText(0), QStringLiteral("酒店会员卡"));
    EXPECT_EQ(form->ChannelCmb->itemText(1), QStringLiteral("Marvox联盟卡"));
    EXPECT_EQ(form->ChannelCmb->currentText(), QStringLiteral("酒店会员卡"));
    EXPECT_EQ(form->CardNoEdit->text(), QString());
    EXPECT_EQ(form->PasswordEdit->text(), QString());
    // The password is shown as plain text, not as dots.
    EXPECT_EQ(form->PasswordEdit->echoMode(), QLineEdit::Normal);

    // Tab order: the controls that take the focus, in the focus chain.
    const QWidget* order[] = {form->OpenPortBtn, form->ClosePortBtn, form->CardNoEdit, form->PasswordEdit,
        form->ReadCardBtn, form->WriteCardBtn, form->beepBtn, form->ChannelCmb};
    // The focus chain is a ring that also holds widgets missing from the list, such as labels, so
    // the inner loop steps on until it meets a listed one. It must end, because the ring leads
    // back to the listed control it started from. From OpenPortBtn, for example, the next listed
    // stop has to be ClosePortBtn.
    QWidget* w = form->OpenPortBtn;
    for (size_t i = 1; i < std::size(order); ++i) {
        do
            w = w->nextInFocusChain();
        while (std::find(std::begin(order), std::end(order), w) == std::end(order));
        EXPECT_EQ(w, order[i]) << "tab stop " << i;
    }

    // Nothing is clipped: every text fits its control, the dialog keeps at least its design size.
    for (QWidget* c : std::initializer_list<QWidget*>{form->OpenPortBtn, form->ClosePortBtn, form->beepBtn,
             form->Label3, form->Label1, form->Label2, form->ReadCardBtn, form->WriteCardBtn, form->ChannelCmb}) {
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << c->objectName().toStdString();
        // geometry() is given in the parent's coordinates, so comparing it with the form's own
        // rect is meaningful for direct children of the form.
        EXPECT_TRUE(form->rect().contains(c->geometry())) << c->objectName().toStdString();
    }
    EXPECT_GE(form->width(), 441);
    EXPECT_GE(form->height(), 311);
}

// The channel follows from the box's text, not from the selected index: the exact text of the
// first item gives -1, anything else gives 11.
TEST_F(MemberTestFormTest, ChannelIsMinusOneOnlyForTheHotelMemberCardText)
{
    Click(form->WriteCardBtn);
    EXPECT_EQ(LastWriteChannel(), -1);

    form->ChannelCmb->setCurrentIndex(1);
    Click(form->WriteCardBtn);
    EXPECT_EQ(LastWriteChannel(), 11);

    // A text that matches no item also maps to 11, and reading uses the same rule as writing.
    TypeChannel(QStringLiteral("my own card"));
    EXPECT_EQ(form->ChannelCmb->currentText(), QStringLiteral("my own card"));
    Click(form->ReadCardBtn);
    // Fatal on purpose, since back() on an empty list is undefined.
    ASSERT_EQ(device.Reads().size(), 1u);
    EXPECT_EQ(device.Reads().back().Channel, 11);
    EXPECT_EQ(form->ChannelCmb->count(), 2); // a typed text is not added as an item

    // One trailing space is enough to get 11, so the text is compared without trimming. Typing the
    // exact text afterwards brings -1 back, although no item was picked from the list.
    TypeChannel(QStringLiteral("酒店会员卡 "));
    EXPECT_EQ(form->Channel(), 11);
    TypeChannel(QStringLiteral("酒店会员卡"));
    EXPECT_EQ(form->Channel(), -1);
}

// The device delivers the number as code page bytes. The leading space, the dash, the letters and
// the Chinese character must all survive the conversion to the edit's text, and the guest name
// must show up in neither edit.
TEST_F(MemberTestFormTest, ReadShowsTheCardNumberUncleanedAndThePassword)
{
    device.CardNo = ToAnsi(QStringLiteral(" 12-ab 卡"));
    device.Password = "pw&1";
    device.GuestName = "ignored";
    Click(form->ReadCardBtn);
    EXPECT_EQ(form->CardNoEdit->text(), QStringLiteral(" 12-ab 卡"));
    EXPECT_EQ(form->PasswordEdit->text(), QStringLiteral("pw&1"));
    const auto reads = device.Reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].Flag);
    EXPECT_EQ(reads[0].Channel, -1);
    // The device notes this before it fills anything. It dereferences all five pointers, so the
    // dialog has to pass real variables, each set to null beforehand, even for values it does not
    // show.
    EXPECT_TRUE(reads[0].OutValuesNull);

    // A read that succeeds without a password shows an empty one.
    device.Password.reset();
    // The edit still holds pw&1 from the first read, so this proves that a null password clears
    // the old text and does not leave it standing.
    Click(form->ReadCardBtn);
    EXPECT_EQ(form->PasswordEdit->text(), QString());
}

TEST_F(MemberTestFormTest, FailedReadEmptiesBothEdits)
{
    // Both edits are filled first, otherwise their being empty afterwards would prove nothing.
    QTest::keyClicks(form->CardNoEdit, QStringLiteral("123"));
    QTest::keyClicks(form->PasswordEdit, QStringLiteral("secret"));
    device.Succeed = false; // the out values stay null
    // FillOnFailure stays false, so this number never reaches the dialog.
    device.CardNo = "999";
    Click(form->ReadCardBtn);
    EXPECT_EQ(form->CardNoEdit->text(), QString());
    EXPECT_EQ(form->PasswordEdit->text(), QString());
}

// Only the card number and the channel carry information in a write; the three remaining texts are
// empty.
TEST_F(MemberTestFormTest, WriteSendsTheEditsTextAndThreeEmptyTexts)
{
    Click(form->WriteCardBtn); // an empty card number is still written
    Type(form->CardNoEdit, QStringLiteral("M 01卡"));
    device.Succeed = false; // nothing is shown either way
    Click(form->WriteCardBtn);
    const auto writes = device.Writes();
    ASSERT_EQ(writes.size(), 2u);
    // QByteArray treats null and empty as equal, so either one passes here and in the loop below.
    EXPECT_EQ(writes[0].CardNo, QByteArray());
    EXPECT_EQ(writes[1].CardNo, ToAnsi(QStringLiteral("M 01卡")));
    for (const auto& w : writes) {
        EXPECT_EQ(w.Text2, QByteArray());
        EXPECT_EQ(w.Text3, QByteArray());
        EXPECT_EQ(w.Text4, QByteArray());
        // The channel box was never touched, so both writes carry the value for its preselected
        // text.
        EXPECT_EQ(w.Channel, -1);
    }
    // The failed write leaves the typed number in place.
    EXPECT_EQ(form->CardNoEdit->text(), QStringLiteral("M 01卡"));
}

// Each port button must lead to exactly one device call.
TEST_F(MemberTestFormTest, PortButtonsCallTheDeviceAndEnterClicksNothing)
{
    Click(form->OpenPortBtn);
    Click(form->beepBtn);
    Click(form->ClosePortBtn);
    EXPECT_EQ(device.Opens(), 1);
    EXPECT_EQ(device.Beeps(), 1);
    EXPECT_EQ(device.Closes(), 1);

    // In a QDialog, Enter normally clicks the default button. Here it must not open the port
    // again, write a card or close the dialog.
    form->CardNoEdit->setFocus();
    QTest::keyClick(form->CardNoEdit, Qt::Key_Return);
    EXPECT_EQ(device.Opens(), 1);
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_TRUE(form->isVisible());

    // Without a device the buttons do nothing.
    ctx->MemberDevice = nullptr;
    // The form was built while a device was set, so doing nothing now means that it looks at the
    // context on each click and keeps no pointer of its own.
    for (QPushButton* b : {form->OpenPortBtn, form->ClosePortBtn, form->beepBtn, form->ReadCardBtn, form->WriteCardBtn})
        Click(b);
    // The sum is still 1 + 1 + 1 from the clicks at the start of the test.
    EXPECT_EQ(device.Opens() + device.Closes() + device.Beeps(), 3);
    EXPECT_TRUE(device.Reads().empty());
}
