#pragma once
// A mutex the thread-safety analysis knows (core/ThreadAnnotations.h): a
// std::mutex under a capability. It is taken only through TMutexLock
// (core/MutexLock.h), for a scope, which also waits on condition variables
// with it.
#include "core/ThreadAnnotations.h"

#include <mutex>

namespace dk {

class CAPABILITY("mutex") TMutex {
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

private:
    friend class TMutexLock;
    std::mutex m_mutex;
};

} // namespace dk
