// Schema creation, the store setting, and "--init-database".
#include "app/Startup.h"
#include "core/CodePage.h"
#include "records/RecordStoreFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>

using namespace dk;
using dktest::Backend;
using dktest::DirectConnection;
using dktest::T;

namespace {

bool HasLine(const QStringList& lines, const QString& text)
{
    return lines.contains(text);
}

bool AnyStartsWith(const QStringList& lines, const QString& prefix)
{
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            return true;
    return false;
}

} // namespace

class InitDatabaseTest : public dktest::RecordStoreTest {
protected:
    QList<QVariantList> Schema()
    {
        DirectConnection direct(Settings());
        if (GetParam() == Backend::SQLite)
            return direct.Rows(QStringLiteral("select type, name, tbl_name, sql from sqlite_master order by name"));
        return direct.Rows(QStringLiteral("select table_name, column_name, data_type, is_nullable, column_default "
                                          "from information_schema.columns where table_schema = 'public' "
                                          "order by table_name, column_name"))
            + direct.Rows(QStringLiteral(
                "select indexname, indexdef from pg_indexes where schemaname = 'public' order by indexname"));
    }
    int Count(const char* table)
    {
        DirectConnection direct(Settings());
        return direct.Rows(QStringLiteral("select count(*) from ") + QLatin1String(table)).value(0).value(0).toInt();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Backends, InitDatabaseTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

TEST_P(InitDatabaseTest, CreatesEverythingOnceThenChangesNothing)
{
    const TInitDatabaseResult first = InitDatabase(Settings());
    ASSERT_TRUE(first.Ok) << first.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(AnyStartsWith(first.Messages, QStringLiteral(u"已创建数据库")))
        << first.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(HasLine(first.Messages, QStringLiteral(u"已创建表 T_Room。")));
    EXPECT_TRUE(HasLine(first.Messages, QStringLiteral(u"已创建表 T_IssueCardRecord。")));

    {
        auto& store = Open();
        ASSERT_TRUE(dktest::IssueThroughJournal(store, dktest::NewCardEntry("0101", T(2024, 5, 1, 9))));
        Close();
    }
    const auto schema = Schema();
    ASSERT_FALSE(schema.isEmpty());
    const QByteArray fileBefore = GetParam() == Backend::SQLite ? dktest::ReadAll(SqliteFile()) : QByteArray();

    const TInitDatabaseResult second = InitDatabase(Settings());
    ASSERT_TRUE(second.Ok) << second.Messages.join(u'\n').toStdString();
    EXPECT_FALSE(AnyStartsWith(second.Messages, QStringLiteral(u"已创建")))
        << second.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(
        HasLine(second.Messages, QStringLiteral(u"表 T_Room 和 T_IssueCardRecord 都已存在；没有更改任何内容。")));
    EXPECT_EQ(Schema(), schema);
    EXPECT_EQ(Count("T_Room"), 1);
    EXPECT_EQ(Count("T_IssueCardRecord"), 1);
    if (GetParam() == Backend::SQLite) {
        EXPECT_EQ(dktest::ReadAll(SqliteFile()), fileBefore);
    }
}

TEST_P(InitDatabaseTest, CreatesOnlyTheMissingTable)
{
    InitStore();
    {
        auto& store = Open();
        EXPECT_EQ(store.StampForCopy("0101", T(2024, 5, 1), store.Budget()), T(2024, 5, 1));
        Close();
    }
    {
        DirectConnection direct(Settings());
        ASSERT_TRUE(direct.Exec(QStringLiteral("drop table T_IssueCardRecord"))) << direct.Error().toStdString();
    }
    const TInitDatabaseResult r = InitDatabase(Settings());
    ASSERT_TRUE(r.Ok) << r.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(HasLine(r.Messages, QStringLiteral(u"已创建表 T_IssueCardRecord。")));
    EXPECT_FALSE(HasLine(r.Messages, QStringLiteral(u"已创建表 T_Room。")));
    EXPECT_EQ(Count("T_Room"), 1);
    EXPECT_EQ(Count("T_IssueCardRecord"), 0);
}

TEST(RecordStoreSqlite, DatabaseIsKeptInWriteAheadLogMode)
{
    dktest::TempDir dir;
    const auto settings = TRecordStoreSettings::Parse(QString(), dir.Path());
    ASSERT_TRUE(InitDatabase(settings).Ok);
    // A plain connection, which sets nothing itself, finds the mode in the file.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain-wal-check"));
        db.setDatabaseName(settings.DatabaseName);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("pragma journal_mode")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain-wal-check"));
}

TEST(RecordStoreSettings, ReadsEachKindOfSetting)
{
    using K = TRecordStoreSettings::TKind;
    const QString dataDir = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/hotel"));
    struct Case {
        QString Setting;
        K Kind;
        QString Database, Host;
        int Port;
        QString User, Password, Options;
    };
    const Case cases[] = {
        {QString(), K::SQLite, dataDir + QStringLiteral("/Client.sqlite"), {}, -1, {}, {}, {}},
        {QStringLiteral("   "), K::SQLite, dataDir + QStringLiteral("/Client.sqlite"), {}, -1, {}, {}, {}},
        {QStringLiteral("postgresql://desk:p%40ss%3Aw0rd@db.hotel.lan:5433/locks"), K::PostgreSQL,
            QStringLiteral("locks"), QStringLiteral("db.hotel.lan"), 5433, QStringLiteral("desk"),
            QStringLiteral("p@ss:w0rd"),
            QStringLiteral("connect_timeout=10;keepalives=1;keepalives_idle=10;keepalives_interval=5;keepalives_count="
                           "3;tcp_user_timeout=20000")},
        {QStringLiteral("postgres://db.hotel.lan/locks?sslmode=require&connect_timeout=3"), K::PostgreSQL,
            QStringLiteral("locks"), QStringLiteral("db.hotel.lan"), -1, {}, {},
            QStringLiteral("sslmode=require;connect_timeout=3;keepalives=1;keepalives_idle=10;keepalives_interval=5;"
                           "keepalives_count=3;tcp_user_timeout=20000")},
        {QStringLiteral("odbc:DSN=Locks;UID=desk;PWD=p@ss"), K::ODBC, QStringLiteral("DSN=Locks;UID=desk;PWD=p@ss"), {},
            -1, {}, {}, {}},
        {QStringLiteral("DRIVER={Microsoft Access Driver (*.mdb)};DBQ=C:\\Hotel\\Client.mdb;Pwd={p@ss}"), K::ODBC,
            QStringLiteral("DRIVER={Microsoft Access Driver (*.mdb)};DBQ=C:\\Hotel\\Client.mdb;Pwd={p@ss}"), {}, -1, {},
            {}, {}},
        // A braced password holding an escaped "}}" and a ";", and one never closed:
        // masked whole.
        {QStringLiteral("DSN=Locks;PWD={p@ss}};x=p@ss};UID=desk"), K::ODBC,
            QStringLiteral("DSN=Locks;PWD={p@ss}};x=p@ss};UID=desk"), {}, -1, {}, {}, {}},
        {QStringLiteral("DSN=Locks;PWD={p@ss;UID=p@ss"), K::ODBC, QStringLiteral("DSN=Locks;PWD={p@ss;UID=p@ss"), {},
            -1, {}, {}, {}},
        {QStringLiteral("mysql://desk:p@ss@db/locks"), K::Invalid, {}, {}, -1, {}, {}, {}},
        {QStringLiteral("Client.mdb"), K::Invalid, {}, {}, -1, {}, {}, {}},
        {QStringLiteral("postgresql://db/locks?options=-c x"), K::Invalid, {}, {}, -1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting.toStdString());
        const auto s = TRecordStoreSettings::Parse(c.Setting, dataDir);
        EXPECT_EQ(s.Kind, c.Kind) << s.Error.toStdString();
        if (c.Kind == K::Invalid) {
            EXPECT_FALSE(s.Error.isEmpty());
        } else {
            EXPECT_EQ(s.DatabaseName, c.Database);
            EXPECT_EQ(s.HostName, c.Host);
            EXPECT_EQ(s.Port, c.Port);
            EXPECT_EQ(s.UserName, c.User);
            EXPECT_EQ(s.Password, c.Password);
            EXPECT_EQ(s.ConnectOptions, c.Options);
        }
        EXPECT_FALSE(s.Describe().contains(QStringLiteral("p@ss"))) << s.Describe().toStdString();
        EXPECT_FALSE(s.Describe().contains(QStringLiteral("p%40ss"))) << s.Describe().toStdString();
        if (c.Kind == K::ODBC) {
            EXPECT_TRUE(s.Describe().contains(QStringLiteral("=***"))) << s.Describe().toStdString();
        }
    }
}

TEST(RecordStoreSettings, ComeFromTheRecordStoreSectionOfOptionIni)
{
    dktest::TempDir dir;
    const QString ini = dir.File(QStringLiteral("Option.ini"));
    EXPECT_EQ(TRecordStoreSettings::Load(ini, dir.Path()).Kind, TRecordStoreSettings::TKind::SQLite);
    dktest::WriteAll(ini, "[SysOption]\r\nDoorlockPortNo=8886\r\n[RecordStore]\r\nDatabase=postgresql://u@h/d\r\n");
    const auto s = TRecordStoreSettings::Load(ini, dir.Path());
    EXPECT_EQ(s.Kind, TRecordStoreSettings::TKind::PostgreSQL);
    EXPECT_EQ(s.HostName, QStringLiteral("h"));
}

TEST(RecordStoreSettings, UnusableSettingIsLoggedAtStartAndByEveryCall)
{
    dktest::TempDir dir;
    ManualClock clock(dktest::At(2024, 5, 1));
    TLogFile log(dir.File(QStringLiteral("x.LOG")), clock);
    TDoorlockRecordManager store(TRecordStoreSettings::Parse(QStringLiteral("mysql://u:secret@h/d"), dir.Path()), log);
    EXPECT_EQ(dktest::WaitForLogEntries(log.FileName(), 1).size(), 1);
    EXPECT_EQ(store.StampForCopy("0101", T(2024, 5, 1), store.Budget()), std::nullopt);
    EXPECT_FALSE(dktest::IssueThroughJournal(store, dktest::NewCardEntry("0101", T(2024, 5, 1))));
    const QStringList lines = dktest::WaitForLogEntries(log.FileName(), 3);
    EXPECT_EQ(lines.size(), 3);
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("secret")));
}

