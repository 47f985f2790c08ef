#pragma once
// The processor time a process has used and how often its threads were
// woken, for tests and benchmarks that watch a running program. Qt-free.
#include <cstdint>

namespace dk::platform {

// User and system time the process has used so far, in milliseconds; -1
// when it cannot be read (no such process, or no way on this system).
std::int64_t ProcessCpuMSecs(std::int64_t processId);

// How often the threads of the process now running have gone to sleep of
// their own accord (to wait for an event, a lock or a time) and so been woken
// again, summed over them; -1 when it cannot be read (no such process, or no
// way on this system: Windows keeps no such count).
std::int64_t ProcessWakeUps(std::int64_t processId);

} // namespace dk::platform
