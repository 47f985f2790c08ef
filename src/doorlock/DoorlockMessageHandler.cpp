#include "doorlock/DoorlockMessageHandler.h"

#include "core/CodePage.h"
#include "doorlock/RequestDocument.h"
#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"
#include "shell/WireAnswer.h"

#include <mutex>
#include <optional>

namespace dk {

QByteArray ResponseToXml(const TResponse& Response)
{
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID>" //
        + "<ResultCode>" + Response.ResultCode + "</ResultCode>"              //
        + "<ResultMessage>" + Response.ResultMessage + "</ResultMessage>"     //
        + "<CardNo>" + QByteArray::number(Response.CardNo) + "</CardNo>"      //
        + "</DoorResponse>";
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TAppContext& ctx, IMemo* Memo)
    : m_ctx(ctx)
    , m_memo(Memo)
{
}

void TDoorlockMessageHandler::Log(const QByteArray& ansiText)
{
    m_ctx.LogFile->WriteLog(ansiText);
}

void TDoorlockMessageHandler::HandleMessage(IConnection& Thread, const QString& Msg)
{
    const QByteArray text = ToAnsi(Msg);
    Log(Ansi(u"收到消息: \r\n") + text);

    const TRequestDocument Root(text);
    TResponse Response;
    qint64 CardNo = 0;
    const QByteArray type = Root.RequestType();
    Log(Ansi(u"执行操作->"));

    if (type == "IssueCard") {
        const bool written = DoIssueCard(Root, CardNo);
        Response.ResultCode = written ? "200" : "500";
        Response.ResultMessage = written ? Ansi(u"发卡成功") : Ansi(u"发卡失败");
        Response.CardNo = CardNo;
        Log(Ansi(u"房间(") + Root.ChildValue(4) + (written ? Ansi(u")发卡成功") : Ansi(u")发卡失败")));
        SendResponse(Thread, Response);
    } else if (type == "ReadCard") {
        if (DoReadCard(CardNo)) {
            Response.ResultCode = "200";
            Response.ResultMessage = Ansi(u"读卡成功");
            Response.CardNo = CardNo;
            Log(Ansi(u"读卡成功，卡号为：") + QByteArray::number(CardNo));
        } else {
            Response.ResultCode = "500";
            Response.ResultMessage = Ansi(u"读卡失败");
            Log(Ansi(u"读卡失败"));
        }
        SendResponse(Thread, Response);
    } else if (type == "EraseCard") {
        if (DoEraseCard()) {
            Response.ResultCode = "200";
            Response.ResultMessage = Ansi(u"注销卡成功 ");
            Log(Ansi(u"注销卡成功"));
        } else {
            Response.ResultCode = "500";
            Response.ResultMessage = Ansi(u"注销卡失败 ");
            Log(Ansi(u"注销卡失败"));
        }
        SendResponse(Thread, Response);
    }
    Log(Ansi(u"完成一次操作"));
}

bool TDoorlockMessageHandler::DoIssueCard(const TRequestDocument& Root, qint64& CardNo)
{
    const TSysOption& options = *m_ctx.SysOption;
    TIssueRequest request;
    request.RegisterId = Root.ChildValue(1);
    request.RoomBuildingCode = Root.ChildValue(2);
    request.RoomFloorCode = Root.ChildValue(3);
    request.RoomNo = Root.ChildValue(4);
    request.GuestName = Root.ChildValue(5);
    request.CheckIn = IncMinute(Root.ChildDateTime(6, 7), -std::int64_t(options.DelayMinutes));
    request.CheckOut = IncMinute(Root.ChildDateTime(8, 9), std::int64_t(options.DelayMinutes2));
    request.IsCopy = Root.ChildBoolean(10);

    if (!options.UseNativeDoorlockDb && !options.SaveDoorlockRecord) {
        // Nothing is stored: the card begins at the request's check-in moment.
        std::lock_guard device(m_ctx.DeviceLock);
        return m_ctx.Doorlock
            && m_ctx.Doorlock->WriteCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode,
                                         request.RoomNo, request.GuestName, request.CheckIn, request.CheckIn,
                                         request.CheckOut, request.CheckOut, request.IsCopy, CardNo);
    }
    return IssueJournalled(request, CardNo);
}

