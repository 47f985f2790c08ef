// The real program, run headless in a temporary data folder on a free port.
#include "core/CodePage.h"
#include "support/ProgramFolder.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

const QString kStartLine = QStringLiteral("门锁接口监听服务器已经启动...");
const QString kStopLine = QStringLiteral("接口监听服务器已经停止。");

class HeadlessProgramTest : public ::testing::Test {
protected:
    dktest::ProgramFolder installation; // initial passwords of its own: a start without warnings
    dktest::TempDir dir;
    QProcess program;

    // moreSysOption: further [SysOption] lines; the memo's lines on standard
    // output unless they name LogToStandardOutput. shell: a command of
    // /bin/sh that runs the program as "$0" "$@".
    void Launch(quint16 port, const QByteArray& moreSysOption = {}, const QString& shell = {})
    {
        const QByteArray copy = moreSysOption.contains("LogToStandardOutput") ? "" : "LogToStandardOutput=0\r\n";
        dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
            "[SysOption]\r\nDoorlockPortNo=" + QByteArray::number(port) + "\r\n" + copy + moreSysOption);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MFDLL_SIM_DIR"), dir.Path());
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        program.setProcessEnvironment(env);
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.Path()};
        if (shell.isEmpty())
            program.start(installation.Program(), arguments);
        else
            program.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), shell, installation.Program()} + arguments);
        ASSERT_TRUE(program.waitForStarted(dktest::kNetworkWaitMSecs)) << program.errorString().toStdString();
    }

    // The exchange once the program listens (the start line comes just before).
    QByteArray ExchangeWhenListening(quint16 port, const QByteArray& bytes)
    {
        const QDeadlineTimer deadline(dktest::kNetworkWaitMSecs);
        while (!deadline.hasExpired() && program.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(1000)) {
                dktest::Send(socket, bytes);
                return dktest::ReadUntilClosed(socket);
            }
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the program never listened on port " << port;
        return {};
    }

    // What it printed; Windows' text mode ends each line with CR LF.
    QString Output(QProcess::ProcessChannel channel)
    {
        program.setReadChannel(channel);
        QString printed = QString::fromLocal8Bit(program.readAll());
#ifdef Q_OS_WIN
        printed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        return printed;
    }
};

} // namespace

#ifdef Q_OS_UNIX

class HeadlessProgramStops : public HeadlessProgramTest, public ::testing::WithParamInterface<int> { };

