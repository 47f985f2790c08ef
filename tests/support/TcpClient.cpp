/*
 * Plays the client's side of the interface protocol with blocking sockets, and starts a server for
 * it to talk to. An exchange connects, sends everything, then collects the answer until the server
 * closes or the time is up.
 */
#include "support/TcpClient.h"

#include "shell/AppContext.h"
#include "app/MessageHandlers.h"
#include "shell/InterfaceKind.h"
#include "server/InterfaceServer.h"
#include "shell/SysOption.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace dktest {

std::unique_ptr<QTcpSocket> Connect(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(kNetworkWaitMSecs)) << socket->errorString().toStdString();
    return socket;
}

void Send(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    // One wait may write only part of the data, so it repeats until the buffer is empty, the peer
    // is gone or a wait fails.
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
        if (!socket.waitForBytesWritten(kNetworkWaitMSecs))
            break;
}

QByteArray ReadUntilClosed(QTcpSocket& socket, bool* closed, int limitMSecs)
{
    const QDeadlineTimer deadline(limitMSecs);
    QByteArray data;
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        data += socket.readAll();
        // At least 1 ms, since the deadline can pass between the loop's check and this call.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    // Picks up bytes that arrived together with the close, after which the loop does not run
    // again.
    data += socket.readAll();
    if (closed)
        *closed = socket.state() == QAbstractSocket::UnconnectedState;
    return data;
}

QByteArray Exchange(quint16 port, const QByteArray& bytes, bool* closed)
{
    const auto socket = Connect(port);
    Send(*socket, bytes);
    return ReadUntilClosed(*socket, closed);
}

QByteArray ExchangeUntilClosed(quint16 port, const QByteArray& bytes)
{
    bool closed = false;
    QByteArray received = Exchange(port, bytes, &closed);
    EXPECT_TRUE(closed) << "the server kept the connection open";
    return received;
}

quint16 FreePort()
{
    // The probe's port is released on return, so the caller can bind it; 0 means that none was
    // found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

std::unique_ptr<dk::TInterfaceServer> ServeOnFreePort(dk::TAppContext& ctx)
{
    // The handler factory keeps a reference to ctx, so ctx must outlive the server.
    auto server = std::make_unique<dk::TInterfaceServer>(
        [&ctx] { return dk::CreateMessageHandler(ctx, nullptr); }, dk::TServerLimits::From(ctx.SysOption));
    // Port 0 lets the system choose; an empty message means that the start succeeded.
    EXPECT_EQ(server->Start(0, QHostAddress::LocalHost).Message(), QString());
    return server;
}

} // namespace dktest
