#include "admin/HistoryForm.h"
#include "core/CodePage.h"
#include "records/IssueRecordHistory.h"
#include "records/RecordStoreFixture.h"
#include "support/StoreRows.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace dk;
using dktest::Backend;

namespace {

constexpr int kRecords = 100000;

// The history dialog on a store of kRecords issue records (FillIssueRecordsSql).
class HistoryFormTest : public dktest::RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        InitStore();
        dktest::DirectConnection db(Settings());
        ASSERT_TRUE(db.Exec(dktest::FillIssueRecordsSql(GetParam() == Backend::PostgreSQL, kRecords)))
            << db.Error().toStdString();
    }

    // Waits until the listed page has come (or failed).
    static bool Settled(THistoryForm& form)
    {
        return QTest::qWaitFor([&] { return !form.Model->Loading(); }, 30000);
    }

    // The record numbers i that a predicate picks, newest first.
    template <typename P>
    static std::vector<qint64> Expected(P pick)
    {
        std::vector<qint64> ids;
        for (qint64 i = kRecords; i >= 1; --i)
            if (pick(i))
                ids.push_back(i);
        return ids;
    }

    static std::vector<qint64> Listed(THistoryForm& form)
    {
        std::vector<qint64> ids;
        for (int row = 0; row < form.Model->rowCount(); ++row)
            ids.push_back(form.Model->Record(row).CardNo.toLongLong() - 1000000000);
        return ids;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Backends, HistoryFormTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

// Minute i of 2024 falls on this day.
QDate DayOf(qint64 i)
{
    return QDate(2024, 1, 1).addDays(i / 1440);
}

} // namespace

TEST_P(HistoryFormTest, OpensOnTheNewestPageAndReadsMoreAsItIsScrolled)
{
    THistoryForm form(Open(), clock, nullptr);
    form.show();
    ASSERT_TRUE(Settled(form));
    ASSERT_EQ(form.Model->rowCount(), THistoryModel::kPageSize);
    const TIssueRecord& newest = form.Model->Record(0);
    EXPECT_EQ(newest.CardNo, QStringLiteral("1000100000"));
    EXPECT_EQ(newest.RoomNo, QStringLiteral("000000"));
    EXPECT_EQ(newest.GuestName, QStringLiteral(u"王小明"));
    EXPECT_EQ(
        DateTimeToQDateTime(newest.OpratingTime), QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(60 * kRecords));
    EXPECT_FALSE(form.Model->AtEnd());
    EXPECT_EQ(form.StateLabel->text(), QStringLiteral(u"已显示 200 条记录，向下滚动显示更多"));

    // Scrolling to the end of the list reads the next page, continuing where the first ended.
    form.RecordsView->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Model->rowCount() == 2 * THistoryModel::kPageSize; }, 30000));
    ASSERT_TRUE(Settled(form));
    std::vector<qint64> listed = Listed(form);
    EXPECT_EQ(listed.front(), kRecords);
    EXPECT_EQ(listed.back(), kRecords - 2 * THistoryModel::kPageSize + 1);
    EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
}

