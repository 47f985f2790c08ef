#include "core/Termination.h"

#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "platform/Termination.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dk {
namespace {

// The handler of the shell that runs now. Set and called on the main thread
// only (a request reaches it through the event loop), so it needs no lock.
std::function<void()>& CurrentHandler()
{
    static std::function<void()> handler;
    return handler;
}

// The application a request is handed to, while it is there to take one.
// The platform's thread delivers at any moment, also while the application
// is destroyed and while the process ends: the first thing the application's
// destructor does (its post routines) is to take it away here, under the
// lock the delivery holds while it posts, so a late request is dropped
// instead of posted into an object being destroyed. Never destroyed itself,
// for the same reason.
struct TReceiver {
    TMutex Mutex;
    QCoreApplication* App GUARDED_BY(Mutex) = nullptr;
};

TReceiver& Receiver()
{
    static auto* receiver = new TReceiver; // kept for the process
    return *receiver;
}

void ForgetApplication()
{
    TReceiver& receiver = Receiver();
    const TMutexLock lock(receiver.Mutex);
    receiver.App = nullptr;
}

// On the platform's thread: hands the request to the main thread.
void Deliver()
{
    TReceiver& receiver = Receiver();
    const TMutexLock lock(receiver.Mutex);
    if (receiver.App)
        QMetaObject::invokeMethod(
            receiver.App,
            [] {
                if (const std::function<void()> handler = CurrentHandler())
                    handler();
            },
            Qt::QueuedConnection);
}

} // namespace

void OnTerminationRequest(std::function<void()> onTerminate)
{
    CurrentHandler() = std::move(onTerminate);
    {
        TReceiver& receiver = Receiver();
        const TMutexLock lock(receiver.Mutex);
        if (QCoreApplication* app = QCoreApplication::instance(); app && receiver.App != app) {
            receiver.App = app;
            qAddPostRoutine(ForgetApplication);
        }
    }
    platform::WatchTerminationRequests(Deliver);
}

} // namespace dk
