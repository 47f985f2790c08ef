#pragma once
// The daily log: one file per start-up day, "<dir>/yyyymmdd.LOG", each line
// "yyyy-mm-dd hh:nn:ss " + text + CRLF in the system code page. The file is
// opened, appended and closed for every line; input/output errors are
// swallowed. Thread-safe: writers in this process are serialised, so every
// line reaches the file whole.
#include <QByteArray>
#include <QString>

#include <mutex>

namespace dk {

class Clock;

class TLogFile {
public:
    // Touches no file. The clock gives the stamp of each line.
    TLogFile(QString fileName, const Clock& clock);

    // "<dir>/<yyyymmdd of clock's today>.LOG"
    static QString DailyFileName(const QString& dir, const Clock& clock);

    const QString& FileName() const { return m_fileName; }

    // Appends one line; never reports a failure.
    void WriteLog(const QByteArray& ansiText);
    // The same for a Unicode text, converted to the system code page.
    void WriteLog(const QString& text);

private:
    QString m_fileName;
    const Clock& m_clock;
    std::mutex m_mutex;
};

} // namespace dk
