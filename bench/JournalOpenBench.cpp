// dk-journal-open-bench: what opening a journal left with a backlog costs at
// the program's start, the integrity check included.
//
// Makes a journal of N waiting entries (default 10000; each as an IssueCard
// makes it, a 20-byte guest name), then, five times: opens it as the program
// does at start (the quick integrity check, the table, the entries whose
// outcome never came back) and reads every entry once (what the first
// delivery round reads). Prints the file's size and the best and median of
// each, in milliseconds.
//
// Usage: dk-journal-open-bench [ENTRIES]
#include "records/RecordJournal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-6s best %8.1f ms   median %8.1f ms\n", what, ms.front(), ms[ms.size() / 2]);
}

// Adds the entries in one transaction beside the journal's own connection
// (closed by then): a card issue's columns, outcomes known.
bool Fill(const QString& file, int entries)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(file);
        QSqlQuery q(db);
        ok = db.open()
            && q.exec(QStringLiteral(
                "with recursive s(i) as (select 1 union all select i + 1 from s where i < %1) "
                "insert into Entry(DeliveryKey, RoomNo, SetsStamp, Stamp, SaveRecord, RegisterId, GuestName, "
                "CardType, CheckInTime, CheckOutTime, IsCopy, Outcome, CardNo, OpratingTime, FailureLogged, "
                "CardNoText) select lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-' || "
                "lower(hex(randomblob(2))) || '-' || lower(hex(randomblob(2))) || '-' || lower(hex(randomblob(6))), "
                "cast(printf('%06d', i % 500) as blob), 1, 45000 + i / 1440.0, 1, cast('R' || i as blob), "
                "randomblob(20), 1, 45000.5, 45002.5, i % 7 = 0, 1, 1000000000 + i, 45000 + i / 1440.0, 1, '' "
                "from s")
                          .arg(entries));
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("RecordJournal.sqlite"));
    {
        dk::TRecordJournal journal(file);
        if (const dk::TStatus opened = journal.Open(true); !opened.Ok()) {
            std::fprintf(stderr, "cannot make the journal: %s\n", qPrintable(opened.Message()));
            return 1;
        }
    }
    if (!Fill(file, entries))
        return 1;
    std::printf("%d entries, %lld bytes\n", entries, qlonglong(QFileInfo(file).size()));

    std::vector<double> open, read;
    for (int run = 0; run < 5; ++run) {
        dk::TRecordJournal journal(file);
        QElapsedTimer timer;
        timer.start();
        std::optional<dk::TJournalRescue> rescue;
        if (const dk::TStatus opened = journal.Open(false, nullptr, &rescue); !opened.Ok() || rescue) {
            std::fprintf(stderr, "cannot open the journal: %s\n", qPrintable(opened.Message()));
            return 1;
        }
        open.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        if (journal.All().size() != entries) {
            std::fprintf(stderr, "entries missing\n");
            return 1;
        }
        read.push_back(timer.nsecsElapsed() / 1e6);
    }
    Report("open", open);
    Report("read", read);
    return 0;
}
