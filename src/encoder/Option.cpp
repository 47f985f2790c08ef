#include "encoder/Option.h"

#include "core/CodePage.h"
#include "core/IniFile.h"
#include "core/ProtectedText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace dk {
namespace {
const QByteArray kSection = "DoorlockOption";
} // namespace

TOption::TOption(QString fileName, QByteArray initialPassword)
    : FileName(std::move(fileName))
    , m_initialPassword(std::move(initialPassword))
{
}

QString TOption::KeyDir() const
{
    return QFileInfo(FileName).absolutePath();
}

void TOption::Load()
{
    const TIniFile ini = TIniFile::ReadOnce(FileName);
    PortName = ini.ReadString(kSection, "PortName", "COM1");
    const QByteArray stored = ini.ReadString(kSection, "Password", m_initialPassword);
    LockTypeName = ini.ReadString(kSection, "LockTypeName", "IC");
    SoftPath = ini.ReadString(kSection, "SoftPath", {});

    m_unreadablePassword.clear();
    if (!IsProtectedText(stored)) {
        Password = stored;
    } else if (QByteArray plain; UnprotectText(stored, KeyDir(), plain)) {
        Password = plain;
    } else {
        Password.clear();
        m_unreadablePassword = stored;
    }

    const QString library = FromAnsi(ini.ReadString(kSection, "EncoderLibrary", {}));
    EncoderLibrary = library.isEmpty() ? QString() : QDir(KeyDir()).absoluteFilePath(library);
    EncoderHost = ini.ReadBool(kSection, "EncoderHost", true);
    EncoderCallTimeoutSeconds = std::max(1, ini.ReadInteger(kSection, "EncoderCallTimeoutSeconds", 20));
}

void TOption::Save()
{
    const QByteArray storedPassword
        = (Password.isEmpty() && PasswordUnreadable()) ? m_unreadablePassword : ProtectText(Password, KeyDir());
    const TIniFile ini(FileName);
    ini.WriteString(kSection, "PortName", PortName);
    ini.WriteString(kSection, "Password", storedPassword);
    ini.WriteString(kSection, "LockTypeName", LockTypeName);
    ini.WriteString(kSection, "SoftPath", SoftPath);
    if (!Password.isEmpty())
        m_unreadablePassword.clear();
}

int TOption::PortNameToNumber() const
{
    static const struct {
        const char* name;
        int number;
    } kPorts[] = {{"USB", 5}, {"COM1", 0}, {"COM2", 1}, {"COM3", 2}, {"COM4", 3}, {"COM5", 4}, {"COM6", 5}};
    for (const auto& p : kPorts) {
        if (PortName == p.name)
            return p.number;
    }
    return -1;
}

} // namespace dk
