#include "records/SqliteConnection.h"

#include "records/RecordStore.h"

#include <QByteArray>

#include <algorithm>

#include <sqlite3.h>

namespace dk {

TSqliteConnection::TRows::TRows(sqlite3* db, sqlite3_stmt* statement, bool hasRow)
    : m_db(db)
    , m_statement(statement)
    , m_pending(hasRow)
    , m_done(!hasRow)
{
}

bool TSqliteConnection::TRows::Next()
{
    if (m_pending) {
        m_pending = false;
        return true;
    }
    if (m_done)
        return false;
    const int stepped = sqlite3_step(m_statement);
    if (stepped == SQLITE_ROW)
        return true;
    m_done = true;
    m_failed = stepped != SQLITE_DONE;
    return false;
}

QVariant TSqliteConnection::TRows::Value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB: {
        const void* const bytes = sqlite3_column_blob(m_statement, column);
        return QVariant(QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(m_statement, column)));
    }
    case SQLITE_TEXT: {
        const auto* const text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column)));
    }
    default: return {};
    }
}

qint64 TSqliteConnection::TRows::LastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

TSqliteConnection::TSqliteConnection(QString fileName, bool createMissing, QStringList opening, int busyTimeoutMs)
    : m_fileName(std::move(fileName))
    , m_createMissing(createMissing)
    , m_opening(std::move(opening))
    , m_busyTimeoutMs(busyTimeoutMs)
{
}

TSqliteConnection::~TSqliteConnection()
{
    Close();
}

void TSqliteConnection::Close()
{
    for (auto& [sql, statement] : m_prepared)
        sqlite3_finalize(statement);
    m_prepared.clear();
    if (m_db)
        sqlite3_close(m_db); // every statement is finalised: it closes at once
    m_db = nullptr;
}

TFailure TSqliteConnection::Error() const
{
    return Failure(DatabaseMessageLine(QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory")));
}

TStatus TSqliteConnection::EnsureOpen()
{
    if (m_db)
        return {};
    const QByteArray uri = SqliteUri(m_fileName, m_createMissing).toUtf8();
    const int opened = sqlite3_open_v2(uri.constData(), &m_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        TFailure failed = Error();
        Close();
        return failed;
    }
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    for (const QString& sql : m_opening) {
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            TFailure failed = Error();
            Close();
            return failed;
        }
    }
    return {};
}

TStatus TSqliteConnection::TryExecute(const QString& sql, const TParams& params, const std::function<void(TRows&)>& use)
{
    if (TStatus open = EnsureOpen(); !open.Ok())
        return open;
    // Statements whose text changes with each call (a list of ids) would
    // fill the cache: it starts again once it is full.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        if (m_prepared.size() >= kMostPrepared) {
            for (auto& [text, statement] : m_prepared)
                sqlite3_finalize(statement);
            m_prepared.clear();
        }
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK)
            return Error();
        if (!statement) // only a comment or blanks
            return Failure(QStringLiteral("空语句"));
        it = m_prepared.emplace(sql, statement).first;
    }
    sqlite3_stmt* const statement = it->second;
    // A statement that failed is not kept.
    const auto drop = [&](TFailure failed) -> TStatus {
        sqlite3_finalize(statement);
        m_prepared.erase(it);
        return failed;
    };
    for (const auto& [name, value] : params) {
        const int index = sqlite3_bind_parameter_index(statement, name.toUtf8().constData());
        if (index == 0)
            return drop(Failure(QStringLiteral("语句中没有参数 %1").arg(name)));
        int bound = SQLITE_OK;
        if (value.isNull()) {
            bound = sqlite3_bind_null(statement, index);
        } else {
            switch (value.typeId()) {
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                bound = sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong: bound = sqlite3_bind_int64(statement, index, value.toLongLong()); break;
            case QMetaType::Double: bound = sqlite3_bind_double(statement, index, value.toDouble()); break;
            default: {
                const QByteArray text = value.toString().toUtf8();
                bound = sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (bound != SQLITE_OK)
            return drop(Error());
    }
    const int stepped = sqlite3_step(statement);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
        return drop(Error());
    if (use) {
        TRows rows(m_db, statement, stepped == SQLITE_ROW);
        use(rows);
    }
    // Reset: a statement left in the middle of its rows would hold its read
    // open (and keep a checkpoint from copying the log).
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return {};
}

TStatus TSqliteConnection::ReserveLog(qint64 bytes)
{
    if (!m_db)
        return {};
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return {};
    sqlite3_int64 size = 0;
    if (log->pMethods->xFileSize(log, &size) != SQLITE_OK)
        return Failure(QStringLiteral("无法读取预写日志的长度"));
    if (size >= bytes)
        return {};
    // The zeros written so far do no harm, but hold space a full disk lacks.
    const auto undo = [&] {
        (void)log->pMethods->xTruncate(log, size);
        return Failure(QStringLiteral("无法为预写日志预留空间"));
    };
    static const std::vector<char> zeros(std::size_t{64} * 1024, 0);
    for (sqlite3_int64 at = size; at < bytes;) {
        const int n = int(std::min<sqlite3_int64>(sqlite3_int64(zeros.size()), bytes - at));
        if (log->pMethods->xWrite(log, zeros.data(), n, at) != SQLITE_OK)
            return undo();
        at += n;
    }
    if (log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
        return undo();
    return {};
}

TStatus TSqliteConnection::Execute(const QString& sql, const TParams& params, const std::function<void(TRows&)>& use)
{
    TStatus done = TryExecute(sql, params, use);
    if (!done.Ok())
        Close();
    return done;
}

} // namespace dk
