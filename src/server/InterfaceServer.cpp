/*
 * Starts and stops the server by tying a network core to a worker pool. The pool lives as long as
 * the object, while a core is kept only from a successful Start to Stop, and its presence is what
 * counts as running.
 */
#include "server/InterfaceServer.h"

#include "server/ServerCore.h"

#include "server/WorkerPool.h"

namespace dk {

TInterfaceServer::TInterfaceServer(HandlerFactory factory, TServerLimits limits)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(std::make_unique<TWorkerPool>(m_limits.WorkerThreads, std::chrono::milliseconds(m_limits.SpillMSecs)))
{
}

TInterfaceServer::~TInterfaceServer()
{
    Stop();
}

TStatus TInterfaceServer::Start(quint16 port, const QHostAddress& address)
{
    if (m_core)
        return Failure(QStringLiteral(u"接口服务器已经在运行"));
    // The core stays local until it listens, so a failed start destroys it and a later Start can
    // try again.
    auto core = std::make_unique<TServerCore>(m_factory, m_limits, *m_pool);
    core->SetClientGate(m_gate);
    core->SetErrorReport(m_errorReport);
    TStatus listening = core->Listen(address, port);
    m_portInUse = core->PortWasInUse();
    if (!listening.Ok())
        return listening;
    core->Start();
    m_core = std::move(core);
    return {};
}

void TInterfaceServer::Stop()
{
    if (!m_core)
        return;
    // After CloseConnections this is a second Shutdown of the same core.
    m_core->Shutdown();
    // Requests whose handler has not started are dropped with their closed
    // connections; handlers still running write into detached channels and
    // end, and the objects they use must outlive them.
    m_pool->DropWaitingAndWait();
    // Channels held by running handlers refer to the core, so it is freed only after the pool's
    // wait.
    m_core.reset();
}

void TInterfaceServer::StopAccepting()
{
    if (m_core)
        m_core->StopAccepting();
}

void TInterfaceServer::CloseConnections()
{
    if (m_core)
        m_core->Shutdown();
}

int TInterfaceServer::HandlersRunning() const
{
    return m_pool->Running();
}

int TInterfaceServer::HandlersWaiting() const
{
    return m_pool->Waiting();
}

void TInterfaceServer::SetWaitingGauge(std::atomic<int>* gauge)
{
    m_pool->SetWaitingGauge(gauge);
}

bool TInterfaceServer::IsListening() const
{
    return m_core != nullptr;
}

quint16 TInterfaceServer::Port() const
{
    return m_core ? m_core->Port() : 0;
}

int TInterfaceServer::OpenConnections() const
{
    return m_core ? m_core->Count() : 0;
}

} // namespace dk
