#pragma once
// Fakes for the window tests: an encoder that records its calls, and an
// interface server that answers every connection from a thread of its own.
#include "server/InterfaceService.h"

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>

class QTcpServer;

namespace dktest {

// Listens on a thread of its own and answers "OK" + NUL to every connection.
class AnswerServer final : public dk::IInterfaceServer {
public:
    AnswerServer();
    ~AnswerServer() override;

    dk::TStatus Start(quint16 port, dk::IMemo& memo) override;
    void Stop() override;
    quint16 Port() const override { return m_port; }
    bool PortWasInUse() const override { return m_portInUse; }

    std::atomic<int> Starts{0}, Stops{0};
    std::atomic<bool> Listening{false};
    dk::IMemo* Memo = nullptr;

private:
    std::atomic<quint16> m_port{0};
    bool m_portInUse = false; // set by Start
    QThread m_thread;
    QObject* m_anchor; // lives on m_thread
    QTcpServer* m_tcp = nullptr;
};

// Sends a request to the port on 127.0.0.1 and returns the answer up to its
// NUL ("" when none came within the time limit).
QByteArray Ask(quint16 port, const QByteArray& request = "ping");

} // namespace dktest
