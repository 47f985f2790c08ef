#pragma once
// The main window: the interface server's memo, the administrator's actions
// (Options, Test, Change password, About) and the closing guard. Main thread
// only, except the memo's AppendLine (InfoMemo.h).
#include "app/InfoMemo.h"
#include "gui/StatusPanel.h"
#include "server/InterfaceService.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>

class QAction;
class QStatusBar;
class QToolBar;

namespace dk {

struct TAppContext;
class TStatusFile;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // ctx.InterfaceKind decides the titles, the port and what Options and Test
    // open. Starts the server (server may be null: no server). A server that
    // cannot start is reported in the standard error box once the window is
    // shown; the window works on with the server inactive. ctx and server
    // must outlive the window.
    TMainForm(TAppContext& ctx, IInterfaceServer* server, QWidget* parent = nullptr);
    // Stops the server (in order, if the window's close has not).
    ~TMainForm() override;

    TInfoMemo* InfoMemo;
    QToolBar* ToolBar;
    QStatusBar* StatusBar;

    QAction* ExitAction;
    QAction* OptionAction;
    QAction* TestAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;
    // 记录: the history of issued cards, after the administrator password.
    QAction* HistoryAction;

    // The session (log-off, system shut-down) is ending: asks for the
    // administrator password. True lets the session end and the window close
    // without asking again; false asks the session manager to cancel.
    bool QuerySessionEnd();
    // A request from outside to stop the program (a signal; a console event
    // or a service stop on Windows): the window closes without asking for the
    // password, through the same orderly stop as a close. Open dialogs close
    // as if cancelled (a card operation under way in one ends first). Returns
    // at once; the close follows from the event loop. Again while stopping:
    // nothing.
    void RequestStop();

    // The error of the server's start; empty when it listens (or there is none).
    const QString& ServerStartError() const { return m_startError; }

    // The status bar's fields, refreshed every second; every tenth refresh
    // (or checkStore) also asks the record store to check that it answers.
    std::unique_ptr<TStatusPanel> Status;
    std::unique_ptr<TStatusFile> m_statusFile; // for --status
    TRunStatus CurrentStatus() const;
    void RefreshStatus(bool checkStore);

Q_SIGNALS:
    // The window has closed: the closing guard passed and the orderly stop of
    // the server (TInterfaceService::StopServer) has ended.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    // Starts the server; a port in use is tried again every
    // kListenRetryIntervalSeconds until it listens (RetryListen), the memo,
    // the log and the status bar saying so.
    void StartServer();
    void RetryListen();
    // The orderly stop, the window showing what it waits for: every action
    // disabled, the stop's lines in the memo, the server field saying it stops.
    void StopServer();
    // The closing guard: true when the window may close.
    bool FormCloseQuery();
    // The administrator password prompt before a protected action. While no
    // administrator password was ever set, the change dialog instead, so that
    // one is set; the action goes on once it is.
    bool AdminConfirmed();

    void ExitActionExecute();
    void OptionActionExecute();
    void TestActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void HistoryActionExecute();
    void ShowAboutBox();

    void BuildActions();
    void BuildMenu();
    void BuildToolBar();

    TAppContext& m_ctx;
    IInterfaceServer* m_server;
    std::unique_ptr<TInterfaceService> m_service;
    int m_statusTicks = 0;
    bool m_closeAllowed = false;
    bool m_stopping = false;
    bool m_startErrorShown = false;
    QString m_startError;
    QTimer* m_listenRetry = nullptr; // running while a port in use is tried again
};

// Runs the main window of ctx's interface kind until it has closed: creates
// it, shows it, waits for it to close (the closing guard passed, the server
// stopped in order) or for the application to quit, destroys it (which stops
// the server if the close has not). Requests from outside to stop the program
// (core/Termination.h) go to TMainForm::RequestStop meanwhile. Returns 0.
// Needs a QApplication. ctx.InterfaceKind and ctx.Doorlock are set before.
int RunMainWindow(TAppContext& ctx, IInterfaceServer* server);

} // namespace dk
