#include "admin/HistoryModel.h"

#include "records/DoorlockRecordManager.h"

namespace dk {
namespace {

enum TColumn {
    kOpratingTime,
    kRoomNo,
    kCardNo,
    kGuestName,
    kIsCopy,
    kCheckInTime,
    kCheckOutTime,
    kRegisterId,
    kColumnCount
};

} // namespace

QString HistoryTimeLimitText()
{
    return QStringLiteral(u"记录库在 %1 秒内没有回答").arg(kHistoryPageTimeLimitMs / 1000);
}

THistoryModel::THistoryModel(TDoorlockRecordManager& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(kHistoryPageTimeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        ++m_generation; // the late page is dropped
        m_pending = false;
        m_error = HistoryTimeLimitText();
        Q_EMIT StateChanged();
    });
}

void THistoryModel::Reset(const TIssueRecordFilter& filter)
{
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    m_atEnd = false;
    m_pending = false;
    m_error.clear();
    ++m_generation;
    endResetModel();
    RequestPage();
}

void THistoryModel::RequestPage()
{
    if (m_pending || m_atEnd)
        return;
    m_pending = true;
    m_error.clear();
    const quint64 generation = ++m_generation;
    const qint64 beforeId = m_rows.empty() ? 0 : m_rows.back().Id;
    m_timeLimit.start();
    m_store.QueryIssueRecords(m_filter, beforeId, kPageSize,
        PageToMainThread<THistoryModel>(this,
            [generation](THistoryModel* model, TIssueRecordPage page) { model->OnPage(generation, std::move(page)); }));
    Q_EMIT StateChanged();
}

void THistoryModel::OnPage(quint64 generation, TIssueRecordPage page)
{
    if (generation != m_generation)
        return; // a page of an earlier filter, or one that took too long
    m_timeLimit.stop();
    m_pending = false;
    if (!page.Ok) {
        m_error = page.Error;
    } else {
        if (!page.Rows.empty()) {
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + page.Rows.size()) - 1);
            for (TIssueRecord& r : page.Rows)
                m_rows.push_back(std::move(r));
            endInsertRows();
        }
        m_atEnd = page.AtEnd;
    }
    Q_EMIT StateChanged();
}

int THistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const TIssueRecord& r = m_rows[size_t(index.row())];
    switch (index.column()) {
    case kOpratingTime: return RecordTimeText(r.OpratingTime);
    case kRoomNo: return r.RoomNo;
    case kCardNo: return r.CardNo;
    case kGuestName: return r.GuestName;
    case kIsCopy: return r.IsCopy ? QStringLiteral(u"是") : QStringLiteral(u"否");
    case kCheckInTime: return RecordTimeText(r.CheckInTime);
    case kCheckOutTime: return RecordTimeText(r.CheckOutTime);
    case kRegisterId: return r.RegisterId;
    default: return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char16_t* const kHeaders[kColumnCount]
        = {u"发卡时间", u"房号", u"卡号", u"客人姓名", u"复制卡", u"入住时间", u"离店时间", u"登记号"};
    return section >= 0 && section < kColumnCount ? QString::fromUtf16(kHeaders[section]) : QVariant();
}

bool THistoryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_atEnd && !m_pending && m_error.isEmpty();
}

void THistoryModel::fetchMore(const QModelIndex& parent)
{
    if (!parent.isValid())
        RequestPage();
}

} // namespace dk
