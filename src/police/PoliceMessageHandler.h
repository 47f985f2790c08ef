#pragma once
// Police guest-registration handler (interface kind 2): every request, whatever
// it holds, is answered with the police device's current guest.
#include "shell/Memo.h"
#include "shell/MessageHandler.h"

#include <QByteArray>

namespace dk {

struct TAppContext;
struct TGuest;

// The <Guest> element of a guest, values copied unchanged. Raises EConvertError
// when GenderID is not a decimal integer.
QByteArray GuestToXml(const TGuest& Guest);

class TPoliceMessageHandler final : public TMessageHandler {
public:
    TPoliceMessageHandler(TAppContext& ctx, IMemo* Memo);
    void HandleMessage(IConnection& Thread, const QString& Msg) override;
    // Guest may be null: the answer is then the empty <PoliceResponse>.
    void SendResponse(IConnection& Thread, const TGuest* Guest);

private:
    TAppContext& m_ctx;
    IMemo* m_memo;
};

} // namespace dk
