// --check-config, --version and the start's refusal of a settings file too
// large to be one: in process on a table of settings, then through the program.
#include "app/CheckConfigCommand.h"
#include "shell/InstallSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace dk;

namespace {

const TInstallSettings kInstalled{"wekrit", "73920584", true};

QString Bin(const char* program)
{
    return dktest::BinFile(QString::fromLatin1(program));
}

} // namespace

TEST(CheckConfig, NamesEachBadSettingOnALineOfItsOwn)
{
    const struct {
        QByteArray ini;
        QString line; // what the one line says; empty: no problem
    } cases[] = {
        {"", {}},
        {"[SysOption]\r\nDoorlockPortNo=0x22B6\r\nAllowedClients=192.168.1.0/24, ::1\r\nListenAddress=*\r\n"
         "LogKeepDays=90\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nPortName=USB\r\n",
            {}},
        {"[SysOption]\r\nDoorlockPortNo=abc\r\n", QStringLiteral("[SysOption] DoorlockPortNo=abc: 不是整数")},
        {"[SysOption]\r\nDoorlockPortNo=0\r\n", QStringLiteral("[SysOption] DoorlockPortNo=0: 不是 1 到 65535")},
        {"[SysOption]\r\nPolicePortNo=70000\r\n", QStringLiteral("[SysOption] PolicePortNo=70000: 不是 1 到 65535")},
        {QByteArray("[SysOption]\r\nDoorlockPortNo=88\0"
                    "86\r\n",
             33),
            QStringLiteral("[SysOption] DoorlockPortNo=88\\x0086: 不是整数")},
        {"[SysOption]\r\nLogKeepDays=-1\r\n", QStringLiteral("[SysOption] LogKeepDays=-1: 不能为负数")},
        {"[SysOption]\r\nListenAddress=front-desk\r\n", QStringLiteral("[SysOption] ListenAddress: “front-desk”")},
        {"[SysOption]\r\nAllowedClients=10.0.0.0/8, pms\r\n", QStringLiteral("[SysOption] AllowedClients: “pms”")},
        {"[DoorlockOption]\r\nUseNativeDoorlockDb=2\r\n",
            QStringLiteral("[DoorlockOption] UseNativeDoorlockDb=2: 不是 0 或 1")},
        {"[DoorlockOption]\r\nSaveDoorlockRecord=yes\r\n",
            QStringLiteral("[DoorlockOption] SaveDoorlockRecord=yes: 不是 0 或 1")},
        {"[DoorlockOption]\r\nDelayMinutes=ten\r\n", QStringLiteral("[DoorlockOption] DelayMinutes=ten: 不是整数")},
        {"[DoorlockOption]\r\nPortName=COM9\r\n",
            QStringLiteral("[DoorlockOption] PortName=COM9: 不是已知的发卡器端口")},
        {"[DoorlockOption]\r\nPassword={secretbox}AAAA\r\n",
            QStringLiteral("[DoorlockOption] Password: 受保护的锁系统密码在本机无法读出")},
        {"[DoorlockOption]\r\nEncoderLibrary=missing.so\r\n", QStringLiteral("missing.so")}, // in the host
        {"[DoorlockOption]\r\nEncoderHost=0\r\nEncoderLibrary=missing.so\r\n", QStringLiteral("发卡器动态库无法加载")},
        {"[DoorlockOption]\r\nEncoderHost=yes\r\n", QStringLiteral("[DoorlockOption] EncoderHost=yes: 不是 0 或 1")},
        {"[DoorlockOption]\r\nEncoderCallTimeoutSeconds=0\r\n",
            QStringLiteral("[DoorlockOption] EncoderCallTimeoutSeconds=0: 必须至少为 1")},
        {"[RecordStore]\r\nDatabase=mysql://desk:secret@db/locks\r\n", QStringLiteral("[RecordStore] Database")},
        {"[RecordStore]\r\nTimeoutSeconds=soon\r\n", QStringLiteral("[RecordStore] TimeoutSeconds=soon: 不是整数")},
        {"[SysOption]\r\nPassword=x\r\n" + QByteArray(1024 * 1024, ';'), QStringLiteral("大于 1048576 字节")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.left(80).toStdString());
        dktest::TempDir dir;
        if (!c.ini.isEmpty())
            dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), c.ini);
        const QStringList problems = CheckConfig(dir.Path(), kInstalled);
        if (c.line.isEmpty()) {
            EXPECT_EQ(problems, QStringList()) << problems.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
        EXPECT_TRUE(problems[0].contains(c.line)) << problems[0].toStdString();
        EXPECT_FALSE(problems[0].contains(QStringLiteral("secret"))) << problems[0].toStdString();
    }
}

TEST(CheckConfig, SaysSoWhenNoAdministratorPasswordWasEverSet)
{
    dktest::TempDir dir;
    const QStringList problems = CheckConfig(dir.Path(), TInstallSettings{});
    ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("未找到 Install.ini"))) << problems[0].toStdString();

    // An empty password that an administrator chose is a password.
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nPassword=\r\n");
    EXPECT_EQ(CheckConfig(dir.Path(), TInstallSettings{}), QStringList());
}

namespace {

struct TRun {
    int ExitCode = -1;
    QString Out, Err;
};

TRun RunProgram(const QStringList& arguments)
{
    QProcess program;
    program.start(Bin("DKMFDLLDoorlock"), arguments);
    EXPECT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
        QString::fromLocal8Bit(program.readAllStandardOutput()),
        QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

TEST(CheckConfigProgram, ExitsNonZeroWithOneLinePerProblem)
{
    dktest::TempDir dir;
    const QStringList args{QStringLiteral("--check-config"), QStringLiteral("--data-dir"), dir.Path()};
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=8886\r\n");
    TRun run = RunProgram(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Err.toStdString();

    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
        "[SysOption]\r\nDoorlockPortNo=abc\r\n[DoorlockOption]\r\nPortName=LPT1\r\n");
    run = RunProgram(args);
    EXPECT_EQ(run.ExitCode, 1);
    const QStringList lines = run.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.Out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[SysOption] DoorlockPortNo=abc"))) << run.Out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[DoorlockOption] PortName=LPT1"))) << run.Out.toStdString();
}

TEST(CheckConfigProgram, ASettingsFileOverOneMebibyteStopsTheStart)
{
    dktest::TempDir dir;
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\n" + QByteArray(1024 * 1024, ';'));
    const TRun run = RunProgram({QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.Path()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("大于 1048576 字节"))) << run.Err.toStdString();
    EXPECT_FALSE(run.Out.contains(QStringLiteral("监听服务器已经启动"))) << run.Out.toStdString();
}

TEST(VersionOption, EveryProgramTellsItsVersion)
{
    for (const char* program : {"DKMFDLLDoorlock", "dk-pms-client", "DKScreens", "dk-encoder-host"}) {
        SCOPED_TRACE(program);
        QProcess process;
        process.start(Bin(program), {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
            QString::fromLatin1(program) + u' ' + QStringLiteral(DK_VERSION));
    }
}
