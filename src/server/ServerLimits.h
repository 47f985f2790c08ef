#pragma once
// The interface server's hard limits, as one value.
#include "server/RequestFraming.h"
#include "shell/SettingsSchema.h"

namespace dk {

class TSysOption;

struct TServerLimits {
    // How long a connection may take to send its request's NUL; 0 or less: no limit.
    int RequestTimeoutSeconds = SettingDefault(SettingKey("SysOption", "RequestTimeoutSeconds"));
    // Open connections at once; 0 or less: no cap but the one below. The server
    // also keeps the count below the open files the process may still open
    // (after raising its soft limit as far as allowed). When the cap is
    // reached, an allowed newcomer gets the room of an answered connection
    // (lingering for its peer's close), else of the one that has waited
    // longest having sent nothing, else of the one that has waited longest
    // for the rest of its request; when every open connection is being
    // served, new ones wait in the backlog (as long as the system allows)
    // until one is answered.
    int MaxConnections = SettingDefault(SettingKey("SysOption", "MaxConnections"));
    // Handlers running at once at most; further requests queue for a worker.
    // Requests run one after the other on one worker while each is quick; one
    // that has waited SpillMSecs behind a slow one gets a worker of its own.
    int WorkerThreads = 8;
    int SpillMSecs = 10;
    // After the answer has been sent, how long the server waits for the peer
    // to close before it drops the connection.
    int CloseLingerMSecs = 5000;
    qsizetype MaxRequestBytes = kMaxRequestBytes;

    // RequestTimeoutSeconds and MaxConnections of the options, the rest default.
    static TServerLimits From(const TSysOption& options);
};

} // namespace dk