TEST(InitDatabaseCommand, RunTwiceSucceedsAndSaysWhatItDid)
{
    dktest::TempDir dir;
    const QString program = dktest::BinFile(QStringLiteral("DKMFDLLDoorlock"));
    auto run = [&](QString& out, QString& err) {
        QProcess p;
        p.start(program, {QStringLiteral("--init-database"), QStringLiteral("--data-dir"), dir.Path()});
        EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
        out = QString::fromLocal8Bit(p.readAllStandardOutput());
        err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString out, err;
    ASSERT_EQ(run(out, err), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(u"已创建表 T_Room。"))) << out.toStdString();
    EXPECT_TRUE(QFile::exists(dir.File(QStringLiteral("Client.sqlite"))));

    ASSERT_EQ(run(out, err), 0) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral(u"已创建"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(u"没有更改任何内容"))) << out.toStdString();

    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[RecordStore]\r\nDatabase=mysql://u:secret@h/d\r\n");
    EXPECT_EQ(run(out, err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral(u"init-database 失败"))) << err.toStdString();
    EXPECT_FALSE((out + err).contains(QStringLiteral("secret")));

    // A settings file it cannot read is no store setting.
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), QByteArray("\xFF\xFE[\0S\0]\0", 8));
    EXPECT_EQ(run(out, err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral(u"init-database 失败：设置文件"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral(u"UTF-16"))) << err.toStdString();
}

