// Many idle connections against the program under the usual open-file limit:
// the connection cap follows what the limit leaves, so the program never runs
// out of descriptors (it closes the connection that has waited longest to make
// room); a burst of connects finds room in the listen backlog; a request still
// gets in at once, and the program stays idle while the connections wait.
#include "e2e/RunningProgram.h"
#include "platform/FileLimit.h"
#include "platform/ProcessTimes.h"
#include "support/TcpClient.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace dktest;

TEST(IdleConnections, UnderAnOpenFileLimitOf1024ThousandsOfIdleConnectionsLeaveReadCardAnsweredAndTheProgramIdle)
{
    constexpr int kIdle = 1100;
    // Our own end of the connections needs more than 1024 descriptors.
    if (dk::platform::RaiseOpenFileLimit() < kIdle + 200)
        GTEST_SKIP() << "this process may not open " << kIdle + 200 << " files";
    RunningProgram program;
    if (!program.LimitOpenFiles(1024))
        GTEST_SKIP() << "no way here to start the program with an open-file limit";
    // No time limit for a request: the connections stay until the program
    // closes them to make room.
    program.Start("RequestTimeoutSeconds=0\r\n");
    // Processor time from here on: taking in the connections, holding them
    // idle, answering one request.
    const std::int64_t cpuBefore = dk::platform::ProcessCpuMSecs(program.ProcessId());
    ASSERT_GE(cpuBefore, 0);
    QElapsedTimer wall;
    wall.start();

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdle; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, program.Port());
        ASSERT_TRUE(socket->waitForConnected(kNetworkWaitMSecs)) << "connection " << i;
        idle.push_back(std::move(socket));
    }
    QThread::msleep(2000); // the program takes in what is in its backlog, then they wait

    QElapsedTimer clock;
    clock.start();
    const QByteArray answer = program.Send("<DoorRequest type=\"ReadCard\"/>");
    const qint64 answeredMSecs = clock.elapsed();
    EXPECT_EQ(answer, DoorAnswer("200", QStringLiteral("读卡成功"), 0x1A2B3C4D));
    EXPECT_LT(answeredMSecs, 2000) << "a ReadCard waited behind idle connections";

    QThread::msleep(2000); // the idle connections still wait
    const std::int64_t cpuMSecs = dk::platform::ProcessCpuMSecs(program.ProcessId()) - cpuBefore;
    const qint64 wallMSecs = wall.elapsed();
    EXPECT_LT(cpuMSecs * 4, wallMSecs) << "the program used " << cpuMSecs << " ms of processor time in " << wallMSecs
                                       << " ms";
}
