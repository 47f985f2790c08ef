#include "records/DoorlockRecordManager.h"

#include "core/CodePage.h"
#include "records/RecordStore.h"
#include "shell/LogFile.h"

#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dk {
namespace {

using TKind = TRecordStoreSettings::TKind;
using TParams = TStoreSession::TParams;

QVariant Text(const QByteArray& ansi)
{
    return FromAnsi(ansi);
}

// Jobs run on the store's workers and may outlive the call that gave them:
// they hold copies of what they use, and the log (which outlives the manager).

// The room's stamp: Found when the room has a row with a stamp.
TStoreAnswer ReadStamp(TStoreSession& s, const QByteArray& roomNo)
{
    TStoreAnswer a;
    a.Ok = s.Execute(QStringLiteral("select %1 from T_Room where RoomNo=:RoomNo")
                         .arg(RecordStoreDateColumn(s.Settings(), QStringLiteral("LastCheckInTime"))),
        {{QStringLiteral(":RoomNo"), Text(roomNo)}}, a.Error, [&](QSqlQuery& q) {
            if (q.next()) {
                a.Stamp = DateTimeFromRecordStore(q.value(0));
                a.Found = a.Stamp != 0;
            }
        });
    return a;
}

// Sets the room's stamp, adding the room when it has none (Inserted), in a
// way two programs on one store cannot interleave into a duplicate key.
// onlyIfOlder: a stored stamp is replaced only by a later one.
TStoreAnswer WriteStamp(TStoreSession& s, const QByteArray& roomNo, TDateTime stamp, bool onlyIfOlder)
{
    TStoreAnswer a;
    const TParams params
        = {{QStringLiteral(":RoomNo"), Text(roomNo)}, {QStringLiteral(":LastCheckInTime"), s.Time(stamp)}};
    switch (s.Settings().Kind) {
    case TKind::PostgreSQL:
        // One statement; xmax is 0 for a row this statement inserted.
        a.Ok = s.Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :LastCheckInTime) "
                                        "on conflict(RoomNo) do update set LastCheckInTime=excluded.LastCheckInTime")
                + (onlyIfOlder ? QStringLiteral(" where T_Room.LastCheckInTime is null "
                                                "or T_Room.LastCheckInTime < excluded.LastCheckInTime")
                               : QString())
                + QStringLiteral(" returning (xmax = 0)"),
            params, a.Error, [&](QSqlQuery& q) { a.Inserted = q.next() && q.value(0).toBool(); });
        return a;
    case TKind::SQLite: {
        // SQLite cannot tell an upsert's insert from its update: the room is
        // added if absent, then (when it was there) updated; each statement is
        // atomic, so a second program never hits the unique key.
        a.Ok = s.Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :LastCheckInTime) "
                                        "on conflict(RoomNo) do nothing"),
            params, a.Error, [&](QSqlQuery& q) { a.Inserted = q.numRowsAffected() == 1; });
        if (!a.Ok || a.Inserted)
            return a;
        a.Ok = s.Execute(QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo")
                + (onlyIfOlder ? QStringLiteral(" and (LastCheckInTime is null or LastCheckInTime < :Older)")
                               : QString()),
            onlyIfOlder ? TParams{params[0], params[1], {QStringLiteral(":Older"), s.Time(stamp)}} : params, a.Error);
        return a;
    }
    case TKind::ODBC:
    case TKind::Invalid: break;
    }
    // Access: update, and insert when no row changed.
    int changed = 0;
    a.Ok = s.Execute(QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo")
            + (onlyIfOlder ? QStringLiteral(" and (LastCheckInTime is null or LastCheckInTime < :Older)") : QString()),
        onlyIfOlder ? TParams{params[0], params[1], {QStringLiteral(":Older"), s.Time(stamp)}} : params, a.Error,
        [&](QSqlQuery& q) { changed = q.numRowsAffected(); });
    if (!a.Ok || changed > 0)
        return a;
    if (onlyIfOlder) {
        bool present = false;
        a.Ok = s.Execute(QStringLiteral("select count(*) from T_Room where RoomNo=:RoomNo"), {params[0]}, a.Error,
            [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; });
        if (!a.Ok || present)
            return a;
    }
    a.Ok = s.Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"),
        params, a.Error);
    a.Inserted = a.Ok;
    return a;
}

