#include "server/InterfaceServer.h"

#include "server/ServerCore.h"

#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

namespace dk {

TInterfaceServer::TInterfaceServer(HandlerFactory factory, TServerLimits limits)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(std::max(1, m_limits.WorkerThreads));
}

TInterfaceServer::~TInterfaceServer()
{
    Stop();
}

QString TInterfaceServer::Start(quint16 port, const QHostAddress& address)
{
    if (m_thread)
        return QStringLiteral(u"接口服务器已经在运行");
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("InterfaceServer"));
    m_core = new TServerCore(m_factory, m_limits, *m_pool);
    m_core->SetClientGate(m_gate);
    m_core->moveToThread(m_thread.get());
    m_thread->start();

    QString error;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_core,
        [&] {
            error = m_core->Listen(address, port);
            bound = m_core->Port();
        },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        Stop();
        return error;
    }
    m_port = bound;
    return {};
}

void TInterfaceServer::Stop()
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(m_core, [this] { m_core->Shutdown(); }, Qt::BlockingQueuedConnection);
    // Handlers still running write into detached channels and end; the
    // objects they use must outlive them.
    m_pool->waitForDone();
    QMetaObject::invokeMethod(m_core, [this] { delete m_core; }, Qt::BlockingQueuedConnection);
    m_core = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_port = 0;
}

bool TInterfaceServer::IsListening() const
{
    return m_thread != nullptr;
}

quint16 TInterfaceServer::Port() const
{
    return m_port;
}

int TInterfaceServer::OpenConnections() const
{
    if (!m_thread)
        return 0;
    int count = 0;
    QMetaObject::invokeMethod(m_core, [&] { count = m_core->Count(); }, Qt::BlockingQueuedConnection);
    return count;
}

} // namespace dk
