/*
 * Turns a history filter into one parameterised select and turns the records read back into CSV
 * text. The query half collects conditions and their bound values side by side, then frames them
 * in the row limit syntax of the back end. The CSV half builds each cell in two steps, first the
 * protection a spreadsheet needs and then the CSV quoting, and joins the cells into a line. The
 * functions share no changing state; the column order of the select and the cell order of the
 * header are what other code depends on.
 */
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
        // The character used for escaping is replaced first in both branches; later it would also
        // hit the escapes just added. For the text 5%_a the result is %5[%][_]a% on ODBC and
        // %5\%\_a% elsewhere.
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
    // Declares the backslash that ContainsPattern puts before wildcards. Bracket escapes are part
    // of the pattern itself and need no clause.
    if (settings.Kind != TKind::ODBC)
        clause += QStringLiteral(" escape '\\'");
    return clause;
}

} // namespace

TIssueRecordQuery IssueRecordPageQuery(
    const TRecordStoreSettings& settings, const TIssueRecordFilter& filter, qint64 beforeId, int limit)
{
    TIssueRecordQuery q;
    QStringList where;
    // Paging goes by key: when a page ends with Id 41, the next call passes 41 and gets Id < 41,
    // so records added since then do not shift the pages.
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
        // The bound is the start of the following day, exclusive: a To of 3 May keeps a record of
        // 23:59:59 that day and leaves out one of 4 May 00:00:00.
        q.Params.emplace_back(QStringLiteral(":BeforeTime"),
            RecordStoreDateTime(settings, DateTimeFromQDateTime(filter.To.addDays(1).startOfDay())));
    }
    if (!filter.GuestName.isEmpty()) {
        where << LikeClause(settings, "GuestName", ":GuestName");
        q.Params.emplace_back(QStringLiteral(":GuestName"), ContainsPattern(settings, filter.GuestName));
    }
    // Without the flag there is no condition at all, so copies and other cards both match.
    if (filter.CopiesOnly) {
        where << QStringLiteral("IsCopy = :IsCopy");
        q.Params.emplace_back(QStringLiteral(":IsCopy"), QVariant(true));
    }
    // TIssueRecordReader::Read takes these columns by position, 0 to 10; a change of order or a
    // new column in between must be made there too.
    const QString columns = QStringLiteral("Id, RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                                           "CheckOutTime, IsCopy, GuestName, OpratingTime");
    const bool top = settings.Kind == TKind::ODBC; // Jet knows TOP, not LIMIT
    q.Sql = QStringLiteral("select ") + (top ? QStringLiteral("top %1 ").arg(limit) : QString()) + columns
        + QStringLiteral(" from T_IssueCardRecord");
    if (!where.isEmpty())
        q.Sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    // The descending order makes the row limit keep the newest matches; without it the limit could
    // cut off arbitrary ones.
    q.Sql += QStringLiteral(" order by Id desc");
    if (!top)
        q.Sql += QStringLiteral(" limit %1").arg(limit);
    return q;
}

QByteArray CsvFileStart(TCsvFlavour flavour)
{
    return flavour == TCsvFlavour::Spreadsheet ? QByteArrayLiteral("\xEF\xBB\xBF") : QByteArray();
}

namespace {

QString Quoted(const QString& cell)
{
    // Only a comma, a quote or a line break calls for quoting. Quotes inside are doubled: a"b
    // becomes "a""b".
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n'))
        && !cell.contains(QLatin1Char('\r')))
        return cell;
    QString quoted = cell;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A spreadsheet keeps the text of ="..." as it is: every digit, leading
// zeros, no exponent form, and nothing in it runs.
QString TextCell(const QString& text, TCsvFlavour flavour)
{
    // An empty value stays an empty cell instead of becoming a formula.
    if (flavour == TCsvFlavour::Plain || text.isEmpty())
        return Quoted(text);
    QString literal = text;
    // Quotes are doubled here for the formula's text and again by Quoted for the CSV field: 00123
    // becomes ="00123" and is written as "=""00123""".
    literal.replace(QLatin1String("\""), QLatin1String("\"\""));
    return Quoted(QStringLiteral("=\"%1\"").arg(literal));
}

} // namespace

QString CsvCell(const QString& text, TCsvFlavour flavour)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes in before quoting, so it is part of the cell's value: =1,2 is written as
    // "'=1,2". The empty test must come before front(), which needs at least one character.
    if (flavour == TCsvFlavour::Spreadsheet && !text.isEmpty() && formulaStarts.contains(text.front()))
        return Quoted(QLatin1Char('\'') + text);
    return Quoted(text);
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

QByteArray CsvLine(const TIssueRecord& r, TCsvFlavour flavour)
{
    // The cells follow the order of CsvHeaderLine; change both together.
    const QStringList cells = {
        CsvCell(RecordTimeText(r.OpratingTime), flavour),
        TextCell(r.RoomNo, flavour),
        TextCell(r.CardNo, flavour),
        CsvCell(r.GuestName, flavour),
        r.IsCopy ? QStringLiteral(u"是") : QStringLiteral(u"否"),
        CsvCell(RecordTimeText(r.CheckInTime), flavour),
        CsvCell(RecordTimeText(r.CheckOutTime), flavour),
        CsvCell(RecordTimeText(r.LastCheckInTime), flavour),
        CsvCell(r.RegisterId, flavour),
        QString::number(r.CardType),
    };
    return cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString RecordTimeText(TDateTime t)
{
    return t == 0 ? QString() : QString::fromLatin1(FormatDateTimeText(t));
}

} // namespace dk
