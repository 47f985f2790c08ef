#include "app/Shell.h"

#include "app/MessageHandlers.h"
#include "app/BackupCommand.h"
#include "app/StatusFile.h"
#include "core/PrintLine.h"
#include "core/Termination.h"
#include "platform/ServiceNotify.h"
#include "records/DoorlockRecordManager.h"
#include "server/InterfaceService.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "shell/Memo.h"
#include "shell/SysOption.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace dk {

namespace {

void PrintError(const QString& line)
{
    PrintLine(stderr, line);
    std::fflush(stderr);
}

// After a start that found its port in use: tries again every 2 s for
// ListenRetrySeconds (a program that has just ended may still hold it), saying
// so once on standard error and in the log. A request to stop ends the wait
// (stopRequested). Returns the last try's outcome: success once the server
// listens.
TStatus RetryPortInUse(TInterfaceService& service, TAppContext& ctx, const TStatus& firstTry, bool& stopRequested)
{
    const int seconds = ctx.SysOption.ListenRetrySeconds;
    const QString waiting = QStringLiteral(u"%1；%2 秒内每 2 秒重试一次").arg(firstTry.Message()).arg(seconds);
    PrintError(waiting);
    ctx.LogFile.WriteLog(waiting);
    TStatus started = firstTry;
    const QDeadlineTimer deadline(qint64(seconds) * 1000);
    QEventLoop wait;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &wait, [&] {
        started = service.RetryStart();
        if (started.Ok() || !service.PortInUse() || deadline.hasExpired())
            wait.quit();
    });
    OnTerminationRequest([&] {
        stopRequested = true;
        wait.quit();
    });
    tick.start(2000);
    wait.exec();
    OnTerminationRequest({});
    return started;
}

// Memo lines to standard output, one line each, flushed at once; none while
// the log is copied there (standard output then carries the log alone).
class TStdoutMemo final : public IMemo {
public:
    explicit TStdoutMemo(bool silent);
    void AppendLine(const QString& line) override;

private:
    bool m_silent;
};

TStdoutMemo::TStdoutMemo(bool silent)
    : m_silent(silent)
{
}

void TStdoutMemo::AppendLine(const QString& line)
{
    if (m_silent)
        return;
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int ShowInterface(TAppContext& ctx, TBaseDoorlock* Encoder, const ShellRunner& runShell)
{
    ctx.InterfaceKind = kDoorlockInterface;
    if (Encoder)
        ctx.Doorlock = Encoder;
    return runShell(ctx);
}

int ShowPoliceInterface(TAppContext& ctx, TBasePolice* Device, const ShellRunner& runShell)
{
    ctx.InterfaceKind = kPoliceInterface;
    if (Device)
        ctx.PoliceDevice = Device;
    return runShell(ctx);
}

int ShowMemberInterface(TAppContext& ctx, TBaseMember* Device, const ShellRunner& runShell)
{
    ctx.InterfaceKind = kMemberInterface;
    if (Device)
        ctx.MemberDevice = Device;
    return runShell(ctx);
}

int RunHeadlessShell(TAppContext& ctx)
{
    TStdoutMemo memo(ctx.LogFile.Copied());
    const std::unique_ptr<IInterfaceServer> server = CreateInterfaceServer(ctx);
    TInterfaceService service(ctx, memo, server.get());
    // Installed first: a request to stop that comes while the server starts
    // is served once the event loop runs. Requests during the stop change
    // nothing.
    QEventLoop running;
    OnTerminationRequest([&running] { running.quit(); });
    TStatus started = service.StartServer();
    if (!started.Ok() && service.PortInUse() && ctx.SysOption.ListenRetrySeconds > 0) {
        bool stopRequested = false;
        started = RetryPortInUse(service, ctx, started, stopRequested);
        if (stopRequested) {
            service.StopServer();
            return 0;
        }
        OnTerminationRequest([&running] { running.quit(); });
    }
    if (!started.Ok()) {
        OnTerminationRequest({});
        PrintError(started.Message());
        ctx.LogFile.WriteLog(started.Message());
        return 1;
    }
    memo.AppendLine(service.ListeningLine());
    // The state --status reads: every second, the store asked every ten, as
    // the window's status bar.
    TStatusFile statusFile(ctx.DataDir, ctx.WallClock);
    const auto refresh = [&] {
        statusFile.Update(CurrentRunStatus(ctx, service, server.get(), QString()));
        AnswerBackupRequest(ctx.DataDir, ctx.RecordManager);
    };
    int ticks = 0;
    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, [&] {
        if (++ticks % 10 == 0)
            ctx.RecordManager.CheckStore();
        refresh();
    });
    ctx.RecordManager.CheckStore();
    refresh();
    statusTimer.start(1000);
    // Run as a notify service: ready once it listens, stopping when it stops.
    platform::NotifyServiceManager("READY=1");
    running.exec();
    OnTerminationRequest({});
    statusTimer.stop();
    platform::NotifyServiceManager("STOPPING=1");
    service.StopServer();
    refresh();
    return 0;
}

} // namespace dk
