#pragma once
// Encoder options, section DoorlockOption of Option.ini: the encoder's port,
// the lock-system password (in the file only in machine-protected form), the
// card type name and the lock vendor's software folder. Texts are bytes in the
// system code page. Read by the driver at each OpenPort; changed only by the
// options dialog on the main thread.
#include <QByteArray>
#include <QString>

namespace dk {

class TOption {
public:
    // Stores the path; reads nothing. initialPassword applies while the file
    // holds no Password of its own.
    TOption(QString fileName, QByteArray initialPassword);

    QString FileName;
    QByteArray PortName;     // "USB", "COM1" .. "COM6"
    QByteArray Password;     // plain text in memory
    QByteArray LockTypeName;
    QByteArray SoftPath;

    // Path of the vendor's encoder library; empty: the platform's file name
    // beside the executable. Read by Load, never written by Save.
    QString EncoderLibrary;

    // Reads PortName, Password, LockTypeName, SoftPath (and EncoderLibrary).
    void Load();
    // Writes the four keys in that order, Password in protected form.
    // Raises EIniFileException when the file cannot be written.
    void Save();

    // The encoder's port number for PortName (exact, case-sensitive): USB 5,
    // COM1 0 .. COM6 5; -1 for any other name.
    int PortNameToNumber() const;

private:
    QByteArray m_initialPassword;
};

} // namespace dk
