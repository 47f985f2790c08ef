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

bool TStoreSession::EnsureOpen(QString& error)
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        return true;
    m_prepared.clear();
    m_hasDeliveryKey.reset();
    ++m_openings;
    return OpenRecordStoreConnection(db, m_settings, error);
}

QVariant TStoreSession::Time(double t) const
{
    return RecordStoreDateTime(m_settings, t);
}

bool TStoreSession::TryExecute(
    const QString& sql, const TParams& params, QString& error, const std::function<void(QSqlQuery&)>& use, bool& opened)
{
    opened = EnsureOpen(error);
    if (!opened)
        return false;
    // Each statement is prepared once per connection and run again with new
    // values. Statements whose text changes with each call (a list of ids)
    // would fill the cache: it starts again once it is full.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        if (m_prepared.size() >= kMostPrepared)
            m_prepared.clear();
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        if (!q.prepare(sql)) {
            error = RecordStoreErrorText(q.lastError());
            return false;
        }
        it = m_prepared.emplace(sql, std::move(q)).first;
    }
    QSqlQuery& q = it->second;
    for (const auto& [name, value] : params)
        q.bindValue(name, value);
    if (!q.exec()) {
        error = RecordStoreErrorText(q.lastError());
        m_prepared.erase(it);
        return false;
    }
    if (use)
        use(q);
    // Reset: a statement left in the middle of its rows would hold its read
    // open (and keep a checkpoint from copying the log).
    q.finish();
    return true;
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

bool TStoreSession::Execute(
    const QString& sql, const TParams& params, QString& error, const std::function<void(QSqlQuery&)>& use)
{
    bool opened = false;
    bool ok = TryExecute(sql, params, error, use, opened);
    if (!ok && opened && ConnectionLost()) {
        Close();
        ok = TryExecute(sql, params, error, use, opened);
    }
    if (!ok)
        Close();
    return ok;
}

bool TStoreSession::Begin(QString& error)
{
    m_transaction.reset();
    for (bool again = true;; again = false) {
        if (!EnsureOpen(error))
            return false;
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (!db.driver()->hasFeature(QSqlDriver::Transactions))
            return true;
        if (db.transaction()) {
            m_transaction = m_openings;
            return true;
        }
        error = RecordStoreErrorText(db.lastError());
        // A connection lost since its last statement fails at the begin, when
        // nothing has run yet: it is opened again once, as a statement's is.
        const bool lost = again && ConnectionLost();
        Close();
        if (!lost)
            return false;
    }
}

bool TStoreSession::Commit(QString& error)
{
    const std::optional<quint64> begun = std::exchange(m_transaction, std::nullopt);
    if (!begun)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (*begun != m_openings || !db.isOpen()) {
        error = QStringLiteral("记录库连接在事务中断开");
        return false;
    }
    if (db.commit())
        return true;
    error = RecordStoreErrorText(db.lastError());
    Close();
    return false;
}

void TStoreSession::Rollback()
{
    const std::optional<quint64> begun = std::exchange(m_transaction, std::nullopt);
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (begun && *begun == m_openings && db.isOpen())
        db.rollback();
}

bool TStoreSession::MakeDurable(QString& error)
{
    if (RecordStoreCommitsDurable(m_settings))
        return true;
    if (!EnsureOpen(error))
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    return MakeRecordStoreDurable(db, m_settings, error);
}

bool TStoreSession::HasDeliveryKey()
{
    if (!m_hasDeliveryKey) {
        QString error;
        if (!EnsureOpen(error))
            return false;
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        m_hasDeliveryKey = q.exec(QStringLiteral("select DeliveryKey from T_IssueCardRecord where 1=0"));
    }
    return *m_hasDeliveryKey;
}

} // namespace dk
