#pragma once
// "DKMFDLLDoorlock --check-config [--data-dir DIR]": reads the settings and
// the store setting as a start would and names every value that a start
// would replace by its fall-back or refuse, one line each. The running
// program keeps its fall-backs; this is for the administrator who edits
// Option.ini by hand.
#include <QString>
#include <QStringList>

namespace dk {

struct TInstallSettings;

// One line per problem of the data folder's settings; empty when there is none.
// install is what the start would use.
QStringList CheckConfig(const QString& dataDir, const TInstallSettings& install);

// Prints CheckConfig's lines on standard output (or a line saying all is
// well) and returns the exit status: 0 without problems, 1 with.
int RunCheckConfig(const QString& dataDir, const TInstallSettings& install);

} // namespace dk
