#pragma once
// Encoder options, section DoorlockOption of Option.ini: the encoder's port,
// the lock-system password (in the file only in machine-protected form), the
// card type name and the lock vendor's software folder. Texts are bytes in the
// system code page. Read by the driver at each OpenPort; changed only by the
// options dialog on the main thread.
#include "shell/SettingsSchema.h"

#include <QByteArray>
#include <QString>

namespace dk {

class TOption {
public:
    // Stores the path; reads nothing. initialPassword applies while the file
    // holds no Password of its own.
    TOption(QString fileName, QByteArray initialPassword);

    QString FileName;
    QByteArray PortName; // "USB", "COM1" .. "COM6"
    QByteArray Password; // plain text in memory
    QByteArray LockTypeName;
    QByteArray SoftPath;

    // Path of the vendor's encoder library; empty: the platform's file name
    // beside the executable. Read by Load, never written by Save.
    QString EncoderLibrary;

    // Whether the library runs in dk-encoder-host, a supervised process of
    // its own, or inside the program; and each call's time budget there in
    // seconds. Defaults and range: their rows of the settings schema. Read by
    // Load, never written by Save.
    bool EncoderHost = SettingDefault(SettingKey("DoorlockOption", "EncoderHost")) != 0;
    int EncoderCallTimeoutSeconds = SettingDefault(SettingKey("DoorlockOption", "EncoderCallTimeoutSeconds"));

    // Reads PortName, Password, LockTypeName, SoftPath (and EncoderLibrary,
    // EncoderHost, EncoderCallTimeoutSeconds), each by its row of the settings
    // schema. Raises EIniFileException when the file cannot be read.
    // Password: a protected value is opened; any other value is taken as the
    // plain password (files of earlier releases, hand edits). A protected value
    // this machine cannot open (key file lost, file copied from another
    // machine, damaged text) leaves Password empty, and Save writes that value
    // back unchanged while Password stays empty, so nothing is lost.
    // EncoderLibrary: a relative path is taken from the folder of FileName.
    void Load();
    // Writes the four keys in that order, Password in protected form (see
    // platform/DataProtection.h; on POSIX the key file "machine.key" lives
    // beside FileName). Raises EIniFileException when the file cannot be
    // written and std::runtime_error when the password cannot be protected
    // (nothing is written then).
    void Save();

    // True when Load found a protected Password this machine cannot open.
    bool PasswordUnreadable() const { return !m_unreadablePassword.isEmpty(); }

    // The encoder's port number for PortName (exact, case-sensitive): USB 5,
    // COM1 0 .. COM6 5; -1 for any other name.
    int PortNameToNumber() const;

private:
    QString KeyDir() const;

    QByteArray m_initialPassword;
    QByteArray m_unreadablePassword; // the stored text, as found by Load
};

} // namespace dk
