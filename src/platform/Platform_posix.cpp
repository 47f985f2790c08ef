/*
 * Answers from fixed names, the environment and the proc file system, and caches nothing between
 * calls.
 */
#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dk::platform {
namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value;
}

} // namespace

const char* SystemCodePageName()
{
    // The front desks this system serves use the simplified-Chinese code page.
    return "GBK";
}

std::string DefaultVendorLibraryFileName()
{
    return "libMFDLL.so";
}

std::string ExecutableDir()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when the link cannot be read; a link to /opt/dk/bin/host gives /opt/dk/bin.
    return error ? std::string() : self.parent_path().string();
}

bool DisplayAvailable()
{
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

} // namespace dk::platform
