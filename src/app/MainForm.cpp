#include "app/MainForm.h"

#include "app/BackupCommand.h"
#include "app/StatusFile.h"
#include "admin/AboutForm.h"
#include "admin/ChangePasswordForm.h"
#include "admin/CheckPasswordForm.h"
#include "admin/HistoryForm.h"
#include "core/Termination.h"
#include "gui/DialogSupport.h"
#include "encoderui/DoorlockTestForm.h"
#include "member/BaseMember.h"
#include "member/MemberTestForm.h"
#include "police/BasePolice.h"
#include "police/PoliceTest.h"
#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "gui/ErrorBox.h"
#include "shell/InterfaceKind.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace dk {

TMainForm::TMainForm(TAppContext& ctx, IInterfaceServer* server, QWidget* parent)
    : QMainWindow(parent)
    , m_ctx(ctx)
    , m_server(server)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral(u"Marvoxstayra公安接口")); // replaced by FormCreate
    setWindowIcon(BundledIcon(QStringLiteral("changes-prevent")));
    // Every dialog and message box of the program carries the window's icon.
    QApplication::setWindowIcon(windowIcon());

    // The actions come first because the menu and the tool bar are built from them.
    BuildActions();
    BuildMenu();
    BuildToolBar();

    InfoMemo = new TInfoMemo(this);
    // A log that cannot be written shows here too (at most once a minute).
    ctx.LogFile.SetFailureReport([memo = InfoMemo](const QString& why) { memo->AppendLine(why); });
    // The service writes to the memo, so the memo has to exist by now; FormCreate, which starts
    // the service, comes last for the same reason.
    m_service = std::make_unique<TInterfaceService>(ctx, *InfoMemo, server);
    InfoMemo->setMinimumSize(200, 100);
    setCentralWidget(InfoMemo);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(StatusBar);
    Status = std::make_unique<TStatusPanel>(*StatusBar);
    m_statusFile = std::make_unique<TStatusFile>(m_ctx.DataDir, m_ctx.WallClock);
    auto* statusTimer = new QTimer(this);
    statusTimer->setObjectName(QStringLiteral("StatusTimer"));
    // The count goes up before the test: ticks 1 to 9 leave the store alone and tick 10 checks it,
    // so every ten seconds. The first check is the one at the end of the constructor.
    connect(statusTimer, &QTimer::timeout, this, [this] { RefreshStatus(++m_statusTicks % 10 == 0); });
    statusTimer->start(1000);

    resize(873, 500);
    // rect() starts at 0,0, so its centre is half the window's size: 436,249 for 873 by 500. On a
    // free area of 1920 by 1080 at the origin, with its centre at 959,539, the window lands at
    // 523,290.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

#if QT_CONFIG(sessionmanager)
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (!manager.allowsInteraction()) {
            // The password cannot be asked: the session may not end with the window open.
            manager.cancel();
            return;
        }
        const bool allowed = QuerySessionEnd();
        // Ends the interaction that allowsInteraction granted, so that other programs may ask
        // their own questions; the prompt must be over by then.
        manager.release();
        if (!allowed)
            manager.cancel();
    });
#endif

    FormCreate();
    RefreshStatus(true);
}

TMainForm::~TMainForm()
{
    // Does nothing after a normal close. When the application quits without one, the server is
    // stopped here, while the memo and the status bar still exist.
    StopServer();
    // The log belongs to the context and outlives the window, and its report holds a pointer to
    // the memo: left in place, the next failed write would use a destroyed widget.
    m_ctx.LogFile.SetFailureReport({});
}