TEST(RecordStoreStartUp, AppContextOpensTheConfiguredStoreAndGoesOnWithoutIt)
{
    dktest::TempDir dir;
    ManualClock clock(dktest::At(2024, 5, 1, 8));
    const TInstallSettings kInstall{"wekrit", "73920584", true}; // a password: the log holds only the store lines
    {
        const auto ctx = CreateAppContext(dir.Path(), clock, kInstall);
        EXPECT_EQ(ctx->RecordManager.Settings().DatabaseName, dir.File(QStringLiteral("Client.sqlite")));
        EXPECT_EQ(dktest::WaitForLogEntries(ctx->LogFile.FileName(), 1).size(), 1) << "the missing database, once";
        EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("Client.sqlite"))));
    }
    ASSERT_TRUE(InitDatabase(TRecordStoreSettings::Parse(QString(), dir.Path())).Ok);
    const auto ctx = CreateAppContext(dir.Path(), clock, kInstall);
    ASSERT_TRUE(dktest::IssueThroughJournal(ctx->RecordManager, dktest::NewCardEntry("0101", T(2024, 5, 1, 7))));
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "0101"), T(2024, 5, 1, 7));
    const QStringList log = dktest::LogEntries(ctx->LogFile.FileName());
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("新建房间0101"));
}

