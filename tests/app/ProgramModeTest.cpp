// How a start is routed from its arguments (window, headless, a task, the
// Windows service and its registration), where the data folder is without
// --data-dir, the service's command line; and that on this system the
// service's options are refused.
#include "app/ProgramMode.h"
#include "app/ServiceCommand.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace dk;

TEST(ProgramMode, ATaskWinsOverAWayToRunAndTheRegistrationOverATask)
{
    const struct {
        QStringList Arguments;
        bool Display;
        TProgramMode Expected;
    } cases[] = {
        {{}, true, TProgramMode::Window},
        {{}, false, TProgramMode::Headless},
        {{"--data-dir", "D:/hotel"}, true, TProgramMode::Window},
        {{"--headless"}, true, TProgramMode::Headless},
        {{"--service", "--data-dir", "C:/ProgramData/DKMFDLLDoorlock"}, true, TProgramMode::Service},
        {{"--service"}, false, TProgramMode::Service},
        {{"--headless", "--check-config"}, true, TProgramMode::Command},
        {{"--service", "--init-database"}, true, TProgramMode::Command},
        {{"--status", "--data-dir", "D:/hotel"}, true, TProgramMode::Command},
        {{"--headless", "--backup", "/srv/backup"}, true, TProgramMode::Command},
        {{"--service", "--backup=D:/backup"}, true, TProgramMode::Command},
        {{"--restore", "/srv/backup"}, false, TProgramMode::Command},
        {{"--version"}, true, TProgramMode::Command},
        {{"-v"}, true, TProgramMode::Command},
        {{"-h"}, true, TProgramMode::Command},
        {{"-?"}, true, TProgramMode::Command},
        {{"--help"}, true, TProgramMode::Command},
        {{"--install-service", "--data-dir", "E:/data"}, true, TProgramMode::InstallService},
        {{"--check-config", "--install-service"}, true, TProgramMode::InstallService},
        {{"--uninstall-service", "--service"}, true, TProgramMode::UninstallService},
        // A name inside a value is no option of its own.
        {{"--data-dir=--service"}, true, TProgramMode::Window},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseProgramMode(c.Arguments, c.Display), c.Expected) << c.Arguments.join(u' ').toStdString();
}

TEST(ServiceCommand, TheCommandLineQuotesBothPathsForWindows)
{
    EXPECT_EQ(ServiceCommandLine(QStringLiteral("C:/Program Files/DKMFDLLDoorlock/bin"),
                  QStringLiteral("C:/ProgramData/DKMFDLLDoorlock")),
        QStringLiteral(R"("C:\Program Files\DKMFDLLDoorlock\bin\DKMFDLLDoorlock.exe" --service --data-dir )"
                       R"("C:\ProgramData\DKMFDLLDoorlock")"));
    // A folder at a drive's root: its backslash must not escape the quote.
    EXPECT_EQ(ServiceCommandLine(QStringLiteral("C:/Hotel"), QStringLiteral("D:/")),
        QStringLiteral(R"("C:\Hotel\DKMFDLLDoorlock.exe" --service --data-dir "D:\\")"));
}

// Without Windows' service control manager, the program refuses to run as its
// service and knows no option to register one; its data folder stays the
// executable's.
#ifndef _WIN32
// (On Windows the service options work: the Windows platform tests register,
// start, stop and remove a service.)
TEST(ServiceCommand, WithoutAServiceControlManagerTheServiceOptionsAreRefused)
{
    const QString program = dktest::BinFile(QStringLiteral("DKMFDLLDoorlock"));
    const struct {
        QStringList Arguments;
        const char* Said;
    } cases[] = {
        {{"--service"}, "服务控制管理器"},
        {{"--install-service"}, "install-service"},
        {{"--uninstall-service"}, "uninstall-service"},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.start(program, c.Arguments);
        ASSERT_TRUE(process.waitForFinished(30000)) << c.Arguments.join(u' ').toStdString();
        EXPECT_EQ(process.exitCode(), 1) << c.Arguments.join(u' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError()).contains(QString::fromUtf8(c.Said)))
            << c.Arguments.join(u' ').toStdString();
    }
    QProcess help;
    help.start(program, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_FALSE(QString::fromLocal8Bit(help.readAllStandardOutput()).contains(QStringLiteral("service")));
}
#endif
