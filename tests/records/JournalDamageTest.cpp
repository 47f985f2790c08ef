// The journal's file damaged from outside: while the program runs (deleted,
// replaced by an old copy, renamed, cut short) with the store down, and
// between two runs (not a database, cut short, a page overwritten). Every
// entry that could be read reaches the store once; what could not is said.
#include "records/RecordStoreFixture.h"

#include <QDir>
#include <QFile>

#include <string_view>
#include <thread>

using namespace dk;
using dktest::Eventually;
using dktest::NewCardEntry;
using dktest::T;

namespace {

using namespace std::chrono_literals;

class JournalDamageTest : public dktest::RecordStoreBase {
protected:
    dktest::Backend StoreBackend() const override { return dktest::Backend::SQLite; }

    QString Journal() const { return Settings().JournalFile; }
    // Files beside the journal named as a set-aside one is.
    QStringList SetAside() const
    {
        return QDir(dir.Path()).entryList({QStringLiteral("RecordJournal-*.sqlite")}, QDir::Files);
    }
    QList<QVariantList> StoreRecords()
    {
        dktest::DirectConnection direct(Settings());
        return direct.Rows(QStringLiteral("select RegisterId, DeliveryKey from T_IssueCardRecord order by RegisterId"));
    }
    // The journal's entries read straight from its file (the program closed).
    QList<QVariantList> JournalRows() const
    {
        return dktest::StoreRows(Journal(), QStringLiteral("select Id, RegisterId from Entry order by Id"));
    }
    // Delivers what the journal holds once the store exists; the records.
    QList<QVariantList> DeliverAll()
    {
        InitStore();
        auto& store = Open();
        EXPECT_TRUE(Eventually([&] { return store.JournalEntries().isEmpty(); }, 20s));
        return StoreRecords();
    }
    QStringList LogWith(const QString& part) const { return Log().filter(part); }
};

QByteArray Register(int i)
{
    return "R" + QByteArray::number(100 + i);
}

// Journals a written card of its own room.
TIssueEntry Issue(TDoorlockRecordManager& store, int i, bool complete = true)
{
    TIssueEntry e = NewCardEntry(QByteArray::number(1000 + i), T(2024, 5, 1, 9, i % 60), Register(i));
    e.GuestName = QByteArray(600, 'G'); // a few entries fill a page
    EXPECT_TRUE(store.BeginIssue(e)) << i;
    if (complete)
        store.CompleteIssue(e, true, 5000 + i, e.OpratingTime);
    return e;
}

void CutTo(const QString& file, qint64 size)
{
    QFile f(file);
    ASSERT_TRUE(f.resize(size)) << file.toStdString();
}

// What happens to the file while the program runs.
struct RunningFault {
    const char* Name;
    void (*Apply)(const QString& journal, const QString& oldCopy);
    bool SetsAside; // something is left at the path and moved aside
};

const RunningFault kRunningFaults[] = {
    {"Deleted", [](const QString& journal, const QString&) { ASSERT_TRUE(QFile::remove(journal)); }, false},
    {"ReplacedByAnOldCopy",
        [](const QString& journal, const QString& oldCopy) {
            ASSERT_TRUE(QFile::remove(journal));
            ASSERT_TRUE(QFile::copy(oldCopy, journal));
        },
        true},
    {"Renamed",
        [](const QString& journal, const QString&) {
            ASSERT_TRUE(QFile::rename(journal, journal + QStringLiteral(".moved")));
        },
        false},
    {"CutToNothing", [](const QString& journal, const QString&) { CutTo(journal, 0); }, true},
    // The side file holding the commits since the last checkpoint.
    {"LogDeleted", [](const QString& journal, const QString&) { ASSERT_TRUE(QFile::remove(journal + "-wal")); }, true},
};

class JournalFaultWhileRunning : public JournalDamageTest, public ::testing::WithParamInterface<RunningFault> { };

INSTANTIATE_TEST_SUITE_P(Faults, JournalFaultWhileRunning, ::testing::ValuesIn(kRunningFaults),
    [](const ::testing::TestParamInfo<RunningFault>& info) { return std::string(info.param.Name); });

} // namespace

