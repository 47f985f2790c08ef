/*
 * Carries two configured limits over unchanged, so values of 0 or less keep their meaning.
 */
#include "server/ServerLimits.h"

#include "shell/SysOption.h"

namespace dk {

TServerLimits TServerLimits::From(const TSysOption& options)
{
    TServerLimits limits;
    limits.RequestTimeoutSeconds = options.RequestTimeoutSeconds;
    limits.MaxConnections = options.MaxConnections;
    return limits;
}

} // namespace dk
