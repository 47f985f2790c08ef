/*
 * Adapts TInterfaceServer to the window's start and stop calls, building a new server at each
 * Start, so the limits are taken from SysOption anew each time.
 */
#include "shell/WindowServer.h"

#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/InterfaceServer.h"
#include "shell/SysOption.h"

namespace dk {
namespace {

class TWindowServer final : public IInterfaceServer {
public:
    explicit TWindowServer(TAppContext& ctx) : m_ctx(ctx) {}

    QString Start(quint16 port, IMemo& memo) override
    {
        // The factory keeps bare pointers, so the context and the memo must outlive the server.
        m_server = std::make_unique<TInterfaceServer>(
            [ctx = &m_ctx, memo = &memo] { return CreateMessageHandler(*ctx, memo); },
            TServerLimits::From(*m_ctx.SysOption));
        const QString error = m_server->Start(port);
        // A failed start leaves no server behind.
        if (!error.isEmpty())
            m_server.reset();
        return error;
    }

    void Stop() override { m_server.reset(); } // stops and waits for running handlers

private:
    TAppContext& m_ctx;
    std::unique_ptr<TInterfaceServer> m_server;
};

} // namespace

std::unique_ptr<IInterfaceServer> CreateWindowServer(TAppContext& ctx)
{
    return std::make_unique<TWindowServer>(ctx);
}

} // namespace dk
