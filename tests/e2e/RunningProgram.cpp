/*
 * Runs the real program as a child process in temporary folders and gives tests what it answers,
 * logs and writes. Start goes through StartVia, which writes the options and the card, prepares
 * the store in a separate run, launches the program and probes its port until it serves. Whatever
 * shapes the launch (owner, window, open-file limit) has to be set before that. The folders
 * outlive the process, so a test can stop the program, change its files and start it again, and
 * Log then spans both runs.
 */
#include "e2e/RunningProgram.h"

#include "platform/FileLimit.h"
#include "support/TcpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <QDirIterator>
#include <unistd.h>
#endif

namespace dktest {

namespace {

const QString kReceived = QStringLiteral("收到消息: \r\n");

// Gives the folder and everything in it to the user and group.
void GiveTo(const QString& folder, int uid, int gid)
{
#if defined(Q_OS_UNIX)
    // The folder itself comes first, since the iterator yields only what lies inside it.
    QStringList paths{folder};
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        paths << it.next();
    for (const QString& path : paths)
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(gid)), 0) << path.toStdString();
#else
    Q_UNUSED(folder);
    Q_UNUSED(uid);
    Q_UNUSED(gid);
#endif
}

} // namespace

RunningProgram::RunningProgram() = default;

bool RunningProgram::LimitOpenFiles(quint64 count)
{
#if defined(Q_OS_UNIX)
    // The modifier runs in the child between fork and exec, so the limit binds the program and not
    // the test process.
    m_program.setChildProcessModifier([count] { dk::platform::SetOpenFileLimit(count, count); });
    return true;
#else
    Q_UNUSED(count);
    return false;
#endif
}

RunningProgram::~RunningProgram()
{
    // The process must be gone before the members are destroyed, because the temporary folders it
    // works in go with them.
    Stop();
}

void RunningProgram::Start(const QByteArray& optionLines)
{
    StartVia(optionLines, {});
}

void RunningProgram::StartVia(const QByteArray& optionLines, const QStringList& wrapper)
{
    // Asked for anew at each start, so a restarted program may listen on another port and
    // Option.ini is rewritten to match.
    m_port = dktest::FreePort();
    ASSERT_NE(m_port, 0);
    // optionLines continue the [SysOption] section until their first section header.
    WriteAll(m_data.File(QStringLiteral("Option.ini")),
        "[SysOption]\r\nDoorlockPortNo=" + QByteArray::number(m_port) + "\r\n" + optionLines);
    // Placed before the change of owner, so that the card file changes hands too.
    PutCard("1A2B3C4D");
    if (m_ownerId >= 0) {
        GiveTo(m_data.Path(), m_ownerId, m_groupId);
        GiveTo(m_sim.Path(), m_ownerId, m_groupId);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MFDLL_SIM_DIR"), m_sim.Path());
    m_program.setProcessEnvironment(env);

    // Run without the wrapper, so a limit set by it (a file size, say) binds only the program
    // under test. It runs at every start, also on a store that already holds records.
    QProcess init;
    init.setProcessEnvironment(env);
    init.start(
        m_installation.Program(), {QStringLiteral("--init-database"), QStringLiteral("--data-dir"), m_data.Path()});
    ASSERT_TRUE(init.waitForFinished(kNetworkWaitMSecs)) << init.errorString().toStdString();
    ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();

    QStringList command = wrapper + QStringList{m_installation.Program(), QStringLiteral("--data-dir"), m_data.Path()};
    if (!m_window)
        command << QStringLiteral("--headless");
    // The logs survive a restart: with one such line from an earlier run, only a count of two
    // shows that this start has finished.
    const auto listeningLines = [this] { return Log().filter(QStringLiteral(u"监听地址")).size(); };
    const qsizetype listenedBefore = listeningLines(); // by an earlier start on the folder
    m_program.start(command.front(), command.mid(1));
    ASSERT_TRUE(m_program.waitForStarted(kNetworkWaitMSecs)) << m_program.errorString().toStdString();

    // Listening once a connection is accepted; a connection closed without a
    // request leaves no trace in the log. The start is over once the line
    // saying where it listens is logged (just after the server listens), so
    // that a test's log lines begin after it.
    const QDeadlineTimer deadline(kNetworkWaitMSecs);
    // A program that ends during start-up leaves the loop at once instead of using up the
    // deadline.
    while (!deadline.hasExpired() && m_program.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(1000)) {
            probe.disconnectFromHost();
            if (Eventually(
                    [&] { return listeningLines() > listenedBefore; }, std::chrono::milliseconds(kNetworkWaitMSecs)))
                return;
            FAIL() << "the program listened on port " << m_port << " without logging where";
        }
        QThread::msleep(50);
    }
    FAIL() << "the program never listened on port " << m_port << ": " << m_program.readAllStandardError().toStdString();
}

void RunningProgram::Stop()
{
    if (m_program.state() == QProcess::NotRunning)
        return;
    m_program.terminate(); // SIGTERM: the program stops its server and ends
    if (!m_program.waitForFinished(kNetworkWaitMSecs)) {
        ADD_FAILURE() << "the program did not stop when asked";
        m_program.kill();
        m_program.waitForFinished(kNetworkWaitMSecs);
    }
}

bool RunningProgram::WaitForEnd(int msecs)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return m_program.state() == QProcess::NotRunning || m_program.waitForFinished(msecs);
}

void RunningProgram::Kill()
{
    if (m_program.state() == QProcess::NotRunning)
        return;
    m_program.kill();
    m_program.waitForFinished(kNetworkWaitMSecs);
}

QByteArray RunningProgram::Send(const QByteArray& utf8Request) const
{
    bool closed = false;
    // The NUL is built as a one-byte array, since appending the literal "\0" would add nothing.
    QByteArray received = Exchange(m_port, utf8Request + QByteArray(1, '\0'), &closed);
    EXPECT_TRUE(closed) << "the program did not close the connection";
    return received;
}

void RunningProgram::RemoveCard() const
{
    QFile::remove(SimFile("card"));
}

QList<QByteArray> RunningProgram::Written() const
{
    QList<QByteArray> lines = ReadAll(SimFile("written")).split('\n');
    // Text ending in a line break leaves an empty last piece: "a\nb\n" splits into "a", "b" and
    // "", and only the first two stay.
    lines.removeAll(QByteArray());
    for (QByteArray& line : lines)
        line = line.trimmed();
    return lines;
}

QStringList RunningProgram::Log() const
{
    QStringList entries;
    const QDir dir(m_data.Path());
    for (const QString& name : dir.entryList({QStringLiteral("*.LOG")}, QDir::Files, QDir::Name))
        entries << LogEntries(dir.filePath(name));
    return entries;
}

QStringList RunningProgram::RequestLog() const
{
    const QStringList entries = Log();
    // Cuts at the first request only, so the start-up entries of a later restart remain in the
    // result.
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].startsWith(kReceived))
            return entries.mid(i);
    return {};
}

QByteArray IssueRequest::Xml() const
{
    // Values go in as they stand, without XML escaping.
    return "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>" + RegisterId
        + "</RegisterId><Building>" + Building + "</Building><Floor>" + Floor + "</Floor><Room>" + Room
        + "</Room><Guest>" + Guest + "</Guest><InDate>" + InDate + "</InDate><InTime>" + InTime + "</InTime><OutDate>"
        + OutDate + "</OutDate><OutTime>" + OutTime + "</OutTime><Copy>" + Copy + "</Copy></DoorRequest>";
}

} // namespace dktest
