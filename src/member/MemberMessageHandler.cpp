#include "member/MemberMessageHandler.h"

#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "core/IniFile.h"
#include "server/LoggedRequest.h"
#include "member/BaseMember.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"
#include "server/WireAnswer.h"

#include <mutex>

namespace dk {
namespace member {

QByteArray ResponseToXml(const TResponse& Response)
{
    // RequestID is not filled by the handler, yet its element is still written, empty.
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID>" //
        + "<ResultCode>" + Response.ResultCode + "</ResultCode>" //
        + "<ResultMessage>" + Response.ResultMessage + "</ResultMessage>" //
        + "<CardNo>" + Response.CardNo + "</CardNo>" //
        + "<ExpireDate>" + Response.ExpireDate + "</ExpireDate>" //
        + "<GuestName>" + Response.GuestName + "</GuestName>" //
        + "<Score>" + Response.Score + "</Score>" //
        + "<Password>" + Response.Password + "</Password>" //
        + "</DoorResponse>";
}

QByteArray CleanCardNo(const QByteArray& cardNo)
{
    QByteArray cleaned;
    cleaned.reserve(cardNo.size());
    // Tests plain ASCII ranges, so the result does not depend on the locale: "62-01 A7" becomes
    // "6201A7".
    for (const char c : cardNo)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            cleaned += c;
    return cleaned;
}

} // namespace member

namespace {

// The channel at a position: its value read as an integer; -1 when the
// request has no child there or the value is not an integer.
qint32 ChannelAt(const TRequestDocument& Root, int position)
{
    int channel = -1;
    // HasChild comes first because reading the value of a missing child raises, and a missing
    // channel is allowed here. ParseInteger's result is checked too, so a bad text cannot pass for
    // a channel.
    if (!Root.HasChild(position) || !TIniFile::ParseInteger(Root.ChildValue(position), channel))
        return -1;
    return channel;
}

// The read flag at position 1: true when its value is the integer 1. Raises
// EConvertError when the value is not an integer.
bool ReadFlagAt(const TRequestDocument& Root, int position)
{
    const QByteArray text = Root.ChildValue(position);
    int value = 0;
    if (!TIniFile::ParseInteger(text, value))
        throw ConversionError(text, QStringLiteral(u"整数"));
    // Any other integer, such as 0 or 2, counts as false.
    return value == 1;
}

} // namespace

TMemberMessageHandler::TMemberMessageHandler(TAppContext& ctx, IMemo* Memo)
    : m_ctx(ctx)
    , m_memo(Memo)
{
}

void TMemberMessageHandler::Log(const QByteArray& ansiText)
{
    m_ctx.LogFile.WriteLog(ansiText);
}

void TMemberMessageHandler::HandleMessage(IConnection& Thread, const QString& Msg)
{
    const TRequestDocument Root = ParseAndLogRequest(m_ctx.LogFile, Msg, {"WriteMemberCard", "ReadMemberCard"});
    const QByteArray type = Root.RequestType();
    member::TResponse Response;

    if (type == "WriteMemberCard") {
        // The answer and the log repeat the number from the request, not one read back from the
        // card.
        const QByteArray cardNo = Root.ChildValue(1);
        const bool written = DoWriteCard(Root);
        // "500" covers both a device that reports failure and a missing device.
        Response.ResultCode = written ? "200" : "500";
        Response.ResultMessage = written ? Ansi(u"写卡成功") : Ansi(u"写卡失败");
        Response.CardNo = cardNo;
        m_ctx.LogFile.WriteLog((written ? QStringLiteral(u"写卡成功,卡号为:") : QStringLiteral(u"写卡失败,卡号为:"))
            + LoggedValue(cardNo));
        SendResponse(Thread, Response);
    } else if (type == "ReadMemberCard") {
        // Read before the device is used: a flag that is not an integer raises here, and the card
        // is not touched.
        const bool Flag = ReadFlagAt(Root, 1);
        const qint32 Channel = ChannelAt(Root, 2);
        TMemberCard card;
        if (DoReadCard(Flag, card, Channel)) {
            Response.ResultCode = "200";
            Response.ResultMessage = Ansi(u"读卡成功");
            // Only the card number is cleaned; the other texts go into the answer as the device
            // gave them.
            Response.CardNo = member::CleanCardNo(card.CardNo);
            Response.ExpireDate = card.ExpireDate;
            Response.GuestName = card.GuestName;
            Response.Score = card.Score;
            Response.Password = card.Password;
            m_ctx.LogFile.WriteLog(QStringLiteral(u"读卡成功，卡号为：") + LoggedValue(Response.CardNo));
        } else {
            // Only the code and message are set, so texts the device left behind after a failed
            // read do not reach the answer.
            Response.ResultCode = "500";
            Response.ResultMessage = Ansi(u"读卡失败");
            Log(Ansi(u"读卡失败"));
        }
        SendResponse(Thread, Response);
    }
}

bool TMemberMessageHandler::DoWriteCard(const TRequestDocument& Root)
{
    // All values are read before the lock is taken, so a request that lacks a child raises without
    // having waited for the device or held it up.
    const QByteArray cardNo = Root.ChildValue(1);
    const QByteArray text2 = Root.ChildValue(2);
    const QByteArray text3 = Root.ChildValue(3);
    const QByteArray text4 = Root.ChildValue(4);
    const qint32 channel = ChannelAt(Root, 5);

    std::lock_guard device(m_ctx.DeviceLock);
    // The device pointer is tested under the lock, and the lock lasts until WriteCard has
    // returned.
    return m_ctx.MemberDevice && m_ctx.MemberDevice->WriteCard(cardNo, text2, text3, text4, channel);
}

bool TMemberMessageHandler::DoReadCard(bool Flag, TMemberCard& Card, qint32 Channel)
{
    // Without a device ReadMemberCard is not called, so clearing here is what keeps old contents
    // of Card from the caller.
    Card = {};
    // The device's texts are copied before the lock is let go.
    std::lock_guard device(m_ctx.DeviceLock);
    return m_ctx.MemberDevice && ReadMemberCard(*m_ctx.MemberDevice, Flag, Card, Channel);
}

void TMemberMessageHandler::SendResponse(IConnection& Thread, const member::TResponse& Response)
{
    WriteAnswer(Thread, member::ResponseToXml(Response));
}

} // namespace dk