// An issue whose stamp or record is kept. Operations for one room follow each
// other in arrival order; the store's work of the whole request waits at most
// the store's time budget; the device lock is held only around the journal
// and the encoder, so reading or cancelling a card never waits for the store.
// The issue is journalled before the encoder is used: a card is never written
// without its entry.
bool TDoorlockMessageHandler::IssueJournalled(const TIssueRequest& request, qint64& CardNo)
{
    const TSysOption& options = *m_ctx.SysOption;
    TDoorlockRecordManager& store = *m_ctx.RecordManager;
    const QByteArray roomKey = request.RoomKey();
    const auto roomTurn = store.TakeRoomTurn(roomKey);
    const TDeadline deadline = store.Budget();

    std::optional<TDateTime> begin = ChooseBeginMoment(request, deadline);
    if (!begin)
        return false; // a copy without the stamp its room has: no card

    TIssueEntry entry;
    entry.RoomNo = roomKey;
    entry.SetsStamp = options.UseNativeDoorlockDb && !request.IsCopy;
    entry.Stamp = *begin;
    entry.SaveRecord = options.SaveDoorlockRecord;
    entry.RegisterId = request.RegisterId;
    entry.GuestName = request.GuestName;
    entry.CheckInTime = request.CheckIn;
    entry.CheckOutTime = request.CheckOut;
    entry.IsCopy = request.IsCopy;
    entry.OpratingTime = Now(m_ctx.WallClock);

    bool written = false;
    {
        std::lock_guard device(m_ctx.DeviceLock);
        if (!store.BeginIssue(entry))
            return false;
        if (m_ctx.Doorlock) {
            TBaseDoorlock& encoder = *m_ctx.Doorlock;
            encoder.SetBeforeWrite([&](qint64 number) { return store.NoteCardNo(entry, number); });
            try {
                written = encoder.WriteCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode,
                                            request.RoomNo, request.GuestName, *begin, *begin, request.CheckOut,
                                            request.CheckOut, request.IsCopy, CardNo);
            } catch (...) {
                encoder.SetBeforeWrite({});
                store.AbandonIssue(entry);
                throw;
            }
            encoder.SetBeforeWrite({});
        }
        store.CompleteIssue(entry, written, CardNo, Now(m_ctx.WallClock));
    }
    store.AwaitDelivery(entry, deadline);
    return written;
}

// The check-in rule. With room stamps off, the card begins at the request's
// check-in moment. With them on, a new card begins now (less DelayMinutes); a
// copy reuses the room's stamp, or, for a room without one, makes it from now
// and stores it before the encoder is used. Nothing for a copy whose stamp the
// store did not give in time (and the journal does not hold).
std::optional<TDateTime> TDoorlockMessageHandler::ChooseBeginMoment(const TIssueRequest& request, TDeadline deadline)
{
    const TSysOption& options = *m_ctx.SysOption;
    if (!options.UseNativeDoorlockDb)
        return request.CheckIn;
    const TDateTime now = IncMinute(Now(m_ctx.WallClock), -std::int64_t(options.DelayMinutes));
    if (!request.IsCopy)
        return now;
    return m_ctx.RecordManager->StampForCopy(request.RoomKey(), now, deadline);
}

bool TDoorlockMessageHandler::DoReadCard(qint64& CardNo)
{
    std::lock_guard device(m_ctx.DeviceLock);
    return m_ctx.Doorlock && m_ctx.Doorlock->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::DoEraseCard()
{
    std::lock_guard device(m_ctx.DeviceLock);
    return m_ctx.Doorlock && m_ctx.Doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(IConnection& Thread, const TResponse& Response)
{
    WriteAnswer(Thread, ResponseToXml(Response));
}

} // namespace dk
