#pragma once
// The platform layer: every call that differs between Windows and POSIX lives
// behind the headers of this folder (*_win.cpp / *_posix.cpp). It uses the
// standard library and the operating system only (no Qt), so the encoder host
// and the Windows tests build on it alone. Nothing else in the code assumes an
// operating system. Texts are UTF-8 unless a function says otherwise.
#include <string>

namespace dk::platform {

// Name of the system's ANSI code page for a converter by name ("GBK" here;
// the machine's own ANSI code page on Windows, where texts are converted by
// the system itself: see CodePage.h).
const char* SystemCodePageName();

// File name of the lock vendor's encoder library ("MFDLL.dll", "libMFDLL.so").
std::string DefaultVendorLibraryFileName();

// The folder of the running executable; empty when it cannot be found.
std::string ExecutableDir();

// Whether a window can be shown: always on Windows; elsewhere when an X11 or
// Wayland display, or a Qt platform plugin, is named in the environment.
bool DisplayAvailable();

} // namespace dk::platform
