#pragma once
// Which file a path names now, to tell whether a file a program holds open is
// still the one its path names (not deleted, replaced or renamed). Qt-free.
#include <cstdint>
#include <optional>
#include <string>

namespace dk::platform {

struct TFileIdentity {
    std::uint64_t Device = 0; // POSIX: st_dev; Windows: the volume's serial number
    std::uint64_t Index = 0; // POSIX: st_ino; Windows: the file index
    std::uint64_t Size = 0; // bytes, now

    // The same file (its size may differ).
    bool SameFile(const TFileIdentity& other) const { return Device == other.Device && Index == other.Index; }
};

// The file the path (UTF-8) names now; nothing when there is none or it
// cannot be read. One stat (POSIX), one open and close (Windows).
std::optional<TFileIdentity> FileIdentityOf(const std::string& path);

} // namespace dk::platform
