#pragma once
// The member-card test dialog: drives the context's member-card device by
// hand (open, close, beep, read, write) for the hotel's own member card or the
// alliance card. It logs nothing and shows no messages of its own; an error
// the device raises is shown in the standard error box. Main thread only.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dk {

struct TAppContext;

class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    // ctx.MemberDevice is used at each click, under ctx.DeviceLock; a click
    // does nothing while it is null. ctx must outlive the dialog.
    TMemberTestForm(TAppContext& ctx, QWidget* parent = nullptr);

    // -1 when the channel box's text is exactly "酒店会员卡", 11 otherwise.
    qint32 Channel() const;

    QPushButton* OpenPortBtn;
    QPushButton* ClosePortBtn;
    QPushButton* beepBtn;
    QLabel* Label3;
    QComboBox* ChannelCmb;
    QLabel* Label1;
    QLineEdit* CardNoEdit;
    QLabel* Label2;
    QLineEdit* PasswordEdit;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;

private:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();

    TAppContext& m_ctx;
};

// The main window's Test action for kind 3: when ctx.MemberDevice is set,
// shows a new TMemberTestForm modally (over parent, which may be null) and
// frees it when it closes; otherwise does nothing.
void ShowMemberTest(QWidget* parent, TAppContext& ctx);

} // namespace dk
