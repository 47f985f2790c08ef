/*
 * Ties the running interface kind to the code that serves it: CreateInterfaceServer gives the
 * server a factory that calls CreateMessageHandler, which picks the handler class from
 * ctx.InterfaceKind.
 */
#include "app/MessageHandlers.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"
#include "server/KindServer.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"

namespace dk {

std::unique_ptr<TMessageHandler> CreateMessageHandler(TAppContext& ctx, IMemo* memo)
{
    switch (ctx.InterfaceKind) {
    case kDoorlockInterface: return std::make_unique<TDoorlockMessageHandler>(ctx, memo);
    case kPoliceInterface: return std::make_unique<TPoliceMessageHandler>(ctx, memo);
    case kMemberInterface: return std::make_unique<TMemberMessageHandler>(ctx, memo);
    default: return nullptr;
    }
}

std::unique_ptr<IInterfaceServer> CreateInterfaceServer(TAppContext& ctx)
{
    // The factory holds ctx by reference and reads the kind at each call, not once when the server
    // is created.
    return std::make_unique<TKindServer>(ctx, [&ctx](IMemo* memo) { return CreateMessageHandler(ctx, memo); });
}

} // namespace dk