TEST_P(HeadlessProgramStops, ServesUntilSignalledThenStopsCleanly)
{
    const quint16 port = dktest::FreePort();
    ASSERT_NE(port, 0);
    Launch(port);
    ASSERT_FALSE(HasFatalFailure());

    const QByteArray answer = ExchangeWhenListening(port, QByteArray("<r type=\"ReadCard\"/>\0", 21));
    EXPECT_TRUE(answer.startsWith("<DoorResponse><RequestID></RequestID><ResultCode>")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(QByteArray("</CardNo></DoorResponse>\0", 25))) << answer.toStdString();

    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_GT(program.processId(), 0);
    ::kill(pid_t(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // After the start line, where it listens.
    EXPECT_EQ(Output(QProcess::StandardOutput),
        kStartLine + '\n' + QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 %1").arg(port) + '\n'
            + kStopLine + '\n');
    EXPECT_EQ(Output(QProcess::StandardError), QString());

    // The request is in the day's log of the data folder.
    const QStringList logs = QDir(dir.Path()).entryList({QStringLiteral("*.LOG")});
    ASSERT_EQ(logs.size(), 1);
    const QStringList entries = dktest::LogEntries(dir.File(logs.front()));
    EXPECT_TRUE(entries.contains(QStringLiteral("收到消息: \r\n<r type=\"ReadCard\"/>")))
        << entries.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessProgramStops, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Headless, standard output carries the log in UTF-8 (the day log stays in
// the code page): stamped on a terminal or pipe, without the stamps where it
// is the system journal's stream, which stamps each line itself.
TEST_F(HeadlessProgramTest, StandardOutputCarriesTheLogForTheSystemJournal)
{
    struct Case {
        const char* name;
        QString shell;
        bool stamped;
    };
    const Case cases[] = {
        {"a pipe", QStringLiteral("exec \"$0\" \"$@\""), true},
        // What systemd sets: device and inode of the stream it connects.
        {"the journal",
            QStringLiteral(
                "exec 3>&1; export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/3); exec \"$0\" \"$@\" 3>&-"),
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 port = dktest::FreePort();
        ASSERT_NE(port, 0);
        Launch(port, "LogToStandardOutput=-1\r\n", c.shell);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(ExchangeWhenListening(port, QByteArray("<r type=\"ReadCard\"/>\0", 21)).isEmpty());
        ::kill(pid_t(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
        EXPECT_EQ(program.exitCode(), 0);

        const QStringList out = dktest::OutputLines(program.readAllStandardOutput());
        const QStringList logs = QDir(dir.Path()).entryList({QStringLiteral("*.LOG")});
        ASSERT_EQ(logs.size(), 1);
        const QByteArray log = dktest::ReadAll(dir.File(logs.front()));
        // Line for line the day log (its entries' own line breaks included),
        // no memo line besides.
        QStringList expected = dk::FromAnsi(log).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (!c.stamped)
            for (QString& line : expected)
                if (QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "))
                        .match(line)
                        .hasMatch())
                    line = line.mid(20);
        QStringList got = out;
        for (QString& line : got)
            line.remove(u'\r');
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.filter(QRegularExpression(QStringLiteral("^(.{20})?收到消息: $"))).size(), 1);
        EXPECT_FALSE(got.contains(kStartLine));
        program.close();
        QFile::remove(dir.File(logs.front()));
    }
}

TEST_F(HeadlessProgramTest, ASecondProgramOnTheFolderRefusesUntilTheFirstEndsEvenByAKill)
{
    const quint16 port = dktest::FreePort();
    ASSERT_NE(port, 0);
    Launch(port);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(ExchangeWhenListening(port, QByteArray("<r type=\"ReadCard\"/>\0", 21)).isEmpty());

    // The second program says who holds the folder and ends before it opens
    // anything: its port is never bound, the encoder never asked.
    QProcess second;
    second.setProcessEnvironment(program.processEnvironment());
    second.start(dktest::BinFile(QStringLiteral("DKMFDLLDoorlock")),
        {QStringLiteral("--headless"), QStringLiteral("--data-dir"), dir.Path()});
    ASSERT_TRUE(second.waitForFinished(dktest::kNetworkWaitMSecs));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()).trimmed(),
        QStringLiteral(u"数据文件夹 %1 已由另一个正在运行的接口程序使用（进程号 %2），本程序不再启动。")
            .arg(QDir::toNativeSeparators(dir.Path()))
            .arg(program.processId()));
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty()); // no start line: no server
    const QStringList logs = QDir(dir.Path()).entryList({QStringLiteral("*.LOG")});
    ASSERT_EQ(logs.size(), 1);
    const QStringList entries = dktest::LogEntries(dir.File(logs.front()));
    EXPECT_EQ(entries.filter(QStringLiteral(u"串口打开")).size(), 1) << entries.join('|').toStdString(); // by the first

    // A program killed outright leaves the folder free for the next.
    program.kill();
    ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
    Launch(port);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(ExchangeWhenListening(port, QByteArray("<r type=\"ReadCard\"/>\0", 21)).isEmpty());
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
    EXPECT_EQ(program.exitCode(), 0);
}

#endif

// A port that stays in use ends the program once ListenRetrySeconds have passed.
TEST_F(HeadlessProgramTest, PortInUseIsReportedAndEndsTheProgramAfterItsRetries)
{
    for (const int retrySeconds : {0, 3}) {
        SCOPED_TRACE(retrySeconds);
        QTcpServer occupant;
        ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
        Launch(occupant.serverPort(), "ListenRetrySeconds=" + QByteArray::number(retrySeconds) + "\r\n");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(Output(QProcess::StandardOutput), kStartLine + '\n');
        const QString error = QStringLiteral(u"无法在端口 %1 上监听：地址已被使用").arg(occupant.serverPort());
        const QStringList said = dktest::OutputLines(Output(QProcess::StandardError));
        EXPECT_EQ(said.last(), error);
        EXPECT_EQ(said.contains(error + QStringLiteral(u"；3 秒内每 2 秒重试一次")), retrySeconds > 0)
            << said.join('|').toStdString();
    }
}

// A program that has just ended may still hold the port: the next one waits
// for it, and is ready once it listens.
TEST_F(HeadlessProgramTest, APortFreedWhileItRetriesIsListenedOn)
{
    auto occupant = std::make_unique<QTcpServer>();
    ASSERT_TRUE(occupant->listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = occupant->serverPort();
    Launch(port, "ListenRetrySeconds=60\r\n");
    ASSERT_FALSE(HasFatalFailure());
    QString said;
    EXPECT_TRUE(dktest::Eventually(
        [&] {
            program.setReadChannel(QProcess::StandardError);
            said += QString::fromLocal8Bit(program.readAll());
            return said.contains(QStringLiteral(u"60 秒内每 2 秒重试一次"));
        },
        std::chrono::seconds(30)))
        << said.toStdString();
    occupant.reset();

    const QByteArray answer = ExchangeWhenListening(port, QByteArray("<r type=\"ReadCard\"/>\0", 21));
    EXPECT_TRUE(answer.startsWith("<DoorResponse>")) << answer.toStdString();
#ifdef Q_OS_UNIX
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(dktest::kNetworkWaitMSecs));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(Output(QProcess::StandardOutput),
        kStartLine + '\n' + QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 %1").arg(port) + '\n'
            + kStopLine + '\n');
#else // the orderly stop by a console event is the Windows tests' (tests/windows/)
    program.kill();
    program.waitForFinished(dktest::kNetworkWaitMSecs);
#endif
}
