#pragma once
// A settings file with the semantics of Windows profile files: section and key
// names compare without regard to ASCII case; a missing file, section or key
// yields the caller's default; a write replaces the value where it stands or
// adds the key at the end of its section (creating section and file), and
// leaves every other line byte for byte as it was. Values are bytes in the
// system code page. Each call reads the file afresh, except on a snapshot
// (ReadOnce), which reads it once for all its reads. A file larger than
// kMaxIniFileBytes is refused: reading or writing it raises EIniFileException.
#include <QByteArray>
#include <QString>

#include <memory>

namespace dk {

inline constexpr qint64 kMaxIniFileBytes = 1024 * 1024;

struct TIniSnapshot;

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
