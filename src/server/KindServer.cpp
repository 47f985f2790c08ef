#include "server/KindServer.h"

#include "core/CodePage.h"
#include "server/ClientGate.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

namespace dk {

TKindServer::TKindServer(TAppContext& ctx, KindHandlerFactory factory)
    : m_ctx(ctx)
    , m_factory(std::move(factory))
    , m_served(std::make_shared<TDailyCounter>(ctx.WallClock))
{
}

TKindServer::~TKindServer() = default;

TStatus TKindServer::Start(quint16 port, IMemo& memo)
{
    m_portInUse = false;
    const TExpected<QHostAddress> address = ParseListenAddress(FromAnsi(m_ctx.SysOption.ListenAddress));
    if (!address.Ok())
        return address.Status();
    TExpected<TClientAllowList> parsed = TClientAllowList::Parse(FromAnsi(m_ctx.SysOption.AllowedClients));
    if (!parsed.Ok())
        return parsed.Status();
    TClientAllowList allowed = parsed.Value();
    m_server = std::make_unique<TInterfaceServer>(
        [factory = m_factory, memo = &memo, served = m_served] {
            served->Count();
            return factory(memo);
        },
        TServerLimits::From(m_ctx.SysOption));
    m_server->SetErrorReport([&log = m_ctx.LogFile](const QString& text) { log.WriteLog(text); });
    m_server->SetWaitingGauge(&m_ctx.RequestsWaiting);
    if (!allowed.AllowsEveryone())
        m_server->SetClientGate(std::make_shared<TClientGate>(std::move(allowed), m_ctx.LogFile, m_ctx.WallClock));
    TStatus started = m_server->Start(port, address.Value());
    m_portInUse = m_server->PortWasInUse();
    if (!started.Ok())
        m_server.reset();
    return started;
}

void TKindServer::Stop()
{
    m_server.reset(); // stops and waits for running handlers
}

void TKindServer::StopAccepting()
{
    if (m_server)
        m_server->StopAccepting();
}

void TKindServer::CloseConnections()
{
    if (m_server)
        m_server->CloseConnections();
}

int TKindServer::OpenConnections() const
{
    return m_server ? m_server->OpenConnections() : 0;
}

int TKindServer::HandlersRunning() const
{
    return m_server ? m_server->HandlersRunning() : 0;
}

quint16 TKindServer::Port() const
{
    return m_server ? m_server->Port() : 0;
}

qint64 TKindServer::RequestsServedToday() const
{
    return m_served->Today();
}

} // namespace dk
