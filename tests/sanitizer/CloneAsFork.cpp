// Linked into every test program of the ThreadSanitizer build (DK_TSAN), and
// only there: QProcess under clang 14's ThreadSanitizer.
//
// Qt 6 starts a child process with clone(CLONE_VM | CLONE_VFORK | CLONE_PIDFD
// | SIGCHLD): the child runs on the parent's memory until it execs. clang 14's
// ThreadSanitizer intercepts clone() and, in such a child, runs its fork
// bookkeeping on the parent's thread state, which stops it at once with
// "CHECK failed: tsan_rtl.cpp:234 ((!thr->slot)) != (0)": no test could
// start the program, dk-encoder-host or any other child.
//
// The sanitizer's own clone() is a weak symbol of the test program, so this
// definition replaces it. That one call shape becomes a fork() (which the
// sanitizer does handle: after a fork of a process with threads it ignores the
// child, which only execs) and a pidfd_open() of the child, which is what
// CLONE_PIDFD would have given the parent. Qt runs its child steps (chdir,
// the descriptors, exec) the same way either way and reports their failure
// through its own pipe, which a forked child keeps. Every other call of
// clone() goes on to the sanitizer's.
// The programs the tests start (DKMFDLLDoorlock, dk-encoder-host) start their
// own children with posix_spawn, which the sanitizer leaves alone.
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClone = int (*)(int (*)(void*), void*, int, void*, ...);

constexpr int kQtChildFlags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;
constexpr int kVforkFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;

} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, int*);
    auto* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, int*);
    va_end(rest);

    if (flags == kQtChildFlags || flags == kVforkFlags) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid > 0 && (flags & CLONE_PIDFD) != 0) {
            const long pidfd = syscall(SYS_pidfd_open, pid, 0);
            if (pidfd < 0) {
                // The parent could not wait for a child it has no descriptor of.
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                return -1;
            }
            *parentTid = static_cast<int>(pidfd);
        }
        return pid;
    }
    // Any other call (a GoogleTest death test's, say) to the sanitizer's own
    // clone(), which this definition hides from the program's other callers.
    static const auto sanitizers = [] {
        auto* own = dlsym(RTLD_DEFAULT, "__interceptor_clone");
        // Without it, the C library's (RTLD_NEXT from the program).
        return reinterpret_cast<TClone>(own ? own : dlsym(RTLD_NEXT, "clone"));
    }();
    return sanitizers(fn, stack, flags, arg, parentTid, tls, childTid);
}
