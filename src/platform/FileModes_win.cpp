#include "platform/FileModes.h"

namespace dk::platform {

void RestrictNewFiles()
{
    // New files inherit the access list of their folder: the data folder's
    // access list (set when it is installed) is what restricts them.
}

} // namespace dk::platform
