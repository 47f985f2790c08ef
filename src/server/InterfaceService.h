#pragma once
// The interface server as the shell runs it, the same for the window, the
// headless shell and the tests: the running kind's start line, its port, the
// stop line, around a server of the shell's (IInterfaceServer.h; the
// program's is a TKindServer, KindServer.h).
//
// Thread rules: main thread (the controlling thread of the server) only.
#include "core/Status.h"
#include "server/IInterfaceServer.h"

#include <QString>

namespace dk {

struct TAppContext;
struct TInterfaceKindInfo;
class IMemo;

class TInterfaceService {
public:
    // server may be null: nothing listens, the lines are written all the same.
    // ctx, memo and server must outlive the service.
    TInterfaceService(TAppContext& ctx, IMemo& memo, IInterfaceServer* server);
    // Stops the server (without a memo line) if StopServer has not.
    ~TInterfaceService();

    // Appends the running kind's start line (ctx.InterfaceKind) to the memo,
    // then starts the server on the kind's port; once it listens, logs where
    // (ListeningLine). Fails, saying why, when the kind is unknown, the port
    // setting is no port or the server cannot start (the start line is then
    // already in the memo).
    TStatus StartServer();
    // After a StartServer that failed because the port is in use (PortInUse):
    // tries to listen again, without the start line; the same result as
    // StartServer's. Does nothing while listening.
    TStatus RetryStart();
    // Whether the last start failed because the port is in use: another
    // program holds it, or the system still keeps connections of an earlier
    // one (Windows refuses a listener for a while after it closed connections
    // first). A later try may succeed.
    bool PortInUse() const;
    // How often the window tries such a port again.
    static constexpr int kListenRetryIntervalSeconds = 5;
    // The orderly stop, the same whatever asked for it (the window's close,
    // a signal, the headless or the service stop): stops accepting at once
    // (connections still waiting for their request are closed, requests not
    // yet started are not started), lets the requests being served finish and
    // deliver their answers for at most kStopWaitSeconds (15), then closes the
    // connections still open, marks the device closing for the card
    // operations that have not reached it (TAppContext::DeviceClosing), waits
    // for the handlers still running to return (a card operation at the
    // encoder ends within its call's budget) and stops the server. Each wait
    // runs the event loop (a window keeps painting) and says what it waits
    // for in the memo, the log and StoppingText. After a successful start
    // appends "接口监听服务器已经停止。" to the memo. Again: does nothing.
    void StopServer();
    static constexpr int kStopWaitSeconds = 15;
    // How long StopServer waits for the requests being served (tests shorten it).
    void SetStopWait(int seconds) { m_stopWaitSeconds = seconds; }

    bool IsListening() const { return m_started; }
    // While StopServer waits: what for (shown by the window); empty otherwise.
    const QString& StoppingText() const { return m_stopping; }
    quint16 Port() const { return m_server ? m_server->Port() : 0; }
    // Where the server listens (DescribeListening); empty while it does not.
    const QString& ListeningLine() const { return m_listening; }
    // A line of the server's start or stop, in the memo and the log.
    void Say(const QString& line);

private:
    // Starts the server on the kind's port (StartServer without the line).
    TStatus Listen(const TInterfaceKindInfo& kind);
    // Lets the requests being served end (see StopServer).
    void Drain();

    TAppContext& m_ctx;
    IMemo& m_memo;
    IInterfaceServer* m_server;
    bool m_started = false;
    QString m_listening;
    int m_stopWaitSeconds = kStopWaitSeconds;
    QString m_stopping;
};

} // namespace dk
