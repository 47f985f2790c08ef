#pragma once
// The daily log: one file per start-up day, "<dir>/yyyymmdd.LOG", each line
// "yyyy-mm-dd hh:nn:ss " + text + CRLF in the system code page (the text's
// continuation lines guarded by GuardContinuationLines). The file is
// opened at the first line and kept open between lines; before each line the
// path is checked, so that a file removed or renamed meanwhile is created
// anew at the next line. A line that cannot be written is not retried (the
// file is closed and opened again at the next line); the failure is reported
// on standard error and to the failure report (the window's memo), at most
// once a minute. Thread-safe: writers in this process are serialised, so every
// line reaches the file whole and in order.
#include "platform/AppendFile.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace dk {

class Clock;

// The text with one TAB put before each continuation line (a line after the
// first) that begins like a time stamp ("dddd-dd-dd"), so that no line of a
// logged text can pass for an entry of the program's own. Lines end at LF or
// at a CR that no LF follows. Other texts are returned unchanged.
QByteArray GuardContinuationLines(const QByteArray& text);

class TLogFile {
public:
    // Touches no file. The clock gives the stamp of each line.
    TLogFile(QString fileName, const Clock& clock);

    // "<dir>/<yyyymmdd of clock's today>.LOG"
    static QString DailyFileName(const QString& dir, const Clock& clock);

    const QString& FileName() const { return m_fileName; }

    // Appends one line; never raises.
    void WriteLog(const QByteArray& ansiText);
    // The same for a Unicode text, converted to the system code page.
    void WriteLog(const QString& text);

    // Where failures are shown besides standard error (empty: nowhere);
    // called on the writing thread, outside the log's lock.
    void SetFailureReport(std::function<void(const QString&)> report);

private:
    QString m_fileName;
    std::string m_path; // m_fileName in UTF-8, for the file calls
    const Clock& m_clock;
    std::mutex m_mutex;
    platform::TAppendFile m_file; // guarded by m_mutex
    std::function<void(const QString&)> m_report; // guarded by m_mutex
    std::optional<std::chrono::steady_clock::time_point> m_lastReport; // guarded by m_mutex
};

} // namespace dk
