#include "server/InterfaceService.h"

#include "core/CodePage.h"
#include "server/ClientAccess.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "shell/Memo.h"
#include "shell/SysOption.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace dk {

namespace {

// Runs the event loop until done() holds or the deadline passes; tick(seconds
// left) about every second meanwhile. True when done() holds.
bool WaitRunningEvents(
    const std::function<bool()>& done, QDeadlineTimer deadline, const std::function<void(qint64 secondsLeft)>& tick)
{
    // Work that is already done returns here without entering the event loop or calling tick.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    qint64 shown = -1;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired()) {
            loop.quit();
            return;
        }
        // Rounded up to whole seconds: 14001 ms shows as 15 and 1 ms as 1, so 0 appears only once
        // the time is up. The 20 ms poll calls tick only when this number changes.
        const qint64 left = (deadline.remainingTime() + 999) / 1000;
        if (left != shown)
            tick(shown = left);
    });
    poll.start(20);
    tick(shown = (deadline.remainingTime() + 999) / 1000);
    loop.exec();
    // Asked again because the loop also ends on the deadline; work that finished just then still
    // counts as done.
    return done();
}

QString UnknownKindText(int kind)
{
    return QStringLiteral(u"未知的接口类型 %1").arg(kind);
}

} // namespace

TInterfaceService::TInterfaceService(TAppContext& ctx, IMemo& memo, IInterfaceServer* server)
    : m_ctx(ctx)
    , m_memo(memo)
    , m_server(server)
{
}

TInterfaceService::~TInterfaceService()
{
    // No drain here: open requests are cut off and nothing goes to the memo.
    if (m_server)
        m_server->Stop();
}

TStatus TInterfaceService::StartServer()
{
    const TInterfaceKindInfo* kind = FindInterfaceKind(m_ctx.InterfaceKind);
    if (!kind)
        return Failure(UnknownKindText(m_ctx.InterfaceKind));
    m_memo.AppendLine(QString::fromUtf16(kind->StartLine));
    return Listen(*kind);
}

TStatus TInterfaceService::RetryStart()
{
    const TInterfaceKindInfo* kind = FindInterfaceKind(m_ctx.InterfaceKind);
    if (!kind)
        return Failure(UnknownKindText(m_ctx.InterfaceKind));
    if (m_started)
        return {};
    return Listen(*kind);
}

bool TInterfaceService::PortInUse() const
{
    return !m_started && m_server && m_server->PortWasInUse();
}

TStatus TInterfaceService::Listen(const TInterfaceKindInfo& kind)
{
    // Without a server this succeeds but m_started stays false, so StopServer later writes no stop
    // line.
    if (!m_server)
        return {};
    const TExpected<quint16> port = KindPort(m_ctx, kind);
    TStatus started = port.Ok() ? m_server->Start(port.Value(), m_memo) : port.Status();
    m_started = started.Ok();
    if (m_started) {
        // The server has parsed the address already: it is one.
        const TExpected<QHostAddress> address = ParseListenAddress(FromAnsi(m_ctx.SysOption.ListenAddress));
        m_listening = DescribeListening(address.Ok() ? address.Value() : QHostAddress(), m_server->Port());
        m_ctx.LogFile.WriteLog(m_listening);
    }
    return started;
}

void TInterfaceService::StopServer()
{
    if (!m_server)
        return;
    // After a failed start there is nothing to drain, yet Stop is still called.
    if (m_started)
        Drain();
    m_server->Stop();
    m_stopping.clear();
    if (m_started)
        m_memo.AppendLine(ServerStoppedLine());
    m_started = false;
    m_listening.clear();
}

void TInterfaceService::Drain()
{
    // An answer on its way, a peer about to close: a wait this short is not
    // worth a line.
    constexpr int kQuietWaitMs = 300;
    // Set before the quiet wait, so those 300 ms count against the total: of 15 seconds about 14.7
    // remain for the second wait.
    const QDeadlineTimer deadline(qint64(m_stopWaitSeconds) * 1000);
    const auto noTick = [](qint64) {};
    m_server->StopAccepting();
    // Both counts are needed: a connection can outlast its handler while the answer is being sent,
    // and a handler can outlast a connection that closed early.
    const auto served = [this] { return m_server->OpenConnections() == 0 && m_server->HandlersRunning() == 0; };
    if (!WaitRunningEvents(served, QDeadlineTimer(kQuietWaitMs), noTick)) {
        Say(QStringLiteral(u"正在停止：等待进行中的请求完成（最多 %1 秒）").arg(m_stopWaitSeconds));
        const bool ended = WaitRunningEvents(served, deadline,
            [this](qint64 left) { m_stopping = QStringLiteral(u"等待进行中的请求完成（还剩 %1 秒）").arg(left); });
        if (!ended)
            Say(QStringLiteral(u"%1 秒内仍有请求未完成，关闭其连接").arg(m_stopWaitSeconds));
    }
    // From here on no card operation starts at the encoder: whoever asked for
    // it is no longer answered.
    m_ctx.DeviceClosing = true;
    m_server->CloseConnections();
    const auto handlersEnded = [this] { return m_server->HandlersRunning() == 0; };
    if (!WaitRunningEvents(handlersEnded, QDeadlineTimer(kQuietWaitMs), noTick)) {
        Say(QStringLiteral(u"正在停止：等待发卡器调用结束"));
        m_stopping = QStringLiteral(u"等待发卡器调用结束");
        // No deadline, since Stop waits for the handlers anyway; waiting here first keeps events
        // running meanwhile.
        WaitRunningEvents(handlersEnded, QDeadlineTimer(QDeadlineTimer::Forever), noTick);
    }
}

void TInterfaceService::Say(const QString& line)
{
    m_memo.AppendLine(line);
    m_ctx.LogFile.WriteLog(line);
}

} // namespace dk
