/*
 * A test dialog for the member-card device: it opens and closes the port, beeps, and reads or
 * writes one card. Each button's click goes through GuardedHandler, which shows any exception, to
 * a method that uses RunBusy to do the device work on a worker thread. That worker takes
 * DeviceLock, so it takes turns with requests using the same device. Widgets are read before
 * RunBusy and written after it, since the worker must not touch them.
 */
#include "member/MemberTestForm.h"

#include "gui/DialogSupport.h"
#include "core/CodePage.h"
#include "member/BaseMember.h"
#include "shell/AppContext.h"
#include "gui/ErrorBox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

namespace dk {
namespace {

// Serves both as the list item and as the text Channel() compares with, so the two cannot drift
// apart.
const QString kHotelMemberCard = QStringLiteral(u"酒店会员卡");

// The design size of the client area; the dialog grows beyond it where the
// fonts at hand need more room, and is fixed there.
constexpr QSize kDesignSize(441, 311);

QPushButton* Button(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(75, 25);
    // Enter in an edit clicks nothing.
    button->setAutoDefault(false);
    return button;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMinimumWidth(169);
    return edit;
}

} // namespace

TMemberTestForm::TMemberTestForm(TAppContext& ctx, QWidget* parent)
    : QDialog(parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("MemberTestForm"));
    setWindowTitle(QStringLiteral(u"测试"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    OpenPortBtn = Button(this, "OpenPortBtn", QStringLiteral(u"打开串口"));
    ClosePortBtn = Button(this, "ClosePortBtn", QStringLiteral(u"关闭串口"));
    beepBtn = Button(this, "beepBtn", QStringLiteral("Beep"));
    Label3 = Label(this, "Label3", QStringLiteral(u"类型"));
    ChannelCmb = new QComboBox(this);
    ChannelCmb->setObjectName(QStringLiteral("ChannelCmb"));
    ChannelCmb->setEditable(true);
    ChannelCmb->setInsertPolicy(QComboBox::NoInsert); // a typed text is used, not kept as an item
    ChannelCmb->addItems({kHotelMemberCard, QStringLiteral(u"Marvox联盟卡")});
    ChannelCmb->setCurrentIndex(0);
    ChannelCmb->setMinimumWidth(169);
    Label1 = Label(this, "Label1", QStringLiteral(u"卡号"));
    CardNoEdit = Edit(this, "CardNoEdit");
    Label2 = Label(this, "Label2", QStringLiteral(u"密码:"));
    PasswordEdit = Edit(this, "PasswordEdit");
    ReadCardBtn = Button(this, "ReadCardBtn", QStringLiteral(u"读卡"));
    WriteCardBtn = Button(this, "WriteCardBtn", QStringLiteral(u"写卡"));

    // The design's arrangement: the three port buttons across the top
    // (left 24, 160, 296), labels at 94 and fields at 150 below them, the
    // read and write buttons under the fields (left 118 and 238).
    auto* ports = new QHBoxLayout;
    ports->addWidget(OpenPortBtn);
    ports->addStretch(1);
    ports->addWidget(beepBtn);
    ports->addStretch(1);
    ports->addWidget(ClosePortBtn);
    // The third button ends at 296 + 75 = 371, so 441 - 371 - 24 = 46 is left between it and the
    // right margin.
    ports->addSpacing(kDesignSize.width() - 371 - 24);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(20);
    // With the margin of 24, these 70 pixels put the labels at 94.
    fields->setColumnMinimumWidth(0, 94 - 24); // an empty column: no spacing after it
    fields->addWidget(Label3, 0, 1);
    fields->addWidget(ChannelCmb, 0, 2);
    fields->addWidget(Label1, 1, 1);
    fields->addWidget(CardNoEdit, 1, 2);
    fields->addWidget(Label2, 2, 1);
    fields->addWidget(PasswordEdit, 2, 2);
    // 44 for the labels plus the spacing of 12 takes the fields from 94 to 150.
    fields->setColumnMinimumWidth(1, 150 - 94 - 12);
    // The empty last column takes the spare width, so the fields do not drift from their place
    // when the dialog grows.
    fields->setColumnStretch(3, 1);

    auto* cards = new QHBoxLayout;
    // 24 of margin and 94 here put the read button at 118.
    cards->addSpacing(118 - 24);
    cards->addWidget(ReadCardBtn);
    // The read button ends at 118 + 75 = 193, so a gap of 45 puts the write button at 238.
    cards->addSpacing(238 - 193);
    cards->addWidget(WriteCardBtn);
    cards->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addLayout(ports);
    // The top margin of 16 and a button height of 25 end the first row at 41; 36 more brings the
    // fields to 77.
    layout->addSpacing(77 - 41);
    layout->addLayout(fields);
    layout->addSpacing(221 - 186);
    layout->addLayout(cards);
    layout->addStretch(1);

    // Each call places its second widget right after its first, so the calls have to follow the
    // chain from start to end. Beep and the type come last, although they stand higher in the
    // dialog.
    setTabOrder(OpenPortBtn, ClosePortBtn);
    setTabOrder(ClosePortBtn, CardNoEdit);
    setTabOrder(CardNoEdit, PasswordEdit);
    setTabOrder(PasswordEdit, ReadCardBtn);
    setTabOrder(ReadCardBtn, WriteCardBtn);
    setTabOrder(WriteCardBtn, beepBtn);
    setTabOrder(beepBtn, ChannelCmb);

    // Exceptions must not pass from a slot into Qt's event loop. RunBusy raises the worker's
    // exception again on this thread, so the guard catches device errors too.
    connect(OpenPortBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { OpenPortBtnClick(); }); });
    connect(
        ClosePortBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { ClosePortBtnClick(); }); });
    connect(beepBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { beepBtnClick(); }); });
    connect(ReadCardBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { ReadCardBtnClick(); }); });
    connect(
        WriteCardBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { WriteCardBtnClick(); }); });

    // Comes after the layout is filled, because the size is worked out from its hints.
    FixDialogSize(this, kDesignSize);
    OpenPortBtn->setFocus();
}

