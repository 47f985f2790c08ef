#pragma once
// The interface server as the shell runs it, the same for the window, the
// headless shell and the tests: the running kind's start line, its port, the
// stop line, around a server of the shell's (IInterfaceServer.h; the
// program's is a TKindServer, KindServer.h).
//
// Thread rules: main thread (the controlling thread of the server) only.
#include "server/IInterfaceServer.h"

#include <QString>

namespace dk {

struct TAppContext;
class IMemo;

class TInterfaceService {
public:
    // server may be null: nothing listens, the lines are written all the same.
    // ctx, memo and server must outlive the service.
    TInterfaceService(TAppContext& ctx, IMemo& memo, IInterfaceServer* server);
    // Stops the server (without a memo line) if StopServer has not.
    ~TInterfaceService();

    // Appends the running kind's start line (ctx.InterfaceKind) to the memo,
    // then starts the server on the kind's port. Returns the empty text, or
    // the error text when the kind is unknown, the port setting is no port or
    // the server cannot start (the start line is then already in the memo).
    QString StartServer();
    // Stops the server; after a successful start appends
    // "接口监听服务器已经停止。" to the memo.
    void StopServer();

    bool IsListening() const { return m_started; }
    quint16 Port() const { return m_server ? m_server->Port() : 0; }

private:
    TAppContext& m_ctx;
    IMemo& m_memo;
    IInterfaceServer* m_server;
    bool m_started = false;
};

} // namespace dk
