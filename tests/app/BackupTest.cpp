// --backup and --restore on a data folder no program runs on: what a backup
// holds (the store's records still in its write-ahead log, the journal's
// entries, the settings and their key), and every refusal, each leaving the
// data folder as it was.
#include "app/BackupCommand.h"
#include "core/DataFolderLock.h"
#include "records/RecordJournal.h"
#include "records/RecordStore.h"
#include "support/StoreRows.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace dk;
using dktest::ReadAll;
using dktest::StoreRows;
using dktest::TempDir;
using dktest::WriteAll;

namespace {

const QByteArray kOption = "[SysOption]\r\nDoorlockPortNo=4001\r\n";
const QByteArray kKey(32, 'k');

// A data folder with its settings, key, a store of `records` records and a
// journal holding one entry ("J1").
struct DataFolder {
    TempDir dir;
    explicit DataFolder(int records = 3)
    {
        WriteAll(File("Option.ini"), kOption);
        WriteAll(File("machine.key"), kKey);
        EXPECT_TRUE(InitDatabase(Settings()).Ok);
        AddRecords(records);
        TRecordJournal journal(Settings().JournalFile);
        TIssueEntry entry;
        entry.RegisterId = "J1";
        entry.RoomNo = "0101";
        TStatus added = journal.Open(true);
        if (added.Ok())
            added = journal.Add(entry);
        EXPECT_TRUE(added.Ok()) << added.Message().toStdString();
    }
    QString Path() const { return dir.Path(); }
    QString File(const char* name) const { return dir.File(QString::fromLatin1(name)); }
    TRecordStoreSettings Settings() const { return TRecordStoreSettings::Parse({}, dir.Path()); }
    void AddRecords(int count) const
    {
        if (count > 0)
            StoreRows(File("Client.sqlite"), dktest::FillIssueRecordsSql(false, count));
    }
    int Records() const
    {
        const auto rows = StoreRows(File("Client.sqlite"), QStringLiteral("select count(*) from T_IssueCardRecord"));
        return rows.isEmpty() ? -1 : rows.front().front().toInt();
    }
    QList<QByteArray> JournalRegisterIds() const
    {
        TRecordJournal journal(Settings().JournalFile);
        const TStatus opened = journal.Open(false);
        EXPECT_TRUE(opened.Ok()) << opened.Message().toStdString();
        QList<QByteArray> ids;
        for (const TIssueEntry& e : journal.All())
            ids << e.RegisterId;
        return ids;
    }
};

std::string Said(const TExpected<QStringList>& r)
{
    return ((r.Ok() ? r.Value().join(u'\n') : QString()) + u'\n' + r.Message()).toStdString();
}

} // namespace

// Records another connection has written but not yet checkpointed are in the
// write-ahead log only (a plain copy of Client.sqlite misses them); the
// backup has them, and the journal's entry, and the settings with their key.
// A write-ahead log the old store left is not read into the restored one.
TEST(Backup, RestoresTheStoreAsItWasWithTheJournalAndTheSettings)
{
    DataFolder data(4);
    // Three more records, left in the log by a connection that stays open.
    const QString writer = QStringLiteral("backup-test-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writer);
        db.setDatabaseName(data.File("Client.sqlite"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("pragma wal_autocheckpoint=0")));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("insert into T_IssueCardRecord(RegisterId) values ('W%1')").arg(i)));
        ASSERT_GT(QFile(data.File("Client.sqlite-wal")).size(), 0);

        TempDir backups;
        const QString backup = backups.File(QStringLiteral("2026-12-16"));
        const TExpected<QStringList> made = BackupDataFolder(data.Path(), backup);
        ASSERT_TRUE(made.Ok()) << Said(made);
        db.close();

        // Later work on the old folder, and a log left beside its store as a
        // killed program leaves it.
        data.AddRecords(5);
        WriteAll(data.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=5001\r\n");
        QFile::remove(data.File("machine.key"));
        const QString staleLog = data.File("Client.sqlite-wal");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writer + u'2');
            other.setDatabaseName(data.File("Client.sqlite"));
            ASSERT_TRUE(other.open());
            QSqlQuery q2(other);
            ASSERT_TRUE(q2.exec(QStringLiteral("pragma wal_autocheckpoint=0")));
            ASSERT_TRUE(q2.exec(QStringLiteral("delete from T_IssueCardRecord")));
            ASSERT_TRUE(QFile::copy(staleLog, staleLog + QStringLiteral(".kept")));
            other.close();
        }
        QSqlDatabase::removeDatabase(writer + u'2');
        QFile::remove(staleLog);
        ASSERT_TRUE(QFile::rename(staleLog + QStringLiteral(".kept"), staleLog));

        const TExpected<QStringList> restored = RestoreDataFolder(data.Path(), backup);
        ASSERT_TRUE(restored.Ok()) << Said(restored);
        EXPECT_FALSE(QFile::exists(staleLog));
        EXPECT_EQ(data.Records(), 7);
        EXPECT_EQ(data.JournalRegisterIds(), QList<QByteArray>{"J1"});
        EXPECT_EQ(ReadAll(data.File("Option.ini")), kOption);
        EXPECT_EQ(ReadAll(data.File("machine.key")), kKey);

        // The same backup moves the folder to another machine's new folder.
        TempDir other;
        const QString moved = other.File(QStringLiteral("data"));
        ASSERT_TRUE(RestoreDataFolder(moved, backup).Ok());
        EXPECT_EQ(StoreRows(QDir(moved).filePath(QStringLiteral("Client.sqlite")),
                      QStringLiteral("select count(*) from T_IssueCardRecord where RegisterId like 'W%'"))
                      .value(0)
                      .value(0)
                      .toInt(),
            3);
    }
    QSqlDatabase::removeDatabase(writer);
}

