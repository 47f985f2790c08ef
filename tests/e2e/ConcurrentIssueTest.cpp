// Many PMS clients at once against the real program: every request is served
// as if it were alone.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"
#include "support/TcpClient.h"

#include <QHash>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace dktest;

namespace {

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 20;
constexpr int kRooms = 10;

// One blocking exchange on a connection of the calling thread.
QByteArray BlockingExchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kNetworkWaitMSecs))
        return {};
    socket.write(bytes);
    return ReadUntilClosed(socket);
}

int Count(const RunningProgram& program, const char* table)
{
    const auto rows = StoreRows(program.StoreFile(), QStringLiteral("select count(*) from ") + QLatin1String(table));
    return rows.isEmpty() ? -1 : rows.front().front().toInt();
}

} // namespace

// 50 clients send 20 copy-card requests each, spread over 10 rooms that have
// no stamp yet. Served one at a time, each room is added once and all of its
// cards carry the same stamp.
TEST(ConcurrentIssue, FiftyClientsTwentyRequestsEach)
{
    RunningProgram program;
    program.Start("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    WriteAll(program.SimFile("latency_ms"), "1");

    const QByteArray expected = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);
    std::atomic<int> answered{0};
    std::vector<QByteArray> firstWrong(kClients);
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRequestsPerClient; ++i) {
                IssueRequest request;
                request.RegisterId = QByteArray::number(c * kRequestsPerClient + i);
                request.Room = QByteArray::number(100 + (c * kRequestsPerClient + i) % kRooms);
                request.Copy = "1";
                const QByteArray answer = BlockingExchange(program.Port(), request.Xml() + QByteArray(1, '\0'));
                if (answer == expected)
                    ++answered;
                else if (firstWrong[c].isNull())
                    firstWrong[c] = answer.isEmpty() ? QByteArray("(no answer)") : answer;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();

    EXPECT_EQ(answered.load(), kClients * kRequestsPerClient);
    for (int c = 0; c < kClients; ++c)
        EXPECT_TRUE(firstWrong[c].isNull()) << "client " << c << ": " << firstWrong[c].toStdString();

    // Whole entries only: each result entry is exactly one room's text.
    const QStringList log = program.Log();
    const QRegularExpression result(QStringLiteral("^房间\\(1\\d\\d\\)发卡成功$"));
    EXPECT_EQ(log.filter(result).size(), kClients * kRequestsPerClient);
    EXPECT_EQ(log.count(QStringLiteral("完成一次操作")), kClients * kRequestsPerClient);
    EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^新建房间"))).size(), kRooms);

    EXPECT_EQ(Count(program, "T_IssueCardRecord"), kClients * kRequestsPerClient);
    EXPECT_EQ(Count(program, "T_Room"), kRooms);

    // Every card of a room begins at the room's one stamp.
    QHash<QByteArray, QByteArray> beginOfRoom;
    const QList<QByteArray> written = program.Written();
    EXPECT_EQ(written.size(), kClients * kRequestsPerClient);
    for (const QByteArray& line : written) {
        const QList<QByteArray> fields = line.split('|');
        ASSERT_GE(fields.size(), 9) << line.toStdString();
        const QByteArray& room = fields[2];
        const QByteArray& begin = fields[fields.size() - 2];
        EXPECT_EQ(beginOfRoom.value(room, begin), begin) << line.toStdString();
        beginOfRoom.insert(room, begin);
    }
    EXPECT_EQ(beginOfRoom.size(), kRooms);

    const QByteArray overlaps = ReadAll(program.SimFile("overlaps")).trimmed();
    EXPECT_TRUE(overlaps.isEmpty() || overlaps == "0") << "overlapping encoder calls: " << overlaps.toStdString();
}
