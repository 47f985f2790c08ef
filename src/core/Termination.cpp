#include "core/Termination.h"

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

} // namespace

void OnTerminationRequest(std::function<void()> onTerminate)
{
    CurrentHandler() = std::move(onTerminate);
    platform::WatchTerminationRequests([] {
        // On the platform's thread: hand the request to the main thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [] {
                    if (const std::function<void()> handler = CurrentHandler())
                        handler();
                },
                Qt::QueuedConnection);
    });
}

} // namespace dk
