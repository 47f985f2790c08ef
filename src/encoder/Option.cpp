/*
 * Moves the encoder options between memory and the DoorlockOption section of the settings file,
 * and maps a port name to the encoder's port number. Load opens a protected password and Save
 * protects it again. The two share m_unreadablePassword: Load keeps there a stored text it cannot
 * open, and Save puts it back while Password is empty.
 */
#include "encoder/Option.h"

#include "core/CodePage.h"
#include "core/IniFile.h"
#include "core/ProtectedText.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>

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
    // Read comes first, so when it throws the fields keep their earlier values.
    const TSettingsFile settings = TSettingsFile::Read(FileName);
    PortName = settings.Text(SettingKey("DoorlockOption", "PortName"));
    const TSettingKey& password = SettingKey("DoorlockOption", "Password");
    const QByteArray stored = settings.Has(password) ? settings.Text(password) : m_initialPassword;
    LockTypeName = settings.Text(SettingKey("DoorlockOption", "LockTypeName"));
    SoftPath = settings.Text(SettingKey("DoorlockOption", "SoftPath"));

    // Cleared first, so a second Load forgets the text kept by an earlier one.
    m_unreadablePassword.clear();
    if (!IsProtectedText(stored)) {
        Password = stored;
    } else if (QByteArray plain; UnprotectText(stored, KeyDir(), plain)) {
        Password = plain;
    } else {
        Password.clear();
        m_unreadablePassword = stored;
    }

    const QString library = FromAnsi(settings.Text(SettingKey("DoorlockOption", "EncoderLibrary")));
    EncoderLibrary = library.isEmpty() ? QString() : QDir(KeyDir()).absoluteFilePath(library);
    EncoderHost = settings.Flag(SettingKey("DoorlockOption", "EncoderHost"));
    EncoderCallTimeoutSeconds = settings.Integer(SettingKey("DoorlockOption", "EncoderCallTimeoutSeconds"));
}

void TOption::Save()
{
    // Worked out before the first WriteString, because ProtectText can throw and the file must
    // then stay untouched.
    const QByteArray storedPassword
        = (Password.isEmpty() && PasswordUnreadable()) ? m_unreadablePassword : ProtectText(Password, KeyDir());
    const TIniFile ini(FileName);
    ini.WriteString(kSection, "PortName", PortName);
    ini.WriteString(kSection, "Password", storedPassword);
    ini.WriteString(kSection, "LockTypeName", LockTypeName);
    ini.WriteString(kSection, "SoftPath", SoftPath);
    // Dropped only after the writes succeeded; a failed Save still holds the old text.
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
