#include "doorlock/CardOperation.h"

#include "doorlock/CardValidity.h"
#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

#include <mutex>
#include <optional>

namespace dk {
namespace {

// The encoder a card operation may use, its device lock held: none once the
// program is stopping (TAppContext::DeviceClosing), and the log says so.
TBaseDoorlock* Encoder(TAppContext& ctx)
{
    if (!ctx.DeviceClosing)
        return ctx.Doorlock;
    ctx.LogFile.WriteLog(QStringLiteral(u"程序正在停止，不再使用发卡器"));
    return nullptr;
}

TDateTime NowLessDelay(const TAppContext& ctx)
{
    return IncMinute(Now(ctx.WallClock), -std::int64_t(ctx.SysOption.DelayMinutes));
}

// The check-in rule: the moment the card begins. For a copy it is the stamp
// the journal or the store gives (a room without one gets now less
// DelayMinutes, stored before the encoder is used); nothing when the store
// did not give it by the deadline.
std::optional<TDateTime> ChooseBeginMoment(TAppContext& ctx, const TIssueRequest& request, TDeadline deadline)
{
    if (!ctx.SysOption.UseNativeDoorlockDb)
        return request.CheckIn;
    if (!request.IsCopy)
        return NowLessDelay(ctx);
    return ctx.RecordManager.StampForCopy(request.RoomKey(), NowLessDelay(ctx), deadline);
}

// A card that could never open its door, or whose room texts would forge
// fields of the card data, is not issued; the log says why.
bool Refused(TAppContext& ctx, const TIssueRequest& request, TDateTime begin)
{
    const QByteArray refusal = CardRefusal(request, begin);
    if (refusal.isEmpty())
        return false;
    ctx.LogFile.WriteLog(refusal);
    return true;
}

TIssueEntry EntryFor(TAppContext& ctx, const TIssueRequest& request, TDateTime begin)
{
    TIssueEntry entry;
    entry.RoomNo = request.RoomKey();
    entry.SetsStamp = ctx.SysOption.UseNativeDoorlockDb && !request.IsCopy;
    entry.Stamp = begin;
    entry.SaveRecord = ctx.SysOption.SaveDoorlockRecord;
    entry.RegisterId = request.RegisterId;
    entry.GuestName = request.GuestName;
    entry.CheckInTime = request.CheckIn;
    entry.CheckOutTime = request.CheckOut;
    entry.IsCopy = request.IsCopy;
    entry.OpratingTime = Now(ctx.WallClock);
    return entry;
}

bool WriteCard(TBaseDoorlock* encoder, const TIssueRequest& request, TDateTime begin, qint64& CardNo)
{
    return encoder
        && encoder->WriteCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode, request.RoomNo,
            request.GuestName, begin, begin, request.CheckOut, request.CheckOut, request.IsCopy, CardNo);
}

// While the encoder writes one card, the card's entry is journalled between
// reading the card's number and writing the card, with that number (one
// synced write); an entry the journal cannot take stops the write.
class TJournalBeforeWrite {
public:
    TJournalBeforeWrite(TAppContext& ctx, TBaseDoorlock* encoder, TIssueEntry& entry)
        : m_encoder(encoder)
    {
        if (m_encoder)
            m_encoder->SetBeforeWrite([this, &ctx, &entry](qint64 number) {
                entry.CardNo = number;
                m_refused = !ctx.RecordManager.BeginIssue(entry);
                return !m_refused;
            });
    }
    ~TJournalBeforeWrite()
    {
        if (m_encoder)
            m_encoder->SetBeforeWrite({});
    }
    TJournalBeforeWrite(const TJournalBeforeWrite&) = delete;
    TJournalBeforeWrite& operator=(const TJournalBeforeWrite&) = delete;

    // Whether the journal could not take the entry (the card was not written).
    bool Refused() const { return m_refused; }

private:
    TBaseDoorlock* m_encoder;
    bool m_refused = false;
};

} // namespace

bool IssueCard(TAppContext& ctx, const TIssueRequest& request, qint64& CardNo)
{
    // Checked before any store step and without the encoder. With room stamps
    // the card begins now less DelayMinutes; a copy may begin at the room's
    // stamp instead, checked once it has been read.
    const bool stamps = ctx.SysOption.UseNativeDoorlockDb;
    if (Refused(ctx, request, stamps ? NowLessDelay(ctx) : request.CheckIn))
        return false;
    if (!stamps && !ctx.SysOption.SaveDoorlockRecord) {
        std::lock_guard device(ctx.DeviceLock); // nothing is stored
        try {
            return WriteCard(Encoder(ctx), request, request.CheckIn, CardNo);
        } catch (const EUnconfirmedCard&) {
            return false; // a failure for the caller; nothing to record
        }
    }
    TDoorlockRecordManager& store = ctx.RecordManager;
    const auto roomTurn = store.TakeRoomTurn(request.RoomKey());
    const TDeadline deadline = store.Budget();
    const std::optional<TDateTime> begin = ChooseBeginMoment(ctx, request, deadline);
    if (!begin)
        return false; // a copy without its room's stamp: no card
    if (stamps && request.IsCopy && Refused(ctx, request, *begin))
        return false; // a copy begins at the room's stamp, known only now
    TIssueEntry entry = EntryFor(ctx, request, *begin);
    bool written = false;
    {
        std::lock_guard device(ctx.DeviceLock);
        TBaseDoorlock* const encoder = Encoder(ctx);
        if (!encoder && ctx.DeviceClosing)
            return false; // neither written nor recorded: nobody asks any more
        if (!store.ReadyJournal())
            return false; // a card is never written without its entry
        try {
            const TJournalBeforeWrite journal(ctx, encoder, entry);
            written = WriteCard(encoder, request, *begin, CardNo);
            if (journal.Refused())
                return false; // not written, nothing journalled: nothing to record
        } catch (const EUnconfirmedCard& e) {
            // Written without a usable number, or not known whether written: a
            // failure for the caller, kept in the record with the number the
            // encoder gave; only a card known written moves the room's stamp.
            store.CompleteUnconfirmedIssue(entry, e.Written, e.CardNoText, Now(ctx.WallClock));
            written = false;
        } catch (...) {
            if (entry.Id != 0)
                store.AbandonIssue(entry);
            throw;
        }
        if (entry.Outcome == TIssueEntry::TOutcome::Pending)
            store.CompleteIssue(entry, written, CardNo, Now(ctx.WallClock));
    }
    store.AwaitDelivery(entry, deadline);
    return written;
}

bool ReadCard(TAppContext& ctx, qint64& CardNo)
{
    std::lock_guard device(ctx.DeviceLock);
    TBaseDoorlock* const encoder = Encoder(ctx);
    return encoder && encoder->ReadCard(CardNo);
}

bool EraseCard(TAppContext& ctx)
{
    std::lock_guard device(ctx.DeviceLock);
    TBaseDoorlock* const encoder = Encoder(ctx);
    return encoder && encoder->EraseCard();
}

bool OpenEncoderPort(TAppContext& ctx)
{
    std::lock_guard device(ctx.DeviceLock);
    return ctx.Doorlock && ctx.Doorlock->OpenPort();
}

bool CloseEncoderPort(TAppContext& ctx)
{
    std::lock_guard device(ctx.DeviceLock);
    return ctx.Doorlock && ctx.Doorlock->ClosePort();
}

void BeepEncoder(TAppContext& ctx)
{
    std::lock_guard device(ctx.DeviceLock);
    if (ctx.Doorlock)
        ctx.Doorlock->Beep();
}

} // namespace dk
