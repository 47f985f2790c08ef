#pragma once
// The encoder host's own standard streams as binary byte channels: standard
// input, and a private duplicate of standard output for the protocol's frames
// (see protocol/EncoderHostProtocol.h). Standard types only.
//
// Thread rules: one thread reads and writes; the handles live as long as the
// process.
#include <cstddef>
#include <cstdint>

namespace dk::platform {

// A file descriptor on POSIX, a HANDLE on Windows; -1 for none.
using TStreamHandle = std::intptr_t;

// Takes a private duplicate of standard output (not inherited by processes the
// host might start) and points standard output, the C runtime's and the
// system's, at standard error, so that whatever else writes to standard output
// lands on standard error. Call once, before the vendor library is loaded.
// Also puts both channels in binary mode, and on Windows keeps every standard
// handle of the host from being inherited by a process the library starts
// (a helper holding one would keep the channel open after the host ended).
// -1 when the system refuses.
TStreamHandle DivertStandardOutput();

// A crash of the host ends it without a word: on Windows no error-reporting
// or critical-error dialog waits on the desk's screen (nothing to do
// elsewhere). Call first.
void EndSilentlyOnCrash();

// The host ends as soon as the program that started it is gone, even while a
// library call hangs: on Linux the parent-death signal, and everywhere on
// POSIX a thread that watches standard input for the program's end of it to
// close (it sleeps until then: no wake-up per call). On Windows the job the
// program put the host in does this (ChildProcess.h). Call once, before the
// library is loaded.
void EndWithProgram();

TStreamHandle StandardInput();

// Waits for bytes and reads what is there, at most capacity bytes; how many
// were read, 0 at the end of the stream or on an error.
std::size_t ReadSome(TStreamHandle handle, void* data, std::size_t capacity);
// Writes all size bytes; false when the reader is gone.
bool WriteAll(TStreamHandle handle, const void* data, std::size_t size);

} // namespace dk::platform
