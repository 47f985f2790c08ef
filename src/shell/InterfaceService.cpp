/*
 * Runs the TCP server for the configured interface kind and reports its start and stop in the
 * memo.
 */
#include "shell/InterfaceService.h"

#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/SysOption.h"

namespace dk {

// The limits are copied here, so later option changes do not reach the server; the lambda keeps
// references and runs on worker threads.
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
    m_memo.AppendLine(QString::fromUtf16(kind->StartLine));
    quint16 port = 0;
    const QString error = KindPort(m_ctx, *kind, port);
    return error.isEmpty() ? m_server.Start(port) : error;
}

void TInterfaceService::StopServer()
{
    // Returns after running handlers have finished, so the stop line follows their work.
    m_server.Stop();
    m_memo.AppendLine(ServerStoppedLine());
}

} // namespace dk
