// The running program's journal file deleted, replaced or cut short while
// the store is down (entries wait), and a journal that is no database at the
// next start: every card answered "200" has its record once the store
// answers, and the log says what became of the file.
#include "e2e/RunningProgram.h"
#include "support/StoreRows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <string_view>

using namespace dktest;

namespace {

const QByteArray kOptions
    = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n[RecordStore]\r\nTimeoutSeconds=1\r\n";
const QByteArray kIssued = DoorAnswer("200", QStringLiteral("发卡成功"), 0x1A2B3C4D);

QByteArray Issue(const QByteArray& room)
{
    IssueRequest r;
    r.RegisterId = "R" + room;
    r.Room = room;
    return r.Xml();
}

// The register ids the store holds, once it holds count records (or after 30 s).
QStringList RecordsOnceThere(const RunningProgram& program, int count)
{
    QStringList ids;
    Eventually(
        [&] {
            ids.clear();
            for (const auto& row :
                StoreRows(program.StoreFile(), QStringLiteral("select RegisterId from T_IssueCardRecord order by 1")))
                ids << row[0].toString();
            return ids.size() >= count;
        },
        std::chrono::seconds(30));
    return ids;
}

QStringList SetAside(const RunningProgram& program)
{
    return QDir(program.DataDir()).entryList({QStringLiteral("RecordJournal-*.sqlite")}, QDir::Files);
}

struct Fault {
    const char* Name;
    void (*Apply)(const QString& journal, const QString& oldCopy);
};

const Fault kFaults[] = {
    {"Deleted", [](const QString& journal, const QString&) { ASSERT_TRUE(QFile::remove(journal)); }},
    {"ReplacedByAnOldCopy",
        [](const QString& journal, const QString& oldCopy) {
            ASSERT_TRUE(QFile::remove(journal));
            ASSERT_TRUE(QFile::copy(oldCopy, journal));
        }},
    {"CutToNothing", [](const QString& journal, const QString&) { ASSERT_TRUE(QFile::resize(journal, 0)); }},
};

class JournalDamageEndToEnd : public ::testing::TestWithParam<Fault> { };

INSTANTIATE_TEST_SUITE_P(Faults, JournalDamageEndToEnd, ::testing::ValuesIn(kFaults),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.Name); });

} // namespace

TEST_P(JournalDamageEndToEnd, WhileRunningWithTheStoreDownNoAnsweredCardIsLost)
{
#ifdef _WIN32
    if (std::string_view(GetParam().Name) != "CutToNothing")
        GTEST_SKIP() << "Windows deletes or replaces no file the program holds open";
#endif
    RunningProgram program;
    program.Start(kOptions);
    ASSERT_FALSE(HasFatalFailure());
    TempDir scratch;
    const QString oldCopy = scratch.File(QStringLiteral("old.sqlite"));
    {
        StoreWriteLock down(program.StoreFile());
        ASSERT_TRUE(down.Ok);
        EXPECT_EQ(program.Send(Issue("01")), kIssued);
        ASSERT_TRUE(QFile::copy(program.JournalFile(), oldCopy));
        EXPECT_EQ(program.Send(Issue("02")), kIssued);
        GetParam().Apply(program.JournalFile(), oldCopy);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(program.Send(Issue("03")), kIssued);
        down.Release();
        EXPECT_EQ(RecordsOnceThere(program, 3), (QStringList{"R01", "R02", "R03"}));
    }
    EXPECT_EQ(program.Log().filter(QStringLiteral("已从仍打开的原文件读出")).size(), 1)
        << program.Log().join(u'\n').toStdString();
    program.Stop();
    EXPECT_EQ(
        StoreRows(program.JournalFile(), QStringLiteral("select count(*) from Entry")).value(0).value(0).toInt(), 0);
}

// A journal that is no database (the first bytes overwritten) holding two
// waiting entries: the start says so and sets it aside, and cards are issued
// and recorded again (instead of every issue refused).
TEST(JournalDamagedAtStartEndToEnd, IsSetAsideAndCardsAreIssuedAgain)
{
    RunningProgram program;
    program.Start(kOptions);
    ASSERT_FALSE(HasFatalFailure());
    {
        StoreWriteLock down(program.StoreFile());
        ASSERT_TRUE(down.Ok);
        EXPECT_EQ(program.Send(Issue("01")), kIssued);
        program.Stop();
    }
    {
        QFile journal(program.JournalFile());
        ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
        journal.write(QByteArray(100, 'x'));
    }
    program.Start(kOptions);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Send(Issue("02")), kIssued);
    EXPECT_EQ(RecordsOnceThere(program, 1), QStringList{"R02"});
    const QStringList said = program.Log().filter(QStringLiteral("已损坏"));
    ASSERT_EQ(said.size(), 1) << program.Log().join(u'\n').toStdString();
    EXPECT_TRUE(said[0].contains(program.JournalFile()) && said[0].contains(QStringLiteral("可能还有条目无法读出")))
        << said[0].toStdString();
    ASSERT_EQ(SetAside(program).size(), 1);
    EXPECT_TRUE(said[0].contains(SetAside(program)[0])) << said[0].toStdString();
    program.Stop();
    const QByteArray err = program.StandardError();
    EXPECT_TRUE(err.contains(SetAside(program)[0].toUtf8())) << "said on standard error too: " << err.constData();
}
