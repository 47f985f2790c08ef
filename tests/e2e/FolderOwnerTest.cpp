// Root on another user's data folder: the program, --init-database and
// --check-config run as the folder's owner, so that a trial run as root
// leaves no file the service's user cannot write; where root cannot become
// the owner, they refuse and name the owner. --check-config names each file
// of the folder its user cannot write, with its owner.
#include "e2e/RunningProgram.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

// Folder owners and root are POSIX's.
#if defined(Q_OS_UNIX)
using namespace dktest;

namespace {

constexpr int kNobody = 65534; // Debian's nobody, group nogroup

// Each file and folder under folder (itself included) whose owner is not uid.
QStringList NotOwnedBy(const QString& folder, int uid)
{
    QStringList paths{folder};
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        paths << it.next();
    QStringList foreign;
    for (const QString& path : paths) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || int(info.st_uid) != uid)
            foreign << path;
    }
    return foreign;
}

struct TRun {
    int ExitCode = -1;
    QString Out, Err;
};

TRun RunToEnd(const QStringList& command)
{
    QProcess p;
    p.start(command.front(), command.mid(1));
    EXPECT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

class FolderOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!RunningAsRoot())
            GTEST_SKIP() << "only root runs on another user's folder";
    }
};

} // namespace

TEST_F(FolderOwnerTest, RootOnAUsersFolderLeavesNoFileOfRoots)
{
    RunningProgram program;
    program.GiveFoldersTo(kNobody, kNobody);
    // --init-database as root makes the store; the start as root issues a card
    // through the journal and the store and writes the day's log.
    program.Start("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    EXPECT_EQ(program.Send(IssueRequest().Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D));
    const TRun checked = RunToEnd(
        {ProgramFolder().Program(), QStringLiteral("--check-config"), QStringLiteral("--data-dir"), program.DataDir()});
    EXPECT_FALSE(checked.Out.contains(QStringLiteral("无法写入"))) << checked.Out.toStdString();
    program.Stop();
    EXPECT_EQ(program.ExitCode(), 0);

    ASSERT_TRUE(QFile::exists(program.StoreFile()));
    ASSERT_TRUE(QFile::exists(program.JournalFile()));
    EXPECT_EQ(NotOwnedBy(program.DataDir(), kNobody), QStringList());
    EXPECT_EQ(NotOwnedBy(program.SimFile("."), kNobody), QStringList()); // the encoder host's files too
}

TEST_F(FolderOwnerTest, CheckConfigNamesEachFileTheOwnerCannotWriteWithItsOwner)
{
    TempDir data;
    WriteAll(data.File(QStringLiteral("RecordJournal.sqlite")), "left by root");
    WriteAll(data.File(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=9100\r\n");
    ASSERT_EQ(::chown(QFile::encodeName(data.Path()).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(QFile::encodeName(data.File(QStringLiteral("Option.ini"))).constData(), kNobody, kNobody), 0);

    const TRun run = RunToEnd(
        {ProgramFolder().Program(), QStringLiteral("--check-config"), QStringLiteral("--data-dir"), data.Path()});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(
        QStringLiteral("警告: 运行用户 nobody 无法写入数据文件夹中的 RecordJournal.sqlite（所有者 root）")))
        << run.Out.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("Option.ini（"))) << run.Out.toStdString();
}

TEST_F(FolderOwnerTest, RootThatCannotBecomeTheOwnerRefusesNamingTheOwner)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "no setpriv to take root's capabilities away";
    TempDir data;
    ASSERT_EQ(::chown(QFile::encodeName(data.Path()).constData(), kNobody, kNobody), 0);
    const ProgramFolder folder;
    // Root without the capabilities to change its user or groups.
    const QStringList rootWithoutCapabilities{QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-all"),
        QStringLiteral("--inh-caps=-all"), QStringLiteral("--"), folder.Program()};
    for (const QString& task : {QStringLiteral("--init-database"), QStringLiteral("--headless")}) {
        SCOPED_TRACE(task.toStdString());
        const TRun run
            = RunToEnd(rootWithoutCapabilities + QStringList{task, QStringLiteral("--data-dir"), data.Path()});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Err.contains(QStringLiteral("属于用户 nobody：以 root 身份运行时无法改以该用户运行")))
            << run.Err.toStdString();
        EXPECT_EQ(QDir(data.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}
#endif
