#include "records/RecordJournal.h"

#include "records/StoreWorkers.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace dk {
namespace {

// Journal work is local and short: it waits as long as it takes.
TDeadline NoDeadline()
{
    return std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
}

const QString kColumns = QStringLiteral(
    "Id, DeliveryKey, RoomNo, SetsStamp, Stamp, SaveRecord, RegisterId, GuestName, CardType, CheckInTime, "
    "CheckOutTime, IsCopy, Outcome, CardNo, OpratingTime, FailureLogged, CardNoText");

TIssueEntry EntryFromQuery(const QSqlQuery& q)
{
    TIssueEntry e;
    e.Id = q.value(0).toLongLong();
    e.DeliveryKey = q.value(1).toByteArray();
    e.RoomNo = q.value(2).toByteArray();
    e.SetsStamp = q.value(3).toBool();
    e.Stamp = q.value(4).toDouble();
    e.SaveRecord = q.value(5).toBool();
    e.RegisterId = q.value(6).toByteArray();
    e.GuestName = q.value(7).toByteArray();
    e.CardType = q.value(8).toInt();
    e.CheckInTime = q.value(9).toDouble();
    e.CheckOutTime = q.value(10).toDouble();
    e.IsCopy = q.value(11).toBool();
    e.Outcome = TIssueEntry::TOutcome(q.value(12).toInt());
    e.CardNo = q.value(13).toLongLong();
    e.OpratingTime = q.value(14).toDouble();
    e.FailureLogged = q.value(15).toBool();
    e.CardNoText = q.value(16).toByteArray();
    return e;
}

TRecordStoreSettings JournalSettings(const QString& fileName)
{
    TRecordStoreSettings s;
    s.Kind = TRecordStoreSettings::TKind::SQLite;
    s.DriverName = QStringLiteral("QSQLITE");
    s.DatabaseName = fileName;
    s.TimeoutSeconds = 10;
    return s;
}

// Texts are kept as the bytes they were given (blobs), date-times as the
// system's own day count: nothing is converted on the way in or out.
QVariant Bytes(const QByteArray& b)
{
    return QVariant(b.isNull() ? QByteArray("") : b);
}

} // namespace

TRecordJournal::TRecordJournal(QString fileName)
    : m_fileName(std::move(fileName))
{
}

TRecordJournal::~TRecordJournal() = default;

bool TRecordJournal::IsOpen() const
{
    return m_open;
}

bool TRecordJournal::Open(bool create, QString& error, QList<qint64>* unknown)
{
    if (m_open)
        return true;
    if (!create && !QFileInfo::exists(m_fileName)) {
        error = QStringLiteral("no journal");
        return false;
    }
    m_thread = std::make_unique<TStoreWorkers>(JournalSettings(m_fileName), create);
    QList<qint64> ids;
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("create table if not exists Entry (Id integer primary key autoincrement, "
                                            "DeliveryKey text not null unique, RoomNo blob, SetsStamp integer, "
                                            "Stamp real, SaveRecord integer, RegisterId blob, GuestName blob, "
                                            "CardType integer, CheckInTime real, CheckOutTime real, IsCopy integer, "
                                            "Outcome integer, CardNo integer, OpratingTime real, "
                                            "FailureLogged integer, CardNoText blob)"),
                       {}, a.Error)
                && s.Execute(QStringLiteral("select Id from Entry where Outcome = 0 order by Id"), {}, a.Error,
                    [&](QSqlQuery& q) {
                        while (q.next())
                            ids << q.value(0).toLongLong();
                    })
                && s.Execute(QStringLiteral("update Entry set Outcome = 3 where Outcome = 0"), {}, a.Error);
            return a;
        },
        NoDeadline());
    if (!answer || !answer->Ok) {
        error = answer ? answer->Error : QString();
        m_thread.reset();
        return false;
    }
    if (unknown)
        *unknown = ids;
    m_open = true;
    return true;
}

