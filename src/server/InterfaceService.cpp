#include "server/InterfaceService.h"

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/MutexLock.h"
#include "server/ClientAccess.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "shell/MessageHandler.h"
#include "shell/SysOption.h"

namespace dk {

namespace {

// Today's date by the clock's value, which the system clock gives without a
// time-zone look-up: the counter is counted at every request.
QDate TodayBy(const Clock& clock)
{
    const DateTimeParts now = DecodeDateTime(Now(clock));
    return QDate(now.year, now.month, now.day);
}

} // namespace

void TDailyCounter::Count()
{
    const QDate today = TodayBy(m_clock);
    TMutexLock lock(m_mutex);
    if (today != m_day) {
        m_day = today;
        m_count = 0;
    }
    ++m_count;
}

qint64 TDailyCounter::Today() const
{
    const QDate today = TodayBy(m_clock);
    TMutexLock lock(m_mutex);
    return today == m_day ? m_count : 0;
}

TKindServer::TKindServer(TAppContext& ctx, KindHandlerFactory factory)
    : m_ctx(ctx)
    , m_factory(std::move(factory))
    , m_served(std::make_shared<TDailyCounter>(ctx.WallClock))
{
}

TKindServer::~TKindServer() = default;

QString TKindServer::Start(quint16 port, IMemo& memo)
{
    QHostAddress address;
    TClientAllowList allowed;
    QString error;
    if (!ParseListenAddress(QString::fromLatin1(m_ctx.SysOption.ListenAddress), address, error)
        || !TClientAllowList::Parse(QString::fromLatin1(m_ctx.SysOption.AllowedClients), allowed, error))
        return error;
    m_server = std::make_unique<TInterfaceServer>(
        [factory = m_factory, memo = &memo, served = m_served] {
            served->Count();
            return factory(memo);
        },
        TServerLimits::From(m_ctx.SysOption));
    m_server->SetErrorReport([&log = m_ctx.LogFile](const QString& text) { log.WriteLog(text); });
    if (!allowed.AllowsEveryone())
        m_server->SetClientGate(std::make_shared<TClientGate>(std::move(allowed), m_ctx.LogFile, m_ctx.WallClock));
    error = m_server->Start(port, address);
    if (!error.isEmpty())
        m_server.reset();
    return error;
}

void TKindServer::Stop()
{
    m_server.reset(); // stops and waits for running handlers
}

quint16 TKindServer::Port() const
{
    return m_server ? m_server->Port() : 0;
}

qint64 TKindServer::RequestsServedToday() const
{
    return m_served->Today();
}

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
