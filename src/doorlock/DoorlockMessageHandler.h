#pragma once
// The door-lock interface's handler: one object per request. It logs the
// request, parses it, issues, reads or cancels a card through the context's
// encoder and sends the answer. A request that cannot be read (not XML, a
// child missing, an unreadable date-time) or an error raised by the encoder
// ends HandleMessage with an exception and no answer.
#include "shell/Memo.h"
#include "shell/MessageHandler.h"

#include <QByteArray>

namespace dk {

struct TAppContext;
class TRequestDocument;
struct TIssueRequest;

// The answer of one door-lock request; texts in the system code page.
class TResponse {
public:
    QByteArray RequestID; // never set
    QByteArray ResultCode;
    QByteArray ResultMessage;
    qint64 CardNo = 0;
};

// "<DoorResponse><RequestID>..</RequestID><ResultCode>..</ResultCode>
// <ResultMessage>..</ResultMessage><CardNo>..</CardNo></DoorResponse>" with
// nothing between the pieces, no escaping, CardNo in decimal.
QByteArray ResponseToXml(const TResponse& Response);

class TDoorlockMessageHandler final : public TMessageHandler {
public:
    // Memo: the window's information memo (never written by the handler); may be null.
    TDoorlockMessageHandler(TAppContext& ctx, IMemo* Memo);

    void HandleMessage(IConnection& Thread, const QString& Msg) override;

    // Issues a card for the request's room and stay; CardNo is set when the
    // card was written. Raises for a missing child or an unreadable date-time
    // before the encoder is touched.
    bool DoIssueCard(const TRequestDocument& Root, qint64& CardNo);
    // ReadCard / EraseCard of the encoder; false without an encoder.
    bool DoReadCard(qint64& CardNo);
    bool DoEraseCard();
    // Writes the answer to the connection; a failed write is dropped.
    void SendResponse(IConnection& Thread, const TResponse& Response);

private:
    // Writes one line to the daily log.
    void Log(const QByteArray& ansiText);

    TAppContext& m_ctx;
    IMemo* m_memo;
};

} // namespace dk
