// Which data folder a program takes without --data-dir: the package's for
// the installed executable, found by its folder after links are resolved;
// on Windows the machine's when it exists; the executable's own folder for
// any other copy.
#include "shell/DataFolder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace dk;

TEST(DefaultDataDir, OnlyTheInstalledProgramsFolderTakesThePackagesDataFolder)
{
    dktest::TempDir root;
    const QString bin = root.File(QStringLiteral("usr/bin"));
    const QString build = root.File(QStringLiteral("build/default/bin"));
    const QString data = QStringLiteral("/var/lib/dkmfdlldoorlock");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(build));
    // /bin -> usr/bin, as on a merged-/usr Debian. (Windows knows no
    // installation folder, and QFile::link makes a shortcut there.)
#ifdef Q_OS_WIN
    const bool linked = false;
#else
    const bool linked = QFile::link(bin, root.File(QStringLiteral("bin")));
#endif

    const struct {
        const char* what;
        QString exeDir, installBinDir;
        QString expected;
    } cases[] = {
        {"the installed executable", bin, bin, data},
        {"the same folder named with a trailing part", bin + QStringLiteral("/."), bin, data},
        {"a build folder", build, bin, build},
        {"a folder that only begins like the installed one", bin + QStringLiteral("-old"), bin, bin + "-old"},
        {"no installation known (Windows)", bin, QString(), bin},
        {"an installation folder that is not there", build, root.File(QStringLiteral("missing")), build},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DefaultDataDirFor(c.exeDir, c.installBinDir, data), c.expected);
    }
    if (linked) { // through the link
        EXPECT_EQ(DefaultDataDirFor(root.File(QStringLiteral("bin")), bin, data), data);
    }
}

TEST(DefaultDataDir, TheMachineDataFolderServesOnlyWhenItExists)
{
    const QString exe = QStringLiteral("C:/DKMFDLLDoorlock/bin");
    const QString machine = QStringLiteral("C:/ProgramData/DKMFDLLDoorlock");
    EXPECT_EQ(ChooseDataDir(machine, true, exe), machine);
    EXPECT_EQ(ChooseDataDir(machine, false, exe), exe); // a copy run where no service was installed
    EXPECT_EQ(ChooseDataDir(QString(), true, exe), exe); // a system without one (POSIX)
}
