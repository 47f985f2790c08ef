#pragma once
// The daily log: "<dir>/yyyymmdd.LOG", a file per local calendar day (each
// entry goes to the file of its stamp's day, so the file changes at midnight
// while the program runs), each entry "yyyy-mm-dd hh:nn:ss " + text + CRLF in
// the system code page. The file is opened at the first entry of its day and
// kept open between entries; before each entry the path is checked, so that a
// file removed or renamed meanwhile is created anew at the next entry. An
// entry that cannot be written is not retried (the file is closed and opened
// again at the next entry); the failure is reported on standard error and to
// the failure report (the window's memo), at most once a minute. Thread-safe:
// writers in this process are serialised, so every entry reaches the file
// whole and in order.
//
// No logged text can pass for an entry of the program's own, nor hide one,
// whatever line splitter reads the file. Every text is written as
// LogEntryText makes it, before its conversion to the code page:
//   - every control character but TAB, CR and LF (U+0000..U+001F, DEL
//     U+007F, the C1 controls U+0080..U+009F: ESC, BS, VT, FF, FS, GS, RS and
//     NEL among them) is written as "\xHH" (two capital hexadecimal digits),
//     and the line and paragraph separators U+2028, U+2029 as "\u2028",
//     "\u2029"; a backslash itself is written as it is;
//   - a text longer than kMaxLoggedTextBytes (counted in UTF-8, escapes
//     included) is cut there, and the cut says how many bytes of the text
//     were left out: "…（后略 N 字节）";
//   - then, in the code page, a continuation line (a line after the first,
//     ending at LF or at a CR that no LF follows) that begins like a stamp
//     ("dddd-dd-dd") gets one TAB before it (GuardContinuationLines).
// So CR and LF are the only line breaks a logged text can hold, and no line
// they begin starts like a stamp.
//
// Bounded against a client: request texts (WriteRequest) stop being logged
// once the day's file holds the daily limit (SetDailyLimit, counted from
// local midnight, from the file's size at the first entry of the day); one
// entry says so, and a count of the requests left unlogged follows at most
// once an hour. The program's own entries (WriteLog) go on past the limit.
// Request texts that are not requests of the protocol (malformed) are logged
// at most kMalformedPerMinute a minute, the next one logged with the count
// of those left out.
//
// Each entry may also be copied elsewhere (SetCopy: standard output for the
// system journal), in UTF-8, under the same limits.
#include "platform/AppendFile.h"
#include "shell/LogRate.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dk {

class Clock;

// Longest text of one entry, in UTF-8 bytes.
inline constexpr qsizetype kMaxLoggedTextBytes = 4096;

// The text as an entry carries it: controls escaped and cut after
// maxBytes UTF-8 bytes (see above).
QString LogEntryText(QStringView text, qsizetype maxBytes = kMaxLoggedTextBytes);

// Longest request value (a room, a card number) in a line of the program's
// own, in UTF-8 bytes: those lines go on past the daily limit.
inline constexpr qsizetype kMaxLoggedValueBytes = 64;

// A value of a request (in the system code page) as a line of the program's
// own carries it: LogEntryText cut after kMaxLoggedValueBytes.
QString LoggedValue(const QByteArray& ansiValue);

// The text with one TAB put before each continuation line (a line after the
// first) that begins like a time stamp ("dddd-dd-dd"), so that no line of a
// logged text can pass for an entry of the program's own. Lines end at LF or
// at a CR that no LF follows. Other texts are returned unchanged.
QByteArray GuardContinuationLines(const QByteArray& text);

class TLogFile {
public:
    // The daily log in a folder.
    struct InFolder {
        QString Dir;
    };
    // Touches no file. The clock gives the stamp of each entry and its day.
    TLogFile(InFolder folder, const Clock& clock);
    // One file whatever the day (a scratch log, a test).
    TLogFile(QString fileName, const Clock& clock);

    // "<dir>/<yyyymmdd of clock's today>.LOG"
    static QString DailyFileName(const QString& dir, const Clock& clock);

    // The file of today's entries (the daily log: the clock's today).
    QString FileName() const;

    // Appends one entry of the program's own; never raises.
    void WriteLog(const QString& text);
    // The same for a text in the system code page.
    void WriteLog(const QByteArray& ansiText);

    enum class Request { Valid, Malformed };
    // Appends heading + a received request's text, under the daily limit
    // (and, for a malformed one, the rate limit); never raises.
    void WriteRequest(const QString& heading, const QString& request, Request kind = Request::Valid);

    // Most bytes a day's file holds before request texts stop being logged;
    // 0: no limit (the default).
    void SetDailyLimit(qint64 bytes);

    // Where failures are shown besides standard error (empty: nowhere);
    // called on the writing thread, outside the log's lock.
    void SetFailureReport(std::function<void(const QString&)> report);

    // A copy of every entry the file gets (or would have got, had it been
    // writable), as one UTF-8 line ending in LF, escaped and guarded as in the
    // file, handed to sink in the file's order (under the log's lock: the
    // sink must not block for long nor log). stamped: with the entry's stamp.
    // An empty sink: no copy (the default).
    void SetCopy(std::function<void(std::string_view)> sink, bool stamped);
    // True once SetCopy gave a sink.
    bool Copied() const;

    static constexpr int kMalformedPerMinute = 10;

private:
    // The entry's bytes, stamped; m_mutex held.
    void AppendLocked(double now, const QString& text, QString& failure);
    // Moves to the file of now's day (the daily log); m_mutex held.
    void FollowDayLocked(double now);
    // Follows the day and writes a count that is due; the entry's stamp.
    // m_mutex held.
    double BeginEntryLocked(QString& failure);
    // The count of request texts left unlogged, when one is due; m_mutex held.
    void CountUnloggedLocked(double now, bool due, QString& failure);
    void Report(const QString& failure);

    QString m_dir; // the daily log's folder; empty: one file
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    QString m_fileName; // guarded by m_mutex
    std::string m_path; // m_fileName in UTF-8, for the file calls; guarded by m_mutex
    QByteArray m_day; // "yyyymmdd" of m_fileName (the daily log); guarded by m_mutex
    qint64 m_dayBytes = 0; // bytes in the day's file; guarded by m_mutex
    bool m_dayBytesKnown = false; // guarded by m_mutex
    qint64 m_dailyLimit = 0; // guarded by m_mutex
    qint64 m_unloggedRequests = 0; // since the last count; guarded by m_mutex
    double m_unloggedSince = 0; // when the counting began; guarded by m_mutex
    bool m_limitSaid = false; // the day's entry saying the limit is reached; guarded by m_mutex
    TLogRate m_malformed{kMalformedPerMinute, std::chrono::minutes(1)}; // guarded by m_mutex
    platform::TAppendFile m_file; // guarded by m_mutex
    std::function<void(const QString&)> m_report; // guarded by m_mutex
    std::function<void(std::string_view)> m_copy; // guarded by m_mutex
    bool m_copyStamped = false; // guarded by m_mutex
    std::optional<std::chrono::steady_clock::time_point> m_lastReport; // guarded by m_mutex
};

} // namespace dk
