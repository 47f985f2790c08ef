#pragma once
// What a start of the program does, chosen from its arguments before the
// application object exists (a window needs one of its own). Where its data
// folder is when no --data-dir names one: shell/DataFolder.h.
#include <QString>
#include <QStringList>

namespace dk {

enum class TProgramMode {
    Window, // the interface with the main window
    Headless, // --headless, or no display to show a window on
    Command, // --check-config, --init-database, --status, --backup, --restore, --version, --help: one task, then the exit
    Service, // --service: run by Windows' service control manager (headless)
    InstallService, // --install-service: registers the service, sets its folders' access
    UninstallService, // --uninstall-service: stops the service and removes it
};

// arguments: the program's arguments without its own name. A task wins over
// a way to run (--headless --check-config checks); the service's registration
// over the other tasks.
TProgramMode ChooseProgramMode(const QStringList& arguments, bool displayAvailable);

} // namespace dk
