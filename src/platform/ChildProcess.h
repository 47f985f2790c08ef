#pragma once
// A child process whose standard input, output and error are channels of its
// parent (the program's encoder host). Standard types only.
//
// Thread rules: one owner thread starts, writes, reads, kills and waits; one
// other thread may read the standard-error channel (ReadErrorOutput) at the
// same time. The owner joins that thread before it destroys the object or
// starts the next child. The destructor kills a child that still runs and
// waits for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dk::platform {

// How a child ended.
struct TExitStatus {
    bool Signalled = false; // ended by a signal (POSIX only)
    int Code = 0; // exit status, or the signal's number
};

enum class TReadOutcome { Done, TimedOut, Ended };

class TChildProcess {
public:
    TChildProcess();
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts the program file (a UTF-8 path) with the arguments, in the folder
    // workingDirectory (empty: the program's own current folder). False, with
    // Error() saying why, when it cannot be started. Only when nothing runs.
    // On Windows the child runs in a job of its own with whatever it starts:
    // they all end when the child is killed, when it has been waited for, and
    // when the program itself ends, killed or not.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
        const std::string& workingDirectory = {});
    // The system's reason of the last failed Start, in UTF-8.
    const std::string& Error() const { return m_error; }
    bool Started() const;
    // The child's process id; 0 when none was started.
    std::int64_t ProcessId() const;

    // Writes all bytes to the child's standard input; false when the child no
    // longer reads it (never a signal).
    bool Write(const void* data, std::size_t size);
    // Reads exactly size bytes of the child's standard output, waiting at most
    // timeoutMs milliseconds in all: Done, TimedOut, or Ended when the output
    // ended first (the child closed it or ended).
    TReadOutcome Read(void* data, std::size_t size, int timeoutMs);
    // Waits at most timeoutMs milliseconds for bytes of the child's standard
    // output and reads what is there, at most capacity bytes (got says how
    // many): Done, TimedOut, or Ended when the output ended first. One wake-up
    // for whatever arrived together. lookFirst, on POSIX: bytes that come
    // within a few tens of microseconds are taken without sleeping at all,
    // for that processor time (worth it when a queue waits behind the call).
    TReadOutcome ReadSome(void* data, std::size_t capacity, std::size_t& got, int timeoutMs, bool lookFirst);
    // Waits for bytes of the child's standard error; how many were read, 0
    // when that channel ended, or once the child has been waited for (Wait)
    // and what it had written is read, even should a process the child
    // started still hold the channel.
    std::size_t ReadErrorOutput(char* data, std::size_t size);

    // Whether the child has ended (never blocks).
    bool HasExited();
    // Ends the child at once (SIGKILL; on Windows its job: the child and what
    // it started).
    void Kill();
    // Waits for the child to end and releases it; the object can then start
    // another. The channels are closed except standard error, which the
    // reading thread finishes (ReadErrorOutput returns 0); it is released at
    // the next Start or in the destructor.
    TExitStatus Wait();

private:
    struct TState;
    std::unique_ptr<TState> m_state;
    std::string m_error;
};

// The file name of a program of ours: baseName, plus ".exe" on Windows.
std::string ProgramFileName(const std::string& baseName);

} // namespace dk::platform
