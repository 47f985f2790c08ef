#pragma once
// The running program's health, for --status and a monitor: a state file
// beside the data folder's lock file, "DKMFDLLDoorlock.status", that the
// running program (the window and the headless shell alike) replaces whole
// (a new file renamed over the old) whenever its status changes and at least
// every 10 s, readable by its own user only. --status reads it together with
// the lock: only a program that holds the lock serves, and the file counts
// only when that program wrote it (StatusReport.h). Nothing here touches the
// encoder or the store: the figures are the running program's own (the
// status bar's).
#include "shell/RunStatus.h"

#include <QByteArray>
#include <QString>

namespace dk {

class Clock;
class IInterfaceServer;
class TInterfaceService;
struct TAppContext;

// "<dataDir>/DKMFDLLDoorlock.status"
QString StatusFileIn(const QString& dataDir);

// What the file holds: "Key=Value" lines, UTF-8.
struct TStatusRecord {
    qint64 ProcessId = 0; // the program that wrote it
    qint64 Updated = 0; // seconds since 1970 when it was written
    TRunStatus Status;
};
QByteArray FormatStatus(const TStatusRecord& record);
// False when the text is no status file (a key missing or unreadable).
bool ParseStatus(const QByteArray& text, TStatusRecord& record);

// The status of the running shell: its server (stopReason: why it does not
// listen), the encoder of the door-lock kind, the record store.
TRunStatus CurrentRunStatus(const TAppContext& ctx, const TInterfaceService& service, const IInterfaceServer* server,
    const QString& stopReason);

// The running program's side. Main thread.
class TStatusFile {
public:
    TStatusFile(const QString& dataDir, const Clock& clock);
    // Writes status when it differs from what was written last, or that is
    // 10 s old. A failure to write is reported on standard error once.
    void Update(const TRunStatus& status);

private:
    const QString m_fileName;
    const Clock& m_clock;
    QByteArray m_written; // the last status written, without its time
    qint64 m_writtenAt = 0;
    bool m_failureReported = false;
};

} // namespace dk
