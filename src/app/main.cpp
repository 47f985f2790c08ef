// DKMFDLLDoorlock: the door-lock card interface between the hotel's PMS and the
// lock vendor's card encoder.
//
// Start-up: the data folder taken for this program (one per folder), the
// process-wide objects (TAppContext), the encoder driver and its port, then
// the shell (ShowInterface) until it ends. Shut-down in reverse: the shell has
// stopped the server in order (TInterfaceService::StopServer), then the
// encoder's port is closed and the driver freed (a request to stop waits until
// then: platform/Termination.h), then the process-wide objects, and last the
// data folder.
//
// On Windows this file is built twice: DKMFDLLDoorlock.exe, a window program,
// and DKMFDLLDoorlock.com, the same program with a console, which cmd runs
// before the .exe of the same name: it waits for it, shows what it prints,
// gives its exit status to %ERRORLEVEL% and passes Ctrl+C on to it. Under the
// service control manager (--service) the program runs headless
// (ServiceCommand.h).
#include "app/BackupCommand.h"
#include "app/CheckConfigCommand.h"
#include "app/FolderOwner.h"
#include "app/InitDatabaseCommand.h"
#include "app/MainForm.h"
#include "app/MessageHandlers.h"
#include "app/ProgramMode.h"
#include "app/ServiceCommand.h"
#include "app/SettingsCheck.h"
#include "app/Shell.h"
#include "app/Startup.h"
#include "app/StatusReport.h"
#include "core/DataFolderLock.h"
#include "core/IniFileException.h"
#include "core/PrintLine.h"
#include "core/QtTranslations.h"
#include "core/SystemClock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoderui/OptionForm.h"
#include "gui/DialogSupport.h"
#include "platform/FileModes.h"
#include "platform/Platform.h"
#include "platform/SystemService.h"
#include "platform/Termination.h"
#include "shell/AppContext.h"
#include "shell/DataFolder.h"
#include "shell/InstallSettings.h"
#include "shell/LogRetention.h"
#include "shell/SysOption.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace {

