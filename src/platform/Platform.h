#pragma once
// The platform layer: every call that differs between Windows and POSIX lives
// behind these declarations (Platform*_win.cpp / Platform*_posix.cpp). Nothing
// else in the code assumes an operating system.
#include <QByteArray>
#include <QString>

// Calling convention of the lock vendor's library: standard call on 32-bit
// Windows, the platform default everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define DK_VENDOR_CALL __stdcall
#else
#define DK_VENDOR_CALL
#endif

namespace dk::platform {

// Name of the system's ANSI code page for QStringEncoder/QStringDecoder
// ("GBK" here; the machine's own ANSI code page on Windows).
QByteArray SystemCodePageName();

// File name of the lock vendor's encoder library beside the executable.
QString DefaultVendorLibraryFileName();

// Whether a window can be shown: always on Windows; elsewhere when an X11 or
// Wayland display, or a Qt platform plugin, is named in the environment.
bool DisplayAvailable();

} // namespace dk::platform
