#pragma once
// The process's limit on open files (descriptors), which bounds how many
// connections a server can hold. Qt-free.
#include <cstdint>

namespace dk::platform {

// Raises the soft limit on open files as far as the hard limit allows and
// returns the limit in force afterwards; 0 when the system sets none that a
// process can read (Windows: sockets are not bounded this way).
std::uint64_t RaiseOpenFileLimit();

// Files (descriptors) this process has open now; 0 when it cannot be known.
std::uint64_t OpenFileCount();

// Sets the soft and hard limits on open files, for a child process about to
// start another program (tests). Async-signal-safe on POSIX. False when refused.
bool SetOpenFileLimit(std::uint64_t soft, std::uint64_t hard);

// The most pending connections a listening socket may queue on this system.
int ListenBacklogMaximum();

} // namespace dk::platform