// A store made by hand or by an earlier version: no unique room key, no
// DeliveryKey. --init-database adds both, once; the rows stay.
TEST_P(InitDatabaseTest, AddsTheKeysAnOlderStoreLacks)
{
    CreateEmptyDatabase();
    {
        DirectConnection direct(Settings());
        const bool pg = GetParam() == Backend::PostgreSQL;
        ASSERT_TRUE(direct.Exec(pg ? QStringLiteral("create table T_Room (RoomNo text, LastCheckInTime timestamp(3))")
                                   : QStringLiteral("create table T_Room (RoomNo text, LastCheckInTime datetime)")))
            << direct.Error().toStdString();
        ASSERT_TRUE(direct.Exec(pg
                ? QStringLiteral("create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, CardType "
                                 "integer, LastCheckInTime timestamp(3), CheckInTime timestamp(3), CheckOutTime "
                                 "timestamp(3), IsCopy boolean, GuestName text, OpratingTime timestamp(3))")
                : QStringLiteral("create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, CardType "
                                 "integer, LastCheckInTime datetime, CheckInTime datetime, CheckOutTime datetime, "
                                 "IsCopy boolean, GuestName text, OpratingTime datetime)")))
            << direct.Error().toStdString();
        ASSERT_TRUE(
            direct.Exec(QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo) values('old', '1')")));
    }
    const TInitDatabaseResult first = InitDatabase(Settings());
    ASSERT_TRUE(first.Ok) << first.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(HasLine(first.Messages, QStringLiteral(u"已添加 T_Room.RoomNo 的唯一键。")));
    EXPECT_TRUE(HasLine(first.Messages, QStringLiteral(u"已添加列 T_IssueCardRecord.DeliveryKey。")));
    EXPECT_TRUE(HasLine(first.Messages, QStringLiteral(u"已添加 T_IssueCardRecord.DeliveryKey 的唯一索引。")));
    const TInitDatabaseResult second = InitDatabase(Settings());
    ASSERT_TRUE(second.Ok);
    EXPECT_TRUE(
        HasLine(second.Messages, QStringLiteral(u"表 T_Room 和 T_IssueCardRecord 都已存在；没有更改任何内容。")))
        << second.Messages.join(u'\n').toStdString();
    EXPECT_EQ(Count("T_IssueCardRecord"), 1);

    auto& store = Open();
    TIssueEntry entry;
    entry.RoomNo = "0101";
    entry.SetsStamp = true;
    entry.Stamp = T(2024, 5, 1, 9);
    entry.SaveRecord = true;
    ASSERT_TRUE(store.BeginIssue(entry));
    store.CompleteIssue(entry, true, 5, T(2024, 5, 1, 9));
    EXPECT_TRUE(store.AwaitDelivery(entry, store.Budget()));
    EXPECT_EQ(StoredStamp("0101"), T(2024, 5, 1, 9));
    EXPECT_EQ(Count("T_IssueCardRecord"), 2);
}
