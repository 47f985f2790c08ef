#pragma once
// Applies the allowed clients (server/ClientAccess.h) where the server accepts
// connections, and logs each refused address at most once a minute (the line
// then counts the refusals not logged).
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

    // Whether the peer may be served. A refused peer is logged, at most once a
    // minute per address (the line then counts the refusals not logged).
    bool Admit(const QHostAddress& peer);

private:
    struct TRefused {
        QDateTime LastLogged;
        int Unlogged = 0;
    };

    TClientAllowList m_allowed;
    TLogFile& m_log;
    const Clock& m_clock;
    QHash<QString, TRefused> m_refused; // by address text
};

} // namespace dk
