// Two programs on one record store (one SQLite file; one PostgreSQL database),
// 300 rounds each of a new card and its copy on the same three rooms: no
// statement fails, each room is added once, each room ends with the stamp of
// the last new card, and every issue is recorded once.
#include "e2e/RunningProgram.h"
#include "records/RecordStore.h"
#include "records/RecordStoreFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace dktest;

namespace {

// Each round sends two requests, a new card and its copy, so one program issues 2 * 300 = 600
// cards and both together 1200, the 2 * 2 * kRounds checked at the end.
constexpr int kRounds = 300;
// Stays below 10: the request and the expected log entry both put this single digit after fixed
// zeros.
constexpr int kRooms = 3;

const QByteArray kIssued = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);

// Runs on two threads at once, one per program, so desk has to differ between the callers to keep
// register ids apart. A wrong answer is noted without ending the loop, so the later rounds still
// run.
void Rounds(RunningProgram& program, const QByteArray& desk)
{
    for (int i = 0; i < kRounds; ++i) {
        IssueRequest request;
        request.RegisterId = desk + QByteArray::number(i);
        // Both programs walk the rooms in the same order, which makes them compete for one room: i
        // = 4 gives 1 + 4 % 3 = 2, room "02".
        request.Room = "0" + QByteArray::number(1 + i % kRooms);
        EXPECT_EQ(program.Send(request.Xml()), kIssued) << desk.constData() << i;
        request.RegisterId += "c";
        request.Copy = "1";
        EXPECT_EQ(program.Send(request.Xml()), kIssued) << desk.constData() << i << " copy";
    }
}

// Reads the journal file directly, past the program that owns it, so that program must have been
// stopped first.
int JournalEntries(const RunningProgram& program)
{
    dk::TRecordStoreSettings s = dk::TRecordStoreSettings::Parse(QString(), program.DataDir());
    s.DatabaseName = program.JournalFile();
    DirectConnection journal(s);
    return journal.Rows(QStringLiteral("select count(*) from Entry")).value(0).value(0).toInt();
}

} // namespace

class TwoProgramsTest : public ::testing::TestWithParam<Backend> { };

INSTANTIATE_TEST_SUITE_P(
    Backends, TwoProgramsTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), BackendName);

