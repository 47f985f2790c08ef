/*
 * Reads pages of issue records without holding up the caller. Query starts one thread per page;
 * that thread calls Read, which runs the statement on a store worker and waits until the deadline,
 * then passes the page to done. The list of threads is guarded by m_mutex, and threads that have
 * finished are joined by a later Query or by the destructor.
 */
#include "records/IssueRecordReader.h"

#include "core/MutexLock.h"
#include "records/RecordStore.h"
#include "records/StoreHealth.h"

#include <QSqlQuery>

namespace dk {

TIssueRecordReader::TIssueRecordReader(
    const TRecordStoreSettings& settings, TStoreWorkers& workers, TStoreHealth& health, TLogFile& log)
    : m_settings(settings)
    , m_workers(workers)
    , m_health(health)
    , m_log(log)
{
}

// Waits for each remaining thread, its done callback included, so whatever a callback uses must
// live until this returns.
TIssueRecordReader::~TIssueRecordReader()
{
    TMutexLock lock(m_mutex);
    for (TQuery& q : m_queries)
        q.Thread.join();
}

void TIssueRecordReader::Query(
    const TIssueRecordFilter& filter, qint64 beforeId, int limit, std::function<void(TIssueRecordPage)> done)
{
    // Taken before the lock and the thread start, so any delay there counts against the time
    // budget.
    const TDeadline deadline = BudgetDeadline(m_settings);
    TMutexLock lock(m_mutex);
    // The flag is set as the last act of a thread, after done has returned, so joining a flagged
    // thread hardly waits.
    std::erase_if(m_queries, [](TQuery& q) {
        if (!*q.Done)
            return false;
        q.Thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_queries.push_back({std::thread([this, filter, beforeId, limit, done = std::move(done), deadline, finished] {
                             done(Read(filter, beforeId, limit, deadline));
                             *finished = true;
                         }),
        finished});
}

TIssueRecordPage TIssueRecordReader::Read(
    const TIssueRecordFilter& filter, qint64 beforeId, int limit, TDeadline deadline)
{
    // The job may outlive this call (a store over budget): it owns its rows.
    auto rows = std::make_shared<std::vector<TIssueRecord>>();
    const auto a = m_workers.Run(
        [filter, beforeId, limit, rows](TStoreSession& s) {
            TStoreAnswer a;
            const TIssueRecordQuery query = IssueRecordPageQuery(s.Settings(), filter, beforeId, limit);
            a.Ok = a.Note(s.Execute(query.Sql, query.Params, [&](QSqlQuery& q) {
                while (q.next()) {
                    TIssueRecord r;
                    // Columns are read by position, so this order must match the select list that
                    // IssueRecordPageQuery builds.
                    r.Id = q.value(0).toLongLong();
                    r.RegisterId = q.value(1).toString();
                    r.CardNo = q.value(2).toString();
                    r.RoomNo = q.value(3).toString();
                    r.CardType = q.value(4).toInt();
                    r.LastCheckInTime = DateTimeFromRecordStore(q.value(5));
                    r.CheckInTime = DateTimeFromRecordStore(q.value(6));
                    r.CheckOutTime = DateTimeFromRecordStore(q.value(7));
                    r.IsCopy = q.value(8).toBool();
                    r.GuestName = q.value(9).toString();
                    r.OpratingTime = DateTimeFromRecordStore(q.value(10));
                    rows->push_back(std::move(r));
                }
            }));
            return a;
        },
        deadline);
    m_health.Note(a);
    TIssueRecordPage page;
    // No answer by the deadline leaves a empty, so the page's error text then comes from
    // NoAnswerText instead of the database.
    if (!LogUnlessOk(m_log, m_settings, a)) {
        page.Error = a ? a->Error : NoAnswerText(m_settings);
        return page;
    }
    page.Ok = true;
    // The job has returned its answer by now and adds no more rows, so they can be moved out.
    page.Rows = std::move(*rows);
    // With a limit of 50, 49 rows mean the end. Exactly 50 leave AtEnd false even when no older
    // record exists, and the next page is then empty with AtEnd true.
    page.AtEnd = int(page.Rows.size()) < limit;
    return page;
}

} // namespace dk
