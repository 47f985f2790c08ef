#pragma once
// 记录: the history of issued cards, behind the administrator password. Lists
// the issue records newest first, filtered by room key, date range, guest name
// and copies only, reading further pages from the record store as the list is
// scrolled, and exports the filtered records to CSV (IssueRecordHistory.h).
//
// Every query is run by the record store (on its workers, after the jobs
// queued before it, within the store's time budget); the dialog never waits
// on the database: it shows that a page is being read, and gives up on a page
// that has not come within its own time limit. Main thread only. The store must outlive the dialog.
#include "records/IssueRecordHistory.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>

#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace dk {

class Clock;
class TDoorlockRecordManager;

// How long a page may take before the dialog gives up on it.
inline constexpr int kHistoryPageTimeLimitMs = 15000;

// The records of one filter, read page by page as the view asks for more.
class THistoryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    THistoryModel(TDoorlockRecordManager& store, QObject* parent);

    // Forgets the rows and reads the first page of filter.
    void Reset(const TIssueRecordFilter& filter);
    const TIssueRecordFilter& Filter() const { return m_filter; }
    bool Loading() const { return m_pending; }
    bool AtEnd() const { return m_atEnd; }
    // The last page's failure (the database's message, or the time limit).
    const QString& Error() const { return m_error; }
    const TIssueRecord& Record(int row) const { return m_rows[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static constexpr int kPageSize = 200;

Q_SIGNALS:
    // A page arrived, failed or timed out.
    void StateChanged();

private:
    void RequestPage();
    void OnPage(quint64 generation, TIssueRecordPage page);

    TDoorlockRecordManager& m_store;
    TIssueRecordFilter m_filter;
    std::vector<TIssueRecord> m_rows;
    quint64 m_generation = 0;
    bool m_pending = false;
    bool m_atEnd = true;
    QString m_error;
    QTimer m_timeLimit;
};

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
    // keeps painting meanwhile. On failure returns false with the reason in
    // error.
    bool ExportCsv(const QString& fileName, TCsvFlavour flavour, QString& error);

private:
    void ShowState();
    void ExportBtnClick();

    TDoorlockRecordManager& m_store;
};

// Shows the history dialog modally over owner.
void ShowHistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner);

} // namespace dk
