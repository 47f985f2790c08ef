#pragma once
// The texts the encoder driver exchanges with the vendor library and the
// messages of the library's result codes. Texts are bytes in the system code
// page. Pure functions; thread-safe.
#include "core/DateTime.h"

#include <QByteArray>
#include <QtGlobal>

namespace dk {

// The card data text handed to makecard:
// "B<building>|F<floor>|R<room>|S00|A0|Y0|C<cardNoText>|I<yymmddhhnn>|O<yymmddhhnn>".
// Room texts and the card-number text are copied unchanged; seconds of the
// two moments are dropped.
QByteArray CardDataText(const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode, const QByteArray& RoomNo,
    const QByteArray& cardNoText, TDateTime BeginDate, TDateTime EndDate);

// The card number of a card-number text: hexadecimal digits (either case),
// nothing trimmed, leading zeros not counted, at most 16 significant digits,
// filling the 64 bits in two's complement (FFFFFFFFFFFFFFFE is -2). Raises
// EConvertError for any other text, the empty one included.
qint64 CardNoFromText(const QByteArray& text);
// The same without raising: false, with why the text is no card number (in
// the system code page), when it does not convert.
bool TryCardNoFromText(const QByteArray& text, qint64& cardNo, QByteArray& reason);

// The message of an encoder result code ("其他未定义错误!" for codes outside
// the vendor's table, 0 included).
QByteArray GetResultMessage(qint16 code);

// The text of a buffer the library filled: its bytes up to the first NUL, or
// all size bytes when there is none.
QByteArray BufferText(const char* buffer, qsizetype size);

} // namespace dk