void TMainForm::BuildActions()
{
    auto action = [this](const char* name, const char16_t* caption, const char* icon, void (TMainForm::*handler)()) {
        auto* a = new QAction(QString::fromUtf16(caption), this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(ToolTipText(a->text()));
        if (icon)
            a->setIcon(BundledIcon(QLatin1String(icon)));
        // The menu entries and the tool buttons both trigger the action, so this one connection
        // puts GuardedHandler around the handler whichever way it was started.
        connect(a, &QAction::triggered, this,
            [this, handler] { GuardedHandler(this, [this, handler] { (this->*handler)(); }); });
        return a;
    };
    // Picture index 0 Options, 1 Change password, 2 About, 3 Exit; Test has none.
    ExitAction = action("ExitAction", u"退出(&X)", "application-exit", &TMainForm::ExitActionExecute);
    OptionAction = action("OptionAction", u"选项(&O)...", "preferences-system", &TMainForm::OptionActionExecute);
    TestAction = action("TestAction", u"测试(&T)", nullptr, &TMainForm::TestActionExecute);
    ChangePasswordAction = action(
        "ChangePasswordAction", u"更改管理员密码(&C)", "dialog-password", &TMainForm::ChangePasswordActionExecute);
    AboutAction = action("AboutAction", u"关于(&A)...", "help-about", &TMainForm::AboutActionExecute);
    HistoryAction = action("HistoryAction", u"记录(&R)...", "document-open-recent", &TMainForm::HistoryActionExecute);
}

void TMainForm::BuildMenu()
{
    // Each menu item is an entry of its own that runs its action.
    auto item = [](QMenu* menu, const char* name, QAction* action) {
        auto* entry = menu->addAction(action->icon(), action->text());
        entry->setObjectName(QLatin1String(name));
        connect(entry, &QAction::triggered, action, &QAction::trigger);
        // An entry is separate from its action and would not follow it by itself. Copying the
        // enabled state here is what greys the menu when StopServer disables the actions; the icon
        // is taken once, at creation.
        connect(action, &QAction::changed, entry, [entry, action] {
            entry->setText(action->text());
            entry->setEnabled(action->isEnabled());
        });
        return entry;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral(u"文件(&F)"));
    file->setObjectName(QStringLiteral("FileMenu"));
    item(file, "ExitMenuItem", ExitAction);
    QMenu* tools = menuBar()->addMenu(QStringLiteral(u"工具(&T)"));
    tools->setObjectName(QStringLiteral("ToolsMenu"));
    item(tools, "OptionMenuItem", OptionAction);
    item(tools, "T1", TestAction);
    tools->addSeparator()->setObjectName(QStringLiteral("N1"));
    item(tools, "ChangePasswordMenuItem", ChangePasswordAction);
    item(tools, "HistoryMenuItem", HistoryAction);
    QMenu* help = menuBar()->addMenu(QStringLiteral(u"帮助(&H)"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    item(help, "AboutMenuItem", AboutAction);
}

void TMainForm::BuildToolBar()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setIconSize(QSize(24, 24));
    // This action is the tool bar's entry in the main window's context menu; disabled, it cannot
    // be used to hide the bar.
    ToolBar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    auto button = [this](const char* name, QAction* action) {
        auto* b = new QToolButton(ToolBar);
        b->setObjectName(QLatin1String(name));
        b->setDefaultAction(action);
        b->setAutoRaise(true);
        // Must follow setDefaultAction, which sets the button's tool tip from the action and would
        // overwrite this one.
        b->setToolTip(ToolTipText(action->text()));
        ToolBar->addWidget(b);
    };
    button("OptionButton", OptionAction);
    button("ChangePasswordButton", ChangePasswordAction);
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton1"));
    button("HelpButton", AboutAction);
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton2"));
    button("ExitButton", ExitAction);
}

void TMainForm::FormCreate()
{
    // The date and time formats of the system ("yyyy-mm-dd", "hh:nn:ss") are
    // fixed in its date-time helpers and do not follow the regional settings,
    // so nothing is set here.
    if (const TInterfaceKindInfo* kind = FindInterfaceKind(m_ctx.InterfaceKind)) {
        const QString title = QString::fromUtf16(kind->Title);
        // Not Qt's application display name: the platforms would append it to
        // every frame title ("提示 — MarvoxStayra门锁接口").
        SetApplicationTitle(title);
        setWindowTitle(title);
    }
    // An unknown kind gets here too: the window keeps the constructor's title and StartServer
    // returns without listening.
    StartServer();
}

void TMainForm::StartServer()
{
    if (!FindInterfaceKind(m_ctx.InterfaceKind))
        return; // no kind, no server
    const TStatus started = m_service->StartServer();
    // Kept beyond this call: showEvent puts it in the error box and CurrentStatus hands it to the
    // status bar and the status file.
    m_startError = started.Message();
    if (started.Ok())
        return;
    if (m_service->PortInUse()) {
        // Another program holds the port, or one that has just ended still
        // does: it is tried again until it is free.
        m_startError = QStringLiteral(u"%1；每 %2 秒重试一次，端口空出后立即开始监听")
                           .arg(m_startError)
                           .arg(TInterfaceService::kListenRetryIntervalSeconds);
        // Created only for a port in use, so m_listenRetry stays null in all other cases and
        // StopServer has to test it.
        m_listenRetry = new QTimer(this);
        connect(m_listenRetry, &QTimer::timeout, this, &TMainForm::RetryListen);
        m_listenRetry->start(TInterfaceService::kListenRetryIntervalSeconds * 1000);
    }
    // The start line is already in the memo: say that it did not happen.
    m_service->Say(m_startError);
}

void TMainForm::RetryListen()
{
    // Three outcomes: listening ends the retries and clears the error; a port still in use changes
    // nothing, so the timer goes on and the memo is not filled with repeats; another error ends
    // the retries and replaces the message.
    const TStatus started = m_service->RetryStart();
    if (started.Ok()) {
        m_listenRetry->stop();
        m_startError.clear();
        InfoMemo->AppendLine(m_service->ListeningLine()); // logged by the service
    } else if (!m_service->PortInUse()) {
        m_listenRetry->stop(); // an error that waiting does not mend
        m_startError = started.Message();
        m_service->Say(started.Message());
    }
    // Shows the outcome at once instead of at the next tick; the store is not concerned, so it is
    // not checked.
    RefreshStatus(false);
}

void TMainForm::StopServer()
{
    if (m_stopping)
        return;
    // Set before the service is stopped, so that a close or a RequestStop arriving during the wait
    // is turned away instead of starting a second stop.
    m_stopping = true;
    // A retry firing during the stop could start the server again.
    if (m_listenRetry)
        m_listenRetry->stop();
    for (QAction* action : {ExitAction, OptionAction, TestAction, ChangePasswordAction, AboutAction, HistoryAction})
        action->setEnabled(false);
    m_service->StopServer();
    RefreshStatus(false);
}

TRunStatus TMainForm::CurrentStatus() const
{
    return CurrentRunStatus(m_ctx, *m_service, m_server, m_startError);
}

void TMainForm::RefreshStatus(bool checkStore)
{
    if (checkStore)
        m_ctx.RecordManager.CheckStore();
    // One snapshot serves both the status bar and the status file, so the two cannot disagree
    // within a refresh.
    const TRunStatus status = CurrentStatus();
    Status->Show(status);
    m_statusFile->Update(status);
    // Runs with each refresh, including those made by RetryListen and StopServer between ticks,
    // well within the ten seconds a backup waits by default.
    AnswerBackupRequest(m_ctx.DataDir, m_ctx.RecordManager);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window can be shown more than once, for instance after being hidden; the flag keeps the
    // box to the first time.
    if (!m_startError.isEmpty() && !m_startErrorShown) {
        m_startErrorShown = true;
        // Put off to the event loop, so that the show event finishes and the window can appear
        // before the box opens over it.
        QTimer::singleShot(0, this, [this] { ShowErrorBox(this, m_startError); });
    }
}

bool TMainForm::FormCloseQuery()
{
    // The flag is tested first, so a close already allowed by RequestStop or QuerySessionEnd opens
    // no prompt.
    return m_closeAllowed || AdminConfirmed();
}

bool TMainForm::AdminConfirmed()
{
    if (m_ctx.SysOption.NoAdminPasswordSet()) {
        ShowChangePasswordForm(m_ctx.SysOption, this);
        // The password's state decides, not how the dialog was closed: cancelling leaves none set,
        // and the protected action does not go on.
        return !m_ctx.SysOption.NoAdminPasswordSet();
    }
    return CheckAdminPassword(m_ctx.SysOption, this);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (m_stopping) {
        event->ignore(); // closing already, or closed
        return;
    }
    // Turns true only when FormCloseQuery returns true; a prompt cut short in any other way leaves
    // the window open.
    bool canClose = false;
    GuardedHandler(this, [&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    m_closeAllowed = true;
    // The window stays on screen, saying what it waits for, until the
    // requests being served have their answers.
    StopServer();
    event->accept();
    Q_EMIT Closed();
}

void TMainForm::RequestStop()
{
    if (m_stopping)
        return;
    // Set before the dialogs are dismissed. If one of them is the password prompt of a close under
    // way, that close is refused, but the one queued below finds the flag and passes.
    m_closeAllowed = true;
    // A prompt, a box or a dialog open now closes as if cancelled.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    // Queued, because the dismissed dialogs are still inside their own event loops, further up the
    // call stack; they get to return before the window closes.
    QTimer::singleShot(0, this, [this] { close(); });
}

bool TMainForm::QuerySessionEnd()
{
    bool allowed = false;
    GuardedHandler(this, [&] { allowed = FormCloseQuery(); });
    if (allowed)
        m_closeAllowed = true;
    return allowed;
}

void TMainForm::ExitActionExecute()
{
    close();
}

void TMainForm::OptionActionExecute()
{
    // Checked before the device is looked at, so the prompt appears even when there is no device
    // and nothing opens afterwards.
    if (!AdminConfirmed())
        return;
    // The options dialogs touch no device, so no device lock is held while
    // they are open (requests keep being served).
    switch (m_ctx.InterfaceKind) {
    case kDoorlockInterface:
        if (m_ctx.Doorlock)
            m_ctx.Doorlock->ShowOptionForm();
        break;
    case kPoliceInterface:
        if (m_ctx.PoliceDevice)
            m_ctx.PoliceDevice->ShowOptionForm();
        break;
    case kMemberInterface:
        if (m_ctx.MemberDevice)
            m_ctx.MemberDevice->ShowOptionForm();
        break;
    default: break;
    }
}

void TMainForm::TestActionExecute()
{
    switch (m_ctx.InterfaceKind) {
    case kDoorlockInterface:
        // Without a door lock device the action does nothing.
        if (m_ctx.Doorlock) {
            TDoorlockTestForm form(m_ctx, this);
            form.exec();
        }
        break;
    case kPoliceInterface: ShowPoliceTest(this, m_ctx); break;
    case kMemberInterface: ShowMemberTest(this, m_ctx); break;
    default: break;
    }
}

// AdminConfirmed does not fit here: with no password set it would open the change dialog itself,
// and a success would open the same dialog a second time.
void TMainForm::ChangePasswordActionExecute()
{
    // Without any password yet, straight to the change dialog.
    if (m_ctx.SysOption.NoAdminPasswordSet() || CheckAdminPassword(m_ctx.SysOption, this))
        ShowChangePasswordForm(m_ctx.SysOption, this);
}

void TMainForm::AboutActionExecute()
{
    ShowAboutBox();
}

void TMainForm::HistoryActionExecute()
{
    if (AdminConfirmed())
        ShowHistoryForm(m_ctx.RecordManager, m_ctx.WallClock, this);
}

void TMainForm::ShowAboutBox()
{
    TAboutForm about(m_ctx.InterfaceKind, this);
    about.exec();
}

int RunMainWindow(TAppContext& ctx, IInterfaceServer* server)
{
    TMainForm form(ctx, server);
    // A loop of its own lets this function return once the window has closed, while the
    // application object lives on for the caller.
    QEventLoop loop;
    // Closed is emitted from inside closeEvent; queued, the loop's end waits until that event has
    // been handled in full.
    QObject::connect(&form, &TMainForm::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The second way out, when the application quits without the window closing; the form's
    // destructor then stops the server.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    OnTerminationRequest([&form] { form.RequestStop(); });
    form.show();
    loop.exec();
    // The handler refers to the local form, so it is removed before the form is destroyed; a later
    // request would otherwise reach a dead window.
    OnTerminationRequest({});
    return 0;
}

} // namespace dk