// The application object: one with windows, or a plain one for the headless shell.
std::unique_ptr<QCoreApplication> CreateApplication(int& argc, char* argv[], bool window)
{
    if (window)
        return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

int RunProgram(int argc, char* argv[], dk::TProgramMode mode)
{
    // A window only for the running interface: the commands need no display.
    const bool window = mode == dk::TProgramMode::Window;
    const std::unique_ptr<QCoreApplication> app = CreateApplication(argc, argv, window);
    QCoreApplication::setApplicationName(QStringLiteral("DKMFDLLDoorlock"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DK_VERSION));
    // Chinese whatever the system's language: Qt's own texts too.
    dk::InstallQtChineseTranslations(*app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(u"酒店门锁发卡接口"));
    // Not Qt's help option: it adds --help-all, whose Qt options are in English.
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")}, QStringLiteral(u"显示本帮助，然后退出。"));
    parser.addOption(helpOption);
    parser.addVersionOption();
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"),
        QStringLiteral(u"Option.ini、每日日志和数据库所在的文件夹"
                       u"（默认：程序所在的文件夹；安装的程序为安装包的数据文件夹）。"),
        QStringLiteral(u"文件夹"));
    const QCommandLineOption headlessOption(QStringLiteral("headless"),
        QStringLiteral(u"不开窗口运行接口；SIGINT、SIGTERM 或 SIGHUP "
                       u"使其停止。"));
    parser.addOption(dataDirOption);
    parser.addOption(headlessOption);
    const QCommandLineOption initDatabaseOption(
        QStringLiteral("init-database"), QStringLiteral(u"创建记录库中缺少的部分，然后退出。"));
    parser.addOption(initDatabaseOption);
    const QCommandLineOption checkConfigOption(QStringLiteral("check-config"),
        QStringLiteral(u"检查 Option.ini 和安装设置：每个问题一行（错误：程序不会启动；警告：程序照常启动），"
                       u"然后是启动后的监听地址；有错误时退出码为 1。"));
    parser.addOption(checkConfigOption);
    // Windows' service control manager.
    const QCommandLineOption serviceOption(QStringLiteral("service"),
        QStringLiteral(u"作为 Windows 服务运行（由服务控制管理器启动，--install-service 注册的命令行）。"));
    const QCommandLineOption installServiceOption(QStringLiteral("install-service"),
        QStringLiteral(u"注册 Windows 服务（开机自动启动），创建数据文件夹（默认：%ProgramData%\\DKMFDLLDoorlock）"
                       u"并设置它和程序文件夹的访问权限，然后退出。须以管理员身份运行。"));
    const QCommandLineOption uninstallServiceOption(
        QStringLiteral("uninstall-service"), QStringLiteral(u"停止并删除 Windows 服务（数据文件夹保留），然后退出。"));
    if (dk::platform::HasServiceControlManager())
        parser.addOptions({serviceOption, installServiceOption, uninstallServiceOption});
    const QCommandLineOption statusOption(QStringLiteral("status"),
        QStringLiteral(u"显示在该数据文件夹上运行的程序的状态（不使用发卡器）：监听、发卡器、记录库、"
                       u"等待保存的记录、今日请求；退出码 0 正常服务，1 未在服务，2 在服务但有故障。"));
    parser.addOption(statusOption);
    const QCommandLineOption backupOption(QStringLiteral("backup"),
        QStringLiteral(u"把记录库（SQLite）、本地发卡日志、Option.ini 和 machine.key 备份到一个新的或空的文件夹，"
                       u"程序运行时也可以；然后退出。"),
        QStringLiteral(u"文件夹"));
    const QCommandLineOption restoreOption(QStringLiteral("restore"),
        QStringLiteral(u"从 --backup 做的备份恢复数据文件夹（须没有程序在该文件夹上运行），然后退出。"),
        QStringLiteral(u"文件夹"));
    parser.addOptions({backupOption, restoreOption});
    parser.process(*app);
    if (parser.isSet(helpOption))
        parser.showHelp(0);

    // The service's folder is the machine's unless --data-dir names another.
    const QString dataDir = parser.isSet(dataDirOption) ? QDir(parser.value(dataDirOption)).absolutePath()
        : mode == dk::TProgramMode::InstallService      ? dk::MachineDataDir()
                                                        : dk::DefaultDataDir();
    // Options that do one task and exit.
    if (mode == dk::TProgramMode::InstallService)
        return dk::RunInstallService(dataDir);
    if (mode == dk::TProgramMode::UninstallService)
        return dk::RunUninstallService();
    // Root on another user's folder runs as that user before any file there is opened.
    if (!dk::RunAsDataFolderOwner(dataDir, window))
        return 1;
    if (parser.isSet(statusOption))
        return dk::RunStatusCommand(dataDir);
    if (parser.isSet(initDatabaseOption))
        return dk::RunInitDatabase(dataDir);
    if (parser.isSet(backupOption))
        return dk::RunBackupCommand(dataDir, QDir(parser.value(backupOption)).absolutePath());
    if (parser.isSet(restoreOption))
        return dk::RunRestoreCommand(dataDir, QDir(parser.value(restoreOption)).absolutePath());

    // The settings are judged before anything is built, by the checks that
    // --check-config prints: an error refuses the start (a file that cannot
    // be read or trusted would start the program on defaults), a warning is
    // logged with the fall-back the start takes.
    const dk::TSettingsCheck settings = dk::CheckSettings(dataDir, dk::TInstallSettings::DefaultFileName());
    if (parser.isSet(checkConfigOption))
        return dk::RunCheckConfig(settings);
    if (settings.HasErrors())
        return dk::RefuseStart(settings, dk::SystemClock::Instance(), window);

    // One program per data folder: taken before the record store, the
    // journal, the port or the encoder is opened, held until the process ends.
    dk::TDataFolderLock folderLock;
    if (const dk::TStatus taken = folderLock.Take(dataDir); !taken.Ok()) {
        dk::PrintLine(stderr, taken.Message());
        if (window)
            dk::ShowNotice(nullptr, QMessageBox::Critical, taken.Message());
        return 1;
    }

    std::unique_ptr<dk::TAppContext> ctx;
    try {
        ctx = dk::CreateAppContext(dataDir, dk::SystemClock::Instance(), settings.Install,
            window ? dk::TShellKind::Window : dk::TShellKind::Headless);
    } catch (const dk::EIniFileException& e) { // the file changed since it was checked
        dk::PrintLine(stderr, QString::fromUtf8(e.what()));
        return 1;
    }
    dk::LogSettingsWarnings(ctx->LogFile, settings);

    // Old daily logs go at start and right after each midnight, as LogKeepDays says.
    dk::TLogRetention logRetention(ctx->LogFile, ctx->SysOption.LogKeepDays, ctx->WallClock);
    logRetention.Start();

    // The encoder driver: its port is opened before the shell runs (the
    // outcome shows only in the log) and closed after the shell has ended.
    auto doorlock = dk::CreateMFDLLDoorlock(*ctx);
    doorlock->OpenPort();

    // The shell: the main window, or the headless shell with --headless or
    // where no display is available.
    dk::ShellRunner shell = dk::RunHeadlessShell;
    if (window) {
        doorlock->SetOptionFormHandler([&ctx] { dk::ShowDoorlockOptionForm(ctx->DoorlockOption); });
        shell = [](dk::TAppContext& c) {
            const auto server = dk::CreateInterfaceServer(c);
            return dk::RunMainWindow(c, server.get());
        };
    }
    const int exitCode = dk::ShowInterface(*ctx, doorlock.get(), shell);

    ctx->Doorlock = nullptr;
    doorlock->ClosePort();
    doorlock.reset(); // ends the encoder host, which may hold the port
    // A console close, log-off or shut-down on Windows waits for this.
    dk::platform::ReportStopped();
    return exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    // Files the program creates (the daily log, the database, the settings it
    // writes) are for its own user and group only: they hold guests' names.
    dk::platform::RestrictNewFiles();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const dk::TProgramMode mode = dk::ChooseProgramMode(arguments, dk::platform::DisplayAvailable());
    if (mode == dk::TProgramMode::Service)
        return dk::RunAsService([&] { return RunProgram(argc, argv, mode); });
    return RunProgram(argc, argv, mode);
}
