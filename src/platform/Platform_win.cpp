#include "platform/Platform.h"

#include <windows.h>

namespace dk::platform {

QByteArray SystemCodePageName()
{
    // ICU knows the Windows code pages as "windows-<n>"; CP936 is GBK.
    const UINT acp = GetACP();
    if (acp == 936)
        return QByteArrayLiteral("GBK");
    return QByteArray("windows-") + QByteArray::number(uint(acp));
}

QString DefaultVendorLibraryFileName()
{
    return QStringLiteral("MFDLL.dll");
}

bool DisplayAvailable()
{
    return true;
}

} // namespace dk::platform
