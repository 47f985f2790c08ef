#include "records/IssueRecordHistory.h"

#include "records/RecordStore.h"

#include <QStringList>

namespace dk {
namespace {

using TKind = TRecordStoreSettings::TKind;

// A LIKE pattern finding text anywhere; the user's own wildcards are escaped
// (Jet has no ESCAPE clause: brackets there).
QString ContainsPattern(const TRecordStoreSettings& settings, QString text)
{
    if (settings.Kind == TKind::ODBC) {
        text.replace(QLatin1String("["), QLatin1String("[[]"));
        text.replace(QLatin1String("%"), QLatin1String("[%]"));
        text.replace(QLatin1String("_"), QLatin1String("[_]"));
    } else {
        text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        text.replace(QLatin1String("%"), QLatin1String("\\%"));
        text.replace(QLatin1String("_"), QLatin1String("\\_"));
    }
    return QLatin1Char('%') + text + QLatin1Char('%');
}

QString LikeClause(const TRecordStoreSettings& settings, const char* column, const char* param)
{
    QString clause = QStringLiteral("%1 like %2").arg(QLatin1String(column), QLatin1String(param));
    if (settings.Kind != TKind::ODBC)
        clause += QStringLiteral(" escape '\\'");
    return clause;
}

bool AllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

TIssueRecordQuery IssueRecordPageQuery(
    const TRecordStoreSettings& settings, const TIssueRecordFilter& filter, qint64 beforeId, int limit)
{
    TIssueRecordQuery q;
    QStringList where;
    if (beforeId > 0) {
        where << QStringLiteral("Id < :BeforeId");
        q.Params.emplace_back(QStringLiteral(":BeforeId"), QVariant(beforeId));
    }
    if (!filter.RoomNo.isEmpty()) {
        where << LikeClause(settings, "RoomNo", ":RoomNo");
        q.Params.emplace_back(QStringLiteral(":RoomNo"), ContainsPattern(settings, filter.RoomNo));
    }
    if (filter.From.isValid()) {
        where << QStringLiteral("OpratingTime >= :FromTime");
        q.Params.emplace_back(QStringLiteral(":FromTime"),
            RecordStoreDateTime(settings, DateTimeFromQDateTime(filter.From.startOfDay())));
    }
    if (filter.To.isValid()) {
        where << QStringLiteral("OpratingTime < :BeforeTime");
        q.Params.emplace_back(QStringLiteral(":BeforeTime"),
            RecordStoreDateTime(settings, DateTimeFromQDateTime(filter.To.addDays(1).startOfDay())));
    }
    if (!filter.GuestName.isEmpty()) {
        where << LikeClause(settings, "GuestName", ":GuestName");
        q.Params.emplace_back(QStringLiteral(":GuestName"), ContainsPattern(settings, filter.GuestName));
    }
    if (filter.CopiesOnly) {
        where << QStringLiteral("IsCopy = :IsCopy");
        q.Params.emplace_back(QStringLiteral(":IsCopy"), QVariant(true));
    }
    const QString columns = QStringLiteral("Id, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                                           "CheckOutTime, IsCopy, GuestName, OpratingTime");
    const bool top = settings.Kind == TKind::ODBC; // Jet knows TOP, not LIMIT
    q.Sql = QStringLiteral("select ") + (top ? QStringLiteral("top %1 ").arg(limit) : QString()) + columns
        + QStringLiteral(" from T_IssueCardRecord");
    if (!where.isEmpty())
        q.Sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    q.Sql += QStringLiteral(" order by Id desc");
    if (!top)
        q.Sql += QStringLiteral(" limit %1").arg(limit);
    return q;
}

QByteArray CsvByteOrderMark()
{
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QString CsvCell(const QString& text)
{
    QString cell = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!cell.isEmpty() && formulaStarts.contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n'))
        || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QByteArray CsvHeaderLine()
{
    const QStringList header = {
        QStringLiteral(u"发卡时间"),
        QStringLiteral(u"房号"),
        QStringLiteral(u"卡号"),
        QStringLiteral(u"客人姓名"),
        QStringLiteral(u"复制卡"),
        QStringLiteral(u"入住时间"),
        QStringLiteral(u"离店时间"),
        QStringLiteral(u"卡起始时间"),
        QStringLiteral(u"登记号"),
        QStringLiteral(u"卡类型"),
    };
    return header.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QByteArray CsvLine(const TIssueRecord& r)
{
    // A card number in a formula giving text: a spreadsheet keeps every digit
    // and never shows it as a number in exponent form.
    const QString cardNo = AllDigits(r.CardNo) ? QStringLiteral("\"=\"\"%1\"\"\"").arg(r.CardNo) : CsvCell(r.CardNo);
    const QStringList cells = {
        CsvCell(RecordTimeText(r.OpratingTime)),
        CsvCell(r.RoomNo),
        cardNo,
        CsvCell(r.GuestName),
        r.IsCopy ? QStringLiteral(u"是") : QStringLiteral(u"否"),
        CsvCell(RecordTimeText(r.CheckInTime)),
        CsvCell(RecordTimeText(r.CheckOutTime)),
        CsvCell(RecordTimeText(r.LastCheckInTime)),
        CsvCell(r.RegisterId),
        QString::number(r.CardType),
    };
    return cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString RecordTimeText(TDateTime t)
{
    return t == 0 ? QString() : QString::fromLatin1(FormatDateTimeText(t));
}

} // namespace dk
