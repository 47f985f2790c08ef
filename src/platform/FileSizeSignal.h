#pragma once
// What a write beyond the process's file-size limit does. Qt-free.

namespace dk::platform {

// From now on a write beyond the file-size limit fails with an error the
// writer sees (POSIX: SIGXFSZ ignored, the write fails with EFBIG) instead of
// ending the process. Process-wide; any thread, any number of times. Windows
// has no such limit: nothing to do.
void IgnoreFileSizeSignal();

} // namespace dk::platform
