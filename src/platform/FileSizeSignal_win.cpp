/*
 * Does nothing, so callers need no platform check of their own.
 */
#include "platform/FileSizeSignal.h"

namespace dk::platform {

void IgnoreFileSizeSignal() { }

} // namespace dk::platform
