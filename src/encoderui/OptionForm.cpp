/*
 * Lets the user edit the port and the vendor software path held in a TOption, and shows the card
 * type as a locked choice. The constructor builds the widgets, then FormCreate fills them from
 * m_option. Nothing flows back until OK, which copies the three values into m_option and saves
 * them; Cancel leaves it as it was. Because Save writes the password too, the caller must pass an
 * option object that already holds the loaded values.
 */
#include "encoderui/OptionForm.h"

#include "gui/DialogSupport.h"
#include "core/CodePage.h"
#include "encoder/Option.h"
#include "gui/ErrorBox.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace dk {

TOptionForm::TOptionForm(TOption& option, QWidget* parent)
    : QDialog(parent)
    , m_option(option)
{
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral(u"DaskorV10 MFDLL门锁接口配置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Without a parent there is no window to take the icon from.
    if (parent)
        setWindowIcon(parent->window()->windowIcon());

    auto label = [this](const char* name, const char16_t* caption) {
        auto* l = new QLabel(QString::fromUtf16(caption), this);
        l->setObjectName(QLatin1String(name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    Label3 = label("Label3", u"端    口：");
    Label2 = label("Label2", u"卡类型：");
    Label4 = label("Label4", u"门锁软件路径：");

    PortNameCmb = new QComboBox(this);
    PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
    PortNameCmb->addItems({QStringLiteral("USB"), QStringLiteral("COM1"), QStringLiteral("COM2"),
        QStringLiteral("COM3"), QStringLiteral("COM4")});
    PortNameCmb->setMinimumWidth(129);

    LockTypeNameCmb = new QComboBox(this);
    LockTypeNameCmb->setObjectName(QStringLiteral("LockTypeNameCmb"));
    LockTypeNameCmb->addItems({QStringLiteral("TM"), QStringLiteral("IC"), QStringLiteral("Rf56"),
        QStringLiteral("Rf57"), QStringLiteral("Rf50")});
    // The starting choice, which remains when FormCreate finds no item for the stored type.
    LockTypeNameCmb->setCurrentText(QStringLiteral("IC"));
    // The user cannot change the type, but the box is still filled from the options and its text
    // is saved on OK.
    LockTypeNameCmb->setEnabled(false);
    LockTypeNameCmb->setMinimumWidth(129);

    SoftPathEdit = new QLineEdit(this);
    SoftPathEdit->setObjectName(QStringLiteral("SoftPathEdit"));
    SoftPathEdit->setMinimumWidth(204);

    OKBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral(u"确定"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    // Enter in the path box therefore acts as OK.
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral(u"取消"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    for (QPushButton* b : {OKBtn, CancelBtn})
        b->setMinimumWidth(73);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(22);
    fields->addWidget(Label3, 0, 0);
    fields->addWidget(PortNameCmb, 0, 1, Qt::AlignLeft);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(LockTypeNameCmb, 1, 1, Qt::AlignLeft);
    fields->addWidget(Label4, 2, 0);
    fields->addWidget(SoftPathEdit, 2, 1);
    fields->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addStretch(1);
    buttons->addWidget(CancelBtn);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 20, 12, 24);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Tab goes from the port to OK and Cancel before the path box; the disabled type box is passed
    // over.
    setTabOrder(PortNameCmb, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, LockTypeNameCmb);
    setTabOrder(LockTypeNameCmb, SoftPathEdit);
    PortNameCmb->setFocus();

    // Save can throw, so the click runs inside GuardedHandler instead of letting the exception go
    // straight into Qt's event loop.
    connect(OKBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { CancelBtnClick(); }); });

    FormCreate();
    FixDialogSize(this, QSize(329, 240));
}

void TOptionForm::FormCreate()
{
    // Items are compared without regard to case; a selected item shows its own
    // text. A stored port that is no item (COM5, COM6, one written by hand) is
    // shown as an item of its own after the list, so that OK writes it back
    // unchanged unless another is picked: saving without a change never loses it.
    const QString portName = FromAnsi(m_option.PortName);
    // A stored "com2" selects the item "COM2", and OK then writes "COM2". That matters because
    // TOption::PortNameToNumber compares exactly: "COM2" gives 1, "com2" gives -1.
    int port = PortNameCmb->findText(portName, Qt::MatchFixedString);
    if (port < 0 && !portName.isEmpty()) {
        PortNameCmb->addItem(portName);
        port = PortNameCmb->count() - 1;
    }
    // For an empty stored name port is still -1, which clears the selection; otherwise the combo
    // box would go on showing its first item, USB, as if it had been chosen.
    PortNameCmb->setCurrentIndex(port);
    const int lockType = LockTypeNameCmb->findText(FromAnsi(m_option.LockTypeName), Qt::MatchFixedString);
    if (lockType >= 0)
        LockTypeNameCmb->setCurrentIndex(lockType);
    SoftPathEdit->setText(FromAnsi(m_option.SoftPath));
}

void TOptionForm::OKBtnClick()
{
    // No selection is stored as an empty port name, so an unset port stays unset after OK.
    m_option.PortName = ToAnsi(PortNameCmb->currentIndex() < 0 ? QString() : PortNameCmb->currentText());
    m_option.LockTypeName = ToAnsi(LockTypeNameCmb->currentText());
    m_option.SoftPath = ToAnsi(SoftPathEdit->text());
    // When this throws, the notice and accept() are skipped and the dialog is not closed, but
    // m_option already holds the new values in memory.
    m_option.Save();
    ShowNotice(this, QMessageBox::Information, QStringLiteral(u"请重新启动程序,以启用设置的参数！"));
    accept();
}

void TOptionForm::CancelBtnClick()
{
    reject();
}

void ShowDoorlockOptionForm(TOption& option, QWidget* parent)
{
    // exec() blocks until the dialog closes, so the form can live on the stack and its reference
    // to option stays valid throughout.
    TOptionForm form(option, DialogOwner(parent));
    form.exec();
}

} // namespace dk
