/*
 * Runs the history dialog on SQLite and PostgreSQL stores of 100000 generated rows, to which some
 * tests add one odd record, and checks paging, filters, CSV export, column widths and the texts
 * shown. Pages arrive through the event loop, so Settled has to follow each opening, search or
 * fetch before rows or the state label are read. Expected lists are computed from the record
 * number alone, which ties them to the pattern that FillIssueRecordsSql gives its rows. The last
 * test needs no store and checks the quoting of single CSV cells.
 */
#include "admin/HistoryForm.h"
#include "core/CodePage.h"
#include "records/IssueRecordHistory.h"
#include "gui/ModalDriver.h"
#include "records/RecordStoreFixture.h"
#include "support/StoreRows.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <limits>

#include <gtest/gtest.h>

using namespace dk;
using dktest::Backend;

namespace {

// The tests count on round shares of this number: 200 rows for each of 500 rooms, and 100 rows
// whose number divides by 1000. Another value changes the literal texts expected below.
constexpr int kRecords = 100000;

// The history dialog on a store of kRecords issue records (FillIssueRecordsSql).
class HistoryFormTest : public dktest::RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        // A skip or a fatal failure in the base class returns only from its own SetUp, so it has
        // to be asked for here before the store is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        InitStore();
        // The rows go in through one SQL text made for the backend under test, past the store's
        // own way of issuing cards.
        dktest::DirectConnection db(Settings());
        ASSERT_TRUE(db.Exec(dktest::FillIssueRecordsSql(GetParam() == Backend::PostgreSQL, kRecords)))
            << db.Error().toStdString();
    }

    // Waits until the listed page has come (or failed).
    static bool Settled(THistoryForm& form)
    {
        // qWaitFor keeps the event loop running, which the page needs to arrive, and gives false
        // after 30 seconds. True does not mean success: a failed load counts as settled too, so
        // look at Model->Error() where that matters.
        return QTest::qWaitFor([&] { return !form.Model->Loading(); }, 30000);
    }

    // The record numbers i that a predicate picks, newest first.
    template <typename P>
    static std::vector<qint64> Expected(P pick)
    {
        // Counts down so that the result has the same order as Listed and the two can be compared
        // element by element.
        std::vector<qint64> ids;
        for (qint64 i = kRecords; i >= 1; --i)
            if (pick(i))
                ids.push_back(i);
        return ids;
    }

    static std::vector<qint64> Listed(THistoryForm& form)
    {
        // Turns the rows loaded so far back into record numbers. Card numbers are 1000000000 + i,
        // so 1000100000 gives 100000. Pages not yet fetched are missing.
        std::vector<qint64> ids;
        for (int row = 0; row < form.Model->rowCount(); ++row)
            ids.push_back(form.Model->Record(row).CardNo.toLongLong() - 1000000000);
        return ids;
    }
};

// Runs each TEST_P of this fixture once per backend, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(
    Backends, HistoryFormTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), dktest::BackendName);

// Minute i of 2024 falls on this day.
QDate DayOf(qint64 i)
{
    // Whole division by the 1440 minutes of a day: i = 1439 is still 1 January, i = 1440 is the
    // 2nd, and the last record, 100000, falls 69 days on, on 10 March.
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
    // The room key comes from i % 500, which is 0 for record 100000.
    EXPECT_EQ(newest.RoomNo, QStringLiteral("000000"));
    EXPECT_EQ(newest.GuestName, QStringLiteral(u"王小明"));
    // Record i is dated i minutes after the start of 2024; 100000 minutes are 69 days and 640
    // minutes, which is 10 March, 10:40.
    EXPECT_EQ(
        DateTimeToQDateTime(newest.OpratingTime), QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(60LL * kRecords));
    EXPECT_FALSE(form.Model->AtEnd());
    EXPECT_EQ(form.StateLabel->text(), QStringLiteral(u"已显示 200 条记录，向下滚动显示更多"));

    // Scrolling to the end of the list reads the next page, continuing where the first ended.
    form.RecordsView->scrollToBottom();
    // Waits for the row count first, because scrolling only sets off the fetch and the rows come
    // later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Model->rowCount() == 2 * THistoryModel::kPageSize; }, 30000));
    ASSERT_TRUE(Settled(form));
    std::vector<qint64> listed = Listed(form);
    EXPECT_EQ(listed.front(), kRecords);
    // Two pages of 200 end at 100000 - 400 + 1 = 99601, so no row is lost or repeated where the
    // pages meet.
    EXPECT_EQ(listed.back(), kRecords - 2 * THistoryModel::kPageSize + 1);
    // Ascending when read backwards, which means newest first across both pages.
    EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
}

