#pragma once
// The data folder a program uses without --data-dir:
//   - POSIX: an installed program (its executable in the installation's
//     programs folder, DK_INSTALL_BINDIR, set when it was built) uses the
//     package's data folder, DK_INSTALL_DATADIR, as the service unit does;
//   - Windows: the machine's data folder (%ProgramData%\DKMFDLLDoorlock, made
//     by --install-service) when it exists;
//   - any other copy (a build folder, a folder it was copied into) uses its
//     executable's folder.
#include <QString>

namespace dk {

QString DefaultDataDir();

// The POSIX rule: installDataDir when exeDir is installBinDir (the same
// folder once links are resolved; an empty installBinDir is no installation),
// else exeDir.
QString DefaultDataDirFor(const QString& exeDir, const QString& installBinDir, const QString& installDataDir);

// The Windows rule: machineDataDir when it is named and exists, else
// executableDir. machineDataDir is empty where there is none (POSIX).
QString ChooseDataDir(const QString& machineDataDir, bool machineDataDirExists, const QString& executableDir);

// The machine's data folder, or empty where there is none.
QString MachineDataDir();

} // namespace dk
