#pragma once
// Applies the allowed clients (server/ClientAccess.h) where the server accepts
// connections, and logs the refusals at a bounded rate: at most one line a
// minute per network (an IPv4 /24, an IPv6 /64) and at most a few lines a
// minute in all, each line counting the refusals left out before it.
//
// Thread rules: the server's network thread only.
#include "server/ClientAccess.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QString>

namespace dk {

class Clock;
class TLogFile;

class TClientGate {
public:
    // log and clock must outlive the gate.
    TClientGate(TClientAllowList allowed, TLogFile& log, const Clock& clock);

    // Whether the peer may be served. A refused peer is logged unless its
    // network had a line within the minute or the minute's lines are spent;
    // the next line written counts what was left out.
    bool Admit(const QHostAddress& peer);

    // Lines written in all within a minute at most.
    static constexpr int kMaxLinesPerMinute = 10;

private:
    struct TRefused {
        QDateTime LastLogged;
        qint64 Unlogged = 0;
    };

    TClientAllowList m_allowed;
    TLogFile& m_log;
    const Clock& m_clock;
    QHash<QString, TRefused> m_refused; // by network ("10.0.0.0/24")
    QDateTime m_minuteStart; // the minute the lines below were written in
    int m_linesThisMinute = 0;
    qint64 m_unloggedOverall = 0; // left out for the bound in all (or a full table), any network
};

} // namespace dk
