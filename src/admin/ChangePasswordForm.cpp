/*
 * Asks for a new password twice and, when both entries agree, hands it to the shared TSysOption
 * and saves it. The constructor only builds and wires the widgets; the work happens in btnOKClick,
 * reached through GuardedHandler. ShowChangePasswordForm runs the dialog modally on the stack and
 * reports no result to its caller.
 */
#include "admin/ChangePasswordForm.h"

#include "gui/DialogSupport.h"
#include "core/CodePage.h"
#include "gui/ErrorBox.h"
#include "shell/SysOption.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dk {

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner)
    : QDialog(owner)
    , m_sysOption(sysOption)
{
    setObjectName(QStringLiteral("ChangePasswordForm"));
    setWindowTitle(QStringLiteral(u"更改管理员密码"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(BundledPixmap(QStringLiteral("dialog-password"), 48));
    Image1->setFixedSize(48, 48);

    Label1 = new QLabel(QStringLiteral(u"新密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral(u"新密码确认："), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    edtConfirmPswd = new QLineEdit(this);
    edtConfirmPswd->setObjectName(QStringLiteral("edtConfirmPswd"));
    // Both entries get the same treatment, so the confirmation behaves just like the first field.
    for (QLineEdit* e : {edtPswd, edtConfirmPswd}) {
        MakePasswordEdit(e);
        e->setMinimumWidth(137);
    }
    Label1->setBuddy(edtPswd);
    Label2->setBuddy(edtConfirmPswd);

    btnOK = new QPushButton(QStringLiteral(u"确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral(u"取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnOK, btnCancel})
        b->setMinimumWidth(73);

    auto* entries = new QGridLayout;
    entries->setHorizontalSpacing(8);
    entries->setVerticalSpacing(14);
    // The picture spans both entry rows. Column 1 holds no widget and serves as a 16 pixel gap
    // between the picture and the labels.
    entries->addWidget(Image1, 0, 0, 2, 1, Qt::AlignTop);
    entries->setColumnMinimumWidth(1, 16);
    entries->addWidget(Label1, 0, 2, Qt::AlignRight);
    entries->addWidget(edtPswd, 0, 3);
    entries->addWidget(Label2, 1, 2, Qt::AlignRight);
    entries->addWidget(edtConfirmPswd, 1, 3);
    entries->setColumnStretch(3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addSpacing(12);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->addLayout(entries);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // Each call places its second widget right after its first, so the chain has to be built from
    // the first entry onwards.
    setTabOrder(edtPswd, edtConfirmPswd);
    setTabOrder(edtConfirmPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FixDialogSize(this, QSize(346, 163));
}

void TChangePasswordForm::btnOKClick()
{
    // Both entries are converted and trimmed before the comparison, so "abc" and "abc " count as
    // equal. TCheckPasswordForm::btnOKClick prepares its entry with the same two calls; change
    // them together, or a password set here may no longer match when it is typed there.
    const QByteArray password = TrimControls(ToAnsi(edtPswd->text()));
    const QByteArray confirmation = TrimControls(ToAnsi(edtConfirmPswd->text()));
    if (password != confirmation) {
        ShowNotice(this, QMessageBox::Critical, QStringLiteral(u"您两次输入的密码不一致，请重新输入！"));
        // Leaves before anything is stored, with the dialog open and both entries still filled in.
        return;
    }
    // The new password is in effect from here on; a save that fails leaves
    // the file with the old one and the error box says so.
    m_sysOption.SetPassword(password);
    // An exception thrown here skips the success notice and accept(), so the dialog closes as
    // accepted only after Save has returned.
    m_sysOption.Save();
    ShowNotice(this, QMessageBox::Information, QStringLiteral(u"管理员密码更改成功！"));
    accept();
}

void ShowChangePasswordForm(TSysOption& sysOption, QWidget* owner)
{
    TChangePasswordForm form(sysOption, owner);
    form.exec();
}

} // namespace dk
