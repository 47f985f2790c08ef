/*
 * Builds a fixed-size modal-style box whose texts depend on the interface kind handed to the
 * constructor. The constructor creates the widgets with fallback texts, places them at pixel
 * coordinates without a layout, and then calls FormCreate, which writes into those widgets and so
 * can run only after they exist.
 */
#include "admin/AboutForm.h"

#include "gui/DialogSupport.h"
#include "shell/InterfaceKind.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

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
    // Disabled, so the memo takes neither focus nor typing, which leaves btnOK as the one widget
    // that can hold the focus.
    mmo->setEnabled(false);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnOK = new QPushButton(QStringLiteral(u"确定(&O)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // The box's own layout, at its design places: the texts are short, so no
    // font needs more room than 413 x 262 gives (a layout grew the box to
    // fit the memo's and labels' size hints).
    QFont font = this->font();
    // A pixel size, unlike a point size, does not grow with the screen's DPI, so the text keeps
    // fitting the 17 and 18 pixel rows below.
    font.setPixelSize(12);
    setFont(font);
    titleFont.setPixelSize(12);
    lblAppTitle->setFont(titleFont);
    Image1->move(12, 12);
    // 413 wide, less the left edge at 156 and a margin of 12, gives 245, the memo's width too. The
    // picture ends at 12 + 132 = 144, which leaves a gap of 12 before the texts.
    const int textWidth = 413 - 156 - 12;
    lblAppTitle->setGeometry(156, 16, textWidth, 18);
    lblVersion->setGeometry(156, 35, textWidth, 17);
    lblCopyright->setGeometry(156, 53, textWidth, 17);
    lblCompany->setGeometry(156, 72, textWidth, 17);
    mmo->setGeometry(156, 96, 245, 125);
    btnOK->setGeometry(330, 230, 73, 23);

    setTabOrder(mmo, btnOK);
    btnOK->setFocus();

    FormCreate(interfaceKind);
    setFixedSize(413, 262);
}

void TAboutForm::FormCreate(int interfaceKind)
{
    // A null result means the kind is unknown; the caption and title set by the constructor then
    // stay.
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
