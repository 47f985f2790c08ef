#pragma once
// The administrator password change dialog. Main thread only.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dk {

class TSysOption;

class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    // sysOption must outlive the dialog; owner is the main window (may be null).
    TChangePasswordForm(TSysOption& sysOption, QWidget* owner);

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    // Two equal entries (blanks around them removed; empty allowed) become the
    // password and are saved; differing entries are refused. When the file
    // cannot be written the error goes to the standard error box, the old
    // password stays in effect and the dialog stays open.
    void btnOKClick();

    TSysOption& m_sysOption;
};

// Shows the change dialog modally.
void ShowChangePasswordForm(TSysOption& sysOption, QWidget* owner);

} // namespace dk
