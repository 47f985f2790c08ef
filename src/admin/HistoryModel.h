#pragma once
// The history dialog's list (HistoryForm.h): the issue records of one filter,
// newest first, read from the record store page by page as the view asks for
// more. Every page is read by the store on its workers and handed back to
// the main thread; a page that has not come within the time limit is given
// up (a late one dropped). Main thread only. The store must outlive the
// model.
#include "records/IssueRecordHistory.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace dk {

class TDoorlockRecordManager;

// How long a page may take before the dialog gives up on it.
inline constexpr int kHistoryPageTimeLimitMs = 15000;

// Why a page is given up: it has not come within kHistoryPageTimeLimitMs.
QString HistoryTimeLimitText();

// Hands a page from the store's thread to target on the main thread (dropped
// when target is gone by then).
template <typename T>
std::function<void(TIssueRecordPage)> PageToMainThread(T* target, std::function<void(T*, TIssueRecordPage)> use)
{
    return [guard = QPointer<T>(target), use = std::move(use)](TIssueRecordPage page) mutable {
        QMetaObject::invokeMethod(
            qApp,
            [guard, use, page = std::move(page)]() mutable {
                if (guard)
                    use(guard.data(), std::move(page));
            },
            Qt::QueuedConnection);
    };
}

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

} // namespace dk
