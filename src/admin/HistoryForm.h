#pragma once
// 记录: the history of issued cards, behind the administrator password. Lists
// the issue records newest first, filtered by room key, date range, guest name
// and copies only, reading further pages from the record store as the list is
// scrolled (HistoryModel.h), and exports the filtered records to CSV
// (IssueRecordHistory.h).
//
// Every query is run by the record store (on its workers, after the jobs
// queued before it, within the store's time budget); the dialog never waits
// on the database: it shows that a page is being read, and gives up on a page
// that has not come within its own time limit. Main thread only. The store
// must outlive the dialog.
#include "admin/HistoryModel.h"
#include "core/Status.h"

#include <QDialog>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace dk {

class Clock;
class TDoorlockRecordManager;

class THistoryForm : public QDialog {
    Q_OBJECT
public:
    // clock gives the default date range (the last seven days).
    THistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner);

    QLineEdit* RoomNoEdit;
    QLineEdit* GuestNameEdit;
    QCheckBox* FromCheckBox;
    QDateEdit* FromDateEdit;
    QCheckBox* ToCheckBox;
    QDateEdit* ToDateEdit;
    QCheckBox* CopiesOnlyCheckBox;
    QPushButton* SearchBtn;
    QPushButton* ExportBtn;
    QPushButton* CloseBtn;
    QTableView* RecordsView;
    QLabel* StateLabel;
    THistoryModel* Model;

    // The filter the controls describe.
    TIssueRecordFilter CurrentFilter() const;
    // Lists the records of the controls' filter.
    void Search();
    // Writes every record of the listed filter to fileName as CSV of the
    // flavour (replaced only when the whole export succeeded). The dialog
    // keeps painting meanwhile. A failure says why.
    TStatus ExportCsv(const QString& fileName, TCsvFlavour flavour);

private:
    void ShowState();
    void ExportBtnClick();

    TDoorlockRecordManager& m_store;
};

// Shows the history dialog modally over owner.
void ShowHistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner);

} // namespace dk
