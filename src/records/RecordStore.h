#pragma once
// Connections to the record store and the creation of its schema.
//
// T_Room            RoomNo text unique, LastCheckInTime date/time
// T_IssueCardRecord Id (automatic key), RegisterId, CardNo, RoomNo, CardType,
//                   LastCheckInTime, CheckInTime, CheckOutTime, IsCopy,
//                   GuestName, OpratingTime, DeliveryKey (unique where set:
//                   the journal entry a record came from)
//
// Date-times are wall-clock values without a time zone, stored to the
// millisecond and never passed through the local zone's rules (SQLite keeps
// them as "yyyy-MM-ddTHH:mm:ss.zzz" text); texts are stored as Unicode.
#include "core/DateTime.h"
#include "core/Status.h"
#include "records/RecordStoreSettings.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace dk {

// Adds (does not open) a Qt SQL connection named `name` for the settings, in the
// calling thread, which alone may use it. With createMissing false an SQLite
// file that does not exist is not created: opening it fails.
QSqlDatabase AddRecordStoreConnection(
    const TRecordStoreSettings& settings, const QString& name, bool createMissing = false);

// Opens the connection and prepares its session (SQLite: write-ahead log,
// busy timeout, commits unsynced, see below; PostgreSQL: the UTC session time
// zone under which date-times are stored unchanged). On failure closes it and answers with the
// database's own message.
TStatus OpenRecordStoreConnection(QSqlDatabase& db, const TRecordStoreSettings& settings);

// Whether a commit on the store is durable (survives a power loss) when it
// returns: PostgreSQL's and ODBC's are. The SQLite store's
// are not: they survive the program's end at once (other connections see
// them), a power loss only once MakeRecordStoreDurable has succeeded.
bool RecordStoreCommitsDurable(const TRecordStoreSettings& settings);
// Makes every write committed on the store so far durable (nothing to do
// where commits are): success once they are, else the reason (a reader of
// another connection still needs part of the log: try again later).
TStatus MakeRecordStoreDurable(QSqlDatabase& db, const TRecordStoreSettings& settings);

// The database's own message of an error, on one line.
QString RecordStoreErrorText(const QSqlError& error);
// A database's message on one line.
QString DatabaseMessageLine(QString text);
// The file: URI an SQLite file is opened by: mode=rw opens an existing file
// only; with createMissing, mode=rwc may create it.
QString SqliteUri(const QString& fileName, bool createMissing);

// A date-time as it is bound for the back end, and a stored value read back
// (0 for a null, empty or unreadable value). Exact to the millisecond.
QVariant RecordStoreDateTime(const TRecordStoreSettings& settings, TDateTime t);
TDateTime DateTimeFromRecordStore(const QVariant& value);
// The select-list expression that reads a date-time column as its wall-clock value.
QString RecordStoreDateColumn(const TRecordStoreSettings& settings, const QString& column);

struct TInitDatabaseResult {
    bool Ok = false;
    QStringList Messages; // what was done, one line each; on failure the reason last
};

// Creates what is missing for the configured back end (the SQLite file, the
// PostgreSQL database where the user may create it, each table, the unique
// room key, the DeliveryKey column and its unique index) and leaves
// everything present as it is: running it again changes nothing.
TInitDatabaseResult InitDatabase(const TRecordStoreSettings& settings);

} // namespace dk