TEST_P(HistoryFormTest, FiltersByRoomDatesGuestAndCopies)
{
    THistoryForm form(Open(), clock, nullptr);
    ASSERT_TRUE(Settled(form));
    const QDate from(2024, 1, 3), to(2024, 1, 20);
    struct Case {
        const char* name;
        std::function<void(THistoryForm&)> set;
        std::function<bool(qint64)> pick;
    } cases[] = {
        {"part of the room key", [](THistoryForm& f) { f.RoomNoEdit->setText(QStringLiteral("0203")); },
            [](qint64 i) { return i % 500 == 203; }},
        {"room and date range",
            [&](THistoryForm& f) {
                f.RoomNoEdit->setText(QStringLiteral("000203"));
                f.FromCheckBox->setChecked(true);
                f.FromDateEdit->setDate(from);
                f.ToCheckBox->setChecked(true);
                f.ToDateEdit->setDate(to);
            },
            [&](qint64 i) { return i % 500 == 203 && DayOf(i) >= from && DayOf(i) <= to; }},
        {"guest name", [](THistoryForm& f) { f.GuestNameEdit->setText(QStringLiteral(u"小明")); },
            [](qint64 i) { return i % 1000 == 0; }},
        {"copies of a room",
            [](THistoryForm& f) {
                f.RoomNoEdit->setText(QStringLiteral("000014"));
                f.CopiesOnlyCheckBox->setChecked(true);
            },
            [](qint64 i) { return i % 500 == 14 && i % 7 == 0; }},
        {"a wildcard typed matches itself", [](THistoryForm& f) { f.RoomNoEdit->setText(QStringLiteral("0_03")); },
            [](qint64) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THistoryForm fresh(Open(), clock, nullptr);
        ASSERT_TRUE(Settled(fresh));
        c.set(fresh);
        fresh.SearchBtn->click();
        ASSERT_TRUE(Settled(fresh));
        // Read to the end of the filter.
        while (fresh.Model->canFetchMore({})) {
            fresh.Model->fetchMore({});
            ASSERT_TRUE(Settled(fresh));
        }
        EXPECT_TRUE(fresh.Model->Error().isEmpty()) << fresh.Model->Error().toStdString();
        EXPECT_EQ(Listed(fresh), Expected(c.pick));
        EXPECT_EQ(fresh.StateLabel->text(), QStringLiteral(u"共 %1 条记录").arg(Expected(c.pick).size()));
    }
}

TEST_P(HistoryFormTest, ExportsTheFilteredRecordsAsUtf8CsvWithTheCardNumbersAsText)
{
    auto& store = Open();
    TIssueEntry odd; // a record only, with texts a spreadsheet would take for formulas
    odd.SaveRecord = true;
    odd.RoomNo = "=cmd|' /C calc'!A0";
    odd.Stamp = odd.CheckInTime = dktest::T(2024, 2, 1);
    odd.CheckOutTime = dktest::T(2024, 2, 3);
    odd.GuestName = ToAnsi(QStringLiteral(u"@张三, \"先生\""));
    odd.OpratingTime = dktest::T(2024, 3, 1);
    ASSERT_TRUE(dktest::IssueThroughJournal(store, odd, true, 123));
    THistoryForm form(store, clock, nullptr);
    ASSERT_TRUE(Settled(form));
    form.GuestNameEdit->setText(QStringLiteral(u"小明"));
    form.SearchBtn->click();
    ASSERT_TRUE(Settled(form));

    const QString file = dir.File(QStringLiteral(u"发卡记录.csv"));
    QString error;
    ASSERT_TRUE(form.ExportCsv(file, error)) << error.toStdString();
    const QByteArray bytes = dktest::ReadAll(file);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + kRecords / 1000); // the header, then every match, not only the listed page
    EXPECT_EQ(
        lines[0], QStringLiteral(u"发卡时间,房号,卡号,客人姓名,复制卡,入住时间,离店时间,卡起始时间,登记号,卡类型"));
    EXPECT_EQ(lines[1],
        QStringLiteral(u"2024-03-10 10:40:00,000000,\"=\"\"1000100000\"\"\",王小明,否,"
                       u"2024-03-10 10:40:00,2024-03-12 10:40:00,2024-03-10 10:40:00,R100000,1"));

    // Cells that a spreadsheet would take for a formula are neutralised.
    form.GuestNameEdit->setText(QStringLiteral(u"张三"));
    form.SearchBtn->click();
    ASSERT_TRUE(Settled(form));
    ASSERT_TRUE(form.ExportCsv(file, error)) << error.toStdString();
    const QStringList own
        = QString::fromUtf8(dktest::ReadAll(file).mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(own.size(), 2);
    EXPECT_EQ(own[1],
        QStringLiteral(u"2024-03-01 00:00:00,'=cmd|' /C calc'!A0,\"=\"\"123\"\"\",\"'@张三, \"\"先生\"\"\",否,"
                       u"2024-02-01 00:00:00,2024-02-03 00:00:00,2024-02-01 00:00:00,,1"));
}

TEST_P(HistoryFormTest, AStoreThatFailsShowsItsMessage)
{
    {
        dktest::DirectConnection db(Settings());
        ASSERT_TRUE(db.Exec(QStringLiteral("drop table T_IssueCardRecord")));
    }
    THistoryForm form(Open(), clock, nullptr);
    ASSERT_TRUE(Settled(form));
    EXPECT_EQ(form.Model->rowCount(), 0);
    EXPECT_FALSE(form.Model->Error().isEmpty());
    EXPECT_TRUE(form.StateLabel->text().startsWith(QStringLiteral(u"读取记录失败：")));
    EXPECT_TRUE(form.StateLabel->text().contains(QStringLiteral("T_IssueCardRecord"), Qt::CaseInsensitive))
        << form.StateLabel->text().toStdString();
    QString error;
    EXPECT_FALSE(form.ExportCsv(dir.File(QStringLiteral("x.csv")), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("x.csv"))));
}

TEST(CsvCellTest, NeutralisesFormulaStartsAndQuotesWhereNeeded)
{
    const struct {
        QString text, cell;
    } cases[] = {
        {QStringLiteral(u"张三"), QStringLiteral(u"张三")},
        {QStringLiteral("=1+2"), QStringLiteral("'=1+2")},
        {QStringLiteral("+86"), QStringLiteral("'+86")},
        {QStringLiteral("-5"), QStringLiteral("'-5")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("\tx"), QStringLiteral("'\tx")},
        {QStringLiteral("\rx"), QStringLiteral("\"'\rx\"")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("a=b"), QStringLiteral("a=b")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvCell(c.text), c.cell) << c.text.toStdString();
}
