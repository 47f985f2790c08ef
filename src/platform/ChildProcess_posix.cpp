#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the child gets the program's own environment.
extern char** environ;

namespace dk::platform {
namespace {

// Socket pairs rather than pipes: a write to a child that is gone fails with
// EPIPE under MSG_NOSIGNAL instead of raising SIGPIPE in the program.
bool MakeChannel(int (&ends)[2])
{
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

// How long ReadSome looks for an answer before it sleeps until one comes.
constexpr std::chrono::microseconds kLookBeforeSleep{50};

// Resetting to -1 makes a second close of the same variable harmless; CloseAll and the failure
// paths rely on this.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

struct TChildProcess::TState {
    pid_t Pid = -1;
    // True once waitpid has returned the status. The system may then give the pid to another
    // process, so it must not be waited for or signalled again.
    bool Reaped = false;
    int ReapedStatus = 0;
    int In = -1; // our end of the child's standard input
    int Out = -1; // our end of its standard output
    int Err = -1; // our end of its standard error
    int ErrStop[2] = {-1, -1}; // a byte written by Wait: the reader of Err takes what is there and ends

    void CloseAll()
    {
        CloseFd(In);
        CloseFd(Out);
        CloseFd(Err);
        CloseFd(ErrStop[0]);
        CloseFd(ErrStop[1]);
    }
};

TChildProcess::TChildProcess()
    : m_state(std::make_unique<TState>())
{
}

TChildProcess::~TChildProcess()
{
    // Killed first, since Wait has no time limit and would block for as long as the child chose to
    // run.
    if (Started()) {
        Kill();
        Wait();
    }
    m_state->CloseAll();
}

bool TChildProcess::Started() const
{
    return m_state->Pid > 0;
}

std::int64_t TChildProcess::ProcessId() const
{
    return Started() ? m_state->Pid : 0;
}

bool TChildProcess::Start(
    const std::string& program, const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    if (Started()) {
        m_error = "a child still runs";
        return false;
    }
    // Err and ErrStop of the previous child are still open here. Their reader must have been
    // joined, or it could go on with a closed or reused descriptor.
    m_state->CloseAll();
    m_state->Reaped = false;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // The chain stops at the first failure. Descriptors not yet made are still -1, so the cleanup
    // closes just those that exist.
    if (!MakeChannel(in) || !MakeChannel(out) || !MakeChannel(err)
        || ::pipe2(m_state->ErrStop, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = std::strerror(errno);
        m_state->CloseAll();
        for (int* fds : {in, out, err}) {
            CloseFd(fds[0]);
            CloseFd(fds[1]);
        }
        return false;
    }
    // The child's ends: dup2 onto 0, 1 and 2 clears their close-on-exec flag;
    // every other descriptor of ours closes at exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing else of ours either, should a descriptor lack close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // The child starts with the default signal dispositions and an empty mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The array holds pointers into program and arguments, which outlive the spawn call. The first
    // entry is the program path, and the null entry ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno, hence strerror(rc) below. The
    // program is taken as a path, with no search through PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its copies of the child's ends: while it held out[1], reading out[0]
    // would never report the end of the output.
    CloseFd(in[1]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        m_error = std::strerror(rc);
        CloseFd(in[0]);
        CloseFd(out[0]);
        CloseFd(err[0]);
        m_state->CloseAll();
        return false;
    }
    m_state->Pid = pid;
    m_state->In = in[0];
    m_state->Out = out[0];
    m_state->Err = err[0];
    m_error.clear();
    return true;
}

bool TChildProcess::Write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // May take only part of the bytes: if 4 of 10 are taken, p moves on by 4 and 6 remain. It
        // blocks while the channel is full, without a time limit.
        const ssize_t n = ::send(m_state->In, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

TReadOutcome TChildProcess::Read(void* data, std::size_t size, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so the limit covers all pieces together: with 100 ms, a first piece after 60 ms
    // leaves 40 ms for the rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Whole milliseconds are counted, so less than one left is a timeout. Bytes already copied
        // into data stay there, but the caller isn't told how many.
        if (left <= 0)
            return TReadOutcome::TimedOut;
        pollfd fd = {m_state->Out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return TReadOutcome::Ended;
        if (ready == 0)
            continue; // the deadline check ends the loop
        const ssize_t n = ::recv(m_state->Out, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return TReadOutcome::Ended;
        p += n;
        size -= std::size_t(n);
    }
    return TReadOutcome::Done;
}

TReadOutcome TChildProcess::ReadSome(void* data, std::size_t capacity, std::size_t& got, int timeoutMs, bool lookFirst)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    got = 0;
    // A call the library serves at once is answered within tens of
    // microseconds, less than the caller's sleep and its wake-up from another
    // processor cost (on a virtual machine, a round trip of about 50 us
    // against 15). So the answer is looked for without sleeping for a moment
    // first, the processor given away between looks (to the host, if it
    // waits for it); a call that takes longer is waited for as usual. The
    // look costs its processor time, which only a queue behind the call
    // gains from: the caller says when to look.
    if (lookFirst) {
        const auto lookUntil = std::min(deadline, Clock::now() + kLookBeforeSleep);
        do {
            const ssize_t n = ::recv(m_state->Out, data, capacity, MSG_DONTWAIT);
            if (n > 0) {
                got = std::size_t(n);
                return TReadOutcome::Done;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return TReadOutcome::Ended;
            ::sched_yield();
        } while (Clock::now() < lookUntil);
    }
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd = {m_state->Out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(std::max<long long>(0, left)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return TReadOutcome::Ended;
        if (ready == 0)
            return TReadOutcome::TimedOut;
        const ssize_t n = ::recv(m_state->Out, data, capacity, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return TReadOutcome::Ended;
        got = std::size_t(n);
        return TReadOutcome::Done;
    }
}

std::size_t TChildProcess::ReadErrorOutput(char* data, std::size_t size)
{
    for (;;) {
        // Waits without limit for output or for the stop byte. That byte is never read, so later
        // calls also see the stop: they hand out what is left, one buffer at a time, then return
        // 0.
        pollfd fds[2] = {{m_state->Err, POLLIN, 0}, {m_state->ErrStop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno == EINTR)
            continue;
        // Once stopped, only what is there now.
        const bool stopped = fds[1].revents != 0;
        const ssize_t n = ::recv(m_state->Err, data, size, stopped ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? std::size_t(n) : 0;
    }
}

bool TChildProcess::HasExited()
{
    if (!Started())
        return true;
    if (m_state->Reaped)
        return true;
    int status = 0;
    // With WNOHANG the result is 0 while the child runs and its pid once it has ended. That call
    // also releases the pid, so the status has to be stored.
    if (::waitpid(m_state->Pid, &status, WNOHANG) == m_state->Pid) {
        m_state->Reaped = true;
        m_state->ReapedStatus = status;
    }
    return m_state->Reaped;
}

void TChildProcess::Kill()
{
    // After reaping, the pid could belong to an unrelated process, which the signal would hit.
    if (Started() && !m_state->Reaped)
        ::kill(m_state->Pid, SIGKILL);
}

TExitStatus TChildProcess::Wait()
{
    TExitStatus ended;
    if (!Started())
        return ended;
    // Holds the real status only if HasExited has already reaped the child; otherwise waitpid
    // below fills it in.
    int status = m_state->ReapedStatus;
    if (!m_state->Reaped) {
        while (::waitpid(m_state->Pid, &status, 0) < 0 && errno == EINTR) { }
    }
    // A child ended by Kill gives Signalled true and Code 9 (SIGKILL); one that exits with 3 gives
    // Signalled false and Code 3.
    if (WIFSIGNALED(status)) {
        ended.Signalled = true;
        ended.Code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        ended.Code = WEXITSTATUS(status);
    }
    // From here Started is false, so a second Wait returns an empty status at once and Start is
    // allowed again.
    m_state->Pid = -1;
    m_state->Reaped = false;
    CloseFd(m_state->In);
    CloseFd(m_state->Out);
    // The reader of standard error takes what the child wrote and ends, even
    // should a process the child started still hold that channel.
    const char stop = 0;
    // The pipe is made anew by each Start and gets one byte per child, so this write finds room
    // and a stop never carries over to the next child.
    while (::write(m_state->ErrStop[1], &stop, 1) < 0 && errno == EINTR) { }
    return ended;
}

std::string ProgramFileName(const std::string& baseName)
{
    return baseName;
}

} // namespace dk::platform
