#include "shell/SysOption.h"

#include "core/IniFile.h"
#include "shell/AdminPassword.h"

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
    const TIniFile ini = TIniFile::ReadOnce(FileName);
    Password = ini.ReadString(kSys, "Password", m_initialPassword);
    m_passwordStored = ini.HasKey(kSys, "Password");
    DoorlockPortNo = ini.ReadInteger(kSys, "DoorlockPortNo", 8886);
    PolicePortNo = ini.ReadInteger(kSys, "PolicePortNo", 8885);
    MemberPortNo = ini.ReadInteger(kSys, "MemberPortNo", 8883);
    ScanPortNo = ini.ReadInteger(kSys, "ScanPortNo", 8881);
    DelayMinutes = ini.ReadInteger(kDoorlock, "DelayMinutes", 0);
    DelayMinutes2 = ini.ReadInteger(kDoorlock, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.ReadBool(kDoorlock, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(kDoorlock, "SaveDoorlockRecord", false);
    RequestTimeoutSeconds = ini.ReadInteger(kSys, "RequestTimeoutSeconds", 30);
    MaxConnections = ini.ReadInteger(kSys, "MaxConnections", 1024);
    ListenAddress = ini.ReadString(kSys, "ListenAddress", {});
    AllowedClients = ini.ReadString(kSys, "AllowedClients", {});
    LogKeepDays = ini.ReadInteger(kSys, "LogKeepDays", 0);
}

void TSysOption::Save()
{
    const TIniFile ini(FileName);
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
