#include "platform/Platform.h"

#include <QtGlobal>

namespace dk::platform {

QByteArray SystemCodePageName()
{
    // The front desks this system serves use the simplified-Chinese code page.
    return QByteArrayLiteral("GBK");
}

QString DefaultVendorLibraryFileName()
{
    return QStringLiteral("libMFDLL.so");
}

bool DisplayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace dk::platform
