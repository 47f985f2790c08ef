// A data folder the journal cannot be written to: no card is written without
// its journal entry, and the failure shows on the program's standard error.
// The program runs as the folder's owner without the right to override file
// permissions (setpriv), or with a file-size limit standing in for a full disk
// (prlimit; the program does not let the limit's signal end it): both work
// without privileges, root included.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace dktest;

namespace {

const QByteArray kOptions = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";

// Long guest names make every file grow fast: the log, the store, the journal.
QByteArray IssueFor(int i)
{
    IssueRequest r;
    r.RegisterId = "R" + QByteArray::number(i);
    r.Room = QByteArray::number(10 + i);
    r.Guest = QByteArray(2000, 'G');
    return r.Xml();
}

} // namespace

TEST(UnwritableJournal, ReadOnlyDataFolderWritesNoCardAndSaysSoOnStandardError)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is needed to take root's right to write anywhere";
    RunningProgram program;
    program.StartVia(kOptions,
        {setpriv, QStringLiteral("--bounding-set"), QStringLiteral("-dac_override,-dac_read_search"),
            QStringLiteral("--")});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const auto permissions = QFile::permissions(program.DataDir());
    ASSERT_TRUE(QFile::setPermissions(program.DataDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    EXPECT_EQ(program.Send(IssueFor(1)), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_EQ(program.Send(IssueFor(2)), DoorAnswer("500", QStringLiteral("发卡失败"), 0));
    EXPECT_TRUE(program.Written().isEmpty());
    EXPECT_EQ(
        program.Send("<DoorRequest type=\"ReadCard\"/>"), DoorAnswer("200", QStringLiteral("读卡成功"), 0x1A2B3C4D));
    program.Stop();
    QFile::setPermissions(program.DataDir(), permissions);
    const QString err = QString::fromLocal8Bit(program.StandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("RecordJournal.sqlite"))) << err.toStdString();
}

TEST(UnwritableJournal, FullDiskWritesNoCardWithoutItsEntry)
{
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        GTEST_SKIP() << "prlimit (util-linux) is needed for the file-size limit";
    RunningProgram program;
    // No file the program writes may grow beyond 32 KiB: the store, then the
    // journal, reach it after a few cards, as on a full disk. The program
    // itself keeps the limit's signal from ending it.
    program.StartVia(kOptions + "[RecordStore]\r\nTimeoutSeconds=1\r\n",
        {prlimit, QStringLiteral("--fsize=32768"), QStringLiteral("--")});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const QByteArray ok = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);
    const QByteArray refused = DoorAnswer("500", QStringLiteral("发卡失败"), 0);
    QSet<QByteArray> issuedRooms;
    int refusals = 0;
    for (int i = 0; i < 30; ++i) {
        const QByteArray answer = program.Send(IssueFor(i));
        if (answer == ok) {
            issuedRooms.insert("0001" + QByteArray::number(10 + i));
        } else {
            ++refusals;
            EXPECT_EQ(answer, refused);
        }
    }
    EXPECT_GT(refusals, 0) << "the limit was never reached";
    EXPECT_EQ(program.Written().size(), issuedRooms.size()) << "a card written for each 200, and only for those";
    ASSERT_TRUE(program.Running()) << "ended by the file-size limit";
    program.Stop();
    const QString err = QString::fromLocal8Bit(program.StandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("RecordJournal.sqlite"))) << err.toStdString();

    // Without the limit, every issued card's record reaches the store.
    program.Start(kOptions);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    QSet<QByteArray> recorded;
    Eventually(
        [&] {
            recorded.clear();
            for (const auto& row : StoreRows(
                     program.StoreFile(), QStringLiteral("select RoomNo from T_IssueCardRecord where CardNo <> '0'")))
                recorded.insert(row[0].toString().toLatin1());
            return recorded.contains(issuedRooms);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(recorded.contains(issuedRooms)) << issuedRooms.size() << " issued, " << recorded.size() << " recorded";
    EXPECT_EQ(recorded, issuedRooms) << "a record with a card number only for a card written";
}
