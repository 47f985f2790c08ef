#pragma once
// A record store for one test, on SQLite (a temporary data folder) or on the
// PostgreSQL server named by DK_TEST_PG_URL (a fresh database per test).
#include "core/ManualClock.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "shell/LogFile.h"
#include "support/StoreRows.h"
#include "support/TestSupport.h"

#include <QSqlDatabase>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dktest {

enum class Backend { SQLite, PostgreSQL };
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// A connection of the test's own thread, for reading back what the store wrote.
class DirectConnection {
public:
    explicit DirectConnection(const dk::TRecordStoreSettings& settings);
    ~DirectConnection();
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    bool IsOpen() const { return m_db.isOpen(); }
    const QString& Name() const { return m_name; }
    const QString& Error() const { return m_error; }
    // Runs a statement; its rows, each a list of the columns. Fails the test on error.
    QList<QVariantList> Rows(const QString& sql);
    bool Exec(const QString& sql);

private:
    QString m_name;
    QSqlDatabase m_db;
    QString m_error;
};

// A test on a fresh store of the back end StoreBackend() names.
class RecordStoreBase : public ::testing::Test {
protected:
    virtual Backend StoreBackend() const = 0;
    void SetUp() override;
    void TearDown() override;

    // The settings of a store that does not exist yet (SQLite: no file;
    // PostgreSQL: no database). Password "s3cretPW" for PostgreSQL.
    const dk::TRecordStoreSettings& Settings() const { return m_settings; }
    // Creates the database and both tables.
    void InitStore();
    // Creates the database without tables.
    void CreateEmptyDatabase();
    // Opens the manager on the settings.
    dk::TDoorlockRecordManager& Open();
    void Close() { m_manager.reset(); }
    // The room's stamp as the store keeps it (StoreRows.h); 0 for none.
    dk::TDateTime StoredStamp(const QByteArray& roomNo) const { return dktest::StoredStamp(m_settings, roomNo); }

    QStringList Log() const { return LogEntries(m_log->FileName()); }
    QString LogFileName() const { return m_log->FileName(); }
    dk::TLogFile& LogFile() { return *m_log; }
    QString SqliteFile() const { return dir.File(QStringLiteral("Client.sqlite")); }

    TempDir dir;
    dk::ManualClock clock{At(2024, 5, 1, 10, 30)};

private:
    dk::TRecordStoreSettings m_settings;
    dk::TRecordStoreSettings m_admin; // PostgreSQL: the server's maintenance database
    QString m_pgDatabase;
    std::unique_ptr<dk::TLogFile> m_log;
    std::unique_ptr<dk::TDoorlockRecordManager> m_manager;
};

// The same, once per back end (the parameter).
class RecordStoreTest : public RecordStoreBase, public ::testing::WithParamInterface<Backend> {
protected:
    Backend StoreBackend() const override { return GetParam(); }
};

// A new card of the room with room stamps and records on: once written, its
// stamp becomes the room's. OpratingTime and the stay begin at the stamp.
dk::TIssueEntry NewCardEntry(const QByteArray& room, dk::TDateTime stamp, const QByteArray& registerId = "R");
// A card issue as a card operation makes it: journalled, completed with the
// encoder's outcome (written: cardNo is its number; at the entry's
// OpratingTime), then waited for within the store's budget. True when it
// reached the store; fails the test when it could not be journalled.
bool IssueThroughJournal(
    dk::TDoorlockRecordManager& store, dk::TIssueEntry entry, bool written = true, qint64 cardNo = 1);

// Days-since-1899 value of a local wall-clock time.
dk::TDateTime T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0);

} // namespace dktest
