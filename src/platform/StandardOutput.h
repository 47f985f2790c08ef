#pragma once
// The process's standard output as a copy of the log: where it leads, and
// writing one line to it without ever ending the program.
#include <string_view>

namespace dk::platform {

// True when standard output is the system journal's stream (systemd sets
// $JOURNAL_STREAM to "device:inode" of the stream it connects), so the
// journal stamps each line itself. Always false on Windows.
bool StandardOutputIsSystemJournal();

// Writes UTF-8 bytes to standard output. A console gets them as Unicode
// (Windows); a pipe or a file gets them as they are on POSIX, and in the
// ANSI code page with CRLF line ends on Windows, like the program's other
// output there. Waits while the reader does not read
// (call it from a thread of its own: shell/LineOutput.h); never raises
// SIGPIPE (on POSIX it stays blocked in the calling thread from its first
// call on). Returns false when the bytes were not all written (no standard
// output, or closed).
bool WriteStandardOutput(std::string_view utf8);

} // namespace dk::platform
