#pragma once
// The administrator password prompt. Main thread only.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dk {

class TSysOption;

class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    // sysOption must outlive the dialog; owner is the main window (may be null).
    TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner);

    QLabel* Image1;
    QLabel* Label1;
    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // While the password is checked (a deliberately slow hash, run off the
    // main thread) the prompt cannot be cancelled.
    void reject() override;

private:
    // Accepts the entry (blanks and control characters around it removed)
    // when it verifies against SysOption's password; otherwise shows
    // "密码错误 ！" and stays open with the entry as typed. The check runs
    // on a thread of its own under the busy cursor; the window keeps painting.
    void btnOKClick();

    const TSysOption& m_sysOption;
    bool m_checking = false;
};

// Shows the prompt modally; true exactly when the right password was entered
// and the prompt closed with OK (Cancel, Esc and the frame's close give false).
bool CheckAdminPassword(const TSysOption& sysOption, QWidget* owner);

} // namespace dk
