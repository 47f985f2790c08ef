#include "platform/FileModes.h"

#include <sys/stat.h>

namespace dk::platform {

void RestrictNewFiles()
{
    // Group may read (the package's group), others get nothing.
    ::umask(S_IWGRP | S_IRWXO);
}

} // namespace dk::platform
