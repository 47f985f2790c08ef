#pragma once
// A settings file with the semantics of Windows profile files: section and key
// names compare without regard to ASCII case; a missing file, section or key
// yields the caller's default; a write replaces the value where it stands or
// adds the key at the end of its section (creating section and file), and
// leaves every other line byte for byte as it was. Values are bytes in the
// system code page. Each call reads the file afresh, except on a snapshot
// (ReadOnce), which reads it once for all its reads.
//
// Encodings: a file is text in the system code page, except one that begins
// with the UTF-8 byte-order mark: that one is read as UTF-8 (each line
// converted to the code page; a character the code page lacks becomes "?")
// and written back as UTF-8 with its mark, the values written converted from
// the code page, every other line left byte for byte.
//
// Refusals (reading or writing raises EIniFileException naming the file): a
// file larger than kMaxIniFileBytes, one that begins with a UTF-16 byte-order
// mark, and one that exists but cannot be read (no permission, a folder).
// Only a file that is not there at all counts as missing.
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace dk {

inline constexpr qint64 kMaxIniFileBytes = qint64(1024) * 1024;

struct TIniSnapshot;

// What a line of the file is, as the reads see it.
enum class TIniLineKind {
    Blank,
    Comment, // begins with ";" or "#"
    Section, // "[name]"
    Value, // "key=value"
    Junk, // anything else: no read ever sees it
};

struct TIniLine {
    int Number = 0; // from 1
    TIniLineKind Kind = TIniLineKind::Blank;
    // Section: its name. Value: the name of the section it stands in (empty
    // before the first header).
    QByteArray Section;
    QByteArray Key; // Value only
    QByteArray Value; // Value: as ReadString gives it; Junk: the line's text
    // A line of a UTF-8 file that holds characters the code page lacks, or
    // bytes that are no UTF-8: its text as read is not the file's.
    bool Lossy = false;
};

class TIniFile {
public:
    explicit TIniFile(QString fileName)
        : m_fileName(std::move(fileName))
    {
    }
    // A file read once, now: its reads see the file as it was then (a load
    // reads every key from one reading); its writes still go to the file and
    // leave the snapshot as it was. Raises EIniFileException when the file is
    // too large.
    static TIniFile ReadOnce(QString fileName);

    const QString& FileName() const { return m_fileName; }

    // Whether the file was there (snapshot), or is there now.
    bool Exists() const;
    // Every line of the file, classified.
    std::vector<TIniLine> ParsedLines() const;
    // The number of the line whose value the reads give for the key (the
    // first of that name in the first section of that name); 0 when missing.
    int LineOf(const QByteArray& section, const QByteArray& key) const;

    // The value with blanks around it removed and one pair of enclosing quotes
    // dropped, cut to its first 2047 bytes.
    QByteArray ReadString(const QByteArray& section, const QByteArray& key, const QByteArray& def) const;
    // Whether the section holds the key (with any value, the empty one too).
    bool HasKey(const QByteArray& section, const QByteArray& key) const;
    // Decimal, or hexadecimal after "0x"/"0X"; anything that is not a 32-bit
    // integer yields def.
    int ReadInteger(const QByteArray& section, const QByteArray& key, int def) const;
    // An integer; any non-zero value is true.
    bool ReadBool(const QByteArray& section, const QByteArray& key, bool def) const;

    // Raise EIniFileException("Unable to write to <path>") when the file cannot
    // be written.
    void WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const;
    void WriteInteger(const QByteArray& section, const QByteArray& key, int value) const;
    void WriteBool(const QByteArray& section, const QByteArray& key, bool value) const;

    // The integer rules of ReadInteger, for callers parsing other texts.
    static bool ParseInteger(const QByteArray& text, int& out);

private:
    // The file's lines as read by ReadOnce, or read now.
    std::shared_ptr<const TIniSnapshot> Lines() const;

    QString m_fileName;
    std::shared_ptr<const TIniSnapshot> m_snapshot; // null: read afresh at every call
};

} // namespace dk
