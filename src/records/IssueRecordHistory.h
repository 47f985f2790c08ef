#pragma once
// Reading the issue records back, for the history dialog: the filter, one
// record as read, a page of them, the statement a filter gives on each back
// end, and the CSV form of the records.
//
// Pages are read newest first by the record's automatic key (Id), each page
// after the last key of the one before, so that a page costs the same however
// far the reader has scrolled. Plain values; the functions are pure.
#include "core/DateTime.h"
#include "records/RecordStoreSettings.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace dk {

struct TIssueRecordFilter {
    QString RoomNo; // part of the room key; empty: any room
    QDate From; // first day of OpratingTime; null: no lower bound
    QDate To; // last day of OpratingTime, inclusive; null: no upper bound
    QString GuestName; // part of the guest's name; empty: any
    bool CopiesOnly = false; // only copy cards
};

struct TIssueRecord {
    qint64 Id = 0;
    QString RegisterId;
    QString CardNo;
    QString RoomNo;
    qint32 CardType = 0;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    QString GuestName;
    TDateTime OpratingTime = 0;
};

struct TIssueRecordPage {
    bool Ok = false;
    QString Error; // the database's message when not Ok
    std::vector<TIssueRecord> Rows; // newest first
    bool AtEnd = false; // no older record matches
};

struct TIssueRecordQuery {
    QString Sql;
    std::vector<std::pair<QString, QVariant>> Params; // bound by name
};

// The statement reading at most limit records that match filter and are
// older than beforeId (0: from the newest), for the settings' back end.
// Texts are matched as parts ("0203" finds "010203"); LIKE's wildcards typed
// by the user match themselves.
TIssueRecordQuery IssueRecordPageQuery(
    const TRecordStoreSettings& settings, const TIssueRecordFilter& filter, qint64 beforeId, int limit);

// The records as CSV: UTF-8 text, CRLF line ends, each field quoted where
// needed (RFC 4180), in one of two flavours:
// - for a spreadsheet (Excel, WPS, LibreOffice): the file starts with a
//   byte-order mark (CsvFileStart) so that the Chinese opens intact; a card
//   number or a room key is written as a formula giving text (="00123"), so
//   that its digits, leading zeros included, stay as they are and never turn
//   into a number in exponent form; any other cell that begins with "=", "+",
//   "-", "@", a tab or a carriage return gets a leading "'" so that no
//   spreadsheet takes it for a formula;
// - plain, for programs: no byte-order mark, every value as it is.
enum class TCsvFlavour { Spreadsheet, Plain };
QByteArray CsvFileStart(TCsvFlavour flavour);
QByteArray CsvHeaderLine();
QByteArray CsvLine(const TIssueRecord& record, TCsvFlavour flavour);
// One cell of the flavour, neutralised (for a spreadsheet) and quoted as above.
QString CsvCell(const QString& text, TCsvFlavour flavour);

// A record's date-time as the dialog and the CSV show it, "yyyy-mm-dd hh:nn:ss";
// the empty text for none (0).
QString RecordTimeText(TDateTime t);

} // namespace dk
