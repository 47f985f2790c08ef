#pragma once
// How long daily log files are kept: [SysOption] LogKeepDays. The daily logs
// ("yyyymmdd.LOG") in the log's folder that were last written longer ago than
// that are deleted, never the file being written, and each deletion is logged.
// 0 or less keeps every file. Pruning runs at start and right after each
// local midnight (the clock is looked at once a minute).
//
// Thread rules: TLogRetention lives on the thread whose event loop runs its
// timer (the main thread); PruneDailyLogs may run on any thread.
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace dk {

class Clock;
class TLogFile;

// Deletes the daily logs beside log's file last modified before now minus
// keepDays days, except log's own file. Returns the names of the deleted files.
QStringList PruneDailyLogs(TLogFile& log, int keepDays, const QDateTime& now);

class TLogRetention : public QObject {
public:
    // log and clock must outlive the object.
    TLogRetention(TLogFile& log, int keepDays, const Clock& clock);

    // Prunes now, then after each midnight while the event loop runs. Does
    // nothing when every file is kept.
    void Start();

    // What the timer does once a minute: prunes when the clock's day is not
    // the day of the last pruning.
    void CheckDay();

private:
    void Prune();

    TLogFile& m_log;
    int m_keepDays;
    const Clock& m_clock;
    QDate m_prunedOn;
    QTimer m_timer;
};

} // namespace dk
