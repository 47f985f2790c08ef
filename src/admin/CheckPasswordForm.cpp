/*
 * Prompts for the administrator password and turns the outcome into a bool for the caller.
 * btnOKClick verifies the entry through RunBusy and closes the dialog only on a match, while
 * m_checking makes reject() do nothing for as long as the check runs. A wrong entry leaves the
 * prompt open, with no limit on attempts kept here.
 */
#include "admin/CheckPasswordForm.h"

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

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner)
    , m_sysOption(sysOption)
{
    setObjectName(QStringLiteral("CheckPasswordForm"));
    setWindowTitle(QStringLiteral(u"请输入管理员密码"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(BundledPixmap(QStringLiteral("dialog-password"), 32));
    Image1->setFixedSize(32, 32);

    Label1 = new QLabel(QStringLiteral(u"密码："), this);
    Label1->setObjectName(QStringLiteral("Label1"));

    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName(QStringLiteral("edtPswd"));
    MakePasswordEdit(edtPswd);
    edtPswd->setMinimumWidth(153);
    Label1->setBuddy(edtPswd);

    btnOK = new QPushButton(QStringLiteral(u"确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral(u"取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnOK, btnCancel})
        b->setMinimumWidth(73);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(12);
    entry->addWidget(Image1, 0, Qt::AlignVCenter);
    entry->addSpacing(16);
    entry->addWidget(Label1);
    entry->addWidget(edtPswd, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addSpacing(12);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->addLayout(entry);
    layout->addStretch(1);
    layout->addLayout(buttons);

    setTabOrder(edtPswd, btnOK);
    setTabOrder(btnOK, btnCancel);
    edtPswd->setFocus();

    connect(btnOK, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { btnOKClick(); }); });
    // reject is virtual, so Cancel arrives at the override below and obeys m_checking as well.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FixDialogSize(this, QSize(306, 140));
}

void TCheckPasswordForm::btnOKClick()
{
    const QByteArray entered = TrimControls(ToAnsi(edtPswd->text()));
    // Set before RunBusy and cleared after it, because events still reach the dialog during the
    // check; closing then would end the prompt before its answer is known.
    m_checking = true;
    // The entry is captured by value, so the check works on its own copy and not on the edit
    // field.
    const bool accepted = RunBusy(this, [this, entered] { return m_sysOption.CheckPassword(entered); });
    m_checking = false;
    if (accepted) {
        accept();
        return;
    }
    ShowNotice(this, QMessageBox::Critical, QStringLiteral(u"密码错误 ！"));
    edtPswd->setFocus();
}

void TCheckPasswordForm::reject()
{
    // Cancel, Esc and the frame's close button all come through reject(), so this one test covers
    // them. Ignoring the call keeps the dialog visible, and QDialog then refuses the close event
    // too.
    if (!m_checking)
        QDialog::reject();
}

bool CheckAdminPassword(const TSysOption& sysOption, QWidget* owner)
{
    TCheckPasswordForm form(sysOption, owner);
    // Only accept() yields Accepted, and the one call to it follows a successful check.
    return form.exec() == QDialog::Accepted;
}

} // namespace dk