// Adds the room with the candidate stamp unless it has one; Inserted when
// this call added it. Never fails on a room that is there already.
TStoreAnswer AddRoomIfAbsent(TStoreSession& s, const QByteArray& roomNo, TDateTime candidate)
{
    TStoreAnswer a;
    const TParams params
        = {{QStringLiteral(":RoomNo"), Text(roomNo)}, {QStringLiteral(":LastCheckInTime"), s.Time(candidate)}};
    if (s.Settings().Kind == TKind::ODBC) {
        bool present = false;
        a.Ok = s.Execute(QStringLiteral("select count(*) from T_Room where RoomNo=:RoomNo"), {params[0]}, a.Error,
            [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; });
        if (a.Ok && !present) {
            a.Ok = s.Execute(
                QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"), params,
                a.Error);
            a.Inserted = a.Ok;
        }
    } else {
        a.Ok = s.Execute(QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :LastCheckInTime) "
                                        "on conflict(RoomNo) do nothing"),
            params, a.Error, [&](QSqlQuery& q) { a.Inserted = q.numRowsAffected() == 1; });
    }
    if (a.Ok && !a.Inserted) // a row without a stamp takes the candidate
        a.Ok = s.Execute(QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime "
                                        "where RoomNo=:RoomNo and LastCheckInTime is null"),
            params, a.Error);
    return a;
}

const QString kInsertRecord = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
    "CheckOutTime, IsCopy, GuestName, OpratingTime%1)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
    ":GuestName, :OpratingTime%2)%3");

TParams RecordParams(TStoreSession& s, const TIssueEntry& e)
{
    return {{QStringLiteral(":RegisterId"), Text(e.RegisterId)}, {QStringLiteral(":CardNo"), Text(e.RecordedCardNo())},
        {QStringLiteral(":RoomNo"), Text(e.RoomNo)}, {QStringLiteral(":CardType"), QVariant(e.CardType)},
        {QStringLiteral(":LastCheckInTime"), s.Time(e.Stamp)}, {QStringLiteral(":CheckInTime"), s.Time(e.CheckInTime)},
        {QStringLiteral(":CheckOutTime"), s.Time(e.CheckOutTime)}, {QStringLiteral(":IsCopy"), QVariant(e.IsCopy)},
        {QStringLiteral(":GuestName"), Text(e.GuestName)}, {QStringLiteral(":OpratingTime"), s.Time(e.OpratingTime)}};
}

// Adds the entry's record unless the store has its delivery key already.
TStoreAnswer AddRecordOnce(TStoreSession& s, const TIssueEntry& e)
{
    TStoreAnswer a;
    TParams params = RecordParams(s, e);
    if (!s.HasDeliveryKey()) { // a store --init-database has not brought up to date
        a.Ok = s.Execute(kInsertRecord.arg(QString(), QString(), QString()), params, a.Error);
        return a;
    }
    params.push_back({QStringLiteral(":DeliveryKey"), QString::fromLatin1(e.DeliveryKey)});
    if (s.Settings().Kind == TKind::ODBC) {
        bool present = false;
        a.Ok = s.Execute(QStringLiteral("select count(*) from T_IssueCardRecord where DeliveryKey=:DeliveryKey"),
            {params.back()}, a.Error, [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; });
        if (a.Ok && !present)
            a.Ok = s.Execute(
                kInsertRecord.arg(QStringLiteral(", DeliveryKey"), QStringLiteral(", :DeliveryKey"), QString()), params,
                a.Error);
        return a;
    }
    a.Ok = s.Execute(kInsertRecord.arg(QStringLiteral(", DeliveryKey"), QStringLiteral(", :DeliveryKey"),
                         QStringLiteral(" on conflict(DeliveryKey) do nothing")),
        params, a.Error);
    return a;
}

QByteArray NewRoomLine(const QByteArray& roomNo)
{
    return Ansi(u"新建房间") + roomNo;
}

// How an entry is named in the log.
QByteArray Describe(const TIssueEntry& e)
{
    return Ansi(u"房间") + e.RoomNo + Ansi(u" 卡号") + e.RecordedCardNo();
}

} // namespace

class TDoorlockRecordManager::TImpl {
public:
    TImpl(TRecordStoreSettings settings, TLogFile& log)
        : Settings(std::move(settings))
        , Log(log)
        , Workers(Settings, false)
        , Journal(Settings.JournalFile)
    {
        // Opening is the first job: a store that does not answer delays no caller.
        Workers.Post([this](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.EnsureOpen(a.Error);
            if (!a.Ok)
                Log.WriteLog(a.Error);
            NoteAnswer(a);
            return a;
        });
        OpenLeftJournal();
        m_delivery = std::thread([this] { DeliveryLoop(); });
    }

