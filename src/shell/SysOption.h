#pragma once
// System options of Option.ini: the interface ports, the issue delays and the
// record-store flags, and the administrator password (kept in the file only in
// protected form). Read by the request workers after start-up; only Password
// changes later, on the main thread. Each key's default, range and fall-back
// is its row of the settings schema (SettingsSchema.h); a new object holds 0,
// false and empty texts until Load.
#include <QByteArray>
#include <QString>

namespace dk {

class TSysOption {
public:
    // Stores the path; reads nothing. initialPassword applies while the file
    // holds no Password of its own.
    TSysOption(QString fileName, QByteArray initialPassword);

    qint32 DoorlockPortNo = 0;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    qint32 PolicePortNo = 0;
    qint32 MemberPortNo = 0;
    qint32 ScanPortNo = 0;
    QString FileName;
    // As loaded: plain text (older file, installation default) or protected form.
    QByteArray Password;
    qint32 DelayMinutes = 0;
    qint32 DelayMinutes2 = 0;

    // Server limits; read by Load, never written by Save.
    qint32 RequestTimeoutSeconds = 0; // wait for a request's NUL; 0: no limit
    qint32 MaxConnections = 0; // open connections at once
    qint32 ListenRetrySeconds = 0; // headless: how long a port in use is tried again

    // Who reaches the server; read by Load, never written by Save.
    QByteArray ListenAddress; // empty: every local IPv4 address; "*": every address
    QByteArray AllowedClients; // addresses and CIDR ranges; empty: everyone
    // Daily log files last written longer ago than this many days are deleted
    // (0: every file is kept). Read by Load, never written by Save.
    qint32 LogKeepDays = 0;
    // Megabytes a day's log holds before received requests stop being logged
    // (0: no limit). Read by Load, never written by Save.
    qint32 LogMaxMegabytesPerDay = 0;
    // 1: log entries copied to standard output; 0: not; -1: only headless.
    // Read by Load, never written by Save.
    qint32 LogToStandardOutput = 0;

    // Reads the ten keys (and the keys above) from one reading of the file,
    // each by its row of the settings schema: a value that does not parse or
    // lies outside its range gives the row's fall-back (SettingsFile.h).
    // Raises EIniFileException when the file cannot be read (IniFile.h).
    void Load();
    // Writes the ten keys in Load's order, the password in protected form.
    // Raises EIniFileException when the file cannot be written.
    void Save();

    // Sets a new administrator password (kept from now on in protected form).
    void SetPassword(const QByteArray& plain);
    bool CheckPassword(const QByteArray& entered) const;
    // True while no administrator password was ever set: the file holds none
    // and the installation gives an empty initial one (no Install.ini). An
    // empty password that an administrator set does not count.
    bool NoAdminPasswordSet() const;

private:
    QByteArray m_initialPassword;
    bool m_passwordStored = false; // the file holds a Password, or SetPassword ran
};

} // namespace dk
