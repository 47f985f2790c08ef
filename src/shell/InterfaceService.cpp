#include "shell/InterfaceService.h"

#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/SysOption.h"

namespace dk {

TInterfaceService::TInterfaceService(TAppContext& ctx, IMemo& memo)
    : m_ctx(ctx)
    , m_memo(memo)
    , m_server([&ctx, &memo] { return CreateMessageHandler(ctx, &memo); }, TServerLimits::From(*ctx.SysOption))
{
}

TInterfaceService::~TInterfaceService() = default;

QString TInterfaceService::StartServer()
{
    const TInterfaceKindInfo* kind = FindInterfaceKind(m_ctx.InterfaceKind);
    if (!kind)
        return QStringLiteral("Unknown interface kind %1").arg(m_ctx.InterfaceKind);
    const qint32 port = m_ctx.SysOption.get()->*(kind->PortNo);
    m_memo.AppendLine(QString::fromUtf16(kind->StartLine));
    if (port < 0 || port > 65535)
        return QStringLiteral("Cannot listen on port %1: not a TCP port number").arg(port);
    return m_server.Start(quint16(port));
}

void TInterfaceService::StopServer()
{
    m_server.Stop();
    m_memo.AppendLine(ServerStoppedLine());
}

} // namespace dk
