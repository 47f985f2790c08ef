#pragma once
// The interface server as the shell runs it (the window, or the headless
// shell): started on the running kind's port with the kind's memo line,
// stopped with the stop line.
#include "shell/InterfaceServer.h"

#include <QString>

namespace dk {

struct TAppContext;
class IMemo;

class TInterfaceService {
public:
    // Reads the server limits from ctx.SysOption; the handler of each request
    // is CreateMessageHandler(ctx, &memo). Both must outlive the service.
    TInterfaceService(TAppContext& ctx, IMemo& memo);
    // Stops the server (without a memo line) if StopServer has not.
    ~TInterfaceService();

    // Appends the running kind's start line to the memo, then listens on the
    // kind's port on every local IPv4 address. Returns the empty text, or the
    // error text when the port cannot be bound or the kind is unknown (the
    // server then stays inactive; the start line is already in the memo).
    QString StartServer();
    // Stops listening, closes the open connections, waits for running
    // handlers, then appends "接口监听服务器已经停止。" to the memo.
    void StopServer();

    TInterfaceServer& Server() { return m_server; }

private:
    TAppContext& m_ctx;
    IMemo& m_memo;
    TInterfaceServer m_server;
};

} // namespace dk
