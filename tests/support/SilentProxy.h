#pragma once
// A loopback listener in front of a database server that first answers
// nothing: while silent it accepts every connection and never says a word
// (as a server that stopped answering, or a cut network path with a live
// peer); after Forward() it closes those and passes new connections through
// to the server. Thread-safe; the destructor closes everything.
#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace dktest {

class SilentProxy {
public:
    SilentProxy(QString upstreamHost, quint16 upstreamPort);
    ~SilentProxy();
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;

    quint16 Port() const { return m_port; }
    // From now on connections reach the server; the silent ones are closed.
    void Forward() { m_forward = true; }

private:
    void Accept();
    void Pipe(qintptr descriptor);

    const QString m_host;
    const quint16 m_upstreamPort;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_forward{false};
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_pipes; // touched by the acceptor thread only, joined after it
};

} // namespace dktest
