#pragma once
// Conversion between Unicode and the system's ANSI code page (GBK/CP936 on the
// machines this system serves). Inside the system every text is bytes in that
// code page; only the wire and the window speak Unicode.
#include <QByteArray>
#include <QString>

namespace dk {

// Each character the code page cannot hold becomes one "?". Thread-safe.
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);

// Whether the bytes, read in the code page, end in the first byte of a
// character of two bytes: a byte after them would be read as that
// character's second byte. Thread-safe.
bool EndsInLeadByte(const QByteArray& bytes);
// Whether the bytes read in the code page and converted back are the same
// bytes (every byte sequence is a character the code page holds). Thread-safe.
bool RoundTripsInAnsi(const QByteArray& bytes);

} // namespace dk

namespace dk {
// The text without leading and trailing blanks and control characters (bytes
// of code 32 or less; no byte of a double-byte character is one of them).
QByteArray TrimControls(const QByteArray& text);

// A fixed text of the program (written in the source as UTF-8) in the system
// code page: Ansi(u"完成一次操作"). Only for string literals: each is converted
// once per thread and kept by its address.
QByteArray Ansi(const char16_t* text);
} // namespace dk
