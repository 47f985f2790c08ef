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

    // The whole card operation (begin moment, encoder, store steps) runs as
    // if alone: the encoder is one device and the room's stamp is read and
    // written around it.
    std::lock_guard device(m_ctx.DeviceLock);
    const TDateTime begin = ChooseBeginMoment(request);
    bool written = false;
    if (m_ctx.Doorlock)
        written = m_ctx.Doorlock->WriteCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode,
                                            request.RoomNo, request.GuestName, begin, begin, request.CheckOut,
                                            request.CheckOut, request.IsCopy, CardNo);
    StoreIssue(request, begin, written, CardNo);
    return written;
}

// The check-in rule. With room stamps off, the card begins at the request's
// check-in moment. With them on, a new card begins now (less DelayMinutes); a
// copy reuses the room's stamp, or, for a room without one, makes it from now
// and stores it before the encoder is used.
TDateTime TDoorlockMessageHandler::ChooseBeginMoment(const TIssueRequest& request)
{
    const TSysOption& options = *m_ctx.SysOption;
    if (!options.UseNativeDoorlockDb)
        return request.CheckIn;
    if (request.IsCopy) {
        const TDateTime stored = m_ctx.RecordManager->GetLastCheckInTime(request.RoomKey());
        if (stored != 0)
            return stored;
    }
    const TDateTime begin = IncMinute(Now(m_ctx.WallClock), -std::int64_t(options.DelayMinutes));
    if (request.IsCopy)
        m_ctx.RecordManager->AddRoom(request.RoomKey(), begin);
    return begin;
}

// After the encoder: a written new card moves the room's stamp to its begin
// moment; every issue, written or not, leaves a record (card number 0 when the
// card was not written).
void TDoorlockMessageHandler::StoreIssue(const TIssueRequest& request, TDateTime begin, bool written, qint64 CardNo)
{
    const TSysOption& options = *m_ctx.SysOption;
    if (written && options.UseNativeDoorlockDb && !request.IsCopy)
        m_ctx.RecordManager->UpdateLastCheckInTime(request.RoomKey(), begin);
    if (options.SaveDoorlockRecord)
        m_ctx.RecordManager->AddIssueCardRecord(request.RegisterId, QByteArray::number(written ? CardNo : 0),
                                                request.RoomKey(), 1, begin, request.CheckIn, request.CheckOut,
                                                request.IsCopy, request.GuestName, Now(m_ctx.WallClock));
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
