/*
 * Turns the configured listening address and client list into checked addresses and ranges, tests
 * peers against those ranges, and opens listening sockets. Both parsers rely on ParseAddress,
 * which judges one address and gives a bare reason; they add the setting's name and the offending
 * text. Ranges and peers are unmapped and stripped of their scope in the same way, so they are
 * compared in one form.
 */
#include "server/ClientAccess.h"

#include <QRegularExpression>

namespace dk {

QHostAddress UnmappedAddress(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    // A mapped address is ten zero bytes, two 0xff bytes, then the four IPv4 bytes. A mismatch in
    // the first twelve returns the address unchanged, scope included.
    const Q_IPV6ADDR a = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0)
            return address;
    if (a[10] != 0xff || a[11] != 0xff)
        return address;
    // Bytes 192, 168, 1, 20 give 0xC0A80114. The casts come before the shifts because a byte of
    // 128 or more, promoted to int, would not fit when shifted by 24.
    return QHostAddress((quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) | quint32(a[15]));
}

namespace {

// One address written in full: IPv4 as four decimal numbers 0..255 without
// leading zeros (no "127.1", "2130706433", "0x7f.1" or octal "010.0.0.1",
// which the system's parsers take as other addresses), IPv6 in any standard
// form. When it is none, why not.
TExpected<QHostAddress> ParseAddress(const QString& text)
{
    // Parse compares a failure's message with this exact wording to extend it to CIDR ranges, so
    // both places must change together.
    const QString notAnAddress = QStringLiteral(u"不是 IP 地址");
    if (text.isEmpty())
        return Failure(QStringLiteral(u"缺少 IP 地址"));
    QHostAddress address;
    // A colon occurs in no dotted IPv4 text, so it alone decides which family the text is held to.
    if (text.contains(u':')) {
        if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return Failure(notAnAddress);
        return address;
    }
    static const QRegularExpression dotted(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9a-fA-FxX.]+$"));
    // Text made only of digits, hex letters, x and dots, such as "127.1", gets the hint about four
    // decimal parts; "localhost" gets the plain reason.
    if (!dotted.match(text).hasMatch())
        return Failure(numeric.match(text).hasMatch()
                ? QStringLiteral(u"不是完整的 IPv4 地址（应为四段十进制数，如 192.168.1.20）")
                : notAnAddress);
    // The pattern limits each part to three digits, so 256 to 999 still have to be refused here.
    for (const QString& part : text.split(u'.'))
        if (part.toInt() > 255)
            return Failure(notAnAddress);
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return Failure(notAnAddress);
    return address;
}

bool IsMapped(const QHostAddress& address)
{
    // Unmapping turns IPv6 into IPv4 for a mapped address only, so the change of protocol is the
    // test.
    return address.protocol() == QAbstractSocket::IPv6Protocol
        && UnmappedAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

TExpected<TClientAllowList> TClientAllowList::Parse(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    TClientAllowList list;
    // Runs of separators count as one, and text holding nothing else gives the empty list, which
    // admits everyone. One bad entry fails the whole list.
    for (const QString& entry : text.split(separators, Qt::SkipEmptyParts)) {
        const auto refuse = [&](const QString& why) {
            // Both values go into a single arg call, so a percent sign inside the entry is not
            // taken for a placeholder.
            return Failure(QStringLiteral(u"[SysOption] AllowedClients: “%1”%2").arg(entry, why));
        };
        const qsizetype slash = entry.indexOf(u'/');
        const TExpected<QHostAddress> parsed = ParseAddress(slash < 0 ? entry : entry.left(slash));
        if (!parsed.Ok()) {
            const QString& why = parsed.Message();
            return refuse(why == QStringLiteral(u"不是 IP 地址") ? QStringLiteral(u"不是 IP 地址或 CIDR 网段") : why);
        }
        QHostAddress address = parsed.Value();
        const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        // Without a slash the prefix is the full length, so the range is that one address.
        int prefix = bits;
        if (slash >= 0) {
            const QString prefixText = entry.mid(slash + 1);
            // The pattern refuses signs and the empty text after a trailing slash, and three
            // digits cannot overflow toInt.
            if (!digits.match(prefixText).hasMatch() || prefixText.toInt() > bits)
                return refuse(QStringLiteral(u"的前缀长度不是 0 到 %1 之间的数").arg(bits));
            prefix = prefixText.toInt();
        }
        // An IPv4-mapped range is kept as the IPv4 range it covers; under /96
        // it would cover no IPv4 address and serve no one.
        if (IsMapped(address)) {
            if (prefix < 96)
                return refuse(QStringLiteral(u"是 IPv4 映射地址，前缀长度必须至少为 96"));
            prefix -= 96;
        }
        address = UnmappedAddress(address);
        address.setScopeId({});
        list.m_ranges.emplace_back(address, prefix);
    }
    return list;
}

bool TClientAllowList::Allows(const QHostAddress& peer) const
{
    if (m_ranges.empty())
        return true;
    // isInSubnet never matches across families, so a mapped peer must become IPv4 before it can
    // meet an IPv4 range.
    QHostAddress address = UnmappedAddress(peer);
    address.setScopeId({});
    for (const auto& [range, prefix] : m_ranges)
        if (address.isInSubnet(range, prefix))
            return true;
    return false;
}

TExpected<QHostAddress> ParseListenAddress(const QString& rawText)
{
    const QString text = rawText.trimmed();
    if (text.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    if (text == QLatin1String("*"))
        return QHostAddress(QHostAddress::Any);
    // ParseAddress judges the part before the percent sign; the full text is then parsed again so
    // that the result keeps its scope.
    const qsizetype percent = text.indexOf(u'%');
    TExpected<QHostAddress> parsed = ParseAddress(percent < 0 ? text : text.left(percent));
    // An empty reason means no check has failed yet. Each later check runs only while it is empty,
    // so the first failure is the one reported.
    QString why = parsed.Message();
    QHostAddress address = parsed.Ok() ? parsed.Value() : QHostAddress();
    if (why.isEmpty() && percent >= 0) {
        // A scope only for an IPv6 address, as the system knows it.
        if (address.protocol() != QAbstractSocket::IPv6Protocol || !address.setAddress(text))
            why = QStringLiteral(u"不是 IP 地址");
    }
    // A link-local address is the same on every interface: the system cannot
    // listen at one without being told which.
    if (why.isEmpty() && address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal()
        && address.scopeId().isEmpty())
        why = QStringLiteral(u"是链路本地地址，必须注明网络接口（如 fe80::1%eth0）");
    if (!why.isEmpty())
        return Failure(QStringLiteral(u"[SysOption] ListenAddress: “%1”%2").arg(text, why));
    return address;
}

platform::TListenResult ListenAt(const QHostAddress& address, quint16 port, int backlog)
{
    std::string text;
    bool dualStack = false;
    if (address == QHostAddress(QHostAddress::AnyIPv4)) {
        text = "0.0.0.0";
    } else if (address == QHostAddress(QHostAddress::Any)) {
        // Any and AnyIPv6 share this text; only the dualStack flag tells them apart for the
        // socket.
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

TStatus CheckListenAddress(const QHostAddress& address)
{
    // Port 0 lets the system choose, so success speaks for the address and not for the port a
    // server will later ask for.
    const platform::TListenResult result = ListenAt(address, 0, 1);
    if (result.Socket == platform::kNoSocket)
        return Failure(ListenErrorText(result));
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