TEST_P(HistoryFormTest, FiltersByRoomDatesGuestAndCopies)
{
    THistoryForm form(Open(), clock, nullptr);
    ASSERT_TRUE(Settled(form));
    const QDate from(2024, 1, 3), to(2024, 1, 20);
    // set fills in the filter boxes as a user would, and pick says for a record number whether the
    // filter must keep it.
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
                // The last day counts in full: records 2880 to 28799 fall on 3 to 20 January, and
                // 52 of them belong to room 000203.
                f.ToDateEdit->setDate(to);
            },
            [&](qint64 i) { return i % 500 == 203 && DayOf(i) >= from && DayOf(i) <= to; }},
        {"guest name", [](THistoryForm& f) { f.GuestNameEdit->setText(QStringLiteral(u"小明")); },
            [](qint64 i) { return i % 1000 == 0; }},
        {"copies of a room",
            [](THistoryForm& f) {
                f.RoomNoEdit->setText(QStringLiteral("000014"));
                // The room and the copy filter apply together: record 14 passes both, 514 is in
                // the room but no copy, and the next match is 3514.
                f.CopiesOnlyCheckBox->setChecked(true);
            },
            [](qint64 i) { return i % 500 == 14 && i % 7 == 0; }},
        {"a wildcard typed matches itself", [](THistoryForm& f) { f.RoomNoEdit->setText(QStringLiteral("0_03")); },
            [](qint64) { return false; }},
    };
    // In the last case an underscore taken as an SQL wildcard would find keys such as 000203, so
    // the expected list is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so that no filter is left over from the one before.
        THistoryForm fresh(Open(), clock, nullptr);
        ASSERT_TRUE(Settled(fresh));
        c.set(fresh);
        fresh.SearchBtn->click();
        ASSERT_TRUE(Settled(fresh));
        // Read to the end of the filter.
        while (fresh.Model->canFetchMore({})) {
            // Brings one more page and only starts the load, so each round has to settle before
            // the model is asked again.
            fresh.Model->fetchMore({});
            ASSERT_TRUE(Settled(fresh));
        }
        // Comes before the comparison, so that a load that broke off is reported as such and not
        // just as a short list.
        EXPECT_TRUE(fresh.Model->Error().isEmpty()) << fresh.Model->Error().toStdString();
        EXPECT_EQ(Listed(fresh), Expected(c.pick));
        // Once the end is reached the label gives the total, in place of the hint to scroll for
        // more.
        EXPECT_EQ(fresh.StateLabel->text(), QStringLiteral(u"共 %1 条记录").arg(Expected(c.pick).size()));
    }
}

