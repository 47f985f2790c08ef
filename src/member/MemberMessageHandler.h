#pragma once
// The member-card interface's handler (interface kind 3): one object per
// request. It logs the request, writes or reads a member card through the
// context's member-card device and sends the answer. A request that cannot be
// read (not XML, a child missing at a position it needs, a read flag that is
// not an integer) ends HandleMessage with an exception and no answer.
#include "shell/Memo.h"
#include "shell/MessageHandler.h"

#include <QByteArray>

namespace dk {

struct TAppContext;
struct TMemberCard;
class TRequestDocument;

namespace member {

// The answer of one member-card request; texts in the system code page. Not
// the door-lock answer (dk::TResponse): CardNo is text and four fields follow.
class TResponse {
public:
    QByteArray RequestID; // never set
    QByteArray ResultCode;
    QByteArray ResultMessage;
    QByteArray CardNo;
    QByteArray Password;
    QByteArray ExpireDate;
    QByteArray GuestName;
    QByteArray Score;
};

// "<DoorResponse><RequestID>..</RequestID><ResultCode>..</ResultCode>
// <ResultMessage>..</ResultMessage><CardNo>..</CardNo><ExpireDate>..</ExpireDate>
// <GuestName>..</GuestName><Score>..</Score><Password>..</Password></DoorResponse>"
// with nothing between the pieces and the values as they are (no escaping).
QByteArray ResponseToXml(const TResponse& Response);

// The card number of an answer: only the ASCII digits and letters of the
// number the device returned, in their order.
QByteArray CleanCardNo(const QByteArray& cardNo);

} // namespace member

class TMemberMessageHandler final : public TMessageHandler {
public:
    // Memo: the window's information memo (never written by the handler); may be null.
    TMemberMessageHandler(TAppContext& ctx, IMemo* Memo);

    void HandleMessage(IConnection& Thread, const QString& Msg) override;

    // WriteCard of the member-card device with the request's card number
    // (position 1), the texts at positions 2 to 4 and the channel (position
    // 5; -1 when missing or not an integer). False without a device. Raises
    // ERequestError for a request with fewer than five children.
    bool DoWriteCard(const TRequestDocument& Root);
    // ReadCard of the member-card device; Card holds copies of its out values
    // (empty where the device left them null). False, Card empty, without a device.
    bool DoReadCard(bool Flag, TMemberCard& Card, qint32 Channel);
    // Writes the answer to the connection; a failed write is dropped. The
    // answer is not logged.
    void SendResponse(IConnection& Thread, const member::TResponse& Response);

private:
    void Log(const QByteArray& ansiText);

    TAppContext& m_ctx;
    IMemo* m_memo;
};

} // namespace dk
