#include "encoderui/DoorlockTestForm.h"

#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "core/DateTime.h"
#include "doorlock/CardOperation.h"
#include "gui/DialogSupport.h"
#include "gui/ErrorBox.h"
#include "shell/AppContext.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace dk {
namespace {

// A date box read as a date-time; the program's own message when it does not
// read ("yyyy-mm-dd hh:nn:ss" is what the dialog writes).
TDateTime TypedDateTime(const QLineEdit* box, const QString& what)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(ToAnsi(box->text()), value))
        throw EConvertError(
            QStringLiteral(u"%1“%2”不是有效的日期和时间，请按“年-月-日 时:分:秒”（如 2024-05-01 14:00:00）填写")
                .arg(what, box->text())
                .toStdString());
    return value;
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(TAppContext& ctx, QWidget* parent)
    : QDialog(parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("DoorlockTestForm"));
    setWindowTitle(QStringLiteral(u"测试"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Takes the handler as a member pointer, so the buttons share one click path. The lambdas
    // capture it by value, because this parameter is gone by the time a click arrives.
    auto button = [this](const char* name, const char16_t* caption, void (TDoorlockTestForm::*handler)()) {
        auto* b = new QPushButton(QString::fromUtf16(caption), this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter in
        // a text box could press one and start a card operation.
        b->setAutoDefault(false);
        b->setMinimumWidth(75);
        connect(b, &QPushButton::clicked, this,
            [this, handler] { GuardedHandler(this, [this, handler] { (this->*handler)(); }); });
        return b;
    };
    auto label = [this](const char* name, const char16_t* caption) {
        auto* l = new QLabel(QString::fromUtf16(caption), this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto edit = [this](const char* name, const QString& text, int width) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(QLatin1String(name));
        e->setMinimumWidth(width);
        return e;
    };

    OpenPortBtn = button("OpenPortBtn", u"打开串口", &TDoorlockTestForm::OpenPortBtnClick);
    ClosePortBtn = button("ClosePortBtn", u"关闭串口", &TDoorlockTestForm::ClosePortBtnClick);
    Label1 = label("Label1", u"卡号");
    CardNoTxt = edit("CardNoTxt", QString(), 121);
    Label4 = label("Label4", u"房号:");
    RoomNoTxt = edit("RoomNoTxt", QStringLiteral("01"), 71);
    RoomFloorCodeTxt = edit("RoomFloorCodeTxt", QStringLiteral("01"), 71);
    Label3 = label("Label3", u"楼层:");
    RoomBuildingCodeTxt = edit("RoomBuildingCodeTxt", QStringLiteral("00"), 71);
    Label2 = label("Label2", u"楼号:");
    Label8 = label("Label8", u"到");
    Label7 = label("Label7", u"起始时间：");
    ReadCardBtn = button("ReadCardBtn", u"读卡", &TDoorlockTestForm::ReadCardBtnClick);
    WriteCardBtn = button("WriteCardBtn", u"写卡", &TDoorlockTestForm::WriteCardBtnClick);
    EraseCardBtn = button("EraseCardBtn", u"销卡", &TDoorlockTestForm::EraseCardBtnClick);
    CheckInDateTimeTxt = edit("CheckInDateTimeTxt", QString(), 140);
    CheckOutDateTimeTxt = edit("CheckOutDateTimeTxt", QString(), 140);
    beepBtn = button("beepBtn", u"Beep", &TDoorlockTestForm::beepBtnClick);
    IsCopyCheckBox = new QCheckBox(QStringLiteral(u"复制"), this);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    // Right-aligned to stand against the box that follows. Label8 is left out because it sits
    // between the two date boxes.
    for (QLabel* l : {Label2, Label3, Label4, Label7, Label1})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Boxes and buttons keep their own width; the form centres them.
    const int dateWidth
        = CheckInDateTimeTxt->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
    // Takes the larger of the box's minimum and a full date text plus 16 pixels, so a wide font
    // does not cut the text. If the date measures 130, dateWidth is 146 and the three boxes become
    // 146 wide; if it measures 100, the date boxes stay at 140 and CardNoTxt at 121.
    for (QLineEdit* e : {CheckInDateTimeTxt, CheckOutDateTimeTxt, CardNoTxt})
        e->setFixedWidth(std::max(e->minimumWidth(), dateWidth));
    for (QLineEdit* e : {RoomBuildingCodeTxt, RoomFloorCodeTxt, RoomNoTxt})
        e->setFixedWidth(71);
    for (QPushButton* b : {OpenPortBtn, ClosePortBtn, beepBtn, ReadCardBtn, WriteCardBtn, EraseCardBtn})
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Port buttons across the top.
    auto* port = new QHBoxLayout;
    port->addStretch(1);
    port->addWidget(OpenPortBtn);
    port->addSpacing(40);
    port->addWidget(beepBtn);
    port->addSpacing(40);
    port->addWidget(ClosePortBtn);
    port->addStretch(1);

    // The room and the stay.
    auto* card = new QGridLayout;
    card->setHorizontalSpacing(8);
    card->setVerticalSpacing(18);
    card->addWidget(Label2, 0, 0);
    card->addWidget(RoomBuildingCodeTxt, 0, 1);
    card->addWidget(Label3, 0, 2);
    card->addWidget(RoomFloorCodeTxt, 0, 3);
    card->addWidget(Label4, 0, 4);
    card->addWidget(RoomNoTxt, 0, 5);
    auto* stay = new QHBoxLayout;
    stay->addWidget(CheckInDateTimeTxt);
    stay->addSpacing(8);
    // Equal stretches on both sides of Label8 keep it midway between the date boxes when the row
    // is wider than they need.
    stay->addStretch(1);
    stay->addWidget(Label8);
    stay->addSpacing(8);
    stay->addStretch(1);
    stay->addWidget(CheckOutDateTimeTxt);
    card->addWidget(Label7, 1, 0);
    // Spans columns 1 to 5, so the dates run across the same width as the three room boxes and
    // their labels above.
    card->addLayout(stay, 1, 1, 1, 5);
    auto* write = new QHBoxLayout;
    write->addStretch(1);
    write->addWidget(IsCopyCheckBox);
    write->addSpacing(16);
    write->addWidget(WriteCardBtn);
    card->addLayout(write, 2, 1, 1, 5);
    auto* read = new QHBoxLayout;
    read->addWidget(CardNoTxt);
    read->addSpacing(16);
    read->addStretch(1);
    read->addWidget(ReadCardBtn);
    read->addSpacing(16);
    read->addWidget(EraseCardBtn);
    card->addWidget(Label1, 3, 0);
    card->addLayout(read, 3, 1, 1, 5);

    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(card);
    centred->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addLayout(port);
    // Spare height is shared 2 to 3 with the stretch below the card block: of 100 spare pixels, 40
    // go above it and 60 below.
    layout->addStretch(2);
    layout->addLayout(centred);
    layout->addStretch(3);

    // The Tab sequence differs from the layout on screen, so it is spelled out here. The loop
    // links neighbours, which takes twelve calls for thirteen widgets; a new input needs a place
    // in this array.
    const QWidget* order[] = {OpenPortBtn, ClosePortBtn, CardNoTxt, RoomNoTxt, RoomFloorCodeTxt, RoomBuildingCodeTxt,
        ReadCardBtn, WriteCardBtn, EraseCardBtn, CheckInDateTimeTxt, CheckOutDateTimeTxt, beepBtn, IsCopyCheckBox};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    OpenPortBtn->setFocus();

    // Needs the date boxes, so it runs after they are created.
    FormCreate();
    FixDialogSize(this, QSize(599, 394));
}

void TDoorlockTestForm::FormCreate()
{
    const TDateTime now = Now(m_ctx.WallClock);
    // A TDateTime counts in days, so 1.0 / 24 is one hour and 2 is two days. At 2024-05-01
    // 14:00:00 the boxes show 2024-05-01 13:00:00 and 2024-05-03 14:00:00.
    CheckInDateTimeTxt->setText(QString::fromLatin1(FormatDateTimeText(now - 1.0 / 24)));
    CheckOutDateTimeTxt->setText(QString::fromLatin1(FormatDateTimeText(now + 2)));
}

void TDoorlockTestForm::OpenPortBtnClick()
{
    RunBusy(this, [this] { return OpenEncoderPort(m_ctx); });
}

void TDoorlockTestForm::ClosePortBtnClick()
{
    RunBusy(this, [this] { return CloseEncoderPort(m_ctx); });
}

void TDoorlockTestForm::beepBtnClick()
{
    // The other handlers pass on the operation's own result; here the lambda returns true once
    // BeepEncoder comes back without throwing.
    RunBusy(this, [this] {
        BeepEncoder(m_ctx);
        return true;
    });
}

void TDoorlockTestForm::ReadCardBtnClick()
{
    // Starts at 0, so the box shows 0 rather than an earlier card's number when ReadCard returns
    // without setting it.
    qint64 cardNo = 0;
    // cardNo is a local captured by reference, so this relies on RunBusy not returning before the
    // operation has ended.
    RunBusy(this, [&] { return ReadCard(m_ctx, cardNo); });
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick()
{
    RunBusy(this, [this] { return EraseCard(m_ctx); });
}

// The typed stay as it is: no delays in this dialog; the check-in rule and the
// records are those of a request.
void TDoorlockTestForm::WriteCardBtnClick()
{
    // The request is filled completely on the main thread; the lambda below then works from this
    // copy and needs no widget.
    TIssueRequest request;
    request.RoomBuildingCode = ToAnsi(RoomBuildingCodeTxt->text());
    request.RoomFloorCode = ToAnsi(RoomFloorCodeTxt->text());
    request.RoomNo = ToAnsi(RoomNoTxt->text());
    // The dialog has no box for a guest name, so its cards carry this fixed one.
    request.GuestName = "Test";
    request.CheckIn = TypedDateTime(CheckInDateTimeTxt, QStringLiteral(u"起始时间"));
    request.CheckOut = TypedDateTime(CheckOutDateTimeTxt, QStringLiteral(u"结束时间"));
    request.IsCopy = IsCopyCheckBox->isChecked();
    // IssueCard needs a place for the card number; the dialog does not show it, and CardNoTxt
    // keeps its text.
    qint64 cardNo = 0;
    RunBusy(this, [&] { return IssueCard(m_ctx, request, cardNo); });
}

} // namespace dk
