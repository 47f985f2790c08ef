/*
 * Changes one process-wide signal disposition; an ignored signal stays ignored across exec.
 */
#include "platform/FileSizeSignal.h"

#include <csignal>

namespace dk::platform {

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace dk::platform
