#pragma once
// The encoder options dialog: the encoder's port, the card type and the lock
// vendor's software folder. OK saves them to Option.ini and asks for a restart.
// Main thread only.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dk {

class TOption;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    // option (the context's DoorlockOption) must outlive the dialog.
    TOptionForm(TOption& option, QWidget* parent);

    QLabel* Label3;
    QComboBox* PortNameCmb;
    QLabel* Label2;
    QComboBox* LockTypeNameCmb;
    QLabel* Label4;
    QLineEdit* SoftPathEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    // Shows the options; a stored port that is not among the items is added
    // after them, selected.
    void FormCreate();
    // Copies the controls into the options (the lock-system password stays),
    // saves them and asks for a restart. When Option.ini cannot be written the
    // standard error box shows why, the options keep their old values and the
    // dialog stays open.
    void OKBtnClick();
    void CancelBtnClick();

    TOption& m_option;
};

// Shows the options dialog modally over parent (the active window when null).
// The program file hands this to the encoder driver as its ShowOptionForm.
void ShowDoorlockOptionForm(TOption& option, QWidget* parent = nullptr);

} // namespace dk
