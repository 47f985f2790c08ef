#pragma once
// A server the shell starts and stops (TKindServer, server/KindServer.h); the
// window's tests put a fake of their own in its place.
//
// Thread rules: Start, the stop's steps and Port from the controlling thread (the main
// thread); RequestsServedToday from any thread.
#include "core/Status.h"

#include <QString>
#include <QtGlobal>

namespace dk {

class IMemo;

class IInterfaceServer {
public:
    virtual ~IInterfaceServer() = default;
    // Listens at the port (0: any free port) on the address of the settings
    // (every local IPv4 address by default), serving only the allowed clients.
    // memo is handed to the request handlers; it stays valid until Stop has
    // returned. On failure says why (the server then stays inactive).
    virtual TStatus Start(quint16 port, IMemo& memo) = 0;
    // Stops listening and closes the open connections; returns when no
    // handler uses the memo any more. Does nothing when inactive.
    virtual void Stop() = 0;
    // The orderly stop's steps before Stop (TInterfaceServer::StopAccepting
    // and CloseConnections): neither waits. A server without them stops all
    // at once in Stop.
    virtual void StopAccepting() { }
    virtual void CloseConnections() { }
    // Connections open (being served, or their answer being delivered) and
    // handlers running; 0 while inactive.
    virtual int OpenConnections() const { return 0; }
    virtual int HandlersRunning() const { return 0; }
    // After a Start that failed: whether the port was in use, so that a later
    // Start may succeed.
    virtual bool PortWasInUse() const { return false; }
    // The port listened at; 0 while inactive.
    virtual quint16 Port() const = 0;
    // Requests handed to a handler since local midnight; -1 when this server
    // does not count them.
    virtual qint64 RequestsServedToday() const { return -1; }
};

} // namespace dk