    ~TImpl()
    {
        {
            std::lock_guard lock(m_queriesMutex);
            for (auto& q : m_queries)
                q.Thread.join();
        }
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_delivery.join();
    }

    TDeadline Budget() const
    {
        return std::chrono::steady_clock::now() + std::chrono::seconds(Settings.BudgetSeconds());
    }

    void LogNoAnswer(const QByteArray& what)
    {
        Log.WriteLog(Ansi(u"记录库在") + QByteArray::number(Settings.TimeoutSeconds) + Ansi(u"秒内未应答") + what);
    }

    // Runs a job within the budget; logs its failure. The answer when it succeeded.
    std::optional<TStoreAnswer> Call(TStoreWorkers::TTask task, TDeadline deadline)
    {
        const auto a = Workers.Run(std::move(task), deadline);
        NoteAnswer(a);
        if (!a) {
            LogNoAnswer(QByteArray());
            return std::nullopt;
        }
        if (!a->Ok) {
            Log.WriteLog(a->Error);
            return std::nullopt;
        }
        return a;
    }

    // A journal that holds entries of an earlier run is delivered from the start.
    void OpenLeftJournal()
    {
        std::lock_guard lock(m_journalMutex);
        QString error;
        QList<qint64> unknown;
        if (!Journal.Open(false, error, &unknown))
            return;
        for (const TIssueEntry& e : Journal.All())
            if (unknown.contains(e.Id))
                Log.WriteLog(
                    Ansi(u"上次运行在写卡时中断，发卡结果未知：") + Describe(e) + Ansi(u"（按写卡前读到的卡号补记）"));
    }

    bool EnsureJournal()
    {
        std::lock_guard lock(m_journalMutex);
        QString error;
        if (Journal.IsOpen() || Journal.Open(true, error))
            return true;
        ReportJournalFailure(error);
        return false;
    }

