/*
 * Gives each record-store test a private back end and takes it down again. SetUp only works out
 * settings, so no store exists until InitStore or CreateEmptyDatabase makes one, and a test may
 * Open the manager before that to have entries wait. The manager and DirectConnection work from
 * the same settings, which lets a test read back what the manager delivered. On PostgreSQL a
 * second set of settings reaches the server itself, to create and drop the test's own database.
 */
#include "records/RecordStoreFixture.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <ctime>

namespace dktest {
namespace {

// The process id keeps test programs running side by side apart, the counter calls within one: the
// third call in process 812 gives "direct_812_3". Qt replaces a connection added under a name
// already in use.
QString UniqueName(const char* prefix)
{
    static int counter = 0;
    return QStringLiteral("%1_%2_%3").arg(QLatin1String(prefix)).arg(QCoreApplication::applicationPid()).arg(++counter);
}

bool InCi()
{
    return qgetenv("CI") == "true";
}

} // namespace

std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

dk::TDateTime T(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return dk::DateTimeFromQDateTime(At(y, mo, d, h, mi, s, ms));
}

DirectConnection::DirectConnection(const dk::TRecordStoreSettings& settings)
    : m_name(UniqueName("direct"))
{
    // A failed open does not fail the test here; callers check IsOpen and Error.
    m_db = dk::AddRecordStoreConnection(settings, m_name);
    m_error = dk::OpenRecordStoreConnection(m_db, settings).Message();
}

DirectConnection::~DirectConnection()
{
    m_db.close();
    // Qt wants no QSqlDatabase object left on a connection when its name is removed, so the member
    // lets go first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QList<QVariantList> DirectConnection::Rows(const QString& sql)
{
    QList<QVariantList> rows;
    QSqlQuery q(m_db);
    if (!q.exec(sql)) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return rows;
    }
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        rows << row;
    }
    return rows;
}

bool DirectConnection::Exec(const QString& sql)
{
    QSqlQuery q(m_db);
    if (q.exec(sql))
        return true;
    m_error = q.lastError().text();
    return false;
}

void RecordStoreBase::SetUp()
{
    m_log = std::make_unique<dk::TLogFile>(dk::TLogFile::DailyFileName(dir.Path(), clock), clock);
    if (StoreBackend() == Backend::SQLite) {
        m_settings = dk::TRecordStoreSettings::Parse(QString(), dir.Path());
        return;
    }
    const QByteArray url = qgetenv("DK_TEST_PG_URL");
    if (url.isEmpty()) {
        // Both exits leave SetUp before m_pgDatabase is set; GoogleTest then skips the test body
        // but still runs TearDown, which finds no database to drop.
        if (InCi())
            FAIL() << "CI=true but DK_TEST_PG_URL is not set: the PostgreSQL test server did not start";
        GTEST_SKIP() << "No PostgreSQL test server: DK_TEST_PG_URL is not set (scripts/test starts one with "
                        "scripts/postgres-test-server); the PostgreSQL record-store tests are skipped.";
    }
    m_admin = dk::TRecordStoreSettings::Parse(QString::fromUtf8(url), dir.Path());
    ASSERT_EQ(m_admin.Kind, dk::TRecordStoreSettings::TKind::PostgreSQL) << url.constData();
    {
        DirectConnection admin(m_admin);
        ASSERT_TRUE(admin.IsOpen()) << "PostgreSQL test server at " << url.constData()
                                    << " unreachable: " << admin.Error().toStdString();
    }
    m_pgDatabase = UniqueName("dk_test");
    QUrl own(QString::fromUtf8(url));
    own.setPath(u'/' + m_pgDatabase);
    own.setPassword(QStringLiteral("s3cretPW"));
    m_settings = dk::TRecordStoreSettings::Parse(own.toString(), dir.Path());
}

void RecordStoreBase::TearDown()
{
    // The manager goes first, so that it is not still using the database being dropped.
    m_manager.reset();
    if (!m_pgDatabase.isEmpty()) {
        DirectConnection admin(m_admin);
        // Without this, "if exists" raises a notice for a test that never created its database.
        admin.Exec(QStringLiteral("set client_min_messages = warning"));
        EXPECT_TRUE(admin.Exec(QStringLiteral("drop database if exists %1 with (force)").arg(m_pgDatabase)))
            << admin.Error().toStdString();
    }
}

void RecordStoreBase::CreateEmptyDatabase()
{
    if (StoreBackend() == Backend::SQLite) {
        dk::TRecordStoreSettings s = m_settings;
        const QString name = UniqueName("create");
        {
            // The inner block ends this handle before removeDatabase below.
            QSqlDatabase db = dk::AddRecordStoreConnection(s, name, true);
            const dk::TStatus opened = dk::OpenRecordStoreConnection(db, s);
            ASSERT_TRUE(opened.Ok()) << opened.Message().toStdString();
        }
        QSqlDatabase::removeDatabase(name);
        return;
    }
    DirectConnection admin(m_admin);
    // PostgreSQL refuses "create database" inside a transaction, so each statement runs alone. The
    // zone applies to sessions begun afterwards.
    ASSERT_TRUE(admin.Exec(QStringLiteral("create database %1").arg(m_pgDatabase))) << admin.Error().toStdString();
    // The server's default zone must play no part in the stored date-times.
    ASSERT_TRUE(admin.Exec(QStringLiteral("alter database %1 set timezone to 'Pacific/Auckland'").arg(m_pgDatabase)))
        << admin.Error().toStdString();
}

void RecordStoreBase::InitStore()
{
    CreateEmptyDatabase();
    const dk::TInitDatabaseResult r = dk::InitDatabase(m_settings);
    ASSERT_TRUE(r.Ok) << r.Messages.join(u'\n').toStdString();
}

dk::TDoorlockRecordManager& RecordStoreBase::Open()
{
    // The new manager is built before the old one is destroyed, so a restart needs Close first.
    m_manager = std::make_unique<dk::TDoorlockRecordManager>(m_settings, *m_log);
    return *m_manager;
}

dk::TIssueEntry NewCardEntry(const QByteArray& room, dk::TDateTime stamp, const QByteArray& registerId)
{
    dk::TIssueEntry e;
    e.RoomNo = room;
    e.SetsStamp = true;
    e.Stamp = stamp;
    e.SaveRecord = true;
    e.RegisterId = registerId;
    e.GuestName = "G";
    e.CheckInTime = stamp;
    // Date-times count days: a stamp of 1 May 09:00 checks out on 3 May 09:00.
    e.CheckOutTime = stamp + 2;
    e.OpratingTime = stamp;
    return e;
}

bool IssueThroughJournal(dk::TDoorlockRecordManager& store, dk::TIssueEntry entry, bool written, qint64 cardNo)
{
    if (!store.BeginIssue(entry)) {
        ADD_FAILURE() << "not journalled: room " << entry.RoomNo.constData();
        return false;
    }
    // Uses the same copy BeginIssue was given, since that call sets the entry's Id.
    store.CompleteIssue(entry, written, cardNo, entry.OpratingTime);
    return store.AwaitDelivery(entry, store.Budget());
}

} // namespace dktest
