#include "support/TcpClient.h"

#include <QDeadlineTimer>
#include <QHostAddress>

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
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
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

} // namespace dktest
