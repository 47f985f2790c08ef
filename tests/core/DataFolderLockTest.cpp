// One program per data folder: the lock file, its holder's process id, and
// what a second taker and a mere query see. (That a holder ended by a kill
// leaves the folder free is shown with the real program, in the headless
// program's tests.)
#include "core/DataFolderLock.h"
#include "platform/DataFolderLock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace dk;

namespace {

class DataFolderLockTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    const qint64 ownId = QCoreApplication::applicationPid();
};

} // namespace

TEST_F(DataFolderLockTest, TheHolderWritesItsIdAndASecondTakerIsToldIt)
{
    EXPECT_FALSE(DataFolderHolder(dir.Path()).Held); // no file yet

    TDataFolderLock first;
    const TStatus taken = first.Take(dir.Path());
    ASSERT_TRUE(taken.Ok()) << taken.Message().toStdString();
    EXPECT_EQ(DataFolderLockFile(dir.Path()), dir.File(QStringLiteral("DKMFDLLDoorlock.lock")));
    EXPECT_EQ(dktest::ReadAll(DataFolderLockFile(dir.Path())).trimmed(), QByteArray::number(ownId));
    const TDataFolderHolder held = DataFolderHolder(dir.Path());
    EXPECT_TRUE(held.Held);
    EXPECT_EQ(held.ProcessId, ownId);

    // Another taker (here in the same process, as a second program would be)
    // is refused with the holder's id, and takes nothing.
    TDataFolderLock second;
    const TStatus refused = second.Take(dir.Path());
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Message(),
        QStringLiteral(u"数据文件夹 %1 已由另一个正在运行的接口程序使用（进程号 %2），本程序不再启动。")
            .arg(QDir::toNativeSeparators(dir.Path()))
            .arg(ownId));
    EXPECT_TRUE(DataFolderHolder(dir.Path()).Held); // the query took nothing either
}

TEST_F(DataFolderLockTest, ReleasedTheFileStaysAndTheNextTakerGetsIt)
{
    const std::string path = DataFolderLockFile(dir.Path()).toStdString();
    {
        platform::TDataFolderLock lock;
        ASSERT_EQ(lock.Take(path), platform::TDataFolderLock::TTake::Taken) << lock.Error();
        EXPECT_TRUE(lock.Held());
    }
    EXPECT_TRUE(QFileInfo::exists(DataFolderLockFile(dir.Path())));
    const platform::TLockHolder after = platform::QueryLockHolder(path);
    EXPECT_FALSE(after.Held);
    EXPECT_EQ(after.ProcessId, 0);

    // A stale id in the file is no holder: the next taker writes its own.
    dktest::WriteAll(DataFolderLockFile(dir.Path()), "99999999\n");
    platform::TDataFolderLock next;
    ASSERT_EQ(next.Take(path), platform::TDataFolderLock::TTake::Taken) << next.Error();
    EXPECT_EQ(platform::QueryLockHolder(path).ProcessId, platform::CurrentProcessId());
    next.Release();
    EXPECT_FALSE(platform::QueryLockHolder(path).Held);
}

TEST_F(DataFolderLockTest, AFolderThatIsNotThereIsRefusedInChinese)
{
    const QString missing = dir.File(QStringLiteral("gone"));
    TDataFolderLock lock;
    const TStatus refused = lock.Take(missing);
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Message(),
        QStringLiteral(u"无法使用数据文件夹的锁文件 %1（文件夹不存在），本程序不再启动。")
            .arg(QDir::toNativeSeparators(DataFolderLockFile(missing))));
    EXPECT_FALSE(DataFolderHolder(missing).Held);
}

#ifdef Q_OS_UNIX
TEST_F(DataFolderLockTest, ALockFileRootCreatesInAServiceUsersFolderBelongsToThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root creates files for another user";
    const QString folder = dir.File(QStringLiteral("service"));
    ASSERT_TRUE(QDir().mkdir(folder));
    constexpr uid_t kUser = 65534; // nobody
    constexpr gid_t kGroup = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kUser, kGroup), 0);
    {
        TDataFolderLock lock;
        const TStatus taken = lock.Take(folder);
        ASSERT_TRUE(taken.Ok()) << taken.Message().toStdString();
    }
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(DataFolderLockFile(folder)).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_gid, kGroup);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask); // the rights of the process's new files
}
#endif
