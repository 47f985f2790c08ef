#pragma once
// The encoder test dialog: opens and closes the encoder's port, beeps, reads
// and cancels the card on the encoder, and issues a card for a room and a
// stay with the check-in rule and record keeping of a request. Every button
// goes through the card operations of doorlock/CardOperation.h, so it never
// overlaps a request's card operation; each runs on a thread of its own while
// the window keeps painting with a busy cursor and its buttons disabled; the
// clicks and keys given meanwhile are dropped (RunBusy, gui/DialogSupport.h).
// Main thread only.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dk {

struct TAppContext;

class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    // ctx must outlive the dialog.
    TDoorlockTestForm(TAppContext& ctx, QWidget* parent);

    QPushButton* OpenPortBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label1;
    QLineEdit* CardNoTxt;
    QLabel* Label4;
    QLineEdit* RoomNoTxt;
    QLineEdit* RoomFloorCodeTxt;
    QLabel* Label3;
    QLineEdit* RoomBuildingCodeTxt;
    QLabel* Label2;
    QLabel* Label8;
    QLabel* Label7;
    QPushButton* ReadCardBtn;
    QPushButton* WriteCardBtn;
    QPushButton* EraseCardBtn;
    QLineEdit* CheckInDateTimeTxt;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* beepBtn;
    QCheckBox* IsCopyCheckBox;

private:
    // The date boxes: now - 1 hour and now + 2 days, "yyyy-mm-dd hh:nn:ss".
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();
    // Issues a card; a date box that does not read as a date-time raises
    // EConvertError (the program's message, naming the box) before anything
    // is written or stored.
    void WriteCardBtnClick();

    TAppContext& m_ctx;
};

} // namespace dk