TEST_P(TwoProgramsTest, ThreeHundredSameRoomRoundsEach)
{
    RunningProgram first, second;
    QByteArray options = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    // Where the checks below connect; replaced further down when the store is on PostgreSQL.
    dk::TRecordStoreSettings store = dk::TRecordStoreSettings::Parse(QString(), first.DataDir());
    dk::TRecordStoreSettings admin;
    QString pgDatabase;
#ifdef Q_OS_WIN
    if (GetParam() == Backend::SQLite)
        GTEST_SKIP() << "Windows: two data folders cannot share one SQLite file through a link (QFile::link makes a "
                        "shortcut, and SQLite there does not resolve a symbolic link, so each program would keep "
                        "its own write-ahead log beside its own name); desks share a store there through PostgreSQL";
#endif
    if (GetParam() == Backend::PostgreSQL) {
        const QByteArray url = qgetenv("DK_TEST_PG_URL");
        if (url.isEmpty()) {
            // A CI run without the server fails instead of skipping, so the PostgreSQL case cannot
            // drop out unnoticed.
            if (qgetenv("CI") == "true")
                FAIL() << "CI=true but DK_TEST_PG_URL is not set";
            GTEST_SKIP() << "No PostgreSQL test server (DK_TEST_PG_URL)";
        }
        // Keeps the database named in the URL, because PostgreSQL cannot drop the database a
        // connection is using.
        admin = dk::TRecordStoreSettings::Parse(QString::fromUtf8(url), first.DataDir());
        // The process id keeps test runs that share a server apart: process 4321 uses dk_two_4321.
        pgDatabase = QStringLiteral("dk_two_%1").arg(QCoreApplication::applicationPid());
        QUrl own(QString::fromUtf8(url));
        own.setPath(u'/' + pgDatabase);
        options += "[RecordStore]\r\nDatabase=" + own.toString().toUtf8() + "\r\n";
        store = dk::TRecordStoreSettings::Parse(own.toString(), first.DataDir());
    }
    first.Start(options);
    ASSERT_FALSE(HasFatalFailure());
    if (GetParam() == Backend::SQLite) { // the second program's store is the first one's file
        // Must be in place before the second Start, which prepares and opens the store under its
        // own file name.
        ASSERT_TRUE(QFile::link(first.StoreFile(), second.StoreFile()));
    }
    second.Start(options);
    ASSERT_FALSE(HasFatalFailure());

    std::thread other([&] { Rounds(second, "B"); });
    Rounds(first, "A");
    other.join();
    // The journals are the programs' alone while they run: what the store
    // holds is waited for, what the journals hold read once they ended.
    const auto stored = [&] {
        DirectConnection direct(store);
        return direct.Rows(QStringLiteral("select count(*) from T_IssueCardRecord")).value(0).value(0).toInt();
    };
    // Waiting for at least 1200 lets surplus rows through; the exact count below catches them.
    Eventually([&] { return stored() >= 2 * 2 * kRounds; }, std::chrono::seconds(30));
    first.Stop();
    second.Stop();
    EXPECT_EQ(JournalEntries(first), 0);
    EXPECT_EQ(JournalEntries(second), 0);

    const QStringList log = first.Log() + second.Log();
    // Either program may be the one that adds a room, so the entry is counted over both logs
    // together.
    for (int r = 1; r <= kRooms; ++r)
        EXPECT_EQ(log.count(QStringLiteral("新建房间00010%1").arg(r)), 1) << r;
    // Case is ignored because SQLite reports "UNIQUE constraint failed" and PostgreSQL "duplicate
    // key value violates unique constraint".
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(QStringLiteral("unique"), Qt::CaseInsensitive)
            || line.contains(QStringLiteral("duplicate"), Qt::CaseInsensitive)
            || line.contains(QStringLiteral("记录库")))
            << line.toStdString();
    }

    {
        DirectConnection direct(store);
        ASSERT_TRUE(direct.IsOpen()) << direct.Error().toStdString();
        QHash<QString, dk::TDateTime> lastNewCard;
        int records = 0;
        for (const auto& row :
            direct.Rows(QStringLiteral("select RoomNo, LastCheckInTime, IsCopy from T_IssueCardRecord"))) {
            ++records;
            // Rows arrive in no set order, so the latest stamp per room is kept as a maximum;
            // copies are left out because the room must carry a new card's stamp.
            if (!row[2].toBool())
                lastNewCard[row[0].toString()]
                    = std::max(lastNewCard.value(row[0].toString()), dk::DateTimeFromRecordStore(row[1]));
        }
        EXPECT_EQ(records, 2 * 2 * kRounds);
        // As many distinct keys as rows means no key is repeated or null, since count(distinct)
        // ignores nulls.
        EXPECT_EQ(direct.Rows(QStringLiteral("select count(distinct DeliveryKey) from T_IssueCardRecord"))
                      .value(0)
                      .value(0)
                      .toInt(),
            2 * 2 * kRounds);
        const auto rooms = direct.Rows(QStringLiteral("select RoomNo, LastCheckInTime from T_Room"));
        EXPECT_EQ(rooms.size(), kRooms);
        for (const auto& room : rooms)
            EXPECT_EQ(dk::DateTimeFromRecordStore(room[1]), lastNewCard.value(room[0].toString()))
                << room[0].toString().toStdString();
    }
    if (!pgDatabase.isEmpty()) {
        DirectConnection direct(admin);
        // The connection to this database closed with the block above; force ends whatever
        // sessions remain, which would otherwise block the drop.
        direct.Exec(QStringLiteral("drop database if exists %1 with (force)").arg(pgDatabase));
    }
}
