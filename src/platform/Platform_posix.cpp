#include "platform/Platform.h"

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

} // namespace dk::platform