TEST_P(HistoryFormTest, ExportsTheFilteredRecordsForASpreadsheetOrAsPlainCsv)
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
    // Leaves out the odd record, whose guest has another name, so the lines below come from
    // generated rows only.
    form.GuestNameEdit->setText(QStringLiteral(u"小明"));
    form.SearchBtn->click();
    ASSERT_TRUE(Settled(form));

    // For a spreadsheet: a byte-order mark, the card number and the room key
    // (leading zeros and all) as formulas giving text.
    const QString file = dir.File(QStringLiteral(u"发卡记录.csv"));
    TStatus exported = form.ExportCsv(file, TCsvFlavour::Spreadsheet);
    ASSERT_TRUE(exported.Ok()) << exported.Message().toStdString();
    const QByteArray bytes = dktest::ReadAll(file);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Skips the three bytes of the mark, then drops the empty piece after the last line break, so
    // the count is header plus records.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + kRecords / 1000); // the header, then every match, not only the listed page
    const QString header
        = QStringLiteral(u"发卡时间,房号,卡号,客人姓名,复制卡,入住时间,离店时间,卡起始时间,登记号,卡类型");
    EXPECT_EQ(lines[0], header);
    // After CSV unquoting the card cell reads =\"1000100000\", a formula whose result is text, so
    // no digits are reformatted. Record 100000 is not a copy, as 100000 % 7 is 5.
    EXPECT_EQ(lines[1],
        QStringLiteral(u"2024-03-10 10:40:00,\"=\"\"000000\"\"\",\"=\"\"1000100000\"\"\",王小明,否,"
                       u"2024-03-10 10:40:00,2024-03-12 10:40:00,2024-03-10 10:40:00,R100000,1"));

    // Plain: no byte-order mark, every value as it is.
    exported = form.ExportCsv(file, TCsvFlavour::Plain);
    ASSERT_TRUE(exported.Ok()) << exported.Message().toStdString();
    const QByteArray plain = dktest::ReadAll(file);
    // The same file is written again; beginning with the header shows that the mark is gone and
    // the old content was replaced.
    ASSERT_TRUE(plain.startsWith(header.toUtf8() + "\r\n"));
    EXPECT_EQ(QString::fromUtf8(plain).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).value(1),
        QStringLiteral(u"2024-03-10 10:40:00,000000,1000100000,王小明,否,"
                       u"2024-03-10 10:40:00,2024-03-12 10:40:00,2024-03-10 10:40:00,R100000,1"));

    // Cells that a spreadsheet would take for a formula are neutralised for
    // a spreadsheet, kept as they are in plain CSV.
    form.GuestNameEdit->setText(QStringLiteral(u"张三"));
    form.SearchBtn->click();
    ASSERT_TRUE(Settled(form));
    // Exports in the given flavour and returns the first data line, without the mark so that both
    // flavours compare alike. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value; value(1) gives an empty text if the line is missing.
    const auto onlyRecord = [&](TCsvFlavour flavour) {
        const TStatus onlyExported = form.ExportCsv(file, flavour);
        EXPECT_TRUE(onlyExported.Ok()) << onlyExported.Message().toStdString();
        QByteArray text = dktest::ReadAll(file);
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        return QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).value(1);
    };
    // Two different treatments: the room key is wrapped as a text formula like any other key,
    // while the guest name gets an apostrophe in front and is then quoted for its comma and
    // quotes. The empty register id leaves nothing between its commas.
    EXPECT_EQ(onlyRecord(TCsvFlavour::Spreadsheet),
        QStringLiteral(
            u"2024-03-01 00:00:00,\"=\"\"=cmd|' /C calc'!A0\"\"\",\"=\"\"123\"\"\",\"'@张三, \"\"先生\"\"\",否,"
            u"2024-02-01 00:00:00,2024-02-03 00:00:00,2024-02-01 00:00:00,,1"));
    EXPECT_EQ(onlyRecord(TCsvFlavour::Plain),
        QStringLiteral(u"2024-03-01 00:00:00,=cmd|' /C calc'!A0,123,\"@张三, \"\"先生\"\"\",否,"
                       u"2024-02-01 00:00:00,2024-02-03 00:00:00,2024-02-01 00:00:00,,1"));
}

