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

} // namespace dk
