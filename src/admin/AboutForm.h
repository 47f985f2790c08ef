#pragma once
// The About box: names the running interface, its version and its maker.
// Main thread only.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace dk {

inline constexpr char16_t kAboutVersion[] = u"版本 1.0.0.0";
inline constexpr char16_t kAboutCopyright[] = u"版权所有 © 2008-2024 MarvoxStayra";
inline constexpr char16_t kAboutCompany[] = u"马沃斯泰拉酒店系统有限公司";

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // Names the interface of the kind (caption "关于 <title>" and the title);
    // an unknown kind keeps the caption "关于...".
    TAboutForm(int interfaceKind, QWidget* parent);

    QLabel* Image1;
    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QPlainTextEdit* mmo;
    QPushButton* btnOK;

private:
    void FormCreate(int interfaceKind);
};

} // namespace dk
