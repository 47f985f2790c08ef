#pragma once
// What a start of the program does, chosen from its arguments before the
// application object exists (a window needs one of its own), and where its
// data folder is when no --data-dir names one.
#include <QString>
#include <QStringList>

namespace dk {

enum class TProgramMode {
    Window, // the interface with the main window
    Headless, // --headless, or no display to show a window on
    Command, // --check-config, --init-database, --version, --help: one task, then the exit
    Service, // --service: run by Windows' service control manager (headless)
    InstallService, // --install-service: registers the service, sets its folders' access
    UninstallService, // --uninstall-service: stops the service and removes it
};

// arguments: the program's arguments without its own name. A task wins over
// a way to run (--headless --check-config checks); the service's registration
// over the other tasks.
TProgramMode ChooseProgramMode(const QStringList& arguments, bool displayAvailable);

// The data folder when no --data-dir names one: the machine's data folder of
// an installed program (on Windows %ProgramData%\DKMFDLLDoorlock, made by
// --install-service) when it exists, else the executable's folder.
// machineDataDir is empty where there is none (POSIX).
QString ChooseDataDir(const QString& machineDataDir, bool machineDataDirExists, const QString& executableDir);

// ChooseDataDir with this machine's folders.
QString DefaultDataDir();

// The machine's data folder (see ChooseDataDir), or empty where there is none.
QString MachineDataDir();

} // namespace dk
