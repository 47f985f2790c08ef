#pragma once
// The program as a Windows service: "DKMFDLLDoorlock --install-service
// [--data-dir DIR]", "--uninstall-service", and the run of "--service" under
// the service control manager (platform/SystemService.h). Each says what it
// did on standard output (a failure on standard error) and gives the exit
// status.
#include <QString>

#include <functional>

namespace dk {

// The service's name (sc query NAME): the package's name.
QString ServiceName();

// The command line the service control manager runs: the window program of
// programDir (no console of its own) with --service and --data-dir dataDir,
// each path quoted.
QString ServiceCommandLine(const QString& programDir, const QString& dataDir);

// Registers the service for dataDir (the machine's data folder unless
// --data-dir names another), creating the folder and setting the access of
// it and of the program's folder.
int RunInstallService(const QString& dataDir);

int RunUninstallService();

// Runs the program (run) as the service: connects to the service control
// manager first (exit status 1 with the reason when that fails), reports the
// service stopped with run's exit status after.
int RunAsService(const std::function<int()>& run);

} // namespace dk
