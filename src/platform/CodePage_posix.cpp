#include "platform/CodePage.h"

namespace dk::platform {

const TAnsiCodePage* SystemAnsiCodePage()
{
    // No code page of the system's own: texts are converted by name.
    return nullptr;
}

} // namespace dk::platform
