#include "app/ServiceCommand.h"

#include "core/PrintLine.h"
#include "platform/SystemService.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace dk {
namespace {

// A path on Windows' command line.
QString Quoted(const QString& path)
{
    // "C:/data" becomes "C:\data" in quotes, and "C:/" becomes "C:\\" in quotes.
    QString native = QString(path).replace(u'/', u'\\');
    // A backslash before the closing quote would escape it ("C:\").
    if (native.endsWith(u'\\'))
        native += u'\\';
    return u'"' + native + u'"';
}

} // namespace

QString ServiceName()
{
    return QStringLiteral(DK_PACKAGE_NAME);
}

QString ServiceCommandLine(const QString& programDir, const QString& dataDir)
{
    // The --service option makes ChooseProgramMode pick Service when the manager starts this line.
    return Quoted(QDir(programDir).filePath(QStringLiteral("DKMFDLLDoorlock.exe")))
        + QStringLiteral(" --service --data-dir ") + Quoted(dataDir);
}

int RunInstallService(const QString& dataDir)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    platform::TServiceSetup setup;
    setup.Name = ServiceName().toStdString();
    setup.DisplayName = "DKMFDLLDoorlock";
    setup.Description = QStringLiteral(u"酒店门锁发卡接口：为 PMS 发卡、读卡、注销卡").toStdString();
    // Takes dataDir unconverted, since Quoted makes the separators native itself.
    setup.CommandLine = ServiceCommandLine(programDir, dataDir).toStdString();
    setup.DataDir = QDir::toNativeSeparators(dataDir).toStdString();
    setup.ProgramDir = QDir::toNativeSeparators(programDir).toStdString();
    if (const std::string error = platform::InstallService(setup); !error.empty()) {
        PrintLine(stderr, QString::fromStdString(error));
        return 1;
    }
    // One arg call fills all markers in a single pass, so a "%1" inside a folder's name is not
    // replaced in turn.
    PrintLine(stdout,
        QStringLiteral(u"已注册服务 %1（开机自动启动，以 NT SERVICE\\%1 运行）：%2\n"
                       u"数据文件夹 %3 只有 SYSTEM、Administrators 和该服务可以访问。\n"
                       u"先用 --init-database --data-dir %4 创建记录库，再用 sc start %1 启动服务。")
            .arg(ServiceName(), QString::fromStdString(setup.CommandLine), QString::fromStdString(setup.DataDir),
                Quoted(dataDir)));
    return 0;
}

int RunUninstallService()
{
    if (const std::string error = platform::UninstallService(ServiceName().toStdString()); !error.empty()) {
        PrintLine(stderr, QString::fromStdString(error));
        return 1;
    }
    PrintLine(stdout, QStringLiteral(u"已停止并删除服务 %1；数据文件夹保留。").arg(ServiceName()));
    return 0;
}

int RunAsService(const std::function<int()>& run)
{
    if (const std::string error = platform::ConnectServiceControlManager(ServiceName().toStdString()); !error.empty()) {
        PrintLine(stderr, QString::fromStdString(error));
        return 1;
    }
    // Runs only once connected; the exit is reported after run has returned, so nothing of the
    // program's work may be left for later.
    const int exitCode = run();
    platform::ReportServiceExit(exitCode);
    return exitCode;
}

} // namespace dk
