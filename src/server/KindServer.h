#pragma once
// The TCP interface server (TInterfaceServer) as the shell runs it for the
// running interface kind: the listen address, the allowed clients and the
// limits of ctx.SysOption, each request served by a fresh handler of the
// kind, the requests of each day counted, and those waiting for a handler
// in ctx.RequestsWaiting.
//
// Thread rules: as IInterfaceServer. The handlers run on the server's
// workers; the day's count is shared with them (TDailyCounter).
#include "server/DailyCounter.h"
#include "server/IInterfaceServer.h"
#include "server/InterfaceServer.h"

#include <functional>
#include <memory>

namespace dk {

struct TAppContext;

// A fresh handler of a request; memo may be null.
using KindHandlerFactory = std::function<std::unique_ptr<TMessageHandler>(IMemo* memo)>;

class TKindServer final : public IInterfaceServer {
public:
    // ctx must outlive the server.
    TKindServer(TAppContext& ctx, KindHandlerFactory factory);
    ~TKindServer() override;

    TStatus Start(quint16 port, IMemo& memo) override;
    void Stop() override;
    void StopAccepting() override;
    void CloseConnections() override;
    int OpenConnections() const override;
    int HandlersRunning() const override;
    bool PortWasInUse() const override { return m_portInUse; }
    quint16 Port() const override;
    qint64 RequestsServedToday() const override;

private:
    TAppContext& m_ctx;
    KindHandlerFactory m_factory;
    // Shared with the running server's factory, which may outlive a Stop
    // only while its last handlers finish.
    std::shared_ptr<TDailyCounter> m_served;
    std::unique_ptr<TInterfaceServer> m_server;
    bool m_portInUse = false; // set by Start
};

} // namespace dk