// Each refusal says why, writes no backup and changes nothing in the data
// folder (its settings and store stay as they were).
TEST(Backup, RefusalsLeaveTheDataFolderAsItWas)
{
    struct Case {
        const char* Name;
        bool Restore;
        // Prepares the case; backup: the backup folder's path (a good backup
        // of the data folder made before the case, for a restore).
        std::function<void(const DataFolder&, const QString& backup)> Prepare;
        QString Expected;
    };
    TDataFolderLock* held = nullptr;
    const auto hold = [&held](const DataFolder& data, const QString&) {
        held = new TDataFolderLock;
        const TStatus taken = held->Take(data.Path());
        ASSERT_TRUE(taken.Ok()) << taken.Message().toStdString();
    };
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const Case cases[] = {
        {"a program holds the folder and never answers", false, hold, QStringLiteral("秒内没有回应备份请求")},
        {"the backup folder holds a file", false,
            [](const DataFolder&, const QString& backup) {
                QDir().mkpath(backup);
                WriteAll(QDir(backup).filePath(QStringLiteral("old.txt")), "x");
            },
            QStringLiteral("不是空的")},
        {"the backup folder cannot be made (under a file)", false,
            [](const DataFolder&, const QString& backup) {
                WriteAll(QFileInfo(backup).path(), "x"); // its parent is a file
            },
            QStringLiteral("无法创建备份文件夹")},
        {"no backup folder", true, [](const DataFolder&, const QString& backup) { QDir(backup).removeRecursively(); },
            QStringLiteral("不存在")},
        {"no manifest: an unfinished backup", true,
            [](const DataFolder&, const QString& backup) {
                QFile::remove(QDir(backup).filePath(QStringLiteral("DKMFDLLDoorlock.backup")));
            },
            QStringLiteral("不是完整的备份：没有 DKMFDLLDoorlock.backup")},
        {"a listed file missing", true,
            [](const DataFolder&, const QString& backup) {
                QFile::remove(QDir(backup).filePath(QStringLiteral("RecordJournal.sqlite")));
            },
            QStringLiteral("不是完整的备份：缺少 RecordJournal.sqlite")},
        {"a file changed after the backup", true,
            [](const DataFolder&, const QString& backup) {
                WriteAll(QDir(backup).filePath(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=4002\r\n");
            },
            QStringLiteral("Option.ini 与清单不符")},
        {"a program holds the folder", true, hold, QStringLiteral("正由运行中的程序使用（进程号 %1）").arg(pid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DataFolder data;
        TempDir backups;
        // The backup folder inside a folder of its own (a case puts a file there).
        const QString backup = backups.File(QStringLiteral("in/backup"));
        if (c.Restore) {
            ASSERT_TRUE(BackupDataFolder(data.Path(), backup).Ok());
            data.AddRecords(2);
            WriteAll(data.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=5001\r\n");
        }
        const QByteArray option = ReadAll(data.File("Option.ini"));
        c.Prepare(data, backup);
        const TExpected<QStringList> r = c.Restore ? RestoreDataFolder(data.Path(), backup)
                                                   : BackupDataFolder(data.Path(), backup, std::chrono::seconds(1));
        delete held;
        held = nullptr;
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.Message().contains(c.Expected)) << Said(r);
        EXPECT_EQ(ReadAll(data.File("Option.ini")), option);
        EXPECT_EQ(data.Records(), c.Restore ? 5 : 3);
        EXPECT_EQ(data.JournalRegisterIds(), QList<QByteArray>{"J1"});
        if (!c.Restore) {
            EXPECT_FALSE(QFile::exists(QDir(backup).filePath(QStringLiteral("DKMFDLLDoorlock.backup"))));
            EXPECT_FALSE(QFile::exists(data.File("DKMFDLLDoorlock.backup-request")));
        }
    }
}
