#include "doorlock/CardOperation.h"

#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/SysOption.h"

#include <mutex>

namespace dk {
namespace {

TDateTime NowLessDelay(const TAppContext& ctx)
{
    return IncMinute(Now(ctx.WallClock), -std::int64_t(ctx.SysOption.DelayMinutes));
}

// The check-in rule: the moment the card begins, and for a copy of a room
// without a stamp, that stamp stored before the encoder is used.
TDateTime ChooseBeginMoment(TAppContext& ctx, const TIssueRequest& request)
{
    if (!ctx.SysOption.UseNativeDoorlockDb)
        return request.CheckIn;
    if (request.IsCopy) {
        const TDateTime stored = ctx.RecordManager.GetLastCheckInTime(request.RoomKey());
        if (stored != 0)
            return stored;
    }
    const TDateTime begin = NowLessDelay(ctx);
    if (request.IsCopy)
        ctx.RecordManager.AddRoom(request.RoomKey(), begin);
    return begin;
}

// After the encoder: a written new card moves the room's stamp to its begin
// moment; every issue leaves a record with its card number as a text.
void StoreIssue(TAppContext& ctx, const TIssueRequest& request, TDateTime begin, bool written,
                const QByteArray& cardNoText)
{
    const TSysOption& options = ctx.SysOption;
    if (written && options.UseNativeDoorlockDb && !request.IsCopy)
        ctx.RecordManager.UpdateLastCheckInTime(request.RoomKey(), begin);
    if (options.SaveDoorlockRecord)
        ctx.RecordManager.AddIssueCardRecord(request.RegisterId, cardNoText, request.RoomKey(), 1, begin,
                                             request.CheckIn, request.CheckOut, request.IsCopy, request.GuestName,
                                             Now(ctx.WallClock));
}

} // namespace

bool IssueCard(TAppContext& ctx, const TIssueRequest& request, qint64& CardNo)
{
    // The whole operation runs as if alone: the encoder is one device and the
    // room's stamp is read and written around it.
    std::lock_guard device(ctx.DeviceLock);
    const TDateTime begin = ChooseBeginMoment(ctx, request);
    bool written = false;
    try {
        if (ctx.Doorlock)
            written = ctx.Doorlock->WriteCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode,
                                              request.RoomNo, request.GuestName, begin, begin, request.CheckOut,
                                              request.CheckOut, request.IsCopy, CardNo);
    } catch (const EUnconfirmedCard& e) {
        // Written without a usable number, or not known whether written: a
        // failure for the caller, kept in the record with the number the
        // encoder gave; only a card known written moves the room's stamp.
        StoreIssue(ctx, request, begin, e.Written, e.CardNoText);
        return false;
    }
    StoreIssue(ctx, request, begin, written, QByteArray::number(written ? CardNo : 0));
    return written;
}

bool ReadCard(TAppContext& ctx, qint64& CardNo)
{
    std::lock_guard device(ctx.DeviceLock);
    return ctx.Doorlock && ctx.Doorlock->ReadCard(CardNo);
}

bool EraseCard(TAppContext& ctx)
{
    std::lock_guard device(ctx.DeviceLock);
    return ctx.Doorlock && ctx.Doorlock->EraseCard();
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
