#pragma once
// The connection of one store worker (StoreWorkers.h): a Qt SQL connection of
// its own, opened when a statement needs it and opened again when it was
// lost, and the statements run on it.
//
// Thread rules: the thread that made the session alone uses it (Qt SQL's
// rule for connections).
#include "core/Status.h"
#include "records/RecordStoreSettings.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace dk {

class TStoreSession {
public:
    using TParams = std::vector<std::pair<QString, QVariant>>;

    // Adds (does not open) the connection in the calling thread.
    TStoreSession(const TRecordStoreSettings& settings, QString name, bool createMissing);
    ~TStoreSession();
    TStoreSession(const TStoreSession&) = delete;
    TStoreSession& operator=(const TStoreSession&) = delete;

    const TRecordStoreSettings& Settings() const { return m_settings; }

    // Opens the connection when it is not open; on failure the database's message.
    TStatus EnsureOpen();
    // Prepares the statement (once per connection: kept and run again), binds
    // the parameters by name, runs it and hands the query to `use` (forward
    // only; reset after `use` returns). When it fails because the connection was lost (the
    // server restarted, an idle session was cut), the connection is opened
    // again and the statement run once more. On failure: the database's
    // message, and the connection closed (the next statement opens it again).
    TStatus Execute(const QString& sql, const TParams& params, const std::function<void(QSqlQuery&)>& use = {});
    // One transaction around the statements between Begin and Commit (where
    // the driver has none, each statement commits on its own). A connection
    // found lost at Begin is opened again once, as for a statement; Commit
    // fails when the connection was lost (and opened again) since Begin;
    // Rollback after any failure.
    TStatus Begin();
    TStatus Commit();
    void Rollback();
    // Makes every write committed so far durable (RecordStore.h,
    // MakeRecordStoreDurable); on failure the reason.
    TStatus MakeDurable();
    // Whether T_IssueCardRecord has the DeliveryKey column (probed once per opening).
    bool HasDeliveryKey();

    QVariant Time(double t) const;

private:
    TStatus TryExecute(
        const QString& sql, const TParams& params, const std::function<void(QSqlQuery&)>& use, bool& opened);
    bool ConnectionLost();
    // Drops the prepared statements and closes the connection.
    void Close();

    const TRecordStoreSettings m_settings;
    const QString m_name;
    std::optional<bool> m_hasDeliveryKey;
    quint64 m_openings = 0; // connections opened so far
    std::optional<quint64> m_transaction; // the opening Begin's transaction is on
    static constexpr std::size_t kMostPrepared = 64;
    std::map<QString, QSqlQuery> m_prepared; // by their text, on the open connection
};

} // namespace dk
