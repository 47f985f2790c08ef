#include "core/Termination.h"

#include "platform/Termination.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dk {

void OnTerminationRequest(std::function<void()> onTerminate)
{
    platform::WatchTerminationRequests([callback = std::move(onTerminate)] {
        // On the platform's thread: hand the request to the main thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, callback, Qt::QueuedConnection);
    });
}

} // namespace dk
