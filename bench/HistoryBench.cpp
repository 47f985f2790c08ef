// dk-history-bench: how long the history dialog (记录) takes on a large store.
//
// Makes an SQLite store of N issue records (default 100000; FillIssueRecordsSql
// of the tests), then measures, on the offscreen platform:
//   open    from creating the dialog to its first page listed
//   scroll  one further page read as the list reaches its end
//   filter  a room key (part of it) over the whole store, first page listed
//   export  the CSV of that filter (every matching record)
//   nomatch a room key no record has: the whole table is read
// Each figure is the best and the median of five runs, in milliseconds.
//
// Usage: dk-history-bench [RECORDS]
#include "admin/HistoryForm.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "shell/LogFile.h"
#include "core/SystemClock.h"
#include "support/StoreRows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool Settle(dk::THistoryForm& form)
{
    return QTest::qWaitFor([&] { return !form.Model->Loading(); }, 60000) && form.Model->Error().isEmpty();
}

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-8s best %8.1f ms   median %8.1f ms\n", what, ms.front(), ms[ms.size() / 2]);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;

    QTemporaryDir dir;
    const dk::TRecordStoreSettings settings = dk::TRecordStoreSettings::Parse(QString(), dir.path());
    if (!dk::InitDatabase(settings).Ok) {
        std::fprintf(stderr, "cannot create the store\n");
        return 1;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(settings.DatabaseName);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(dktest::FillIssueRecordsSql(false, records))) {
            std::fprintf(stderr, "cannot fill the store: %s\n", qPrintable(q.lastError().text()));
            return 1;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    std::printf("SQLite store of %d issue records\n", records);

    dk::TLogFile log(dir.filePath(QStringLiteral("bench.LOG")), dk::SystemClock::Instance());
    dk::TDoorlockRecordManager store(settings, log);
    std::vector<double> open, scroll, filter, exportMs, noMatch;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        dk::THistoryForm form(store, dk::SystemClock::Instance(), nullptr);
        form.show();
        if (!Settle(form))
            return 1;
        open.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        form.RecordsView->scrollToBottom();
        if (!QTest::qWaitFor([&] { return form.Model->rowCount() > dk::THistoryModel::kPageSize; }, 60000)
            || !Settle(form))
            return 1;
        scroll.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        form.RoomNoEdit->setText(QStringLiteral("0203"));
        form.SearchBtn->click();
        if (!Settle(form))
            return 1;
        filter.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        if (const dk::TStatus exported
            = form.ExportCsv(dir.filePath(QStringLiteral("export.csv")), dk::TCsvFlavour::Spreadsheet);
            !exported.Ok()) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(exported.Message()));
            return 1;
        }
        exportMs.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        form.RoomNoEdit->setText(QStringLiteral("999999"));
        form.SearchBtn->click();
        if (!Settle(form))
            return 1;
        noMatch.push_back(t.nsecsElapsed() / 1e6);
    }
    Report("open", open);
    Report("scroll", scroll);
    Report("filter", filter);
    Report("export", exportMs);
    Report("nomatch", noMatch);
    return 0;
}
