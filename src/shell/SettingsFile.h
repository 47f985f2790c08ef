#pragma once
// Option.ini read through the settings schema (SettingsSchema.h): each key's
// value as the program uses it, and the problem that value has, from one rule
// per type; and the problems of the file's layout. The loaders take the
// values, the start-up checks and --check-config the problems, so that what
// a check says is what a start does.
#include "core/IniFile.h"
#include "shell/SettingsSchema.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace dk {

// One problem of the settings, as --check-config prints it and the start logs it.
struct TSettingProblem {
    enum class TSeverity {
        Error, // the start is refused
        Warning, // the start goes on with the fall-back the text names
    };
    TSeverity Severity = TSeverity::Warning;
    QString File; // "Option.ini", "Install.ini"; empty: no file of its own (the data folder)
    int Line = 0; // from 1; 0: the file as a whole
    QString Text;

    bool IsError() const { return Severity == TSeverity::Error; }
    // "Option.ini:12: 警告: ...", "Option.ini: 错误: ...", "错误: ...".
    QString ToString() const;
};

// A value as an administrator can read it: the code page's text, control
// characters (a NUL among them) as \xNN.
QString ShownSettingValue(const QByteArray& value);
// "[Section] Key"
QString SettingName(const TSettingKey& key);

class TSettingsFile {
public:
    // Reads the file once (a missing one reads as empty). Raises
    // EIniFileException when it cannot be read (IniFile.h says when).
    static TSettingsFile Read(const QString& fileName);

    bool Exists() const { return m_ini.Exists(); }
    const TIniFile& Ini() const { return m_ini; }

    // The value the program uses: the file's when it is valid, otherwise
    // the fall-back that ValueProblem names. Integer and Port keys.
    int Integer(const TSettingKey& key) const;
    bool Flag(const TSettingKey& key) const;
    // Text and Password keys: the file's value; the key's default when missing.
    QByteArray Text(const TSettingKey& key) const;
    bool Has(const TSettingKey& key) const;
    // The line of the value the reads give; 0 when the key is missing.
    int Line(const TSettingKey& key) const;

    // What is wrong with the key's value by its type's rule, if anything.
    std::optional<TSettingProblem> ValueProblem(const TSettingKey& key) const;
    // A problem at the key's line, the text starting with the key's name.
    TSettingProblem Problem(const TSettingKey& key, TSettingProblem::TSeverity severity, const QString& why) const;
    // Every value's problem (ValueProblem of each key of the schema), and the
    // layout's: unknown sections and keys (with the name probably meant),
    // repeated sections and keys (saying which one counts), lines no read
    // sees, values of a UTF-8 file the code page cannot hold. All warnings
    // except those of the Port rule; in the order of their lines.
    std::vector<TSettingProblem> Problems() const;

private:
    explicit TSettingsFile(TIniFile ini);

    struct TNumber {
        int Value = 0;
        std::optional<TSettingProblem> Problem;
    };
    TNumber Number(const TSettingKey& key) const;
    std::vector<TSettingProblem> LayoutProblems() const;

    TIniFile m_ini;
};

} // namespace dk
