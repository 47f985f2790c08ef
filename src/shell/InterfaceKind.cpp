/*
 * Maps an interface kind's number to its texts and port setting through one constant table, so the
 * entries handed out stay valid while the program runs.
 */
#include "shell/InterfaceKind.h"

#include "shell/AppContext.h"
#include "shell/SysOption.h"

namespace dk {
namespace {

const TInterfaceKindInfo kKinds[] = {
    {kDoorlockInterface, u"MarvoxStayra门锁接口", &TSysOption::DoorlockPortNo, u"门锁接口监听服务器已经启动..."},
    {kPoliceInterface, u"MarvoxStayra公安接口", &TSysOption::PolicePortNo, u"公安接口监听服务器已经启动..."},
    {kMemberInterface, u"MarvoxStayra会员卡接口", &TSysOption::MemberPortNo, u"会员卡接口监听服务器已经启动..."},
};

} // namespace

const TInterfaceKindInfo* FindInterfaceKind(int kind)
{
    for (const TInterfaceKindInfo& info : kKinds)
        if (info.Kind == kind)
            return &info;
    return nullptr;
}

QString ServerStoppedLine()
{
    return QStringLiteral("接口监听服务器已经停止。");
}

TExpected<quint16> KindPort(const TAppContext& ctx, const TInterfaceKindInfo& kind)
{
    const qint32 setting = ctx.SysOption.*(kind.PortNo);
    // The range is checked before the cast, since quint16 would wrap 65536 to 0. 0 itself passes,
    // and TInterfaceServer::Start takes it as any free port.
    if (setting < 0 || setting > 65535)
        return Failure(QStringLiteral(u"无法在端口 %1 上监听：这不是 TCP 端口号").arg(setting));
    return quint16(setting);
}

} // namespace dk
