#pragma once
// Clang's thread-safety annotations, checked by -Wthread-safety (an error in
// the clang build): which mutex guards a member (GUARDED_BY), which mutex a
// function needs held (REQUIRES) or must not hold (EXCLUDES), which it takes
// (ACQUIRE) or lets go (RELEASE). Mutexes are TMutex (core/Mutex.h), held by
// TMutexLock (core/MutexLock.h): the standard library's carry no
// annotations. Other compilers (gcc, MSVC, mingw) see nothing.
//
// The names follow clang's documentation ("Thread Safety Analysis").
#if defined(__clang__)
#define DK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) DK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) DK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) DK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS DK_THREAD_ANNOTATION(no_thread_safety_analysis)
