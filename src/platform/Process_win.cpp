#include "platform/Process.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <winsock2.h>
#include <windows.h>

namespace dk::platform {
namespace {

std::function<void()> g_onTerminate;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Runs on a thread of the system's own; hand the request to the main thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { g_onTerminate(); }, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void OnTerminationRequest(std::function<void()> onTerminate)
{
    if (g_onTerminate)
        return;
    g_onTerminate = std::move(onTerminate);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool ShutdownSocketSend(qintptr socketDescriptor)
{
    return ::shutdown(SOCKET(socketDescriptor), SD_SEND) == 0;
}

} // namespace dk::platform
