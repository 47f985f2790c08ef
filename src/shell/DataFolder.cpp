/*
 * Picks the folder for the program's data and falls back to the executable's own. DefaultDataDir
 * gathers the paths and hands them to one of two rules that take everything as arguments; the
 * DK_INSTALL_* macros fix which one at compile time.
 */
#include "shell/DataFolder.h"

#include "platform/SystemService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dk {

QString DefaultDataDirFor(const QString& exeDir, const QString& installBinDir, const QString& installDataDir)
{
    if (installBinDir.isEmpty())
        return exeDir;
    const QString exe = QFileInfo(exeDir).canonicalFilePath();
    // canonicalFilePath gives an empty string for a path that does not exist, so without the
    // isEmpty test two missing folders would compare equal and select installDataDir.
    return !exe.isEmpty() && exe == QFileInfo(installBinDir).canonicalFilePath() ? installDataDir : exeDir;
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
    const QString exeDir = QCoreApplication::applicationDirPath();
#if defined(DK_INSTALL_BINDIR) && defined(DK_INSTALL_DATADIR)
    return DefaultDataDirFor(exeDir, QStringLiteral(DK_INSTALL_BINDIR), QStringLiteral(DK_INSTALL_DATADIR));
#else
    const QString machine = MachineDataDir();
    return ChooseDataDir(machine, !machine.isEmpty() && QFileInfo(machine).isDir(), exeDir);
#endif
}

} // namespace dk
