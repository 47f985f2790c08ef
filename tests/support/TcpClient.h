#pragma once
// A blocking TCP client for the end-to-end tests, run on the test's thread
// against a server on its own thread.
#include <QByteArray>
#include <QTcpSocket>

#include <memory>

namespace dk {
struct TAppContext;
class TInterfaceServer;
} // namespace dk

namespace dktest {

// Generous limit for anything the server should do promptly (a loaded 2-core
// machine must never make a test fail).
inline constexpr int kNetworkWaitMSecs = 30000;

// A connected socket to 127.0.0.1:port (fails the test when it cannot connect).
std::unique_ptr<QTcpSocket> Connect(quint16 port);

// Sends bytes in one write and waits until they have left.
void Send(QTcpSocket& socket, const QByteArray& bytes);

// Everything received until the server closes the connection or the limit
// passes. closed tells which.
QByteArray ReadUntilClosed(QTcpSocket& socket, bool* closed = nullptr, int limitMSecs = kNetworkWaitMSecs);

// Connects, sends the bytes as they are and reads until the server closes.
QByteArray Exchange(quint16 port, const QByteArray& bytes, bool* closed = nullptr);
// The same, failing the test when the server does not close the connection.
QByteArray ExchangeUntilClosed(quint16 port, const QByteArray& bytes);

// A port nobody listens on right now (0 when none could be found).
quint16 FreePort();

// The interface server of ctx's running kind, listening on a free loopback port
// (fails the test when it cannot start). Handlers get no memo.
std::unique_ptr<dk::TInterfaceServer> ServeOnFreePort(dk::TAppContext& ctx);

} // namespace dktest
