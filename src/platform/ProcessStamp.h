#pragma once
// Another process known by its id and by when it started, so that an id the
// system has since given to a different process is never taken for it (the
// encoder host left behind by a program that was killed). Standard types only.
//
// Thread-safe: no state of its own.
#include <cstdint>
#include <optional>
#include <string>

namespace dk::platform {

struct TProcessStamp {
    std::int64_t Id = 0;
    // When the process started, as the system tells it (on Linux with the
    // boot's identity): one text, no blanks, compared only for equality.
    std::string Started;

    bool operator==(const TProcessStamp&) const = default;
};

// The stamp of the process that now runs under id; nothing when none does,
// when it has ended (also while it waits for its parent to collect it), or
// when the system cannot tell when it started.
std::optional<TProcessStamp> ProcessStampOf(std::int64_t id);
// This process's own stamp (an empty Started where the system cannot tell).
TProcessStamp CurrentProcessStamp();

enum class TEndOutcome {
    NotRunning, // no process runs under that stamp: nothing was done
    Ended, // it was killed and has ended
    Failed, // it could not be killed, or had not ended within the time
};

// Kills the process of stamp at once (SIGKILL; TerminateProcess) if it still
// runs under that stamp, and waits at most timeoutMs for it to end. A process
// whose stamp differs is never touched.
TEndOutcome EndProcess(const TProcessStamp& stamp, int timeoutMs);

} // namespace dk::platform
