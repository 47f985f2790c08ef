#include "server/InterfaceService.h"

#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/MessageHandler.h"

namespace dk {

TInterfaceService::TInterfaceService(TAppContext& ctx, IMemo& memo, IInterfaceServer* server)
    : m_ctx(ctx)
    , m_memo(memo)
    , m_server(server)
{
}

TInterfaceService::~TInterfaceService()
{
    if (m_server)
        m_server->Stop();
}

QString TInterfaceService::StartServer()
{
    const TInterfaceKindInfo* kind = FindInterfaceKind(m_ctx.InterfaceKind);
    if (!kind)
        return QStringLiteral(u"未知的接口类型 %1").arg(m_ctx.InterfaceKind);
    m_memo.AppendLine(QString::fromUtf16(kind->StartLine));
    if (!m_server)
        return {};
    quint16 port = 0;
    QString error = KindPort(m_ctx, *kind, port);
    if (error.isEmpty())
        error = m_server->Start(port, m_memo);
    m_started = error.isEmpty();
    return error;
}

void TInterfaceService::StopServer()
{
    if (!m_server)
        return;
    m_server->Stop();
    if (m_started)
        m_memo.AppendLine(ServerStoppedLine());
    m_started = false;
}

} // namespace dk
