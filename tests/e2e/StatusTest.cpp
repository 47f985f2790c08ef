// --status in each of its states, asked of the real program as a monitor
// would: nobody serving (no program; a program that stopped), serving and
// healthy (the running program's own figures), serving with a fault (an
// encoder whose port did not open). It never touches the encoder itself.
#include "e2e/RunningProgram.h"
#include "support/TcpClient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace dktest;

namespace {

struct TStatus {
    int ExitCode = -1;
    QString Out;
};

TStatus AskStatus(const QString& dataDir)
{
    QProcess p;
    p.start(BinFile(QStringLiteral("DKMFDLLDoorlock")),
        {QStringLiteral("--status"), QStringLiteral("--data-dir"), dataDir});
    EXPECT_TRUE(p.waitForFinished(kNetworkWaitMSecs)) << p.errorString().toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
}

// --status once it answers exitCode (the program writes its state each second).
TStatus StatusOnce(const QString& dataDir, int exitCode)
{
    TStatus status;
    Eventually([&] { return (status = AskStatus(dataDir)).ExitCode == exitCode; }, std::chrono::seconds(20));
    return status;
}

} // namespace

TEST(StatusCommand, NobodyServesAFolderWithoutAProgram)
{
    TempDir data;
    const TStatus status = AskStatus(data.Path());
    EXPECT_EQ(status.ExitCode, 1) << status.Out.toStdString();
    EXPECT_TRUE(status.Out.startsWith(QStringLiteral("未在服务：没有程序在数据文件夹"))) << status.Out.toStdString();
}

TEST(StatusCommand, AServingProgramTellsItsOwnFiguresUntilItStops)
{
    RunningProgram program;
    program.Start("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    ASSERT_EQ(program.Send(IssueRequest().Xml()), DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D));
    const qint64 writesBefore = program.Written().size();

    TStatus status;
    Eventually(
        [&] {
            status = AskStatus(program.DataDir());
            return status.ExitCode == 0 && status.Out.contains(QStringLiteral("今日请求：1"));
        },
        std::chrono::seconds(20));
    ASSERT_EQ(status.ExitCode, 0) << status.Out.toStdString();
    for (const QString& line : {QStringLiteral("程序在运行（进程号 %1）").arg(program.ProcessId()),
             QStringLiteral("监听端口 %1").arg(program.Port()), QStringLiteral("发卡器：正常"),
             QStringLiteral("记录库：正常"), QStringLiteral("本地暂存中等待保存到记录库的记录：0 条"),
             QStringLiteral("状态：正常")})
        EXPECT_TRUE(status.Out.contains(line)) << line.toStdString() << "\nin:\n" << status.Out.toStdString();
    EXPECT_EQ(program.Written().size(), writesBefore); // the encoder is not used
#ifdef Q_OS_UNIX
    EXPECT_EQ(QFileInfo(program.DataDir() + QStringLiteral("/DKMFDLLDoorlock.status")).permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
#endif

    program.Stop();
    status = AskStatus(program.DataDir());
    EXPECT_EQ(status.ExitCode, 1) << status.Out.toStdString();
    EXPECT_TRUE(status.Out.startsWith(QStringLiteral("未在服务"))) << status.Out.toStdString();
}

TEST(StatusCommand, AnEncoderWhosePortDidNotOpenIsAFaultOfAServingProgram)
{
    RunningProgram program;
    program.Force("MakeCardOpenPort=-6\n");
    program.Start({});
    const TStatus status = StatusOnce(program.DataDir(), 2);
    ASSERT_EQ(status.ExitCode, 2) << status.Out.toStdString();
    EXPECT_TRUE(status.Out.contains(QStringLiteral("监听端口 %1").arg(program.Port()))) << status.Out.toStdString();
    EXPECT_TRUE(status.Out.contains(QStringLiteral("状态：有故障：发卡器："))) << status.Out.toStdString();
}
