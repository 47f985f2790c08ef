#pragma once
// Where the record store lives: the value of [RecordStore] Database in
// Option.ini (read at start-up, never written by the program).
//
//   empty or absent        the SQLite file Client.sqlite in the data folder
//   postgresql://user:password@host:port/database[?key=value&...]
//                          a PostgreSQL server (also "postgres://"); the query
//                          items are libpq connection parameters (sslmode, ...)
//   odbc:<connection string>, or a connection string starting with DRIVER= or DSN=
//                          an ODBC data source (an existing Access Client.mdb)
//
// [RecordStore] TimeoutSeconds bounds all the store work of one request
// together; see DoorlockRecordManager.h. Both keys' defaults and ranges are
// their rows of the settings schema (shell/SettingsSchema.h).
#include "shell/SettingsSchema.h"

#include <QString>

#include <algorithm>

namespace dk {

struct TRecordStoreSettings {
    enum class TKind { SQLite, PostgreSQL, ODBC, Invalid };

    TKind Kind = TKind::Invalid;
    QString DriverName; // "QSQLITE", "QPSQL" or "QODBC"
    QString DatabaseName; // SQLite: file path; PostgreSQL: database; ODBC: connection string
    QString HostName; // PostgreSQL only; empty: libpq's default
    int Port = -1; // PostgreSQL only; -1: libpq's default
    QString UserName; // PostgreSQL only
    QString Password; // PostgreSQL only; never shown in any message
    QString ConnectOptions; // PostgreSQL only: "key=value;key=value"
    QString Error; // why the setting is Invalid
    // The time budget of one request's store work.
    int TimeoutSeconds = SettingDefault(SettingKey("RecordStore", "TimeoutSeconds"));
    QString JournalFile; // the local journal (an SQLite file in the data folder)

    // TimeoutSeconds within the range of its row of the settings schema.
    int BudgetSeconds() const
    {
        constexpr const TSettingKey& key = SettingKey("RecordStore", "TimeoutSeconds");
        return std::clamp(TimeoutSeconds, key.Min, key.Max);
    }

    // For messages: the back end and where it is, never a password.
    QString Describe() const;

    // Reads a setting value; relative SQLite paths are taken from dataDir.
    static TRecordStoreSettings Parse(const QString& setting, const QString& dataDir);
    // Reads [RecordStore] Database and TimeoutSeconds from the settings file.
    // Raises EIniFileException when it cannot be read.
    static TRecordStoreSettings Load(const QString& optionFileName, const QString& dataDir);

private:
    static TRecordStoreSettings ParseDatabase(const QString& setting, const QString& dataDir);
};

} // namespace dk
