#include "records/DoorlockRecordManager.h"

#include "core/CodePage.h"
#include "records/RecordStore.h"
#include "shell/LogFile.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dk {

// Every statement runs on one thread of the store's own, on the one connection
// that thread owns: Qt SQL connections may only be used by the thread that made
// them, and the callers (main thread, request workers) come and go. A caller
// waits until its statement has run.
class TDoorlockRecordManager::TDatabaseThread {
public:
    TDatabaseThread(TRecordStoreSettings settings, TLogFile& log)
        : Settings(std::move(settings))
        , m_log(log)
        , m_name(QStringLiteral("dk-records-%1").arg(++s_counter))
    {
        m_thread = std::thread([this] { Loop(); });
    }

    ~TDatabaseThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    TDatabaseThread(const TDatabaseThread&) = delete;
    TDatabaseThread& operator=(const TDatabaseThread&) = delete;

    // Runs the task on the database thread and waits for it. Whatever the task
    // raises is logged, never passed on.
    void Run(const std::function<void()>& task)
    {
        auto guarded = [this, &task] {
            try {
                task();
            } catch (const std::exception& e) {
                LogError(QString::fromLocal8Bit(e.what()).simplified());
            } catch (...) {
                LogError(QStringLiteral(u"记录库中出现未知错误"));
            }
        };
        if (std::this_thread::get_id() == m_thread.get_id()) {
            guarded();
            return;
        }
        std::packaged_task<void()> job(guarded);
        std::future<void> done = job.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        done.wait();
    }

    // Queues the task on the database thread and returns at once. The task
    // must not raise.
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.emplace_back(std::move(task));
        }
        m_wake.notify_one();
    }

    TStoreStatus Status() const
    {
        std::lock_guard lock(m_statusMutex);
        return m_status;
    }

    std::atomic<bool> CheckPending{false};

    // The rest runs on the database thread only.

    void NoteOutcome(const QString& error)
    {
        std::lock_guard lock(m_statusMutex);
        m_status.State = error.isEmpty() ? TStoreStatus::TState::Answering : TStoreStatus::TState::Failing;
        m_status.Message = error;
    }

    // Opens the connection when it is not open and runs a statement that
    // reads nothing; notes the outcome, logs nothing.
    void Check()
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QString error;
        if (db.isOpen() || OpenRecordStoreConnection(db, Settings, error)) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("select 1 from T_Room where 1=0")))
                error = RecordStoreErrorText(q.lastError());
        }
        if (!error.isEmpty())
            db.close();
        NoteOutcome(error);
    }

    using TParams = std::vector<std::pair<QString, QVariant>>;

    // Opens the connection when it is not open; logs the failure.
    bool EnsureOpen()
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            return true;
        QString error;
        if (OpenRecordStoreConnection(db, Settings, error))
            return true;
        NoteOutcome(error);
        LogError(error);
        return false;
    }

    // Prepares the statement, binds the parameters by name, runs it and hands
    // the query to `use`. On failure logs the database's message, closes the
    // connection (the next statement opens it again) and returns false.
    bool Execute(const QString& sql, const TParams& params, const std::function<void(QSqlQuery&)>& use = {})
    {
        if (!EnsureOpen())
            return false;
        QString error;
        {
            QSqlQuery q(QSqlDatabase::database(m_name, false));
            bool ok = q.prepare(sql);
            if (ok) {
                for (const auto& [name, value] : params)
                    q.bindValue(name, value);
                ok = q.exec();
            }
            if (ok) {
                NoteOutcome({});
                if (use)
                    use(q);
                return true;
            }
            error = RecordStoreErrorText(q.lastError());
        }
        NoteOutcome(error);
        LogError(error);
        QSqlDatabase::database(m_name, false).close();
        return false;
    }

    QVariant Text(const QByteArray& ansi) const { return FromAnsi(ansi); }
    QVariant Time(TDateTime t) const { return RecordStoreDateTime(Settings, t); }

    void AddRoom(const QByteArray& roomNo, TDateTime stamp)
    {
        if (Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"),
                    {{QStringLiteral(":RoomNo"), Text(roomNo)}, {QStringLiteral(":LastCheckInTime"), Time(stamp)}}))
            m_log.WriteLog(Ansi(u"新建房间") + roomNo);
    }

    // Errors reach here on one line already (RecordStoreErrorText).
    void LogError(const QString& text) { m_log.WriteLog(text); }

    const TRecordStoreSettings Settings;

