#pragma once
// One connection to an SQLite file through SQLite's own interface, usable
// from whichever thread holds its owner's lock: the local journal's, whose
// writes run on the thread that asks for them (a Qt SQL connection belongs to
// the thread that made it, and every write would cost two hand-overs to that
// thread and back).
//
// It is opened when a statement needs it, with the given statements run
// first (pragmas), and behaves as a store worker's session does
// (StoreSession.h): each statement is prepared once per connection and run
// again with new values; a failed statement closes the connection (the next
// one opens it again). A local file's connection is never lost as a server's
// is, so a failed statement is not run again.
//
// Thread rules: not thread-safe. Any thread may call it while no other does
// (the owner's mutex); SQLite is opened in its serialised mode all the same.
#include "core/Status.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dk {

class TSqliteConnection {
public:
    using TParams = std::vector<std::pair<QString, QVariant>>;

    // The rows of the statement being run, for Execute's `use`.
    class TRows {
    public:
        // The next row (the first at the first call); false at the end, or
        // when reading it failed (Failed).
        bool Next();
        // A column of the current row: an integer as qint64, a real as
        // double, a blob as QByteArray, a text as QString, NULL as QVariant().
        QVariant Value(int column) const;
        // Whether reading a row failed after the statement began.
        bool Failed() const { return m_failed; }
        // The row id of the last insert on the connection.
        qint64 LastInsertId() const;

    private:
        friend class TSqliteConnection;
        TRows(sqlite3* db, sqlite3_stmt* statement, bool hasRow);
        sqlite3* m_db;
        sqlite3_stmt* m_statement;
        bool m_pending; // a row stepped to that Next has not handed out
        bool m_done = false;
        bool m_failed = false;
    };

    // Touches no file. fileName: the file's path; createMissing: whether an
    // opening may create it; opening: statements run at each opening, in
    // order (one that fails fails the opening).
    TSqliteConnection(QString fileName, bool createMissing, QStringList opening, int busyTimeoutMs);
    ~TSqliteConnection(); // closes the connection
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    // Binds the parameters by name, runs the statement and hands its rows to
    // `use` (the statement is reset after `use` returns). On failure: the
    // database's message, and the connection closed.
    TStatus Execute(const QString& sql, const TParams& params, const std::function<void(TRows&)>& use = {});

    // Makes the open connection's write-ahead log at least `bytes` long with
    // zeros written after its end, and syncs it: a commit that lands there
    // writes over blocks the file already has, and its sync carries no change
    // of the file's size or layout (a grown file's sync costs the file
    // system a commit of its own: about twice the processor time and two
    // more sleeps). SQLite reads a log only up to its first frame that does
    // not check out, so zeros after the end are nothing to it. No log open,
    // or one that long: nothing is written. On a failure (a full disk) the
    // zeros written are cut off again.
    TStatus ReserveLog(qint64 bytes);

private:
    TStatus EnsureOpen();
    TStatus TryExecute(const QString& sql, const TParams& params, const std::function<void(TRows&)>& use);
    TFailure Error() const; // the database's message for the last call
    // Finalises the prepared statements and closes the connection.
    void Close();

    const QString m_fileName;
    const bool m_createMissing;
    const QStringList m_opening;
    const int m_busyTimeoutMs;
    sqlite3* m_db = nullptr;
    static constexpr std::size_t kMostPrepared = 64;
    std::map<QString, sqlite3_stmt*> m_prepared; // by their text, on the open connection
};

} // namespace dk
