#include "server/ClientAccess.h"

#include <QRegularExpression>

namespace dk {

QHostAddress UnmappedAddress(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    const Q_IPV6ADDR a = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0)
            return address;
    if (a[10] != 0xff || a[11] != 0xff)
        return address;
    return QHostAddress((quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) | quint32(a[15]));
}

bool TClientAllowList::Parse(const QString& text, TClientAllowList& out, QString& error)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    TClientAllowList list;
    for (const QString& entry : text.split(separators, Qt::SkipEmptyParts)) {
        QHostAddress address;
        int prefix = -1;
        if (entry.contains(u'/')) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            address = subnet.first;
            prefix = subnet.second;
        } else if (address.setAddress(entry)) {
            prefix = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        }
        if (address.isNull() || prefix < 0
            || (address.protocol() != QAbstractSocket::IPv4Protocol
                && address.protocol() != QAbstractSocket::IPv6Protocol)) {
            error = QStringLiteral("[SysOption] AllowedClients: “%1”不是 IP 地址或 CIDR 网段").arg(entry);
            return false;
        }
        // An IPv4-mapped range is kept as the IPv4 range it covers.
        const QHostAddress unmapped = UnmappedAddress(address);
        if (unmapped.protocol() == QAbstractSocket::IPv4Protocol
            && address.protocol() == QAbstractSocket::IPv6Protocol) {
            if (prefix < 96) {
                error = QStringLiteral("[SysOption] AllowedClients: “%1”的前缀长度必须至少为 96").arg(entry);
                return false;
            }
            prefix -= 96;
        }
        address = unmapped;
        address.setScopeId({});
        list.m_ranges.emplace_back(address, prefix);
    }
    out = std::move(list);
    return true;
}

bool TClientAllowList::Allows(const QHostAddress& peer) const
{
    if (m_ranges.empty())
        return true;
    QHostAddress address = UnmappedAddress(peer);
    address.setScopeId({});
    for (const auto& [range, prefix] : m_ranges)
        if (address.isInSubnet(range, prefix))
            return true;
    return false;
}

bool ParseListenAddress(const QString& rawText, QHostAddress& out, QString& error)
{
    const QString text = rawText.trimmed();
    if (text.isEmpty()) {
        out = QHostAddress(QHostAddress::AnyIPv4);
        return true;
    }
    if (text == QLatin1String("*")) {
        out = QHostAddress(QHostAddress::Any);
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(text)) {
        error = QStringLiteral("[SysOption] ListenAddress: “%1”不是 IP 地址").arg(text);
        return false;
    }
    out = address;
    return true;
}

platform::TListenResult ListenAt(const QHostAddress& address, quint16 port, int backlog)
{
    std::string text;
    bool dualStack = false;
    if (address == QHostAddress(QHostAddress::AnyIPv4)) {
        text = "0.0.0.0";
    } else if (address == QHostAddress(QHostAddress::Any)) {
        text = "::";
        dualStack = true;
    } else if (address == QHostAddress(QHostAddress::AnyIPv6)) {
        text = "::";
    } else {
        text = address.toString().toStdString();
    }
    return platform::ListenTcp(text, dualStack, port, backlog);
}

QString ListenErrorText(const platform::TListenResult& result)
{
    switch (result.Error) {
    case platform::ListenError::AddressInUse: return QStringLiteral(u"地址已被使用");
    case platform::ListenError::AddressNotAvailable: return QStringLiteral(u"本机没有这个地址");
    case platform::ListenError::AccessDenied: return QStringLiteral(u"没有权限");
    case platform::ListenError::BadAddress: return QStringLiteral(u"不是有效的 IP 地址");
    default: return QString::fromLocal8Bit(result.SystemMessage);
    }
}

QString CheckListenAddress(const QHostAddress& address)
{
    const platform::TListenResult result = ListenAt(address, 0, 1);
    if (result.Socket == platform::kNoSocket)
        return ListenErrorText(result);
    platform::CloseSocket(result.Socket);
    return {};
}

QString DescribeListening(const QHostAddress& address, quint16 port)
{
    QString where;
    if (address == QHostAddress(QHostAddress::AnyIPv4))
        where = QStringLiteral(u"0.0.0.0（本机所有 IPv4 地址）");
    else if (address == QHostAddress(QHostAddress::Any))
        where = QStringLiteral(u"::（本机所有 IPv4 和 IPv6 地址）");
    else
        where = address.toString();
    return QStringLiteral(u"监听地址 %1，端口 %2").arg(where).arg(port);
}

} // namespace dk