    void ReportJournalFailure(const QString& error)
    {
        const QString text = QStringLiteral("本地发卡日志无法写入（%1），不写卡：%2").arg(Journal.FileName(), error);
        Log.WriteLog(text);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    // The journal's ready entries with this run's outcomes where the journal
    // could not take them; counts the entries waiting for the store.
    QList<TIssueEntry> ReadyEntries()
    {
        QList<TIssueEntry> ready;
        if (!Journal.IsOpen()) {
            Waiting = 0;
            return ready;
        }
        const QList<TIssueEntry> all = Journal.All();
        std::lock_guard lock(m_mutex);
        Waiting = CountWaiting(all);
        for (TIssueEntry e : all) {
            const auto done = m_outcomes.find(e.Id);
            if (done != m_outcomes.end())
                e = done->second;
            if (e.Outcome == TIssueEntry::TOutcome::Pending)
                break;
            e.FailureLogged = e.FailureLogged || m_failureLogged.count(e.Id) > 0;
            ready << e;
        }
        return ready;
    }

    // The entries whose card outcome is known: they wait for the store alone
    // (an issue still at the encoder is the encoder's business). Under m_mutex.
    qint64 CountWaiting(const QList<TIssueEntry>& all) const
    {
        return std::count_if(all.begin(), all.end(), [this](const TIssueEntry& e) {
            return e.Outcome != TIssueEntry::TOutcome::Pending || m_outcomes.count(e.Id) > 0;
        });
    }

    void DeliveryLoop()
    {
        using namespace std::chrono;
        milliseconds retry(250);
        for (;;) {
            bool failed = false;
            for (const TIssueEntry& e : ReadyEntries()) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stop)
                        return;
                }
                if (!Deliver(e)) {
                    failed = true;
                    break;
                }
            }
            std::unique_lock lock(m_mutex);
            if (failed) {
                m_changed.wait_for(lock, retry, [this] { return m_stop; });
                retry = std::min(milliseconds(5000), retry * 2);
            } else {
                retry = milliseconds(250);
                m_changed.wait(lock, [this] { return m_stop || m_wakes > 0; });
                m_wakes = 0;
            }
            if (m_stop)
                return;
        }
    }

    bool Deliver(const TIssueEntry& e)
    {
        TLogFile* log = &Log;
        const auto a = Workers.Run(
            [e, log](TStoreSession& s) {
                TStoreAnswer a;
                if (e.AppliesStamp()) {
                    a = WriteStamp(s, e.RoomNo, e.Stamp, true);
                    if (!a.Ok)
                        return a;
                    if (a.Inserted)
                        log->WriteLog(NewRoomLine(e.RoomNo));
                }
                if (e.SaveRecord)
                    a = AddRecordOnce(s, e);
                a.Ok = a.Ok || !e.SaveRecord;
                return a;
            },
            Budget());
        NoteAnswer(a);
        if (a && a->Ok) {
            Journal.Remove(e.Id);
            --Waiting;
            if (e.FailureLogged)
                Log.WriteLog(Ansi(u"发卡记录已补写入记录库：") + Describe(e));
            {
                std::lock_guard lock(m_mutex);
                m_outcomes.erase(e.Id);
                m_failureLogged.erase(e.Id);
                m_delivered = std::max(m_delivered, e.Id);
            }
            m_changed.notify_all();
            return true;
        }
        if (!e.FailureLogged) {
            const QByteArray why = a
                ? ToAnsi(a->Error)
                : Ansi(u"记录库在") + QByteArray::number(Settings.TimeoutSeconds) + Ansi(u"秒内未应答");
            Log.WriteLog(Ansi(u"发卡记录未能写入记录库，留在本地待补写：") + Describe(e) + Ansi(u"：") + why);
            Journal.MarkFailureLogged(e.Id);
            std::lock_guard lock(m_mutex);
            m_failureLogged.insert(e.Id);
        }
        return false;
    }

    void Wake()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_wakes;
        }
        m_changed.notify_all();
    }

    bool AwaitDelivery(qint64 id, TDeadline deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] { return m_delivered >= id; });
    }

    // Records the outcome in the journal and hands the entry to the delivery.
    void Complete(const TIssueEntry& entry)
    {
        QString error;
        if (!Journal.Complete(entry, error)) // the outcome is known to this run: delivered from memory
            Log.WriteLog(QStringLiteral("本地发卡日志无法记下写卡结果：%1").arg(error));
        RememberOutcome(entry);
        Wake();
    }

    void RememberOutcome(const TIssueEntry& e)
    {
        std::lock_guard lock(m_mutex);
        m_outcomes[e.Id] = e;
    }

    // The status bar's view of the store: its last answer.
    void NoteAnswer(const std::optional<TStoreAnswer>& a)
    {
        std::lock_guard lock(m_statusMutex);
        if (!a) {
            m_status.State = TStoreStatus::TState::Failing;
            m_status.Message = QStringLiteral(u"记录库在%1秒内未应答").arg(Settings.TimeoutSeconds);
        } else if (!a->Ok) {
            m_status.State = TStoreStatus::TState::Failing;
            m_status.Message = a->Error;
        } else {
            m_status.State = TStoreStatus::TState::Answering;
            m_status.Message.clear();
        }
    }

    // Counts the journalled issues waiting for the store (a round trip to the
    // journal's thread: called by the delivery thread and the store's check).
    void RefreshWaiting()
    {
        const QList<TIssueEntry> all = Journal.IsOpen() ? Journal.All() : QList<TIssueEntry>();
        std::lock_guard lock(m_mutex);
        Waiting = CountWaiting(all);
    }

    TStoreStatus Status() const
    {
        std::lock_guard lock(m_statusMutex);
        TStoreStatus s = m_status;
        s.RecordsWaiting = Waiting;
        return s;
    }

    // Runs f on a thread of its own, joined at the latest when the manager ends.
    void StartQuery(std::function<void()> f)
    {
        std::lock_guard lock(m_queriesMutex);
        std::erase_if(m_queries, [](TQuery& q) {
            if (!*q.Done)
                return false;
            q.Thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_queries.push_back({std::thread([f = std::move(f), done] {
                                 f();
                                 *done = true;
                             }),
            done});
    }

    std::atomic<bool> CheckPending{false};
    std::atomic<qint64> Waiting{0};

    const TRecordStoreSettings Settings;
    TLogFile& Log;
    TStoreWorkers Workers;
    TRecordJournal Journal;
    std::mutex m_journalMutex; // opening the journal

    std::mutex RoomsMutex;
    std::map<QByteArray, std::unique_ptr<FairMutex>> Rooms; // never shrinks: one small lock per room

private:
    struct TQuery {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::mutex m_queriesMutex;
    std::vector<TQuery> m_queries;
    mutable std::mutex m_statusMutex;
    TStoreStatus m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    int m_wakes = 0;
    qint64 m_delivered = 0; // entries are delivered in order: every id up to this one
    std::map<qint64, TIssueEntry> m_outcomes; // completed in this run, until delivered
    std::set<qint64> m_failureLogged;
    std::thread m_delivery;
};

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log)
    : m_impl(std::make_unique<TImpl>(std::move(settings), log))
{
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

const TRecordStoreSettings& TDoorlockRecordManager::Settings() const
{
    return m_impl->Settings;
}

TDeadline TDoorlockRecordManager::Budget() const
{
    return m_impl->Budget();
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const QByteArray& RoomNo)
{
    const auto a = m_impl->Call([RoomNo](TStoreSession& s) { return ReadStamp(s, RoomNo); }, Budget());
    return a && a->Found ? a->Stamp : 0;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const QByteArray& RoomNo, TDateTime LastCheckInTime)
{
    TLogFile* log = &m_impl->Log;
    m_impl->Call(
        [RoomNo, LastCheckInTime, log](TStoreSession& s) {
            TStoreAnswer a = WriteStamp(s, RoomNo, LastCheckInTime, false);
            if (a.Inserted)
                log->WriteLog(NewRoomLine(RoomNo));
            return a;
        },
        Budget());
}

void TDoorlockRecordManager::AddRoom(const QByteArray& RoomNo, TDateTime LastCheckInTime)
{
    TLogFile* log = &m_impl->Log;
    m_impl->Call(
        [RoomNo, LastCheckInTime, log](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(
                QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"),
                {{QStringLiteral(":RoomNo"), Text(RoomNo)},
                    {QStringLiteral(":LastCheckInTime"), s.Time(LastCheckInTime)}},
                a.Error);
            if (a.Ok)
                log->WriteLog(NewRoomLine(RoomNo));
            return a;
        },
        Budget());
}

void TDoorlockRecordManager::AddIssueCardRecord(const QByteArray& RegisterId, const QByteArray& CardNo,
    const QByteArray& RoomNo, qint32 CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime,
    bool IsCopy, const QByteArray& GuestName, TDateTime OpratingTime)
{
    m_impl->Call(
        [=](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(kInsertRecord.arg(QString(), QString(), QString()),
                {{QStringLiteral(":RegisterId"), Text(RegisterId)}, {QStringLiteral(":CardNo"), Text(CardNo)},
                    {QStringLiteral(":RoomNo"), Text(RoomNo)}, {QStringLiteral(":CardType"), QVariant(CardType)},
                    {QStringLiteral(":LastCheckInTime"), s.Time(LastCheckInTime)},
                    {QStringLiteral(":CheckInTime"), s.Time(CheckInTime)},
                    {QStringLiteral(":CheckOutTime"), s.Time(CheckOutTime)},
                    {QStringLiteral(":IsCopy"), QVariant(IsCopy)}, {QStringLiteral(":GuestName"), Text(GuestName)},
                    {QStringLiteral(":OpratingTime"), s.Time(OpratingTime)}},
                a.Error);
            return a;
        },
        Budget());
}

std::optional<TDateTime> TDoorlockRecordManager::StampForCopy(
    const QByteArray& RoomNo, TDateTime candidate, TDeadline deadline)
{
    if (m_impl->Journal.IsOpen())
        if (const auto waiting = m_impl->Journal.WaitingStamp(RoomNo))
            return waiting;
    TLogFile* log = &m_impl->Log;
    const auto a = m_impl->Workers.Run(
        [RoomNo, candidate, log](TStoreSession& s) {
            TStoreAnswer a = ReadStamp(s, RoomNo);
            if (!a.Ok || a.Found)
                return a;
            a = AddRoomIfAbsent(s, RoomNo, candidate);
            if (!a.Ok)
                return a;
            if (a.Inserted)
                log->WriteLog(NewRoomLine(RoomNo));
            a = ReadStamp(s, RoomNo);
            if (a.Ok && !a.Found) {
                a.Ok = false;
                a.Error = QStringLiteral("T_Room: 房间") + Text(RoomNo).toString() + QStringLiteral("没有入住时间");
            }
            return a;
        },
        deadline);
    m_impl->NoteAnswer(a);
    if (!a) {
        m_impl->LogNoAnswer(Ansi(u"，未取得房间") + RoomNo + Ansi(u"的入住时间"));
        return std::nullopt;
    }
    if (!a->Ok) {
        m_impl->Log.WriteLog(a->Error);
        return std::nullopt;
    }
    return a->Stamp;
}

bool TDoorlockRecordManager::BeginIssue(TIssueEntry& entry)
{
    if (!m_impl->EnsureJournal())
        return false;
    QString error;
    if (m_impl->Journal.Add(entry, error))
        return true;
    m_impl->ReportJournalFailure(error);
    return false;
}

bool TDoorlockRecordManager::NoteCardNo(const TIssueEntry& entry, qint64 cardNo)
{
    QString error;
    if (m_impl->Journal.SetCardNo(entry.Id, cardNo, error))
        return true;
    m_impl->ReportJournalFailure(error);
    return false;
}

void TDoorlockRecordManager::CompleteIssue(TIssueEntry& entry, bool written, qint64 cardNo, TDateTime opratingTime)
{
    entry.Outcome = written ? TIssueEntry::TOutcome::Written : TIssueEntry::TOutcome::Failed;
    if (written)
        entry.CardNo = cardNo;
    entry.OpratingTime = opratingTime;
    m_impl->Complete(entry);
}

void TDoorlockRecordManager::CompleteUnconfirmedIssue(
    TIssueEntry& entry, bool written, const QByteArray& cardNoText, TDateTime opratingTime)
{
    entry.Outcome = written ? TIssueEntry::TOutcome::Written : TIssueEntry::TOutcome::Failed;
    entry.CardNoText = cardNoText.isEmpty() ? QByteArray("0") : cardNoText;
    entry.OpratingTime = opratingTime;
    m_impl->Complete(entry);
}

void TDoorlockRecordManager::AbandonIssue(const TIssueEntry& entry)
{
    m_impl->Journal.Remove(entry.Id);
    m_impl->Wake();
}

bool TDoorlockRecordManager::AwaitDelivery(const TIssueEntry& entry, TDeadline deadline)
{
    return m_impl->AwaitDelivery(entry.Id, deadline);
}

std::unique_lock<FairMutex> TDoorlockRecordManager::TakeRoomTurn(const QByteArray& RoomNo)
{
    FairMutex* room = nullptr;
    {
        std::lock_guard lock(m_impl->RoomsMutex);
        auto& slot = m_impl->Rooms[RoomNo];
        if (!slot)
            slot = std::make_unique<FairMutex>();
        room = slot.get();
    }
    return std::unique_lock<FairMutex>(*room);
}

QList<TIssueEntry> TDoorlockRecordManager::JournalEntries()
{
    return m_impl->Journal.IsOpen() ? m_impl->Journal.All() : QList<TIssueEntry>();
}

} // namespace dk

namespace dk {

void TDoorlockRecordManager::QueryIssueRecords(
    const TIssueRecordFilter& filter, qint64 beforeId, int limit, std::function<void(TIssueRecordPage)> done)
{
    // Waits on a thread of its own, so that the caller (the window) does not.
    TImpl* impl = m_impl.get();
    impl->StartQuery([impl, filter, beforeId, limit, done = std::move(done), deadline = Budget()] {
        auto rows = std::make_shared<std::vector<TIssueRecord>>();
        const auto a = impl->Workers.Run(
            [filter, beforeId, limit, rows](TStoreSession& s) {
                TStoreAnswer a;
                const TIssueRecordQuery query = IssueRecordPageQuery(s.Settings(), filter, beforeId, limit);
                a.Ok = s.Execute(query.Sql, query.Params, a.Error, [&](QSqlQuery& q) {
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
                        rows->push_back(std::move(r));
                    }
                });
                return a;
            },
            deadline);
        impl->NoteAnswer(a);
        TIssueRecordPage page;
        if (!a) {
            page.Error = QStringLiteral(u"记录库在%1秒内未应答").arg(impl->Settings.TimeoutSeconds);
            impl->LogNoAnswer(QByteArray());
        } else if (!a->Ok) {
            page.Error = a->Error;
            impl->Log.WriteLog(a->Error);
        } else {
            page.Ok = true;
            page.Rows = std::move(*rows);
            page.AtEnd = int(page.Rows.size()) < limit;
        }
        done(std::move(page));
    });
}

TStoreStatus TDoorlockRecordManager::StoreStatus() const
{
    return m_impl->Status();
}

void TDoorlockRecordManager::CheckStore()
{
    if (m_impl->CheckPending.exchange(true))
        return;
    TImpl* impl = m_impl.get();
    impl->Workers.Post([impl](TStoreSession& s) {
        impl->CheckPending = false;
        TStoreAnswer a;
        a.Ok = s.Execute(QStringLiteral("select 1 from T_Room where 1=0"), {}, a.Error);
        impl->NoteAnswer(a);
        impl->RefreshWaiting();
        return a;
    });
}

} // namespace dk
