/*
 * Provides a small TCP server that runs on its own thread and a blocking client to question it.
 * Start, Stop and the destructor hand their socket work to m_anchor's thread and wait for it, so
 * sockets are created and deleted where they live, and the lambdas may capture locals by
 * reference.
 */
#include "gui/GuiTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace dktest {

AnswerServer::AnswerServer()
    : m_anchor(new QObject)
{
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
}

AnswerServer::~AnswerServer()
{
    // The order matters: the anchor is deleted while its thread's event loop still runs, because a
    // blocking call after quit would never return.
    Stop();
    QMetaObject::invokeMethod(
        m_anchor, [this] { delete m_anchor; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

dk::TStatus AnswerServer::Start(quint16 port, dk::IMemo& memo)
{
    ++Starts;
    Memo = &memo;
    QString error;
    m_portInUse = false;
    QMetaObject::invokeMethod(
        m_anchor,
        [&] {
            m_tcp = new QTcpServer(m_anchor);
            QObject::connect(m_tcp, &QTcpServer::newConnection, m_tcp, [tcp = m_tcp] {
                while (QTcpSocket* socket = tcp->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        if (!socket->readAll().contains('\0'))
                            return;
                        // Length 3 includes the literal's closing NUL, which ends the answer.
                        socket->write(QByteArray("OK", 3));
                        socket->disconnectFromHost();
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
            if (!m_tcp->listen(QHostAddress::AnyIPv4, port)) {
                error = m_tcp->errorString();
                m_portInUse = m_tcp->serverError() == QAbstractSocket::AddressInUseError;
                delete m_tcp;
                m_tcp = nullptr;
                return;
            }
            // Read back because port 0 lets the system choose one.
            m_port = m_tcp->serverPort();
        },
        Qt::BlockingQueuedConnection);
    Listening = error.isEmpty();
    if (!Listening)
        return dk::Failure(error);
    return {};
}

void AnswerServer::Stop()
{
    // Makes a repeated Stop harmless, so Stops counts real stops only.
    if (!Listening)
        return;
    ++Stops;
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            delete m_tcp;
            m_tcp = nullptr;
        },
        Qt::BlockingQueuedConnection);
    Listening = false;
}

QByteArray Ask(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request + '\0');
    QByteArray answer;
    while (!answer.contains('\0') && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // Without a NUL, indexOf gives -1 and left returns an empty array, dropping a partial answer.
    return answer.left(answer.indexOf('\0'));
}

} // namespace dktest
