#pragma once
// What the main window's status bar shows of the running system, each part
// reported by the object that knows it: the interface server (listening port,
// or stopped and why; requests served today), the encoder (a call that does
// not return, else how its last open or card operation ended) and the record store (answering or failing; records waiting to
// be stored where the store keeps a journal). Plain values, copied freely.
#include <QString>
#include <QtGlobal>

namespace dk {

struct TServerStatus {
    bool Listening = false;
    quint16 Port = 0; // while listening
    QString StopReason; // while stopped: why (empty: not started, or stopped on purpose)
    qint64 RequestsToday = -1; // requests handed to a handler since local midnight; -1: not counted
    QString Stopping; // while the orderly stop waits: what for; empty otherwise
};

struct TEncoderStatus {
    // Open: its port opened; Working: a card operation succeeded; Failed: the
    // last open or card operation failed; Unresponsive: a call has been
    // running for seconds.
    enum class TState { NotReported, NotOpened, Open, Working, Failed, Unresponsive };
    TState State = TState::NotReported; // no encoder reports its state (another kind, a test device)
    QString Message; // the last outcome as the log words it; Unresponsive: the call and how long
};

struct TStoreStatus {
    enum class TState { Unknown, Answering, Failing };
    TState State = TState::Unknown; // Unknown: nothing has reached the store yet
    QString Message; // while failing: the database's own message
    qint64 RecordsWaiting = -1; // card issues in the local journal, not yet stored; -1: not reported
};

struct TRunStatus {
    TServerStatus Server;
    TEncoderStatus Encoder;
    TStoreStatus Store;
};

} // namespace dk
