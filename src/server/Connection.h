#pragma once
// Private to the interface server.
#include "server/ServerCore.h"

#include <QObject>

#include <memory>

class QTcpSocket;
class QTimer;

namespace dk {

class TChannel;

// One accepted connection, on the network thread: reading its request,
// being served by a handler, or closing after the answer.
class TConnection final : public QObject {
public:
    TConnection(TServerCore& core, QTcpSocket* socket);
    ~TConnection() override;

    // Network-thread side of TChannel.
    void WriteAnswer(const QByteArray& bytes);
    void HandlerDone();
    // Starts the request's time limit and reads what has already arrived.
    void Start();
    // Closes at once, without an answer; no signal of the socket reaches us after.
    void Close();

    ConnectionQueue* Queue = nullptr; // the core's queue this connection is in
    ConnectionQueue::iterator QueuePos;

private:
    enum class State { Reading, Serving, Flushing, Lingering };

    void OnReadyRead();
    void StartLinger();

    TServerCore& m_core;
    QTcpSocket* m_socket;
    QTimer* m_timer;
    State m_state = State::Reading;
    QByteArray m_received;
    std::shared_ptr<TChannel> m_channel;
};

} // namespace dk
