#include "app/ProgramMode.h"

#include "platform/SystemService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dk {

TProgramMode ChooseProgramMode(const QStringList& arguments, bool displayAvailable)
{
    const auto given = [&arguments](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (arguments.contains(QLatin1String(name)))
                return true;
        return false;
    };
    if (given({"--install-service"}))
        return TProgramMode::InstallService;
    if (given({"--uninstall-service"}))
        return TProgramMode::UninstallService;
    if (given({"--check-config", "--init-database", "--version", "-v", "--help", "-h", "-?"}))
        return TProgramMode::Command;
    if (given({"--service"}))
        return TProgramMode::Service;
    if (given({"--headless"}) || !displayAvailable)
        return TProgramMode::Headless;
    return TProgramMode::Window;
}

QString ChooseDataDir(const QString& machineDataDir, bool machineDataDirExists, const QString& executableDir)
{
    return !machineDataDir.isEmpty() && machineDataDirExists ? machineDataDir : executableDir;
}

QString MachineDataDir()
{
    const QString dir = QString::fromStdString(platform::MachineDataDir("DKMFDLLDoorlock"));
    return dir.isEmpty() ? dir : QDir::cleanPath(QDir::fromNativeSeparators(dir));
}

QString DefaultDataDir()
{
    const QString machine = MachineDataDir();
    return ChooseDataDir(
        machine, !machine.isEmpty() && QFileInfo(machine).isDir(), QCoreApplication::applicationDirPath());
}

} // namespace dk