bool TRecordJournal::Add(TIssueEntry& e, QString& error)
{
    if (!m_open) {
        error = QStringLiteral("journal not open");
        return false;
    }
    const QByteArray key = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    qint64 id = 0;
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(
                QStringLiteral("insert into Entry(DeliveryKey, RoomNo, SetsStamp, Stamp, SaveRecord, RegisterId, "
                               "GuestName, CardType, CheckInTime, CheckOutTime, IsCopy, Outcome, CardNo, "
                               "OpratingTime, FailureLogged) values(:DeliveryKey, :RoomNo, :SetsStamp, :Stamp, "
                               ":SaveRecord, :RegisterId, :GuestName, :CardType, :CheckInTime, :CheckOutTime, "
                               ":IsCopy, 0, :CardNo, :OpratingTime, 0)"),
                {{QStringLiteral(":DeliveryKey"), QString::fromLatin1(key)},
                    {QStringLiteral(":RoomNo"), Bytes(e.RoomNo)}, {QStringLiteral(":SetsStamp"), int(e.SetsStamp)},
                    {QStringLiteral(":Stamp"), e.Stamp}, {QStringLiteral(":SaveRecord"), int(e.SaveRecord)},
                    {QStringLiteral(":RegisterId"), Bytes(e.RegisterId)},
                    {QStringLiteral(":GuestName"), Bytes(e.GuestName)}, {QStringLiteral(":CardType"), e.CardType},
                    {QStringLiteral(":CheckInTime"), e.CheckInTime}, {QStringLiteral(":CheckOutTime"), e.CheckOutTime},
                    {QStringLiteral(":IsCopy"), int(e.IsCopy)}, {QStringLiteral(":CardNo"), e.CardNo},
                    {QStringLiteral(":OpratingTime"), e.OpratingTime}},
                a.Error, [&](QSqlQuery& q) { id = q.lastInsertId().toLongLong(); });
            return a;
        },
        NoDeadline());
    if (!answer || !answer->Ok || id == 0) {
        error = answer ? answer->Error : QString();
        return false;
    }
    e.Id = id;
    e.DeliveryKey = key;
    e.Outcome = TIssueEntry::TOutcome::Pending;
    return true;
}

bool TRecordJournal::SetCardNo(qint64 id, qint64 cardNo, QString& error)
{
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("update Entry set CardNo = :CardNo where Id = :Id"),
                {{QStringLiteral(":CardNo"), cardNo}, {QStringLiteral(":Id"), id}}, a.Error);
            return a;
        },
        NoDeadline());
    error = answer ? answer->Error : QString();
    return answer && answer->Ok;
}

bool TRecordJournal::Complete(const TIssueEntry& entry, QString& error)
{
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("update Entry set Outcome = :Outcome, CardNo = :CardNo, "
                                            "CardNoText = :CardNoText, OpratingTime = :OpratingTime where Id = :Id"),
                {{QStringLiteral(":Outcome"), int(entry.Outcome)}, {QStringLiteral(":CardNo"), entry.CardNo},
                    {QStringLiteral(":CardNoText"), Bytes(entry.CardNoText)},
                    {QStringLiteral(":OpratingTime"), entry.OpratingTime}, {QStringLiteral(":Id"), entry.Id}},
                a.Error);
            return a;
        },
        NoDeadline());
    error = answer ? answer->Error : QString();
    return answer && answer->Ok;
}

bool TRecordJournal::MarkFailureLogged(qint64 id)
{
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("update Entry set FailureLogged = 1 where Id = :Id"),
                {{QStringLiteral(":Id"), id}}, a.Error);
            return a;
        },
        NoDeadline());
    return answer && answer->Ok;
}

bool TRecordJournal::Remove(qint64 id)
{
    const auto answer = m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok
                = s.Execute(QStringLiteral("delete from Entry where Id = :Id"), {{QStringLiteral(":Id"), id}}, a.Error);
            return a;
        },
        NoDeadline());
    return answer && answer->Ok;
}

QList<TIssueEntry> TRecordJournal::All()
{
    QList<TIssueEntry> entries;
    if (!m_open)
        return entries;
    m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("select ") + kColumns + QStringLiteral(" from Entry order by Id"), {},
                a.Error, [&](QSqlQuery& q) {
                    while (q.next())
                        entries << EntryFromQuery(q);
                });
            return a;
        },
        NoDeadline());
    return entries;
}

std::optional<TDateTime> TRecordJournal::WaitingStamp(const QByteArray& roomNo)
{
    std::optional<TDateTime> stamp;
    if (!m_open)
        return stamp;
    m_thread->Run(
        [&](TStoreSession& s) {
            TStoreAnswer a;
            a.Ok = s.Execute(QStringLiteral("select Stamp from Entry where RoomNo = :RoomNo and SetsStamp = 1 "
                                            "and Outcome = 1 order by Id desc limit 1"),
                {{QStringLiteral(":RoomNo"), Bytes(roomNo)}}, a.Error, [&](QSqlQuery& q) {
                    if (q.next())
                        stamp = q.value(0).toDouble();
                });
            return a;
        },
        NoDeadline());
    return stamp;
}

} // namespace dk