TEST_P(HistoryFormTest, ColumnsFitTheirContentAtEveryFontSizeAndCloseHasItsAccessKey)
{
    auto& store = Open();
    TIssueEntry wide; // the widest texts a record can hold
    wide.SaveRecord = true;
    wide.RegisterId = "R-LONG";
    wide.RoomNo = "0010101";
    wide.CardType = 1;
    wide.Stamp = wide.CheckInTime = dktest::T(2024, 2, 1);
    wide.CheckOutTime = dktest::T(2024, 2, 3);
    wide.GuestName = "Zhang";
    wide.OpratingTime = dktest::T(2024, 3, 1);
    // The lowest 64-bit number prints with 20 characters, the longest a card number can get.
    ASSERT_TRUE(dktest::IssueThroughJournal(store, wide, true, std::numeric_limits<qint64>::min()));
    for (const int pixels : {12, 20, 32}) {
        SCOPED_TRACE(pixels);
        THistoryForm form(store, clock, nullptr);
        QFont font = form.font();
        font.setPixelSize(pixels);
        form.setFont(font);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(Settled(form));
        // The wide record was added last and stands on row 0, although its operating time, 1
        // March, lies before that of the newest generated rows. The widths below are measured
        // against this row.
        ASSERT_EQ(form.Model->Record(0).CardNo, QStringLiteral("-9223372036854775808"));
        QTableView* view = form.RecordsView;
        QTest::qWait(50); // the header sizes its sections once the rows are in
        // Stops before the last column, whose width is not checked.
        for (int column = 0; column + 1 < form.Model->columnCount(); ++column) {
            const QString text = form.Model->index(0, column).data().toString();
            const QString title = form.Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            // Text and title are measured each with the font that draws it, the view's and the
            // header's, since the two may differ.
            EXPECT_GE(view->columnWidth(column), view->fontMetrics().horizontalAdvance(text))
                << title.toStdString() << ": " << text.toStdString();
            EXPECT_GE(view->columnWidth(column), view->horizontalHeader()->fontMetrics().horizontalAdvance(title))
                << title.toStdString();
        }
        // The ampersand makes C the access key, so Alt+C presses the button.
        EXPECT_EQ(form.CloseBtn->text(), QStringLiteral(u"关闭(&C)"));
        form.hide();
    }
}

TEST_P(HistoryFormTest, TheExportDialogIsChineseAndOffersASpreadsheetOrPlainCsv)
{
    THistoryForm form(Open(), clock, nullptr);
    ASSERT_TRUE(Settled(form));
    // Cuts the export down to one room with 200 records, whose key is looked for in the file at
    // the end.
    form.RoomNoEdit->setText(QStringLiteral("000001"));
    form.SearchBtn->click();
    ASSERT_TRUE(Settled(form));
    dktest::TempDir target;
    // Gives the dialog a folder to list, so that the name it uses for the folder type can be read.
    ASSERT_TRUE(QDir(target.Path()).mkdir(QStringLiteral(u"子文件夹")));
    const QString file = target.File(QStringLiteral("plain.csv"));

    dktest::ModalDriver driver;
    QStringList english;
    QStringList filters;
    QString folderKind;
    // Runs while the export dialog is open, inside the click further down. What it collects goes
    // to the variables above and is checked after the click.
    driver.OnDialog(QStringLiteral("ExportFileDialog"), [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral(u"导出记录"));
        // The system's own dialog would have no Qt labels, buttons or boxes to search through.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        filters = dialog->nameFilters();
        dialog->setDirectory(target.Path());
        // Every text it shows, but file names and the file pattern, is Chinese.
        QStringList shown;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            shown << label->text();
        for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            shown << button->text() << button->toolTip();
        for (const QComboBox* box : dialog->findChildren<QComboBox*>())
            for (int i = 0; i < box->count(); ++i)
                shown << box->itemText(i);
        if (auto* model = dialog->findChild<QFileSystemModel*>()) {
            for (int c = 0; c < model->columnCount(); ++c)
                shown << model->headerData(c, Qt::Horizontal).toString();
            // The file system model reads folders in the background, so the subfolder has an index
            // only after a while.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return model->index(target.File(QStringLiteral(u"子文件夹"))).isValid(); }, 5000));
            folderKind = model->type(model->index(target.File(QStringLiteral(u"子文件夹"))));
        }
        // Two Latin letters or more in a row count as a word, so a single access key such as (&C)
        // passes.
        static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
        static const QRegularExpression allowed(QStringLiteral("^(CSV|csv|Excel|WPS)$"));
        for (const QString& text : shown) {
            if (QDir::isAbsolutePath(text))
                continue; // a folder's path
            QString rest = text;
            rest.remove(QStringLiteral("(*.csv)"));
            for (auto m = word.globalMatch(rest); m.hasNext();)
                if (const QString w = m.next().captured(); !allowed.match(w).hasMatch())
                    english << text;
        }
        // Picks the second filter, the plain CSV, which is what makes the export leave out the
        // mark and the formulas.
        dialog->selectNameFilter(filters.value(1));
        // Qt leaves the name being typed alone: the name field must not hold
        // the focus for selectFile to fill it.
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(file);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->selectedFiles().value(0) == file; }, 5000))
            << dialog->selectedFiles().join('|').toStdString();
        // accept is protected in QFileDialog but public in QDialog, hence the cast; the virtual
        // call still reaches the file dialog's version. The timer lets this handler return before
        // the dialog closes.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
    });
    // Announced before the click as well, because the message box opens before the click returns.
    driver.ExpectBox(QStringLiteral(u"提示"), QStringLiteral(u"记录已导出到 %1").arg(QDir::toNativeSeparators(file)),
        QMessageBox::Information);
    form.ExportBtn->click();
    EXPECT_TRUE(driver.WaitAllDone());
    EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(folderKind, QStringLiteral(u"文件夹"));
    EXPECT_EQ(filters,
        (QStringList{QStringLiteral(u"电子表格用 CSV，Excel、WPS 打开 (*.csv)"),
            QStringLiteral(u"纯 CSV，供其他程序读取 (*.csv)")}));
    // The plain one chosen: no byte-order mark, the room key as it is.
    const QByteArray bytes = dktest::ReadAll(file);
    EXPECT_TRUE(bytes.startsWith(QStringLiteral(u"发卡时间,").toUtf8()));
    // Bare commas on both sides occur only in the plain form; for a spreadsheet the key would
    // stand in quotes as a formula.
    EXPECT_TRUE(bytes.contains(",000001,")) << bytes.left(300).toStdString();
}

