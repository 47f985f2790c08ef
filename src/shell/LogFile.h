#pragma once
// The daily log: one file per start-up day, "<dir>/yyyymmdd.LOG", each line
// "yyyy-mm-dd hh:nn:ss " + text + CRLF in the system code page. The file is
// opened, appended and closed for every line. A line that cannot be written
// is not retried; the failure is reported on standard error and to the
// failure report (the window's memo), at most once a minute. Thread-safe:
// writers in this process are serialised, so every line reaches the file whole.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace dk {

class Clock;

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

    QString m_fileName;
    const Clock& m_clock;
    std::mutex m_mutex;
    std::function<void(const QString&)> m_report; // guarded by m_mutex
    std::optional<std::chrono::steady_clock::time_point> m_lastReport; // guarded by m_mutex
};

} // namespace dk
