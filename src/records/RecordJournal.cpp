#include "records/RecordJournal.h"

#include "core/MutexLock.h"
#include "platform/FileSizeSignal.h"
#include "records/SqliteConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <map>
#include <set>

namespace dk {
namespace {

// The order is a contract: Insert's placeholders and EntryFromQuery's indexes 0 to 16 follow it. A
// new column also has to go into the create statement in OpenFile, which leaves a table that
// exists already as it is.
const QString kColumns = QStringLiteral(
    "Id, DeliveryKey, RoomNo, SetsStamp, Stamp, SaveRecord, RegisterId, GuestName, CardType, CheckInTime, "
    "CheckOutTime, IsCopy, Outcome, CardNo, OpratingTime, FailureLogged, CardNoText");

TIssueEntry EntryFromQuery(const TSqliteConnection::TRows& q)
{
    TIssueEntry e;
    e.Id = q.Value(0).toLongLong();
    e.DeliveryKey = q.Value(1).toByteArray();
    e.RoomNo = q.Value(2).toByteArray();
    e.SetsStamp = q.Value(3).toBool();
    e.Stamp = q.Value(4).toDouble();
    e.SaveRecord = q.Value(5).toBool();
    e.RegisterId = q.Value(6).toByteArray();
    e.GuestName = q.Value(7).toByteArray();
    e.CardType = q.Value(8).toInt();
    e.CheckInTime = q.Value(9).toDouble();
    e.CheckOutTime = q.Value(10).toDouble();
    e.IsCopy = q.Value(11).toBool();
    e.Outcome = TIssueEntry::TOutcome(q.Value(12).toInt());
    e.CardNo = q.Value(13).toLongLong();
    e.OpratingTime = q.Value(14).toDouble();
    e.FailureLogged = q.Value(15).toBool();
    e.CardNoText = q.Value(16).toByteArray();
    return e;
}

// The file is this program's alone while it runs (exclusive locking, taken
// before the file is read: no shared-memory index, nothing another program
// can read or damage while it runs). A file cut short still opens, for what
// is left of it to be read (writable_schema: its header may name more pages
// than it has); the first statement on it then finds it damaged. Every commit
// is one sync of the write-ahead log (synchronous=FULL: it survives a power
// loss when it returns); the journal checkpoints the log itself. A writer of
// another program (none should be) is waited for up to 10 s.
std::unique_ptr<TSqliteConnection> JournalConnection(const QString& fileName, bool createMissing)
{
    return std::make_unique<TSqliteConnection>(fileName, createMissing,
        QStringList{QStringLiteral("pragma locking_mode=EXCLUSIVE"), QStringLiteral("pragma writable_schema=ON"),
            QStringLiteral("pragma journal_mode=WAL"), QStringLiteral("pragma writable_schema=OFF"),
            QStringLiteral("pragma wal_autocheckpoint=0"), QStringLiteral("pragma synchronous=FULL")},
        10000);
}

// The outcome of steps joined with &&: the first one that failed stops the
// rest, and its outcome is kept.
struct TSteps {
    TStatus Status;
    bool Note(TStatus step)
    {
        const bool ok = step.Ok();
        if (!ok)
            Status = std::move(step);
        return ok;
    }
};

// Texts are kept as the bytes they were given (blobs), date-times as the
// system's own day count: nothing is converted on the way in or out.
QVariant Bytes(const QByteArray& b)
{
    // A null array would be bound as SQL NULL, which no "=" matches; WaitingStamp finds a room by
    // equality, so null is kept as an empty blob.
    return QVariant(b.isNull() ? QByteArray("") : b);
}

// Adds the entry with every column it has; an Id of 0 takes the next one.
TStatus Insert(TSqliteConnection& s, const TIssueEntry& e, qint64* id = nullptr)
{
    return s.Execute(QStringLiteral("insert into Entry(") + kColumns
            + QStringLiteral(") values(:Id, :DeliveryKey, :RoomNo, :SetsStamp, :Stamp, :SaveRecord, :RegisterId, "
                             ":GuestName, :CardType, :CheckInTime, :CheckOutTime, :IsCopy, :Outcome, :CardNo, "
                             ":OpratingTime, :FailureLogged, :CardNoText)"),
        {{QStringLiteral(":Id"), e.Id > 0 ? QVariant(e.Id) : QVariant()},
            {QStringLiteral(":DeliveryKey"), QString::fromLatin1(e.DeliveryKey)},
            {QStringLiteral(":RoomNo"), Bytes(e.RoomNo)}, {QStringLiteral(":SetsStamp"), int(e.SetsStamp)},
            {QStringLiteral(":Stamp"), e.Stamp}, {QStringLiteral(":SaveRecord"), int(e.SaveRecord)},
            {QStringLiteral(":RegisterId"), Bytes(e.RegisterId)}, {QStringLiteral(":GuestName"), Bytes(e.GuestName)},
            {QStringLiteral(":CardType"), e.CardType}, {QStringLiteral(":CheckInTime"), e.CheckInTime},
            {QStringLiteral(":CheckOutTime"), e.CheckOutTime}, {QStringLiteral(":IsCopy"), int(e.IsCopy)},
            {QStringLiteral(":Outcome"), int(e.Outcome)}, {QStringLiteral(":CardNo"), e.CardNo},
            {QStringLiteral(":OpratingTime"), e.OpratingTime}, {QStringLiteral(":FailureLogged"), int(e.FailureLogged)},
            {QStringLiteral(":CardNoText"), Bytes(e.CardNoText)}},
        [&](TSqliteConnection::TRows& q) {
            if (id)
                *id = q.LastInsertId();
        });
}

// The rows of a query up to its end or its first error; false on an error.
template <typename T>
bool ReadRows(TSqliteConnection::TRows& q, QList<T>& rows, T (*row)(const TSqliteConnection::TRows&))
{
    while (q.Next())
        rows << row(q);
    return !q.Failed();
}

qint64 IdOf(const TSqliteConnection::TRows& q)
{
    return q.Value(0).toLongLong();
}

// What can be read of a journal file that may be damaged: its entries, the
// ids of those that could not be read whole (with what could be), and the
// highest id it gave.
struct TSalvage {
    QList<TIssueEntry> Entries;
    QList<TIssueEntry> Unreadable;
    // Starts as true, so a salvage that never got to read anything does not pass for a complete
    // count.
    bool CountUnknown = true;
    qint64 LastId = 0;
};

// A row of a damaged page may read as nonsense rather than fail.
bool Plausible(const TIssueEntry& e)
{
    // 36 is the length of the keys Add makes: a UUID without braces has 32 hex digits and 4
    // hyphens.
    return e.Id > 0 && e.DeliveryKey.size() == 36 && int(e.Outcome) >= 0 && e.Outcome <= TIssueEntry::TOutcome::Unknown;
}

TSalvage Salvage(TSqliteConnection& s)
{
    TSalvage found;
    // Each list is read twice: as usual (an entry it cannot read ends the
    // list with an error), then leniently (writable_schema: a file cut short
    // reads only so, as its header names more pages than it has; cells
    // found damaged are passed over). A failed statement closes the
    // connection: each read sets the pragma again.
    const auto readOn = [&](bool lenient, const QString& sql, const TSqliteConnection::TParams& params,
                            const std::function<void(TSqliteConnection::TRows&)>& use) {
        (void)s.Execute(
            lenient ? QStringLiteral("pragma writable_schema = on") : QStringLiteral("pragma writable_schema = off"),
            {});
        (void)s.Execute(sql, params, use);
    };
    std::map<qint64, TIssueEntry> entries;
    std::set<qint64> ids;
    QSet<QByteArray> keys;
    for (const bool lenient : {false, true}) {
        QList<qint64> listed;
        bool whole = false;
        readOn(lenient, QStringLiteral("select Id from Entry order by Id"), {},
            [&](TSqliteConnection::TRows& q) { whole = ReadRows(q, listed, IdOf); });
        ids.insert(listed.begin(), listed.end());
        QList<TIssueEntry> rows;
        bool rowsWhole = false;
        readOn(lenient, QStringLiteral("select ") + kColumns + QStringLiteral(" from Entry order by Id"), {},
            [&](TSqliteConnection::TRows& q) { rowsWhole = ReadRows(q, rows, EntryFromQuery); });
        bool nonsense = false;
        for (const TIssueEntry& e : rows) {
            if (!Plausible(e))
                nonsense = true;
            else if (!keys.contains(e.DeliveryKey) && entries.emplace(e.Id, e).second)
                keys.insert(e.DeliveryKey);
        }
        if (!lenient) // what read as nonsense came from an entry, or from none
            found.CountUnknown = !whole || !rowsWhole || nonsense;
        readOn(lenient, QStringLiteral("select seq from sqlite_sequence where name = 'Entry'"), {},
            [&](TSqliteConnection::TRows& q) {
                if (q.Next())
                    found.LastId = std::max(found.LastId, q.Value(0).toLongLong());
            });
    }
    for (const auto& [id, e] : entries) {
        found.Entries << e;
        found.LastId = std::max(found.LastId, id);
    }
    if (found.LastId == 0 && !ids.empty())
        found.LastId = *ids.rbegin();
    // A damaged page may also list ids no entry had.
    for (qint64 id : ids) {
        if (id <= 0 || id > found.LastId || entries.count(id) > 0)
            continue;
        TIssueEntry partial;
        partial.Id = id;
        partial.Outcome = TIssueEntry::TOutcome::Unknown;
        readOn(true, QStringLiteral("select RoomNo, CardNo, Outcome from Entry where Id = :Id"),
            {{QStringLiteral(":Id"), id}}, [&](TSqliteConnection::TRows& q) {
                if (q.Next()) {
                    partial.RoomNo = q.Value(0).toByteArray();
                    partial.CardNo = q.Value(1).toLongLong();
                    partial.Outcome = TIssueEntry::TOutcome(q.Value(2).toInt());
                }
            });
        found.Unreadable << partial;
    }
    return found;
}

// A free name beside the file, with the date and time: RecordJournal-20240501-093000.sqlite.
QString DatedName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString stem = info.dir().filePath(
        info.completeBaseName() + u'-' + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString name = stem + QStringLiteral(".sqlite");
    // A second file within the same second gets "-2", the next "-3". A leftover "-journal" also
    // makes a name taken, because SQLite would look on it as belonging to a database of that name.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-journal")); ++n)
        name = stem + QStringLiteral("-%1.sqlite").arg(n);
    return name;
}

// Moves the file and the side files SQLite keeps beside it to the new name;
// on failure the reason.
TStatus MoveAside(const QString& from, const QString& to)
{
    if (!QFile::rename(from, to))
        return Failure(QStringLiteral("无法改名为 %1").arg(to));
    for (const QLatin1String side : {QLatin1String("-journal"), QLatin1String("-wal"), QLatin1String("-shm")})
        if (QFileInfo::exists(from + side))
            QFile::rename(from + side, to + side);
    return {};
}

} // namespace

TRecordJournal::TRecordJournal(QString fileName)
    : m_fileName(std::move(fileName))
{
}

TRecordJournal::~TRecordJournal()
{
    TMutexLock lock(m_mutex);
    if (m_open)
        RemoveReleased(); // closing the file then checkpoints its log
}

TStatus TRecordJournal::Write(const std::function<TStatus(TSqliteConnection&)>& write)
{
    std::set<qint64> released;
    for (const qint64 id : m_delivered)
        if (id <= m_releasedUpTo)
            released.insert(id);
    QString ids;
    for (const qint64 id : released)
        ids += (ids.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);
    TSqliteConnection& s = *m_file;
    TSteps a;
    if (ids.isEmpty())
        a.Note(write(s));
    else if (!(a.Note(s.Execute(QStringLiteral("begin"), {}))
                 && a.Note(s.Execute(QStringLiteral("delete from Entry where Id in (") + ids + u')', {}))
                 && a.Note(write(s)) && a.Note(s.Execute(QStringLiteral("commit"), {}))))
        (void)s.Execute(QStringLiteral("rollback"), {});
    if (!a.Status.Ok())
        return a.Status;
    for (const qint64 id : released) {
        m_delivered.erase(id);
        m_entries.erase(id);
    }
    if (++m_logCommits >= kMaxLogCommits)
        Checkpoint();
    return {};
}

void TRecordJournal::RemoveReleased()
{
    if (m_delivered.empty() || *m_delivered.begin() > m_releasedUpTo)
        return;
    (void)Write([](TSqliteConnection&) { return TStatus(); });
}

bool TRecordJournal::Checkpoint()
{
    if (!m_wal)
        return true;
    // A file cut or gone is left as it is, for the next Add to mend: a
    // checkpoint would fill it up to its length again.
    if (!FileIntact().Ok())
        return false;
    bool whole = false;
    qint64 pages = 0;
    TSqliteConnection& s = *m_file;
    const bool done = s.Execute(QStringLiteral("pragma wal_checkpoint(PASSIVE)"), {},
                           [&](TSqliteConnection::TRows& q) {
                               whole = q.Next() && q.Value(0).toLongLong() == 0
                                   && q.Value(1).toLongLong() == q.Value(2).toLongLong();
                           })
                          .Ok()
        && s.Execute(QStringLiteral("pragma page_count"), {}, [&](TSqliteConnection::TRows& q) {
                pages = q.Next() ? q.Value(0).toLongLong() : 0;
            }).Ok();
    if (!done || !whole)
        return false;
    // A whole checkpoint leaves the file as long as its pages.
    m_fileSize = pages * m_pageSize;
    m_logCommits = 0;
    return true;
}

bool TRecordJournal::IsOpen() const
{
    return m_open;
}

TStatus TRecordJournal::OpenFile(bool create, QList<qint64>& unknown)
{
    m_file = JournalConnection(m_fileName, create);
    TSqliteConnection& s = *m_file;
    qint64 pageSize = 0, lastId = 0;
    bool wal = false;
    QList<TIssueEntry> entries;
    bool read = false;
    // The quick check reads every page once and compares nothing across
    // tables: its cost grows with the file alone.
    QStringList check; // "ok", or the first of the faults found
    if (TStatus checked = s.Execute(QStringLiteral("pragma quick_check(3)"), {},
            [&](TSqliteConnection::TRows& q) {
                while (q.Next())
                    check << q.Value(0).toString().simplified();
            });
        !checked.Ok())
        return checked;
    if (check != QStringList{QStringLiteral("ok")})
        return Failure(QStringLiteral("完整性检查未通过：%1").arg(check.join(QLatin1String("; "))));
    TSteps a;
    const bool ok
        = a.Note(s.Execute(QStringLiteral("create table if not exists Entry (Id integer primary key autoincrement, "
                                          "DeliveryKey text not null unique, RoomNo blob, SetsStamp integer, "
                                          "Stamp real, SaveRecord integer, RegisterId blob, GuestName blob, "
                                          "CardType integer, CheckInTime real, CheckOutTime real, IsCopy integer, "
                                          "Outcome integer, CardNo integer, OpratingTime real, "
                                          "FailureLogged integer, CardNoText blob)"),
              {}))
        && a.Note(s.Execute(QStringLiteral("select Id from Entry where Outcome = 0 order by Id"), {},
            [&](TSqliteConnection::TRows& q) {
                while (q.Next())
                    unknown << q.Value(0).toLongLong();
            }))
        && a.Note(s.Execute(QStringLiteral("update Entry set Outcome = 3 where Outcome = 0"), {}))
        && a.Note(s.Execute(QStringLiteral("select ") + kColumns + QStringLiteral(" from Entry order by Id"), {},
            [&](TSqliteConnection::TRows& q) { read = ReadRows(q, entries, EntryFromQuery); }))
        && read
        && a.Note(s.Execute(QStringLiteral("pragma page_size"), {},
            [&](TSqliteConnection::TRows& q) { pageSize = q.Next() ? q.Value(0).toLongLong() : 0; }))
        && a.Note(s.Execute(QStringLiteral("pragma journal_mode"), {},
            [&](TSqliteConnection::TRows& q) {
                wal = q.Next() && q.Value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
            }))
        && a.Note(s.Execute(QStringLiteral("select coalesce(max(seq), 0) from sqlite_sequence where name = 'Entry'"),
            {}, [&](TSqliteConnection::TRows& q) { lastId = q.Next() ? q.Value(0).toLongLong() : 0; }));
    if (!ok)
        return a.Status.Ok() ? Failure(QString()) : a.Status;
    m_pageSize = pageSize;
    m_lastId = std::max(m_lastId, lastId);
    m_entries.clear();
    for (const TIssueEntry& e : entries)
        m_entries[e.Id] = e;
    m_wal = wal;
    NoteIdentity();
    // What an earlier run's log holds goes into the file: from here on the
    // file's own length is known.
    m_fileSize = 0;
    m_logCommits = 0;
    Checkpoint();
    // The log's length is written out now, once: each commit then writes
    // over it (a disk that cannot hold it leaves the log to grow as it goes).
    if (m_wal)
        (void)s.ReserveLog(kReservedLogBytes);
    return {};
}

void TRecordJournal::NoteIdentity()
{
    m_identity = platform::FileIdentityOf(m_fileName.toUtf8().toStdString());
    m_logIdentity.reset();
    if (m_wal)
        m_logIdentity = platform::FileIdentityOf(LogName().toUtf8().toStdString());
}

QString TRecordJournal::LogName() const
{
    return m_fileName + QStringLiteral("-wal");
}

TStatus TRecordJournal::Open(bool create, QList<qint64>* unknown, std::optional<TJournalRescue>* rescue)
{
    // A write beyond a file-size limit fails (the issue is refused) instead
    // of ending the program: from the start, which opens a journal left by
    // an earlier run or finds none.
    platform::IgnoreFileSizeSignal();
    TMutexLock lock(m_mutex);
    if (m_open)
        return {};
    if (!create && !QFileInfo::exists(m_fileName))
        return Failure(QStringLiteral("no journal"));
    QList<qint64> ids;
    if (TStatus opened = OpenFile(create, ids); !opened.Ok()) {
        // A file that opens nowhere near (a folder it cannot be made in) is
        // not damaged, nor one another program holds (SQLite's "database is
        // locked", after the busy time-out); one that is there but cannot be
        // read is.
        if (!QFileInfo(m_fileName).isFile() || opened.Message().contains(QLatin1String("database is locked"))) {
            m_file.reset();
            return opened;
        }
        TJournalRescue r;
        r.Reason = opened.Message();
        ids.clear();
        if (TStatus rescued = Rescue(r, true, ids); !rescued.Ok()) {
            m_file.reset();
            return rescued;
        }
        if (rescue)
            *rescue = r;
    }
    if (unknown)
        *unknown = ids;
    m_open = true;
    return {};
}

TStatus TRecordJournal::Rescue(TJournalRescue& rescue, bool atStart, QList<qint64>& unknown)
{
    TSalvage found = Salvage(*m_file);
    m_lastId = std::max(m_lastId, found.LastId);
    // The old file stays open while it is the only place its entries are
    // (deleted, renamed); the file at the path, when it is that one, is closed
    // before it is moved (a system may not rename an open file).
    std::unique_ptr<TSqliteConnection> old = std::move(m_file);
    const auto atPath = platform::FileIdentityOf(m_fileName.toUtf8().toStdString());
    if (atPath && (atStart || (m_identity && atPath->SameFile(*m_identity))))
        old.reset(); // closing it checkpoints its log, else the log is moved with it
    else
        ClearLogName(old);
    if (atPath) {
        rescue.SetAside = DatedName(m_fileName);
        if (TStatus moved = MoveAside(m_fileName, rescue.SetAside); !moved.Ok())
            return KeepOld(std::move(old), std::move(moved));
    }
    // What the store holds durably stays behind in the old file; what it may
    // not yet is copied (and still answered by no call).
    const qint64 upTo = m_releasedUpTo;
    const auto released = [upTo, delivered = m_delivered](qint64 id) { return delivered.count(id) > 0 && id <= upTo; };
    found.Entries.removeIf([&](const TIssueEntry& e) { return released(e.Id); });
    found.Unreadable.removeIf([&](const TIssueEntry& e) { return released(e.Id); });
    std::erase_if(m_delivered, [upTo](qint64 id) { return id <= upTo; });
    for (TIssueEntry& e : found.Entries)
        if (atStart && e.Outcome == TIssueEntry::TOutcome::Pending) { // its run ended before the outcome came back
            e.Outcome = TIssueEntry::TOutcome::Unknown;
            unknown << e.Id;
        }
    QList<qint64> none;
    if (TStatus opened = OpenFile(true, none); !opened.Ok())
        return KeepOld(std::move(old), std::move(opened));
    const qint64 lastId = m_lastId;
    TSqliteConnection& s = *m_file;
    TSteps a;
    bool ok = a.Note(s.Execute(QStringLiteral("begin"), {}));
    for (const TIssueEntry& e : found.Entries)
        ok = ok && a.Note(Insert(s, e));
    // Ids go on from the highest one the old file gave.
    ok = ok && a.Note(s.Execute(QStringLiteral("delete from sqlite_sequence where name = 'Entry'"), {}))
        && a.Note(s.Execute(QStringLiteral("insert into sqlite_sequence(name, seq) values('Entry', :Seq)"),
            {{QStringLiteral(":Seq"), lastId}}))
        && a.Note(s.Execute(QStringLiteral("commit"), {}));
    if (!ok) {
        (void)s.Execute(QStringLiteral("rollback"), {});
        return KeepOld(std::move(old), a.Status);
    }
    m_entries.clear();
    for (const TIssueEntry& e : found.Entries)
        m_entries[e.Id] = e;
    rescue.Copied = found.Entries;
    rescue.Unreadable = found.Unreadable;
    rescue.CountUnknown = found.CountUnknown;
    return {};
}

TStatus TRecordJournal::KeepOld(std::unique_ptr<TSqliteConnection> old, TStatus failed)
{
    m_file = old ? std::move(old) : JournalConnection(m_fileName, false);
    // Its length is checked against its pages at each Add (a rescue again
    // where it falls short).
    m_wal = false;
    m_logIdentity.reset();
    return failed;
}

void TRecordJournal::ClearLogName(std::unique_ptr<TSqliteConnection>& old)
{
    if (old) {
        bool left = false;
        (void)old->Execute(QStringLiteral("pragma journal_mode=DELETE"), {}, [&](TSqliteConnection::TRows& q) {
            left = q.Next() && q.Value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0;
        });
        if (!left)
            old.reset();
    }
    const QString log = LogName();
    if (QFileInfo::exists(log) && !QFileInfo::exists(m_fileName))
        QFile::rename(log, DatedName(m_fileName) + QStringLiteral("-wal"));
}

TStatus TRecordJournal::FileIntact()
{
    const auto now = platform::FileIdentityOf(m_fileName.toUtf8().toStdString());
    if (!now)
        return Failure(QStringLiteral("文件已不在原处（被删除或改名）"));
    if (!m_identity || !now->SameFile(*m_identity))
        return Failure(QStringLiteral("文件已被另一个文件替换"));
    // The log holds the newest commits until the next checkpoint.
    if (m_logIdentity) {
        const auto log = platform::FileIdentityOf(LogName().toUtf8().toStdString());
        if (!log || !log->SameFile(*m_logIdentity))
            return Failure(QStringLiteral("其预写日志 %1 已被删除或替换").arg(LogName()));
    }
    // With the log the file changes only at a checkpoint; without it, it is
    // as long as its pages.
    qint64 expected = m_fileSize;
    if (!m_wal) {
        qint64 pages = 0;
        (void)m_file->Execute(QStringLiteral("pragma page_count"), {},
            [&](TSqliteConnection::TRows& q) { pages = q.Next() ? q.Value(0).toLongLong() : 0; });
        expected = pages * m_pageSize;
    }
    if (qint64(now->Size) < expected)
        return Failure(QStringLiteral("文件被截短（%1 字节，应有 %2 字节）").arg(now->Size).arg(expected));
    return {};
}

TStatus TRecordJournal::Add(TIssueEntry& e, std::optional<TJournalRescue>* rescue)
{
    TMutexLock lock(m_mutex);
    if (!m_open)
        return Failure(QStringLiteral("journal not open"));
    if (const TStatus intact = FileIntact(); !intact.Ok()) {
        TJournalRescue r;
        r.Reason = intact.Message();
        QList<qint64> none;
        if (TStatus rescued = Rescue(r, false, none); !rescued.Ok())
            return rescued;
        if (rescue)
            *rescue = r;
    }
    TIssueEntry added = e;
    added.Id = 0;
    added.DeliveryKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    added.FailureLogged = false;
    qint64 id = 0;
    if (TStatus written = Write([&](TSqliteConnection& s) { return Insert(s, added, &id); }); !written.Ok())
        return written;
    if (id == 0)
        return Failure(QString());
    m_lastId = std::max(m_lastId, id);
    added.Id = id;
    m_entries[id] = added;
    e.Id = id;
    e.DeliveryKey = added.DeliveryKey;
    return {};
}

TStatus TRecordJournal::SetCardNo(qint64 id, qint64 cardNo)
{
    TMutexLock lock(m_mutex);
    if (TStatus written = Write([&](TSqliteConnection& s) {
            return s.Execute(QStringLiteral("update Entry set CardNo = :CardNo where Id = :Id"),
                {{QStringLiteral(":CardNo"), cardNo}, {QStringLiteral(":Id"), id}});
        });
        !written.Ok())
        return written;
    if (const auto it = m_entries.find(id); it != m_entries.end())
        it->second.CardNo = cardNo;
    return {};
}

TStatus TRecordJournal::Complete(const TIssueEntry& entry)
{
    TMutexLock lock(m_mutex);
    TStatus done = Write([&](TSqliteConnection& s) {
        return s.Execute(QStringLiteral("update Entry set Outcome = :Outcome, CardNo = :CardNo, "
                                        "CardNoText = :CardNoText, OpratingTime = :OpratingTime where Id = :Id"),
            {{QStringLiteral(":Outcome"), int(entry.Outcome)}, {QStringLiteral(":CardNo"), entry.CardNo},
                {QStringLiteral(":CardNoText"), Bytes(entry.CardNoText)},
                {QStringLiteral(":OpratingTime"), entry.OpratingTime}, {QStringLiteral(":Id"), entry.Id}});
    });
    if (const auto it = m_entries.find(entry.Id); done.Ok() && it != m_entries.end()) {
        it->second.Outcome = entry.Outcome;
        it->second.CardNo = entry.CardNo;
        it->second.CardNoText = entry.CardNoText;
        it->second.OpratingTime = entry.OpratingTime;
    }
    return done;
}

bool TRecordJournal::MarkFailureLogged(qint64 id)
{
    TMutexLock lock(m_mutex);
    const bool done = Write([&](TSqliteConnection& s) {
        return s.Execute(
            QStringLiteral("update Entry set FailureLogged = 1 where Id = :Id"), {{QStringLiteral(":Id"), id}});
    }).Ok();
    if (const auto it = m_entries.find(id); done && it != m_entries.end())
        it->second.FailureLogged = true;
    return done;
}

bool TRecordJournal::Remove(qint64 id)
{
    TMutexLock lock(m_mutex);
    const bool done = Write([&](TSqliteConnection& s) {
        return s.Execute(QStringLiteral("delete from Entry where Id = :Id"), {{QStringLiteral(":Id"), id}});
    }).Ok();
    if (done)
        m_entries.erase(id);
    return done;
}

// Costs no file access: the id is hidden from the readers at once and deleted with the next Write.
// If the program is killed in between, the entry is in the file again at the next start.
void TRecordJournal::Delivered(qint64 id)
{
    TMutexLock lock(m_mutex);
    if (m_open)
        m_delivered.insert(id);
}

void TRecordJournal::Release(qint64 upToId)
{
    TMutexLock lock(m_mutex);
    m_releasedUpTo = std::max(m_releasedUpTo, upToId);
}

void TRecordJournal::Tidy()
{
    TMutexLock lock(m_mutex);
    if (m_open && m_wal && m_logCommits >= kTidyCommits)
        Checkpoint();
}

QList<TIssueEntry> TRecordJournal::All()
{
    QList<TIssueEntry> entries;
    if (!m_open)
        return entries;
    TMutexLock lock(m_mutex);
    for (const auto& [id, e] : m_entries)
        if (m_delivered.count(id) == 0)
            entries << e;
    return entries;
}

std::optional<TDateTime> TRecordJournal::WaitingStamp(const QByteArray& roomNo)
{
    if (!m_open)
        return std::nullopt;
    TMutexLock lock(m_mutex);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const TIssueEntry& e = it->second;
        if (e.RoomNo == roomNo && e.AppliesStamp() && m_delivered.count(e.Id) == 0)
            return e.Stamp;
    }
    return std::nullopt;
}

std::optional<qint64> TRecordJournal::Backlog()
{
    if (!m_open)
        return std::nullopt;
    TMutexLock lock(m_mutex);
    qint64 n = 0;
    for (const auto& [id, e] : m_entries)
        n += m_delivered.count(id) == 0 ? 1 : 0;
    return n;
}

TStatus TRecordJournal::WriteCopy(const QString& fileName)
{
    if (!m_open)
        return Failure(QStringLiteral("本地发卡日志未打开"));
    if (QFileInfo::exists(fileName))
        return Failure(QStringLiteral("%1 已存在").arg(fileName));
    TMutexLock lock(m_mutex);
    RemoveReleased(); // the copy holds what the store does not hold durably
    // One statement, one read transaction: the copy is the journal as it was
    // between two writes.
    return m_file->Execute(QStringLiteral("vacuum into :File"), {{QStringLiteral(":File"), fileName}});
}

} // namespace dk
