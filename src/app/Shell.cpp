#include "app/Shell.h"

#include "app/MessageHandlers.h"
#include "core/Termination.h"
#include "platform/ServiceNotify.h"
#include "server/InterfaceService.h"
#include "shell/AppContext.h"
#include "shell/InterfaceKind.h"

#include <QEventLoop>

#include <cstdio>

namespace dk {

void TStdoutMemo::AppendLine(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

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
    TStdoutMemo memo;
    const std::unique_ptr<IInterfaceServer> server = CreateInterfaceServer(ctx);
    TInterfaceService service(ctx, memo, server.get());
    // Installed first: a request to stop that comes while the server starts
    // is served once the event loop runs. Requests during the stop change
    // nothing.
    QEventLoop running;
    OnTerminationRequest([&running] { running.quit(); });
    const QString error = service.StartServer();
    if (!error.isEmpty()) {
        OnTerminationRequest({});
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    memo.AppendLine(service.ListeningLine());
    // Run as a notify service: ready once it listens, stopping when it stops.
    platform::NotifyServiceManager("READY=1");
    running.exec();
    OnTerminationRequest({});
    platform::NotifyServiceManager("STOPPING=1");
    service.StopServer();
    return 0;
}

} // namespace dk
