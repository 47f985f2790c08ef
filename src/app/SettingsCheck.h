#pragma once
// The settings as a start takes them, judged in one place for --check-config
// and for the real start alike, so that what the check says is what the start
// does: Install.ini, the data folder, Option.ini through the settings schema
// (shell/SettingsFile.h: each value by its type's rule, the file's layout),
// then the values with a syntax of their own (the listening address, the
// allowed clients, the record store, the encoder port, the passwords).
//
// An error refuses the start (fail closed): Install.ini or Option.ini there
// but unreadable (no permission, UTF-16, over the size limit), a data folder
// that is not there, a port outside 1..65535, a ListenAddress that does not
// parse or is no address of this machine, AllowedClients or the record store
// setting that does not parse. Everything else is a warning, whose text names
// the fall-back the start takes. A missing Option.ini is the first run on
// every default, said once as a warning.
#include "shell/InstallSettings.h"
#include "shell/SettingsFile.h"

#include <QString>

#include <vector>

namespace dk {

class Clock;
class TLogFile;

struct TSettingsCheck {
    QString DataDir;
    QString OptionFile; // "<DataDir>/Option.ini"
    TInstallSettings Install; // what the start uses
    // Install.ini's first, then the data folder's, then Option.ini's by line.
    std::vector<TSettingProblem> Problems;
    // Where a start listens (DescribeListening); empty when it would not start.
    QString Listening;

    bool HasErrors() const;
    // The problems, one ToString line each.
    QStringList Lines() const;
};

// Reads installFile (TInstallSettings::DefaultFileName() for the program),
// then checks the data folder's settings with it.
TSettingsCheck CheckSettings(const QString& dataDir, const QString& installFile);
// The same with the installation's settings already read.
TSettingsCheck CheckSettings(const QString& dataDir, const TInstallSettings& install);

// A start refused: every problem and the refusal on standard error and in the
// daily log of the data folder (when the folder is there), and in the
// standard error box when window (a QApplication must exist). Returns the
// exit status, 1.
int RefuseStart(const TSettingsCheck& check, const Clock& clock, bool window);

// A start that goes on: each problem (all warnings) in the log and, once,
// on standard output or error: where the log is copied to standard output
// (LogToStandardOutput), that copy shows it; else standard error.
void LogSettingsWarnings(TLogFile& log, const TSettingsCheck& check);

} // namespace dk
