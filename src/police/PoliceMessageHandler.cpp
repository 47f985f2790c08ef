/*
 * Turns the police device's current guest into one XML answer. HandleMessage logs the request,
 * fetches the guest under the device lock and hands it to SendResponse, which wraps GuestToXml's
 * element, logs the answer and writes it to the connection. A GenderID that is not an integer
 * raises while the answer is being built, so in that case no answer is logged or written.
 */
#include "police/PoliceMessageHandler.h"

#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "police/BasePolice.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"
#include "server/WireAnswer.h"

#include <mutex>

namespace dk {
namespace {

// A number outside the range of int raises too, because toInt reports it as not ok; "-1" and "+1"
// pass.
qint64 DecimalInteger(const QByteArray& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts surrounding blanks; a decimal integer here is digits with an optional sign.
    if (!ok || text.isEmpty() || text.trimmed() != text)
        throw ConversionError(text, QStringLiteral(u"整数"));
    return value;
}

QByteArray Element(const char* name, const QByteArray& value)
{
    return QByteArray("<") + name + '>' + value + "</" + name + '>';
}

} // namespace

QByteArray GuestToXml(const TGuest& Guest)
{
    // The sum is made in 64 bits, so 2147483647 gives 2147483648 instead of overflowing. GenderID
    // "01" gives SalutationID 2, while the GenderID element keeps "01" as it came.
    const QByteArray salutation = QByteArray::number(DecimalInteger(Guest.GenderID) + 1);
    return "<Guest>" + Element("RoomNo", Guest.RoomNo) + Element("EnterTime", Guest.EnterTime)
        + "<IdCardTypeID>11</IdCardTypeID>" + Element("IdCardNo", Guest.IdCardNo) + Element("Name", Guest.Name)
        + Element("Nationality", Guest.Nationality) + Element("GenderID", Guest.GenderID)
        + Element("SalutationID", salutation) + Element("CountryCode", Guest.CountryCode)
        + Element("ProvinceCode", Guest.ProvinceCode) + Element("Address", Guest.Address)
        + Element("Birthday", Guest.Birthday) + "</Guest>";
}

TPoliceMessageHandler::TPoliceMessageHandler(TAppContext& ctx, IMemo* Memo)
    : m_ctx(ctx)
    , m_memo(Memo)
{
}

void TPoliceMessageHandler::HandleMessage(IConnection& Thread, const QString& Msg)
{
    m_ctx.LogFile.WriteRequest(QStringLiteral(u"收到消息: \r\n"), Msg);
    // The device's guest stays valid only until its next call: read it and
    // build the answer under the device lock.
    std::unique_lock lock(m_ctx.DeviceLock);
    // A missing device and a device without a guest both end in the empty answer.
    const TGuest* guest = m_ctx.PoliceDevice ? m_ctx.PoliceDevice->GetGuest() : nullptr;
    SendResponse(Thread, guest);
}

void TPoliceMessageHandler::SendResponse(IConnection& Thread, const TGuest* Guest)
{
    const QByteArray answer = Guest ? "<PoliceResponse>" + GuestToXml(*Guest) + "</PoliceResponse>"
                                    : QByteArray("<PoliceResponse></PoliceResponse>");
    m_ctx.LogFile.WriteLog(Ansi(u"返回结果: \r\n") + answer);
    WriteAnswer(Thread, answer);
}

} // namespace dk
