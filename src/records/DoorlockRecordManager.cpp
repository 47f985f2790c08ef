/*
 * Joins the store's workers, the journal delivery, the history reader and the health state into
 * one object. Work on the store is posted to the workers as jobs, and each job's answer is noted
 * in the shared health state, from which StoreStatus is read. A copy card's stamp is looked up in
 * the journal first and then in the store, while the outcome of an issue is filled into its entry
 * and passed to the delivery.
 */
#include "records/DoorlockRecordManager.h"

#include "core/CodePage.h"
#include "shell/LogFile.h"

namespace dk {

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreSettings settings, TLogFile& log)
    : m_settings(std::move(settings))
    , m_log(log)
    , m_statements(TRecordStatements::For(m_settings.Kind))
    , m_health(std::make_shared<TStoreHealth>(m_settings))
    , m_checkQueued(std::make_shared<std::atomic<bool>>(false))
    , m_workers(m_settings, false)
    , m_delivery(m_settings, m_workers, m_statements, *m_health, log)
    , m_reader(m_settings, m_workers, *m_health, log)
{
    // Opening is the first job: a store that does not answer delays no caller.
    m_workers.Post([health = m_health, log = &m_log](TStoreSession& s) {
        TStoreAnswer a;
        a.Ok = a.Note(s.EnsureOpen());
        if (!a.Ok)
            log->WriteLog(a.Error);
        health->Note(a);
        return a;
    });
    m_delivery.Start();
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

std::optional<TDateTime> TDoorlockRecordManager::StampForCopy(
    const QByteArray& RoomNo, TDateTime candidate, TDeadline deadline)
{
    // A stamp still in the journal has yet to reach the store, so the store could only give an
    // older one or none.
    if (const auto waiting = m_delivery.WaitingStamp(RoomNo))
        return waiting;
    // The job captures values and pointers to what it needs, not this call's locals by reference,
    // since it may still run after the deadline has ended the wait.
    const auto a = m_workers.Run(
        [statements = &m_statements, RoomNo, candidate, log = &m_log](TStoreSession& s) {
            TStoreAnswer a = statements->GetLastCheckInTime(s, RoomNo);
            // Both a failure and a stamp already present end the job here; only a room without one
            // goes on to be added.
            if (!a.Ok || a.Found)
                return a;
            a = statements->AddRoom(s, RoomNo, candidate);
            if (!a.Ok)
                return a;
            if (a.Inserted) {
                log->WriteLog(NewRoomLine(RoomNo));
                // The stamp a copy card is to carry survives a power loss
                // before the card is written.
                (void)s.MakeDurable();
            }
            // Read back rather than returning the candidate: if another desk added 09:59 just
            // before this one tried 10:00, Inserted is false and 09:59 is the stamp both desks
            // use.
            a = statements->GetLastCheckInTime(s, RoomNo);
            // Still no stamp after the add counts as an error, so the caller gets nothing instead
            // of a stamp of 0.
            if (a.Ok && !a.Found) {
                a.Ok = false;
                a.Error = QStringLiteral("T_Room: 房间") + FromAnsi(RoomNo) + QStringLiteral("没有入住时间");
            }
            return a;
        },
        deadline);
    m_health->Note(a);
    if (!LogUnlessOk(m_log, m_settings, a, Ansi(u"，未取得房间") + RoomNo + Ansi(u"的入住时间")))
        return std::nullopt;
    return a->Stamp;
}

void TDoorlockRecordManager::CompleteIssue(TIssueEntry& entry, bool written, qint64 cardNo, TDateTime opratingTime)
{
    entry.Outcome = written ? TIssueEntry::TOutcome::Written : TIssueEntry::TOutcome::Failed;
    // After a failure the entry keeps the number it had; RecordedCardNo gives 0 for it anyway.
    if (written)
        entry.CardNo = cardNo;
    entry.OpratingTime = opratingTime;
    m_delivery.Complete(entry);
}

void TDoorlockRecordManager::CompleteUnconfirmedIssue(
    TIssueEntry& entry, bool written, const QByteArray& cardNoText, TDateTime opratingTime)
{
    entry.Outcome = written ? TIssueEntry::TOutcome::Written : TIssueEntry::TOutcome::Failed;
    // RecordedCardNo takes a non-empty CardNoText as the card number, so an empty text becomes
    // "0"; otherwise the record would fall back to CardNo.
    entry.CardNoText = cardNoText.isEmpty() ? QByteArray("0") : cardNoText;
    entry.OpratingTime = opratingTime;
    m_delivery.Complete(entry);
}

TStoreStatus TDoorlockRecordManager::StoreStatus() const
{
    TStoreStatus s = m_health->Status();
    s.RecordsWaiting = m_delivery.Waiting();
    return s;
}

void TDoorlockRecordManager::CheckStore()
{
    if (m_checkQueued->exchange(true))
        return;
    // The flag is cleared before the statement runs, so a check requested while this one is
    // executing is queued rather than dropped. The condition 1=0 matches no row: the store has to
    // answer for T_Room but sends no data.
    m_workers.Post([health = m_health, queued = m_checkQueued](TStoreSession& s) {
        *queued = false;
        TStoreAnswer a;
        a.Ok = a.Note(s.Execute(QStringLiteral("select 1 from T_Room where 1=0"), {}));
        health->Note(a);
        return a;
    });
}

} // namespace dk
