#include "records/StoreSession.h"

#include "records/RecordStore.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace dk {

TStoreSession::TStoreSession(const TRecordStoreSettings& settings, QString name, bool createMissing)
    : m_settings(settings)
    , m_name(std::move(name))
{
    AddRecordStoreConnection(m_settings, m_name, createMissing);
}

TStoreSession::~TStoreSession()
{
    Close();
    QSqlDatabase::removeDatabase(m_name);
}

void TStoreSession::Close()
{
    m_prepared.clear(); // a statement lives no longer than its connection
    QSqlDatabase::database(m_name, false).close();
}

TStatus TStoreSession::EnsureOpen()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        return {};
    m_prepared.clear();
    m_hasDeliveryKey.reset();
    ++m_openings;
    return OpenRecordStoreConnection(db, m_settings);
}

QVariant TStoreSession::Time(double t) const
{
    return RecordStoreDateTime(m_settings, t);
}

TStatus TStoreSession::TryExecute(
    const QString& sql, const TParams& params, const std::function<void(QSqlQuery&)>& use, bool& opened)
{
    TStatus open = EnsureOpen();
    opened = open.Ok();
    if (!opened)
        return open;
    // Each statement is prepared once per connection and run again with new
    // values. Statements whose text changes with each call (a list of ids)
    // would fill the cache: it starts again once it is full.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        if (m_prepared.size() >= kMostPrepared)
            m_prepared.clear();
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            return Failure(RecordStoreErrorText(q.lastError()));
        it = m_prepared.emplace(sql, std::move(q)).first;
    }
    QSqlQuery& q = it->second;
    for (const auto& [name, value] : params)
        q.bindValue(name, value);
    if (!q.exec()) {
        TFailure failed = Failure(RecordStoreErrorText(q.lastError()));
        m_prepared.erase(it);
        return failed;
    }
    if (use)
        use(q);
    // Reset: a statement left in the middle of its rows would hold its read
    // open (and keep a checkpoint from copying the log).
    q.finish();
    return {};
}

// After a statement failed on an open connection: a connection that still
// answers failed the statement for its own reasons; one the driver closed or
// that does not answer was lost.
bool TStoreSession::ConnectionLost()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen())
        return true; // the driver closed it on a broken connection
    QSqlQuery q(db);
    return !q.exec(QStringLiteral("select 1"));
}

TStatus TStoreSession::Execute(const QString& sql, const TParams& params, const std::function<void(QSqlQuery&)>& use)
{
    bool opened = false;
    TStatus done = TryExecute(sql, params, use, opened);
    if (!done.Ok() && opened && ConnectionLost()) {
        Close();
        done = TryExecute(sql, params, use, opened);
    }
    if (!done.Ok())
        Close();
    return done;
}

TStatus TStoreSession::Begin()
{
    m_transaction.reset();
    for (bool again = true;; again = false) {
        if (TStatus open = EnsureOpen(); !open.Ok())
            return open;
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (!db.driver()->hasFeature(QSqlDriver::Transactions))
            return {};
        if (db.transaction()) {
            m_transaction = m_openings;
            return {};
        }
        TFailure failed = Failure(RecordStoreErrorText(db.lastError()));
        // A connection lost since its last statement fails at the begin, when
        // nothing has run yet: it is opened again once, as a statement's is.
        const bool lost = again && ConnectionLost();
        Close();
        if (!lost)
            return failed;
    }
}

TStatus TStoreSession::Commit()
{
    const std::optional<quint64> begun = std::exchange(m_transaction, std::nullopt);
    if (!begun)
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (*begun != m_openings || !db.isOpen())
        return Failure(QStringLiteral("记录库连接在事务中断开"));
    if (db.commit())
        return {};
    TFailure failed = Failure(RecordStoreErrorText(db.lastError()));
    Close();
    return failed;
}

void TStoreSession::Rollback()
{
    const std::optional<quint64> begun = std::exchange(m_transaction, std::nullopt);
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (begun && *begun == m_openings && db.isOpen())
        db.rollback();
}

TStatus TStoreSession::MakeDurable()
{
    if (RecordStoreCommitsDurable(m_settings))
        return {};
    if (TStatus open = EnsureOpen(); !open.Ok())
        return open;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    return MakeRecordStoreDurable(db, m_settings);
}

bool TStoreSession::HasDeliveryKey()
{
    if (!m_hasDeliveryKey) {
        if (!EnsureOpen().Ok())
            return false;
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        m_hasDeliveryKey = q.exec(QStringLiteral("select DeliveryKey from T_IssueCardRecord where 1=0"));
    }
    return *m_hasDeliveryKey;
}

} // namespace dk
