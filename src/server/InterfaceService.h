#pragma once
// The interface server as the shell runs it, the same for the window, the
// headless shell and the tests: the running kind's start line, its port, its
// handlers, the stop line.
//
// Thread rules: main thread (the controlling thread of the server) only.
#include "core/Mutex.h"
#include "server/InterfaceServer.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

namespace dk {

struct TAppContext;
class Clock;
class IMemo;

// A server the shell starts and stops. The window's tests put a fake of their
// own in its place.
class IInterfaceServer {
public:
    virtual ~IInterfaceServer() = default;
    // Listens at the port (0: any free port) on the address of the settings
    // (every local IPv4 address by default), serving only the allowed clients.
    // memo is handed to the request handlers; it stays valid until Stop has
    // returned. Returns the empty text, or the error text when the server
    // could not start (it then stays inactive).
    virtual QString Start(quint16 port, IMemo& memo) = 0;
    // Stops listening and closes the open connections; returns when no
    // handler uses the memo any more. Does nothing when inactive.
    virtual void Stop() = 0;
    // The port listened at; 0 while inactive.
    virtual quint16 Port() const = 0;
    // Requests handed to a handler since local midnight; -1 when this server
    // does not count them. Any thread.
    virtual qint64 RequestsServedToday() const { return -1; }
};

// Counts requests per local day. Thread-safe.
class TDailyCounter {
public:
    explicit TDailyCounter(const Clock& clock)
        : m_clock(clock)
    {
    }
    void Count() EXCLUDES(m_mutex);
    qint64 Today() const EXCLUDES(m_mutex);

private:
    const Clock& m_clock;
    mutable TMutex m_mutex;
    QDate m_day GUARDED_BY(m_mutex);
    qint64 m_count GUARDED_BY(m_mutex) = 0;
};

// A fresh handler of a request; memo may be null.
using KindHandlerFactory = std::function<std::unique_ptr<TMessageHandler>(IMemo* memo)>;

// The TCP interface server (TInterfaceServer) with the limits of
// ctx.SysOption, each request served by a fresh handler from factory.
class TKindServer final : public IInterfaceServer {
public:
    TKindServer(TAppContext& ctx, KindHandlerFactory factory);
    ~TKindServer() override;

    QString Start(quint16 port, IMemo& memo) override;
    void Stop() override;
    quint16 Port() const override;
    qint64 RequestsServedToday() const override;

private:
    TAppContext& m_ctx;
    KindHandlerFactory m_factory;
    // Shared with the running server's factory, which may outlive a Stop
    // only while its last handlers finish.
    std::shared_ptr<TDailyCounter> m_served;
    std::unique_ptr<TInterfaceServer> m_server;
};

class TInterfaceService {
public:
    // server may be null: nothing listens, the lines are written all the same.
    // ctx, memo and server must outlive the service.
    TInterfaceService(TAppContext& ctx, IMemo& memo, IInterfaceServer* server);
    // Stops the server (without a memo line) if StopServer has not.
    ~TInterfaceService();

    // Appends the running kind's start line (ctx.InterfaceKind) to the memo,
    // then starts the server on the kind's port. Returns the empty text, or
    // the error text when the kind is unknown, the port setting is no port or
    // the server cannot start (the start line is then already in the memo).
    QString StartServer();
    // Stops the server; after a successful start appends
    // "接口监听服务器已经停止。" to the memo.
    void StopServer();

    bool IsListening() const { return m_started; }
    quint16 Port() const { return m_server ? m_server->Port() : 0; }

private:
    TAppContext& m_ctx;
    IMemo& m_memo;
    IInterfaceServer* m_server;
    bool m_started = false;
};

} // namespace dk
