/*
 * Turns one door-lock request into one card operation and one XML answer. HandleMessage parses and
 * logs the text, picks a branch by request type, and the Do methods pass the work to the card
 * operations, which take the device lock themselves. What comes back is a bool and a card number,
 * turned here into code 200 or 500 with a message. The fields of an issue are taken by position,
 * so the order of the request's children is part of the protocol.
 */
#include "doorlock/DoorlockMessageHandler.h"

#include "core/CodePage.h"
#include "core/DateTime.h"
#include "doorlock/CardOperation.h"
#include "server/LoggedRequest.h"
#include "server/WireAnswer.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

namespace dk {

QByteArray ResponseToXml(const TResponse& Response)
{
    // The card number is written as signed decimal: one read from the card as FFFFFFFFFFFFFFFE
    // goes out as -2.
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID>" //
        + "<ResultCode>" + Response.ResultCode + "</ResultCode>" //
        + "<ResultMessage>" + Response.ResultMessage + "</ResultMessage>" //
        + "<CardNo>" + QByteArray::number(Response.CardNo) + "</CardNo>" //
        + "</DoorResponse>";
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TAppContext& ctx, IMemo* Memo)
    : m_ctx(ctx)
    , m_memo(Memo)
{
}

void TDoorlockMessageHandler::Log(const QByteArray& ansiText)
{
    m_ctx.LogFile.WriteLog(ansiText);
}

void TDoorlockMessageHandler::HandleMessage(IConnection& Thread, const QString& Msg)
{
    const TRequestDocument Root = ParseAndLogRequest(m_ctx.LogFile, Msg, {"IssueCard", "ReadCard", "EraseCard"});
    const QByteArray type = Root.RequestType();

    TResponse Response;
    // Starts at 0 because the issue branch copies it into the answer whether or not the card was
    // written.
    qint64 CardNo = 0;
    Log(Ansi(u"执行操作->"));

    if (type == "IssueCard") {
        const bool written = DoIssueCard(Root, CardNo);
        Response.ResultCode = written ? "200" : "500";
        Response.ResultMessage = written ? Ansi(u"发卡成功") : Ansi(u"发卡失败");
        Response.CardNo = CardNo;
        // Child 4 is the room number, the same child DoIssueCard reads.
        m_ctx.LogFile.WriteLog(QStringLiteral(u"房间(") + LoggedValue(Root.ChildValue(4))
            + (written ? QStringLiteral(u")发卡成功") : QStringLiteral(u")发卡失败")));
        SendResponse(Thread, Response);
    } else if (type == "ReadCard") {
        // Only a successful read copies the number into the answer; a failed one answers with
        // CardNo 0.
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
    const TSysOption& options = m_ctx.SysOption;
    TIssueRequest request;
    request.RegisterId = Root.ChildValue(1);
    request.RoomBuildingCode = Root.ChildValue(2);
    request.RoomFloorCode = Root.ChildValue(3);
    request.RoomNo = Root.ChildValue(4);
    request.GuestName = Root.ChildValue(5);
    // The delays widen the stay at both ends: with DelayMinutes 10 a check-in of 14:00 becomes
    // 13:50, and with DelayMinutes2 30 a check-out of 12:00 becomes 12:30. The cast comes before
    // the minus, so the negation is done in 64 bits.
    request.CheckIn = IncMinute(Root.ChildDateTime(6, 7), -std::int64_t(options.DelayMinutes));
    request.CheckOut = IncMinute(Root.ChildDateTime(8, 9), std::int64_t(options.DelayMinutes2));
    request.IsCopy = Root.ChildBoolean(10);
    return IssueCard(m_ctx, request, CardNo);
}

bool TDoorlockMessageHandler::DoReadCard(qint64& CardNo)
{
    return ReadCard(m_ctx, CardNo);
}

bool TDoorlockMessageHandler::DoEraseCard()
{
    return EraseCard(m_ctx);
}

void TDoorlockMessageHandler::SendResponse(IConnection& Thread, const TResponse& Response)
{
    WriteAnswer(Thread, ResponseToXml(Response));
}

} // namespace dk
