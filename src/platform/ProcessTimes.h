#pragma once
// The processor time a process has used, for tests and benchmarks that
// watch a running program. Qt-free.
#include <cstdint>

namespace dk::platform {

// User and system time the process has used so far, in milliseconds; -1
// when it cannot be read (no such process, or no way on this system).
std::int64_t ProcessCpuMSecs(std::int64_t processId);

} // namespace dk::platform