// Two cards wait for a store that is down, a third is at the encoder (its
// entry pending) when the file goes; the next issue finds out, copies the
// entries from the file still open into a new journal at the path and says
// so. All four reach the store once, also across a restart.
TEST_P(JournalFaultWhileRunning, EntriesWaitingAreCopiedIntoANewJournal)
{
#ifdef _WIN32
    if (std::string_view(GetParam().Name) != "CutToNothing")
        GTEST_SKIP() << "Windows deletes, renames or replaces no file the program holds open";
#endif
    const QString oldCopy = dir.File(QStringLiteral("old-copy"));
    {
        auto& store = Open(); // no store yet: entries wait
        Issue(store, 1);
        ASSERT_TRUE(QFile::copy(Journal(), oldCopy)); // an old copy: one entry
        Issue(store, 2);
        TIssueEntry atEncoder = Issue(store, 3, false);
        GetParam().Apply(Journal(), oldCopy);
        ASSERT_FALSE(HasFatalFailure());
        TIssueEntry next = Issue(store, 4);
        EXPECT_GT(next.Id, atEncoder.Id) << "an id is never given twice";
        store.CompleteIssue(atEncoder, true, 5003, atEncoder.OpratingTime);

        const QStringList said = LogWith(QStringLiteral("已从仍打开的原文件读出 3 条待补写记录"));
        ASSERT_EQ(said.size(), 1) << Log().join(u'\n').toStdString();
        EXPECT_TRUE(said[0].contains(Journal())) << said[0].toStdString();
        EXPECT_EQ(said[0].contains(QStringLiteral("已移至")), GetParam().SetsAside) << said[0].toStdString();
        EXPECT_EQ(SetAside().size(), GetParam().SetsAside ? 1 : 0);
        Close();
    }
    const auto journalled = JournalRows();
    ASSERT_EQ(journalled.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(journalled[i][1].toByteArray(), Register(i + 1));

    const auto records = DeliverAll();
    ASSERT_EQ(records.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(records[i][0].toByteArray(), Register(i + 1));
}

namespace {

// What a journal left by an ended run looks like at the next start.
struct StartFault {
    const char* Name;
    void (*Apply)(const QString& journal);
    bool SomeReadable; // some of its entries can still be read
};

void Overwrite(const QString& file, qint64 at, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

const StartFault kStartFaults[] = {
    {"NotADatabase", [](const QString& journal) { Overwrite(journal, 0, QByteArray(100, 'x')); }, false},
    {"CutInHalf", [](const QString& journal) { CutTo(journal, QFileInfo(journal).size() / 4096 / 2 * 4096); }, true},
    // The last page's records scrambled: the quick check fails, the rest reads.
    {"PageOverwritten",
        [](const QString& journal) {
            Overwrite(journal, QFileInfo(journal).size() - 4096 + 8, QByteArray(4000, '\xff'));
        },
        true},
};

class JournalDamagedAtStart : public JournalDamageTest, public ::testing::WithParamInterface<StartFault> { };

INSTANTIATE_TEST_SUITE_P(Faults, JournalDamagedAtStart, ::testing::ValuesIn(kStartFaults),
    [](const ::testing::TestParamInfo<StartFault>& info) { return std::string(info.param.Name); });

} // namespace

// The file is said to be damaged (path, entries read, entries not), moved
// aside with a dated name, and a new journal takes what could be read, which
// reaches the store once; new issues are journalled again.
TEST_P(JournalDamagedAtStart, IsSetAsideAndWhatCouldBeReadIsDelivered)
{
    constexpr int kEntries = 40;
    {
        auto& store = Open();
        for (int i = 1; i <= kEntries; ++i)
            Issue(store, i);
        Close();
    }
    GetParam().Apply(Journal());
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray damaged = dktest::ReadAll(Journal());

    InitStore();
    auto& store = Open();
    ASSERT_TRUE(Eventually([&] { return store.JournalEntries().isEmpty(); }, 20s));
    const QStringList said = LogWith(QStringLiteral("已损坏"));
    ASSERT_EQ(said.size(), 1) << Log().join(u'\n').toStdString();
    EXPECT_TRUE(said[0].contains(Journal())) << said[0].toStdString();
    const auto records = StoreRecords();
    EXPECT_TRUE(said[0].contains(QStringLiteral("读出 %1 条").arg(records.size()))) << said[0].toStdString();
    EXPECT_EQ(records.isEmpty(), !GetParam().SomeReadable) << said[0].toStdString();
    EXPECT_LT(records.size(), kEntries);
    // What was lost is said: a count of entries, or that it is not known.
    EXPECT_TRUE(said[0].contains(QStringLiteral("条无法读出")) || said[0].contains(QStringLiteral("可能还有")))
        << said[0].toStdString();
    const QStringList aside = SetAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(said[0].contains(aside[0])) << said[0].toStdString();
    EXPECT_EQ(dktest::ReadAll(dir.File(aside[0])), damaged) << "the damaged file is kept as it was";

    TIssueEntry later = Issue(store, 99);
    EXPECT_TRUE(store.AwaitDelivery(later, store.Budget()));
    EXPECT_EQ(StoreRecords().size(), records.size() + 1);
}

// A journal another program holds (here a write transaction, as a tool
// left open) is not damaged: it stays where it is, and issues are refused
// with the reason until it is free.
TEST_F(JournalDamageTest, AJournalAnotherProgramHoldsIsNotSetAside)
{
    {
        auto& store = Open();
        Issue(store, 1);
        Close();
    }
    {
        dktest::StoreWriteLock held(Journal());
        ASSERT_TRUE(held.Ok);
        auto& store = Open();
        TIssueEntry refused = NewCardEntry("0202", T(2024, 5, 1, 9, 0), Register(2));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(store.BeginIssue(refused));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("database is locked"), std::string::npos) << err;
        EXPECT_TRUE(SetAside().isEmpty());
        Close();
    }
    const auto journalled = JournalRows();
    ASSERT_EQ(journalled.size(), 1);
    EXPECT_EQ(journalled[0][1].toByteArray(), Register(1));
}

// The journal as the running program's control channel sees it: its count,
// and a copy written while the delivery runs on another thread.
TEST_F(JournalDamageTest, BacklogAndCopyAreTakenFromTheRunningJournal)
{
    auto& store = Open();
    EXPECT_EQ(store.JournalBacklog(), std::nullopt) << "no journal yet";
    Issue(store, 1);
    Issue(store, 2);
    Issue(store, 3, false);
    std::optional<qint64> backlog;
    bool copied = false;
    QString error;
    std::thread other([&] {
        backlog = store.JournalBacklog();
        const dk::TStatus written = store.WriteJournalCopy(dir.File(QStringLiteral("copy.sqlite")));
        copied = written.Ok();
        error = written.Message();
    });
    other.join();
    EXPECT_EQ(backlog, 3);
    ASSERT_TRUE(copied) << error.toStdString();
    const auto rows = dktest::StoreRows(
        dir.File(QStringLiteral("copy.sqlite")), QStringLiteral("select RegisterId, Outcome from Entry order by Id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2][0].toByteArray(), Register(3));
    EXPECT_EQ(rows[2][1].toInt(), 0) << "pending";
    EXPECT_FALSE(store.WriteJournalCopy(dir.File(QStringLiteral("copy.sqlite"))).Ok()) << "never over a file";
}
