#include "records/JournalDelivery.h"

#include "core/CodePage.h"
#include "core/MutexLock.h"
#include "core/PrintLine.h"
#include "records/RecordStatements.h"
#include "records/RecordStore.h"
#include "records/StoreHealth.h"
#include "shell/LogFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace dk {
namespace {

// How an entry is named in the log.
QByteArray Describe(const TIssueEntry& e)
{
    return Ansi(u"房间") + e.RoomNo + Ansi(u" 卡号") + e.RecordedCardNo();
}

} // namespace

TJournalDelivery::TJournalDelivery(const TRecordStoreSettings& settings, TStoreWorkers& workers,
    const TRecordStatements& statements, TStoreHealth& health, TLogFile& log)
    : m_settings(settings)
    , m_workers(workers)
    , m_statements(statements)
    , m_health(health)
    , m_log(log)
    , m_journal(m_settings.JournalFile)
{
}

TJournalDelivery::~TJournalDelivery()
{
    {
        TMutexLock lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_loopWake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TJournalDelivery::Start()
{
    OpenLeftJournal();
    m_thread = std::thread([this] { Loop(); });
}

// A journal that holds entries of an earlier run is delivered from the start.
void TJournalDelivery::OpenLeftJournal()
{
    TMutexLock lock(m_openMutex);
    QList<qint64> unknown;
    std::optional<TJournalRescue> rescue;
    if (const TStatus opened = m_journal.Open(false, &unknown, &rescue); !opened.Ok()) {
        if (QFileInfo::exists(m_journal.FileName()))
            ReportJournalFailure(opened.Message());
        return;
    }
    if (rescue)
        ReportRescue(*rescue, true);
    for (const TIssueEntry& e : m_journal.All())
        if (unknown.contains(e.Id))
            m_log.WriteLog(
                Ansi(u"上次运行在写卡时中断，发卡结果未知：") + Describe(e) + Ansi(u"（按写卡前读到的卡号补记）"));
}

bool TJournalDelivery::EnsureJournal()
{
    TMutexLock lock(m_openMutex);
    if (m_journal.IsOpen())
        return true;
    const TStatus opened = m_journal.Open(true);
    if (opened.Ok())
        return true;
    ReportJournalFailure(opened.Message());
    return false;
}

void TJournalDelivery::ReportRescue(const TJournalRescue& rescue, bool atStart)
{
    const QString file = m_journal.FileName();
    QString text = atStart ? QStringLiteral("本地发卡日志 %1 已损坏（%2），读出 %3 条待补写记录")
                                 .arg(file, rescue.Reason)
                                 .arg(rescue.Copied.size())
                           : QStringLiteral("本地发卡日志 %1 %2，已从仍打开的原文件读出 %3 条待补写记录")
                                 .arg(file, rescue.Reason)
                                 .arg(rescue.Copied.size());
    if (!rescue.Unreadable.isEmpty())
        text += QStringLiteral("，%1 条无法读出").arg(rescue.Unreadable.size());
    if (rescue.CountUnknown)
        text += QStringLiteral("，可能还有条目无法读出");
    if (!rescue.SetAside.isEmpty())
        text += QStringLiteral("；原处的文件已移至 %1").arg(rescue.SetAside);
    text += QStringLiteral("；已新建本地发卡日志，读出的记录照常补写");
    m_log.WriteLog(text);
    PrintLine(stderr, text);
    std::fflush(stderr);
    for (const TIssueEntry& e : rescue.Unreadable)
        m_log.WriteLog(Ansi(u"本地发卡日志中无法读出的记录：编号 ") + QByteArray::number(e.Id)
            + (e.RoomNo.isEmpty() ? QByteArray() : Ansi(u" ") + Describe(e)));
}

void TJournalDelivery::ReportJournalFailure(const QString& error)
{
    const QString text = QStringLiteral("本地发卡日志无法写入（%1），不写卡：%2").arg(m_journal.FileName(), error);
    m_log.WriteLog(text);
    PrintLine(stderr, text);
    std::fflush(stderr);
}

bool TJournalDelivery::Begin(TIssueEntry& entry)
{
    entry.Outcome = TIssueEntry::TOutcome::Pending;
    entry.CardNoText.clear();
    return Journal(entry);
}

bool TJournalDelivery::Journal(TIssueEntry& entry)
{
    if (!EnsureJournal())
        return false;
    std::optional<TJournalRescue> rescue;
    const TStatus added = m_journal.Add(entry, &rescue);
    if (rescue)
        ReportRescue(*rescue, false);
    if (!added.Ok())
        ReportJournalFailure(added.Message());
    return added.Ok();
}

bool TJournalDelivery::NoteCardNo(const TIssueEntry& entry, qint64 cardNo)
{
    const TStatus noted = m_journal.SetCardNo(entry.Id, cardNo);
    if (noted.Ok())
        return true;
    ReportJournalFailure(noted.Message());
    return false;
}

void TJournalDelivery::Complete(TIssueEntry& entry)
{
    if (entry.Id == 0) { // ended before the card's number was read: journalled with its outcome
        if (!Journal(entry))
            return; // reported; no card was written
    } else if (const TStatus completed = m_journal.Complete(entry); !completed.Ok()) {
        // the outcome is known to this run: delivered from memory
        m_log.WriteLog(QStringLiteral("本地发卡日志无法记下写卡结果：%1").arg(completed.Message()));
    }
    {
        TMutexLock lock(m_mutex);
        m_outcomes[entry.Id] = entry;
        HandedOver();
        m_lastCard = std::chrono::steady_clock::now();
        // The issue waits for its own delivery next (AwaitDelivery): the
        // delivery thread is told only when it sleeps with nothing to settle.
        if (m_loopIdle)
            NudgeLoop();
    }
    ++m_waiting; // from now on it waits for the store alone
}

void TJournalDelivery::Abandon(const TIssueEntry& entry)
{
    m_journal.Remove(entry.Id); // a pending entry: never counted as waiting
    TMutexLock lock(m_mutex);
    HandedOver();
    m_deliverNow = true; // the entries behind it, if any, need not wait for the idle time
    NudgeLoop();
}

void TJournalDelivery::HandedOver()
{
    ++m_handed;
    if (m_awaiters > 0)
        m_changed.notify_all(); // an entry no round took may be ready now
}

bool TJournalDelivery::AwaitDelivery(const TIssueEntry& entry, TDeadline deadline)
{
    TMutexLock lock(m_mutex);
    // One round that begins after this call is waited for, at once: run on
    // this thread when none is running (it cuts a pause after a failed round
    // short). A store that fails it (refuses, or does not answer within its
    // budget) is waited for no longer.
    const qint64 asked = m_round;
    ++m_awaiters;
    bool arrived = false;
    for (;;) {
        if (m_delivered >= entry.Id) {
            arrived = true;
            break;
        }
        if (m_failedRound > asked)
            break;
        if (!m_roundRunning && (m_covered < m_handed || m_failedRound == m_round)) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            TRound round = BeginRound();
            lock.Unlock();
            round.Entries = ReadyEntries();
            const TRoundEnd end = RunRound(round, &entry, deadline);
            lock.Lock();
            if (end == TRoundEnd::HandedOver) { // the deadline came: the delivery thread goes on with it
                m_handover = std::move(round);
                NudgeLoop();
                break;
            }
            EndRound(round, end);
            continue;
        }
        if (!lock.WaitUntil(m_changed, deadline)) {
            arrived = m_delivered >= entry.Id;
            break;
        }
    }
    // What the waiters' rounds left (a deadline, a round stopped after its
    // issue's entry) is the delivery thread's once none waits.
    if (--m_awaiters == 0 && !m_roundRunning && m_covered < m_handed) {
        m_deliverNow = true;
        NudgeLoop();
    }
    return arrived;
}

std::optional<TDateTime> TJournalDelivery::WaitingStamp(const QByteArray& roomNo)
{
    return m_journal.WaitingStamp(roomNo);
}

QList<TIssueEntry> TJournalDelivery::Entries()
{
    return m_journal.All();
}

void TJournalDelivery::NudgeLoop()
{
    m_nudged = true;
    m_loopWake.notify_one();
}

void TJournalDelivery::WaitInLoop(TMutexLock& lock, std::optional<TDeadline> until)
{
    m_loopIdle = !until;
    while (!m_nudged && !m_stop) {
        if (!until)
            lock.Wait(m_loopWake);
        else if (!lock.WaitUntil(m_loopWake, *until))
            break;
    }
    m_loopIdle = false;
    m_nudged = false;
}

void TJournalDelivery::Loop()
{
    using namespace std::chrono;
    milliseconds retry(250);
    qint64 pausedFor = 0; // the failed round the pause is for
    steady_clock::time_point pauseUntil;
    bool atStart = true; // entries a killed run left
    steady_clock::time_point settled; // the last settling
    TMutexLock lock(m_mutex);
    for (;;) {
        // A round a waiting issue handed over is ended first, also at the stop.
        std::optional<TRound> round;
        bool fresh = false; // a round begun here reads its entries first
        if (m_handover) {
            round = std::move(*m_handover);
            m_handover.reset();
        } else if (m_stop) {
            break;
        }
        const auto now = steady_clock::now();
        const bool free = !round && !m_roundRunning;
        const bool failing = free && m_failedRound == m_round && m_round > 0;
        const bool workLeft = m_covered < m_handed;
        const auto unwaitedAt = m_lastCard + kUnwaitedAfter;
        const auto settleAt = std::max(m_lastCard, settled) + kSettleWhenIdle; // one that failed: again after a while
        if (failing) {
            // A wake-up does not cut the pause short; an issue waiting for its
            // delivery runs a round itself (AwaitDelivery).
            if (pausedFor != m_failedRound) {
                pausedFor = m_failedRound;
                pauseUntil = now + retry;
                retry = std::min(milliseconds(5000), retry * 2);
            }
            if (now < pauseUntil) {
                WaitInLoop(lock, pauseUntil);
                continue;
            }
        } else if (!round) {
            retry = milliseconds(250);
        }
        // Entries nobody waits for are delivered at once when a waiter left
        // them, else once their issue has had the time to ask.
        if (free && (atStart || failing || (workLeft && m_awaiters == 0 && (m_deliverNow || now >= unwaitedAt)))) {
            round = BeginRound();
            fresh = true;
        }
        if (round) {
            atStart = false;
            m_deliverNow = false;
            lock.Unlock();
            if (fresh)
                round->Entries = ReadyEntries();
            const TRoundEnd end = RunRound(*round, nullptr, std::nullopt);
            lock.Lock();
            EndRound(*round, end);
            continue;
        }
        // What reached the store is settled once no card has come for a
        // while, or once many wait for it.
        if (m_unsettled >= kSettleAfter || (m_unsettled > 0 && now >= settleAt)) {
            lock.Unlock();
            Settle();
            lock.Lock();
            settled = steady_clock::now();
            continue;
        }
        // Until the sooner of the settling and the entries nobody waits for;
        // with neither, until a nudge.
        std::optional<TDeadline> until;
        if (m_unsettled > 0)
            until = settleAt;
        if (workLeft && m_awaiters == 0)
            until = until ? std::min(*until, unwaitedAt) : unwaitedAt;
        WaitInLoop(lock, until);
    }
    lock.Unlock();
    Settle(); // what reached the store leaves the journal as it closes
}

TJournalDelivery::TRound TJournalDelivery::BeginRound()
{
    m_roundRunning = true;
    TRound round;
    round.Number = ++m_round;
    round.Seen = m_handed;
    return round;
}

void TJournalDelivery::EndRound(const TRound& round, TRoundEnd end)
{
    m_roundRunning = false;
    if (round.Failed) {
        m_failedRound = round.Number;
        NudgeLoop(); // the delivery thread owns the retries
    } else if (end == TRoundEnd::Whole) {
        m_covered = std::max(m_covered, round.Seen);
    }
    m_changed.notify_all();
}

TJournalDelivery::TRoundEnd TJournalDelivery::RunRound(
    TRound& round, const TIssueEntry* own, std::optional<TDeadline> giveUpAt)
{
    for (; round.Next < round.Entries.size(); ++round.Next) {
        const TIssueEntry& e = round.Entries[round.Next];
        // The entries after the one that failed wait for it (they keep
        // their order): each is told as failed once, for the same reason.
        if (round.Failed) {
            LogFailureOnce(e, round.Why);
            continue;
        }
        if (!round.Job) {
            {
                TMutexLock lock(m_mutex);
                if (m_stop)
                    return TRoundEnd::Stopped;
                if (own && m_delivered >= own->Id)
                    return TRoundEnd::Part; // the rest is for their own issues or the delivery thread
            }
            if (giveUpAt && std::chrono::steady_clock::now() >= *giveUpAt)
                return TRoundEnd::HandedOver;
            round.Job = StartDelivery(e);
            round.JobDeadline = BudgetDeadline(m_settings);
        }
        std::optional<TStoreAnswer> a;
        if (giveUpAt && *giveUpAt < round.JobDeadline) {
            a = round.Job->WaitUntil(*giveUpAt);
            if (!a)
                return TRoundEnd::HandedOver; // the job keeps its budget
        } else {
            a = round.Job->Finish(round.JobDeadline);
        }
        round.Job.reset();
        if (!Delivered(e, a, round.Why)) {
            round.Failed = true;
            LogFailureOnce(e, round.Why);
        }
    }
    return TRoundEnd::Whole;
}

QList<TIssueEntry> TJournalDelivery::ReadyEntries()
{
    const QList<TIssueEntry> all = m_journal.All(); // none while the journal is not open
    TMutexLock lock(m_mutex);
    // The journal's entries with the outcomes this run knows, and the
    // completed ones the journal lost (delivered from memory).
    std::map<qint64, TIssueEntry> entries;
    for (const TIssueEntry& e : all)
        entries[e.Id] = e;
    for (const auto& [id, e] : m_outcomes)
        entries[id] = e;
    // What waits for the store alone: the entries whose card outcome is known
    // (an issue still at the encoder is the encoder's business).
    qint64 waiting = 0;
    QList<TIssueEntry> ready;
    bool blocked = false;
    for (auto& [id, e] : entries) {
        if (e.Outcome == TIssueEntry::TOutcome::Pending) {
            blocked = true;
            continue;
        }
        ++waiting;
        e.FailureLogged = e.FailureLogged || m_failureLogged.count(id) > 0;
        if (!blocked)
            ready << e;
    }
    m_waiting = waiting;
    return ready;
}

TStoreWorkers::TJob TJournalDelivery::StartDelivery(const TIssueEntry& e)
{
    // The job may outlive this call (a store over budget): it holds a copy of
    // the entry, the statements (one object per dialect) and the log.
    TLogFile* log = &m_log;
    const TRecordStatements* statements = &m_statements;
    return m_workers.Start([e, log, statements](TStoreSession& s) {
        TStoreAnswer a;
        // The stamp and the record in one commit. The column probe
        // first: a failed statement ends a PostgreSQL transaction.
        if (e.SaveRecord)
            s.HasDeliveryKey();
        if (!a.Note(s.Begin()))
            return a;
        a.Ok = true;
        bool roomAdded = false;
        if (e.AppliesStamp()) {
            a = statements->UpdateLastCheckInTime(s, e.RoomNo, e.Stamp);
            roomAdded = a.Ok && a.Inserted;
        }
        if (a.Ok && e.SaveRecord)
            a = statements->AddIssueCardRecord(s, e);
        if (a.Ok)
            a.Ok = a.Note(s.Commit());
        if (!a.Ok) {
            s.Rollback();
            return a;
        }
        if (roomAdded)
            log->WriteLog(NewRoomLine(e.RoomNo));
        return a;
    });
}

bool TJournalDelivery::Delivered(const TIssueEntry& e, const std::optional<TStoreAnswer>& a, QByteArray& why)
{
    m_health.Note(a);
    if (a && a->Ok) {
        m_journal.Delivered(e.Id);
        if (RecordStoreCommitsDurable(m_settings))
            m_journal.Release(e.Id);
        --m_waiting;
        if (e.FailureLogged)
            m_log.WriteLog(Ansi(u"发卡记录已补写入记录库：") + Describe(e));
        {
            TMutexLock lock(m_mutex);
            m_outcomes.erase(e.Id);
            m_failureLogged.erase(e.Id);
            m_delivered = std::max(m_delivered, e.Id);
            // The delivery thread settles it: told when it sleeps with
            // nothing to settle, or once many wait for it.
            if ((m_unsettled++ == 0 && m_loopIdle) || m_unsettled == kSettleAfter)
                NudgeLoop();
        }
        m_changed.notify_all();
        return true;
    }
    why = a ? ToAnsi(a->Error) : ToAnsi(NoAnswerText(m_settings));
    return false;
}

void TJournalDelivery::Settle()
{
    qint64 upTo = 0;
    {
        TMutexLock lock(m_mutex);
        upTo = m_delivered;
        m_unsettled = 0;
    }
    // A store whose commits are durable had each entry released as it was
    // delivered: nothing to ask of it (and no budget to wait out, when it
    // hangs, at every settling and at the stop).
    if (!RecordStoreCommitsDurable(m_settings)) {
        // Not noted as the store's health: a checkpoint another desk's reader
        // holds up is tried again at the next settling, and fails nothing.
        const auto a = m_workers.Run(
            [](TStoreSession& s) {
                TStoreAnswer a;
                a.Ok = a.Note(s.MakeDurable());
                return a;
            },
            BudgetDeadline(m_settings));
        if (a && a->Ok)
            m_journal.Release(upTo);
        else {
            TMutexLock lock(m_mutex);
            m_unsettled = std::max(m_unsettled, 1);
        }
    }
    m_journal.Tidy();
}

void TJournalDelivery::LogFailureOnce(const TIssueEntry& e, const QByteArray& why)
{
    if (e.FailureLogged)
        return;
    m_log.WriteLog(Ansi(u"发卡记录未能写入记录库，留在本地待补写：") + Describe(e) + Ansi(u"：") + why);
    m_journal.MarkFailureLogged(e.Id);
    TMutexLock lock(m_mutex);
    m_failureLogged.insert(e.Id);
}

} // namespace dk
