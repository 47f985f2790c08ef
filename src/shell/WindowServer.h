#pragma once
// The interface server as the main window drives it: TInterfaceServer with the
// limits of SysOption, serving the context's running kind, its handlers given
// the window's memo.
#include "shell/MainForm.h"

#include <memory>

namespace dk {

std::unique_ptr<IInterfaceServer> CreateWindowServer(TAppContext& ctx);

} // namespace dk
