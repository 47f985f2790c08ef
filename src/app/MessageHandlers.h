#pragma once
// Which handler serves each interface kind, and the interface server that
// serves the running kind with it: one adapter for the window, the headless
// shell and the tests.
#include "server/InterfaceService.h"
#include "shell/Memo.h"
#include "shell/MessageHandler.h"

#include <memory>

namespace dk {

struct TAppContext;

// A fresh handler of the context's running kind (ctx.InterfaceKind); null when
// the kind is unknown. Called once per request.
std::unique_ptr<TMessageHandler> CreateMessageHandler(TAppContext& ctx, IMemo* memo);

// The TCP server of the running kind: TInterfaceServer with the limits of
// ctx.SysOption, each request served by CreateMessageHandler with the memo
// given at Start. ctx must outlive it.
std::unique_ptr<IInterfaceServer> CreateInterfaceServer(TAppContext& ctx);

} // namespace dk
