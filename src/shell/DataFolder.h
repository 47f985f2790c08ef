#pragma once
// The data folder a program uses without --data-dir. An installed program
// (its executable in the installation's programs folder, DK_INSTALL_BINDIR,
// set when it was built) uses the package's data folder, DK_INSTALL_DATADIR,
// as the service unit does; any other copy (a build folder, a folder it was
// copied into, every Windows installation) uses its executable's folder.
#include <QString>

namespace dk {

QString DefaultDataDir();

// The rule itself: installDataDir when exeDir is installBinDir (the same
// folder once links are resolved; an empty installBinDir is no installation),
// else exeDir.
QString DefaultDataDirFor(const QString& exeDir, const QString& installBinDir, const QString& installDataDir);

} // namespace dk
