#include "server/ClientGate.h"

#include "core/Clock.h"
#include "shell/LogFile.h"

namespace dk {
namespace {

constexpr qint64 kRefusalLogIntervalMSecs = 60 * 1000;
// Addresses kept for the once-a-minute rule; beyond this, entries older than a
// minute are forgotten (a scan from many addresses must not grow memory).
constexpr qsizetype kMaxRememberedPeers = 4096;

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
    const QString key = UnmappedAddress(peer).toString();
    auto it = m_refused.find(key);
    if (it != m_refused.end() && it->LastLogged.msecsTo(now) < kRefusalLogIntervalMSecs && it->LastLogged <= now) {
        ++it->Unlogged;
        return false;
    }
    if (it == m_refused.end()) {
        if (m_refused.size() >= kMaxRememberedPeers) {
            for (auto old = m_refused.begin(); old != m_refused.end();)
                old = old->LastLogged.msecsTo(now) >= kRefusalLogIntervalMSecs ? m_refused.erase(old) : std::next(old);
        }
        it = m_refused.insert(key, {});
    }
    QString line = QStringLiteral("拒绝连接: %1 不在 [SysOption] AllowedClients 之内").arg(key);
    if (it->Unlogged > 0)
        line += QStringLiteral("（上次记录后又拒绝 %1 次）").arg(it->Unlogged);
    m_log.WriteLog(line);
    it->LastLogged = now;
    it->Unlogged = 0;
    return false;
}

} // namespace dk
