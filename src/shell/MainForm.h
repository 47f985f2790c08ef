#pragma once
// The main window: the interface server's memo, the administrator's actions
// (Options, Test, Change password, About) and the closing guard. Main thread
// only, except TInfoMemo::AppendLine.
#include "shell/MessageHandler.h"

#include <QMainWindow>
#include <QPlainTextEdit>

class QAction;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace dk {

struct TAppContext;

// The interface server as the window drives it: started when the window is
// created, stopped when it is destroyed, both on the main thread. The server
// serves on threads of its own; neither call may wait for a dialog.
class IInterfaceServer {
public:
    virtual ~IInterfaceServer() = default;
    // Listens at the port on every local IPv4 address. memo is the window's
    // InfoMemo, to be handed to the request handlers; it stays valid until
    // Stop has returned. Returns the empty text, or the error text when the
    // server could not start (it then stays inactive).
    virtual QString Start(quint16 port, IMemo& memo) = 0;
    // Stops listening and closes the open connections; returns when no
    // handler uses the memo any more. Does nothing when inactive.
    virtual void Stop() = 0;
};

// The window's information memo. AppendLine may be called from any thread:
// off the main thread the line is queued to it.
class TInfoMemo final : public QPlainTextEdit, public IMemo {
    Q_OBJECT
public:
    explicit TInfoMemo(QWidget* parent);
    void AppendLine(const QString& line) override;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // ctx.InterfaceKind decides the titles, the port and what Options and Test
    // open. Starts the server (server may be null: no server). A server that
    // cannot start is reported in the standard error box once the window is
    // shown; the window works on with the server inactive. ctx and server
    // must outlive the window.
    TMainForm(TAppContext& ctx, IInterfaceServer* server, QWidget* parent = nullptr);
    // Stops the server.
    ~TMainForm() override;

    TInfoMemo* InfoMemo;
    QToolBar* ToolBar;
    QStatusBar* StatusBar;

    QAction* ExitAction;
    QAction* OptionAction;
    QAction* TestAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;

    // The session (log-off, system shut-down) is ending: asks for the
    // administrator password. True lets the session end and the window close
    // without asking again; false asks the session manager to cancel.
    bool QuerySessionEnd();

    // The error of the server's start; empty when it listens (or there is none).
    const QString& ServerStartError() const { return m_startError; }

Q_SIGNALS:
    // The window has agreed to close (after the password) and is closing.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void StartServer();
    void StopServer();
    // The closing guard: true when the window may close.
    bool FormCloseQuery();

    void ExitActionExecute();
    void OptionActionExecute();
    void TestActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ShowAboutBox();

    void BuildActions();
    void BuildMenu();
    void BuildToolBar();

    TAppContext& m_ctx;
    IInterfaceServer* m_server;
    bool m_serverStarted = false;
    bool m_closeAllowed = false;
    bool m_startErrorShown = false;
    QString m_startError;
};

// Runs the main window of ctx's interface kind until it has closed: creates
// it, shows it, waits for it to close (the closing guard passed) or for the
// application to quit, destroys it (which stops the server). Returns 0.
// Needs a QApplication. ctx.InterfaceKind and ctx.Doorlock are set before.
int RunMainWindow(TAppContext& ctx, IInterfaceServer* server);

} // namespace dk