TEST_P(HistoryFormTest, AStoreThatFailsShowsItsMessage)
{
    {
        // The inner block closes this connection before the form opens the store on which the
        // table is now missing.
        dktest::DirectConnection db(Settings());
        ASSERT_TRUE(db.Exec(QStringLiteral("drop table T_IssueCardRecord")));
    }
    THistoryForm form(Open(), clock, nullptr);
    ASSERT_TRUE(Settled(form));
    EXPECT_EQ(form.Model->rowCount(), 0);
    EXPECT_FALSE(form.Model->Error().isEmpty());
    EXPECT_TRUE(form.StateLabel->text().startsWith(QStringLiteral(u"读取记录失败：")));
    // PostgreSQL folds unquoted names to lower case in its messages, so the table name is compared
    // without regard to case.
    EXPECT_TRUE(form.StateLabel->text().contains(QStringLiteral("T_IssueCardRecord"), Qt::CaseInsensitive))
        << form.StateLabel->text().toStdString();
    const TStatus exported = form.ExportCsv(dir.File(QStringLiteral("x.csv")), TCsvFlavour::Spreadsheet);
    EXPECT_FALSE(exported.Ok());
    EXPECT_FALSE(exported.Message().isEmpty());
    // A failed export must not leave a file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("x.csv"))));
}

TEST(CsvCellTest, NeutralisesFormulaStartsForASpreadsheetAndQuotesWhereNeeded)
{
    const struct {
        // One cell text and the form it must take in each flavour. Only the first character calls
        // for an apostrophe, so a=b stays as it is; a carriage return at the start gets the
        // apostrophe and quotes, a tab only the apostrophe. Quotes around commas and quotes are
        // the same in both flavours, and an empty text stays empty.
        QString text, spreadsheet, plain;
    } cases[] = {
        {QStringLiteral(u"张三"), QStringLiteral(u"张三"), QStringLiteral(u"张三")},
        {QStringLiteral("=1+2"), QStringLiteral("'=1+2"), QStringLiteral("=1+2")},
        {QStringLiteral("+86"), QStringLiteral("'+86"), QStringLiteral("+86")},
        {QStringLiteral("-5"), QStringLiteral("'-5"), QStringLiteral("-5")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)"), QStringLiteral("@SUM(A1)")},
        {QStringLiteral("\tx"), QStringLiteral("'\tx"), QStringLiteral("\tx")},
        {QStringLiteral("\rx"), QStringLiteral("\"'\rx\""), QStringLiteral("\"\rx\"")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\""), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("a=b"), QStringLiteral("a=b"), QStringLiteral("a=b")},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvCell(c.text, TCsvFlavour::Spreadsheet), c.spreadsheet) << c.text.toStdString();
        EXPECT_EQ(CsvCell(c.text, TCsvFlavour::Plain), c.plain) << c.text.toStdString();
    }
}
