#include "admin/AboutForm.h"

#include "gui/DialogSupport.h"
#include "shell/InterfaceKind.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dk {

TAboutForm::TAboutForm(int interfaceKind, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral(u"关于..."));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(AboutPicture());
    Image1->setFixedSize(132, 238);

    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    lblAppTitle = label("lblAppTitle");
    lblAppTitle->setText(QStringLiteral("MarvoxStayra"));
    QFont titleFont = lblAppTitle->font();
    titleFont.setBold(true);
    lblAppTitle->setFont(titleFont);
    lblVersion = label("lblVersion");
    lblCopyright = label("lblCopyright");
    lblCompany = label("lblCompany");

    mmo = new QPlainTextEdit(this);
    mmo->setObjectName(QStringLiteral("mmo"));
    mmo->setEnabled(false);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo->setMinimumSize(245, 125);

    btnOK = new QPushButton(QStringLiteral(u"确定(&O)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setMinimumWidth(73);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(lblAppTitle);
    texts->addWidget(lblVersion);
    texts->addWidget(lblCopyright);
    texts->addWidget(lblCompany);
    texts->addSpacing(6);
    texts->addWidget(mmo, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    texts->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 9);
    layout->setSpacing(12);
    layout->addWidget(Image1, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);

    setTabOrder(mmo, btnOK);
    btnOK->setFocus();

    FormCreate(interfaceKind);
    FixDialogSize(this, QSize(413, 262));
}

void TAboutForm::FormCreate(int interfaceKind)
{
    if (const TInterfaceKindInfo* kind = FindInterfaceKind(interfaceKind)) {
        const QString title = QString::fromUtf16(kind->Title);
        setWindowTitle(QStringLiteral(u"关于 ") + title);
        lblAppTitle->setText(title);
    }
    lblVersion->setText(QString::fromUtf16(kAboutVersion));
    lblCopyright->setText(QString::fromUtf16(kAboutCopyright));
    lblCompany->setText(QString::fromUtf16(kAboutCompany));
}

} // namespace dk
