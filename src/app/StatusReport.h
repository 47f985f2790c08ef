#pragma once
// --status: whether the program that runs on a data folder serves, read from
// the folder's lock and the state file the running program writes
// (StatusFile.h), for a monitor and the operator. Reads files only; any
// thread.
#include <QString>
#include <QStringList>

namespace dk {

class Clock;

// --status. Healthy: it serves and nothing fails; NotServing: no program
// holds the folder, or the one that does does not listen (starting, port in
// use, stopping); Faulty: it serves, but the encoder's last operation failed
// or a call hangs, the store fails, or its state file is missing, unreadable
// or a minute old (a program that no longer runs its loop).
enum class THealth { Healthy = 0, NotServing = 1, Faulty = 2 };
struct TStatusReport {
    THealth Health = THealth::NotServing;
    QStringList Lines; // what --status prints
};
TStatusReport ReportStatus(const QString& dataDir, const Clock& clock);
// Prints the report; returns its health as the exit status (0, 1, 2).
int RunStatusCommand(const QString& dataDir);

} // namespace dk
