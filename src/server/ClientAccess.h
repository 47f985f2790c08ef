#pragma once
// Who may reach the interface server and where it listens: [SysOption]
// ListenAddress and AllowedClients of Option.ini.
//
// TClientAllowList is a value: addresses and CIDR ranges, IPv4 and IPv6; an
// empty list lets everyone in. An IPv4-mapped IPv6 peer (::ffff:a.b.c.d, as a
// dual-stack socket reports IPv4 clients) is matched as a.b.c.d. The server
// applies a list where it accepts connections (server/ClientGate.h).
#include "core/Status.h"
#include "platform/Socket.h"

#include <QHostAddress>
#include <QString>

#include <utility>
#include <vector>

namespace dk {

class TClientAllowList {
public:
    // Entries separated by commas, semicolons or blanks: "192.168.1.20",
    // "192.168.1.0/24", "fd00::/8", "::1". The empty text gives the empty list.
    // Fails naming the first bad entry when one is no address or range.
    static TExpected<TClientAllowList> Parse(const QString& text);

    bool AllowsEveryone() const { return m_ranges.empty(); }
    bool Allows(const QHostAddress& peer) const;

private:
    std::vector<std::pair<QHostAddress, int>> m_ranges; // address, prefix length
};

// The address to listen on: empty gives every local IPv4 address, "*" every
// IPv4 and IPv6 address, otherwise one IP address of this machine. Fails
// with the reason when the text is no IP address.
TExpected<QHostAddress> ParseListenAddress(const QString& text);

// Listens at the address (every IPv4 address, every address of both
// families, or one) and port (0: any free one) with the given backlog.
platform::TListenResult ListenAt(const QHostAddress& address, quint16 port, int backlog);
// Why a listening socket could not be made, in words.
QString ListenErrorText(const platform::TListenResult& result);
// Whether a server can listen at the address: it is one of this machine's
// (tried with a port the system picks, closed at once); when it cannot, why not.
TStatus CheckListenAddress(const QHostAddress& address);
// Where a server listens, in words: "监听地址 0.0.0.0（本机所有 IPv4 地址），端口 8886".
QString DescribeListening(const QHostAddress& address, quint16 port);

// The IPv4 address of an IPv4-mapped IPv6 address; other addresses as they are.
QHostAddress UnmappedAddress(const QHostAddress& address);

} // namespace dk
