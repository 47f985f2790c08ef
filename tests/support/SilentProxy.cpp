/*
 * Accepts loopback connections on one thread, which either holds them without reading or gives
 * each a thread that copies bytes both ways. The acceptor thread owns the listening server and the
 * silent sockets; the object's owner steers it through the atomic flags alone, which the loops
 * poll between short waits.
 */
#include "support/SilentProxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>
#include <list>
#include <memory>

namespace dktest {
namespace {

// Hands out accepted sockets as bare descriptors, so each one can be served
// by a thread of its own.
class TDescriptorServer final : public QTcpServer {
public:
    std::list<qintptr> Accepted;

protected:
    // Replaces the base class's handling, which would create the socket here, in the acceptor's
    // thread. A Qt socket belongs to the thread that made it, so only the descriptor is passed on.
    void incomingConnection(qintptr descriptor) override { Accepted.push_back(descriptor); }
};

} // namespace

SilentProxy::SilentProxy(QString upstreamHost, quint16 upstreamPort)
    : m_host(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
    // Lives on the constructor's stack and is captured by reference; this holds because the
    // constructor waits until it is set, and then Port() is known.
    std::promise<void> listening;
    auto ready = listening.get_future();
    m_acceptor = std::thread([this, &listening] {
        TDescriptorServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        listening.set_value();
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        while (!m_stop) {
            // The 20 ms limit is what lets the loop notice m_stop and m_forward when nobody
            // connects.
            server.waitForNewConnection(20);
            while (!server.Accepted.empty()) {
                const qintptr d = server.Accepted.front();
                server.Accepted.pop_front();
                if (m_forward) {
                    m_pipes.emplace_back([this, d] { Pipe(d); });
                } else {
                    auto held = std::make_unique<QTcpSocket>();
                    held->setSocketDescriptor(d);
                    silent.push_back(std::move(held));
                }
            }
            if (m_forward && !silent.empty()) {
                for (auto& s : silent)
                    s->abort();
                silent.clear();
            }
        }
        for (auto& s : silent)
            s->abort();
    });
    ready.wait();
}

SilentProxy::~SilentProxy()
{
    // The order matters: the acceptor alone adds to m_pipes, so it must have ended before the list
    // is walked.
    m_stop = true;
    m_acceptor.join();
    for (auto& p : m_pipes)
        p.join();
}

void SilentProxy::Pipe(qintptr descriptor)
{
    QTcpSocket client;
    client.setSocketDescriptor(descriptor);
    QTcpSocket upstream;
    upstream.connectToHost(m_host, m_upstreamPort);
    if (!upstream.waitForConnected(10000))
        return;
    while (!m_stop) {
        // Bytes may already be buffered from an earlier wait, for which waitForReadyRead reports
        // nothing new; hence the second condition. The 5 ms waits let one thread serve both
        // directions in turn.
        if (client.waitForReadyRead(5) || client.bytesAvailable() > 0) {
            upstream.write(client.readAll());
            upstream.waitForBytesWritten(1000);
        }
        if (upstream.waitForReadyRead(5) || upstream.bytesAvailable() > 0) {
            client.write(upstream.readAll());
            client.waitForBytesWritten(1000);
        }
        if (client.state() != QAbstractSocket::ConnectedState || upstream.state() != QAbstractSocket::ConnectedState)
            break;
    }
}

} // namespace dktest
