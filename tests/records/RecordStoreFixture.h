#pragma once
// A record store for one test, on SQLite (a temporary data folder) or on the
// PostgreSQL server named by DK_TEST_PG_URL (a fresh database per test).
#include "core/Clock.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "shell/LogFile.h"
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

class RecordStoreTest : public ::testing::TestWithParam<Backend> {
protected:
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

// Days-since-1899 value of a local wall-clock time.
dk::TDateTime T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0);

} // namespace dktest
