/*
 * Tells a protected value by its scheme prefix alone, decoding nothing.
 */
#include "platform/DataProtection.h"

namespace dk::platform {

bool IsProtectedText(const QByteArray& text)
{
    return text.startsWith("{dpapi}") || text.startsWith("{secretbox}");
}

} // namespace dk::platform
