/*
 * Moves the options between Option.ini and the object's public fields, and keeps the administrator
 * password usable in plain or protected form. Load takes each value from one reading of the file,
 * so the fields belong to the same state of it. Save writes back only ten of them.
 * m_passwordStored ties the password methods together: Load sets it from the file, Save and
 * SetPassword turn it on, and NoAdminPasswordSet reads it.
 */
#include "shell/SysOption.h"

#include "core/IniFile.h"
#include "shell/AdminPassword.h"
#include "shell/SettingsFile.h"

namespace dk {
namespace {
const QByteArray kSys = "SysOption";
const QByteArray kDoorlock = "DoorlockOption";
} // namespace

TSysOption::TSysOption(QString fileName, QByteArray initialPassword)
    : FileName(std::move(fileName))
    , m_initialPassword(std::move(initialPassword))
{
}

void TSysOption::Load()
{
    const TSettingsFile settings = TSettingsFile::Read(FileName);
    const TSettingKey& password = SettingKey("SysOption", "Password");
    m_passwordStored = settings.Has(password);
    Password = m_passwordStored ? settings.Text(password) : m_initialPassword;
    DoorlockPortNo = settings.Integer(SettingKey("SysOption", "DoorlockPortNo"));
    PolicePortNo = settings.Integer(SettingKey("SysOption", "PolicePortNo"));
    MemberPortNo = settings.Integer(SettingKey("SysOption", "MemberPortNo"));
    ScanPortNo = settings.Integer(SettingKey("SysOption", "ScanPortNo"));
    // A value outside the row's range does not reach the field: DelayMinutes=2000 exceeds 1440, so
    // the default 0 is taken.
    DelayMinutes = settings.Integer(SettingKey("DoorlockOption", "DelayMinutes"));
    DelayMinutes2 = settings.Integer(SettingKey("DoorlockOption", "DelayMinutes2"));
    UseNativeDoorlockDb = settings.Flag(SettingKey("DoorlockOption", "UseNativeDoorlockDb"));
    SaveDoorlockRecord = settings.Flag(SettingKey("DoorlockOption", "SaveDoorlockRecord"));
    RequestTimeoutSeconds = settings.Integer(SettingKey("SysOption", "RequestTimeoutSeconds"));
    MaxConnections = settings.Integer(SettingKey("SysOption", "MaxConnections"));
    ListenRetrySeconds = settings.Integer(SettingKey("SysOption", "ListenRetrySeconds"));
    ListenAddress = settings.Text(SettingKey("SysOption", "ListenAddress"));
    AllowedClients = settings.Text(SettingKey("SysOption", "AllowedClients"));
    LogKeepDays = settings.Integer(SettingKey("SysOption", "LogKeepDays"));
    LogMaxMegabytesPerDay = settings.Integer(SettingKey("SysOption", "LogMaxMegabytesPerDay"));
    LogToStandardOutput = settings.Integer(SettingKey("SysOption", "LogToStandardOutput"));
}

// Load must come first: a new object's ports are 0, and writing those would make the next start
// refuse the file.
void TSysOption::Save()
{
    const TIniFile ini(FileName);
    // A password loaded in protected form is written unchanged; protecting it again would hash the
    // hash, and the real password would no longer match.
    if (!IsProtectedAdminPassword(Password))
        Password = ProtectAdminPassword(Password);
    ini.WriteString(kSys, "Password", Password);
    m_passwordStored = true;
    ini.WriteInteger(kSys, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(kSys, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(kSys, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(kSys, "ScanPortNo", ScanPortNo);
    ini.WriteInteger(kDoorlock, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(kDoorlock, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(kDoorlock, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(kDoorlock, "SaveDoorlockRecord", SaveDoorlockRecord);
}

// Changes memory only; the file keeps the old password until Save runs.
void TSysOption::SetPassword(const QByteArray& plain)
{
    Password = ProtectAdminPassword(plain);
    m_passwordStored = true;
}

bool TSysOption::NoAdminPasswordSet() const
{
    return !m_passwordStored && m_initialPassword.isEmpty();
}

bool TSysOption::CheckPassword(const QByteArray& entered) const
{
    return VerifyAdminPassword(Password, entered);
}

} // namespace dk