private:
    void Loop()
    {
        AddRecordStoreConnection(Settings, m_name);
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    static inline QAtomicInteger<quint64> s_counter;

    TLogFile& m_log;
    const QString m_name;
    mutable std::mutex m_statusMutex;
    TStoreStatus m_status;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log)
    : m_thread(std::make_unique<TDatabaseThread>(std::move(settings), log))
{
    m_thread->Run([this] { m_thread->EnsureOpen(); });
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

const TRecordStoreSettings& TDoorlockRecordManager::Settings() const
{
    return m_thread->Settings;
}

void TDoorlockRecordManager::QueryIssueRecords(const TIssueRecordFilter& filter, qint64 beforeId, int limit,
                                               std::function<void(TIssueRecordPage)> done)
{
    m_thread->Post([thread = m_thread.get(), filter, beforeId, limit, done = std::move(done)] {
        TIssueRecordPage page;
        try {
            const TIssueRecordQuery query = IssueRecordPageQuery(thread->Settings, filter, beforeId, limit);
            page.Ok = thread->Execute(query.Sql, query.Params, [&](QSqlQuery& q) {
                while (q.next()) {
                    TIssueRecord r;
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
                    page.Rows.push_back(std::move(r));
                }
            });
            page.AtEnd = page.Ok && int(page.Rows.size()) < limit;
            if (!page.Ok)
                page.Error = thread->Status().Message;
        } catch (const std::exception& e) {
            page = {};
            page.Error = QString::fromLocal8Bit(e.what());
            thread->LogError(page.Error);
        }
        done(std::move(page));
    });
}

TStoreStatus TDoorlockRecordManager::StoreStatus() const
{
    return m_thread->Status();
}

void TDoorlockRecordManager::CheckStore()
{
    if (m_thread->CheckPending.exchange(true))
        return;
    m_thread->Post([thread = m_thread.get()] {
        thread->CheckPending = false;
        thread->Check();
    });
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const QByteArray& RoomNo)
{
    TDateTime result = 0;
    m_thread->Run([&] {
        auto& db = *m_thread;
        db.Execute(QStringLiteral("select LastCheckInTime from T_Room where RoomNo=:RoomNo"),
                   {{QStringLiteral(":RoomNo"), db.Text(RoomNo)}}, [&](QSqlQuery& q) {
                       if (q.next())
                           result = DateTimeFromRecordStore(q.value(0));
                   });
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const QByteArray& RoomNo, TDateTime LastCheckInTime)
{
    m_thread->Run([&] {
        auto& db = *m_thread;
        int changed = -1;
        const bool ok = db.Execute(
            QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"),
            {{QStringLiteral(":LastCheckInTime"), db.Time(LastCheckInTime)}, {QStringLiteral(":RoomNo"), db.Text(RoomNo)}},
            [&](QSqlQuery& q) { changed = q.numRowsAffected(); });
        if (ok && changed == 0)
            db.AddRoom(RoomNo, LastCheckInTime);
    });
}

void TDoorlockRecordManager::AddRoom(const QByteArray& RoomNo, TDateTime LastCheckInTime)
{
    m_thread->Run([&] { m_thread->AddRoom(RoomNo, LastCheckInTime); });
}

void TDoorlockRecordManager::AddIssueCardRecord(const QByteArray& RegisterId, const QByteArray& CardNo,
                                                const QByteArray& RoomNo, qint32 CardType, TDateTime LastCheckInTime,
                                                TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                                                const QByteArray& GuestName, TDateTime OpratingTime)
{
    m_thread->Run([&] {
        auto& db = *m_thread;
        db.Execute(QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                  "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
                                  " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
                                  ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)"),
                   {{QStringLiteral(":RegisterId"), db.Text(RegisterId)},
                    {QStringLiteral(":CardNo"), db.Text(CardNo)},
                    {QStringLiteral(":RoomNo"), db.Text(RoomNo)},
                    {QStringLiteral(":CardType"), QVariant(CardType)},
                    {QStringLiteral(":LastCheckInTime"), db.Time(LastCheckInTime)},
                    {QStringLiteral(":CheckInTime"), db.Time(CheckInTime)},
                    {QStringLiteral(":CheckOutTime"), db.Time(CheckOutTime)},
                    {QStringLiteral(":IsCopy"), QVariant(IsCopy)},
                    {QStringLiteral(":GuestName"), db.Text(GuestName)},
                    {QStringLiteral(":OpratingTime"), db.Time(OpratingTime)}});
    });
}

} // namespace dk
