#include "server/ClientGate.h"

#include "core/Clock.h"
#include "shell/LogFile.h"

namespace dk {
namespace {

constexpr qint64 kRefusalLogIntervalMSecs = qint64(60) * 1000;
// Networks kept for the once-a-minute rule; beyond this, entries older than a
// minute are forgotten, and while every entry is younger a new network's
// refusals are counted with the others (a scan from many addresses must not
// grow memory).
constexpr qsizetype kMaxRememberedNetworks = 4096;

// The network a refusal is counted in: an IPv4 /24, an IPv6 /64.
QString NetworkOf(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return QHostAddress(address.toIPv4Address() & 0xffffff00u).toString() + QStringLiteral("/24");
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool Within(const QDateTime& since, const QDateTime& now, qint64 msecs)
{
    return since.isValid() && since <= now && since.msecsTo(now) < msecs;
}

} // namespace

TClientGate::TClientGate(TClientAllowList allowed, TLogFile& log, const Clock& clock)
    : m_allowed(std::move(allowed))
    , m_log(log)
    , m_clock(clock)
{
}

bool TClientGate::Admit(const QHostAddress& peer)
{
    if (m_allowed.Allows(peer))
        return true;
    const QDateTime now = m_clock.Now();
    QHostAddress address = UnmappedAddress(peer);
    address.setScopeId({});
    const QString network = NetworkOf(address);

    auto it = m_refused.find(network);
    if (it == m_refused.end()) {
        if (m_refused.size() >= kMaxRememberedNetworks) {
            for (auto old = m_refused.begin(); old != m_refused.end();)
                old = Within(old->LastLogged, now, kRefusalLogIntervalMSecs) ? std::next(old) : m_refused.erase(old);
        }
        if (m_refused.size() >= kMaxRememberedNetworks) {
            ++m_unloggedOverall;
            return false;
        }
        it = m_refused.insert(network, {});
    }
    if (Within(it->LastLogged, now, kRefusalLogIntervalMSecs)) {
        ++it->Unlogged;
        return false;
    }
    if (!Within(m_minuteStart, now, kRefusalLogIntervalMSecs)) {
        m_minuteStart = now;
        m_linesThisMinute = 0;
    }
    if (m_linesThisMinute >= kMaxLinesPerMinute) {
        ++m_unloggedOverall;
        return false;
    }
    ++m_linesThisMinute;

    QString line = QStringLiteral(u"拒绝连接: %1 不在 [SysOption] AllowedClients 之内").arg(address.toString());
    if (it->Unlogged > 0)
        line += QStringLiteral(u"（网段 %1 上次记录后又拒绝 %2 次）").arg(network).arg(it->Unlogged);
    if (m_unloggedOverall > 0)
        line += QStringLiteral(u"（因总量限制另有 %1 次拒绝未记录）").arg(m_unloggedOverall);
    m_log.WriteLog(line);
    it->LastLogged = now;
    it->Unlogged = 0;
    m_unloggedOverall = 0;
    return false;
}

} // namespace dk