qint32 TMemberTestForm::Channel() const
{
    // The box is editable and the match is exact: any text other than the hotel item, even an
    // empty one, selects channel 11.
    return ChannelCmb->currentText() == kHotelMemberCard ? -1 : 11;
}

// Each click runs on a thread of its own while the dialog stays painted; the
// clicks and keys given meanwhile are dropped (RunBusy).
void TMemberTestForm::OpenPortBtnClick()
{
    // The lock is taken inside the worker, so waiting for a request that holds the device does not
    // stop the dialog painting. The returned bool is not used; only an exception is shown to the
    // user.
    RunBusy(this, [this] {
        std::lock_guard device(m_ctx.DeviceLock);
        return m_ctx.MemberDevice && m_ctx.MemberDevice->OpenPort();
    });
}

void TMemberTestForm::ClosePortBtnClick()
{
    RunBusy(this, [this] {
        std::lock_guard device(m_ctx.DeviceLock);
        return m_ctx.MemberDevice && m_ctx.MemberDevice->ClosePort();
    });
}

void TMemberTestForm::beepBtnClick()
{
    RunBusy(this, [this] {
        std::lock_guard device(m_ctx.DeviceLock);
        if (m_ctx.MemberDevice)
            m_ctx.MemberDevice->Beep();
        // Beep reports nothing; the value only satisfies the signature RunBusy expects.
        return true;
    });
}

void TMemberTestForm::ReadCardBtnClick()
{
    // Taken here because the worker may not read the combo box. The worker uses channel and card
    // by reference, which holds because RunBusy returns only after the thread has ended.
    const qint32 channel = Channel();
    TMemberCard card;
    const bool read = RunBusy(this, [&] {
        std::lock_guard device(m_ctx.DeviceLock);
        if (!m_ctx.MemberDevice)
            return false;
        // The result is not shown: a failed read shows what the device left (null: empty).
        ReadMemberCard(*m_ctx.MemberDevice, false, card, channel);
        return true;
    });
    // False means only that there is no device; the fields then keep their text.
    if (!read)
        return;
    CardNoEdit->setText(FromAnsi(card.CardNo));
    PasswordEdit->setText(FromAnsi(card.Password));
}

void TMemberTestForm::WriteCardBtnClick()
{
    const qint32 channel = Channel();
    // Converted before the worker starts, as the edit may be read only on this thread.
    const QByteArray cardNo = ToAnsi(CardNoEdit->text());
    RunBusy(this, [&] {
        std::lock_guard device(m_ctx.DeviceLock);
        return m_ctx.MemberDevice
            && m_ctx.MemberDevice->WriteCard(cardNo, QByteArray(), QByteArray(), QByteArray(), channel);
    });
}

void ShowMemberTest(QWidget* parent, TAppContext& ctx)
{
    // Without a device the dialog does not open at all; the click methods still test the pointer
    // again under the lock.
    if (!ctx.MemberDevice)
        return;
    TMemberTestForm form(ctx, parent);
    form.exec();
}

} // namespace dk
