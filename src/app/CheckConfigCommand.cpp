#include "app/CheckConfigCommand.h"

#include "core/CodePage.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Clock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/Option.h"
#include "records/RecordStoreSettings.h"
#include "server/ClientAccess.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <optional>

namespace dk {
namespace {

const QByteArray kSys = "SysOption";
const QByteArray kDoorlock = "DoorlockOption";

// A value as the administrator can read it: control characters (a NUL among
// them) as \xNN.
QString Shown(const QByteArray& value)
{
    QByteArray shown;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            shown += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            shown += c;
    }
    return FromAnsi(shown);
}

class TChecker {
public:
    explicit TChecker(const TIniFile& ini)
        : m_ini(ini)
    {
    }

    QStringList Problems;

    // An integer key, when present, must be a number in [min, max].
    void Integer(const QByteArray& section, const char* key, int min, int max, int def, const QString& range)
    {
        if (!m_ini.HasKey(section, key))
            return;
        const QByteArray text = m_ini.ReadString(section, key, {});
        int value = 0;
        if (!TIniFile::ParseInteger(text, value))
            Add(section, key, text, QStringLiteral("不是整数，将使用默认值 %1").arg(def));
        else if (value < min || value > max)
            Add(section, key, text, range);
    }

    void Port(const char* key, int def)
    {
        Integer(kSys, key, 1, 65535, def, QStringLiteral("不是 1 到 65535 之间的端口号"));
    }

    // A flag, when present, must be 0 or 1.
    void Flag(const QByteArray& section, const char* key)
    {
        if (!m_ini.HasKey(section, key))
            return;
        const QByteArray text = m_ini.ReadString(section, key, {});
        if (text != "0" && text != "1")
            Add(section, key, text, QStringLiteral("不是 0 或 1"));
    }

    void Add(const QByteArray& section, const char* key, const QByteArray& value, const QString& why)
    {
        Problems << QStringLiteral("[%1] %2=%3: %4")
                        .arg(QString::fromLatin1(section), QLatin1String(key), Shown(value), why);
    }

private:
    const TIniFile& m_ini;
};

} // namespace

QStringList CheckConfig(const QString& dataDir, const TInstallSettings& install)
{
    const QString fileName = OptionFileNameIn(dataDir);
    std::optional<TIniFile> ini;
    try {
        ini.emplace(TIniFile::ReadOnce(fileName));
    } catch (const EIniFileException& e) {
        return {QString::fromUtf8(e.what())};
    }

    TChecker check(*ini);
    check.Port("DoorlockPortNo", 8886);
    check.Port("PolicePortNo", 8885);
    check.Port("MemberPortNo", 8883);
    check.Port("ScanPortNo", 8881);
    check.Integer(kSys, "RequestTimeoutSeconds", INT_MIN, INT_MAX, 30, {});
    check.Integer(kSys, "MaxConnections", INT_MIN, INT_MAX, 1024, {});
    check.Integer(kSys, "LogKeepDays", 0, INT_MAX, 0, QStringLiteral("不能为负数"));
    check.Integer(kDoorlock, "DelayMinutes", INT_MIN, INT_MAX, 0, {});
    check.Integer(kDoorlock, "DelayMinutes2", INT_MIN, INT_MAX, 0, {});
    check.Flag(kDoorlock, "UseNativeDoorlockDb");
    check.Flag(kDoorlock, "SaveDoorlockRecord");
    check.Flag(kDoorlock, "EncoderHost");
    check.Integer(kDoorlock, "EncoderCallTimeoutSeconds", 1, INT_MAX, 20, QStringLiteral("必须至少为 1"));
    check.Integer("RecordStore", "TimeoutSeconds", 1, INT_MAX, 3, QStringLiteral("必须至少为 1"));
    QStringList& problems = check.Problems;

    TSysOption sys(fileName, install.InitialAdminPassword);
    sys.Load();
    QHostAddress address;
    TClientAllowList allowed;
    QString error;
    if (!ParseListenAddress(FromAnsi(sys.ListenAddress), address, error))
        problems << error;
    if (!TClientAllowList::Parse(FromAnsi(sys.AllowedClients), allowed, error))
        problems << error;
    if (sys.NoAdminPasswordSet())
        problems << QStringLiteral(
            "没有管理员密码: %1 Option.ini 中也没有 [SysOption] Password，任何人都能以空密码进行管理操作")
                        .arg(install.NoInitialPasswordReason());

    TOption option(fileName, install.InitialLockPassword);
    option.Load();
    if (option.PortNameToNumber() < 0)
        check.Add(kDoorlock, "PortName", option.PortName, QStringLiteral("不是已知的发卡器端口（USB、COM1 到 COM6）"));
    if (option.PasswordUnreadable())
        problems << QStringLiteral("[DoorlockOption] Password: 受保护的锁系统密码在本机无法读出（machine.key 丢失，"
                                   "或文件来自另一台机器）");

    const TRecordStoreSettings store = TRecordStoreSettings::Load(fileName, dataDir);
    if (store.Kind == TRecordStoreSettings::TKind::Invalid)
        problems << store.Error;

    // The encoder library as the start loads it (in the encoder host, unless
    // EncoderHost=0); what the host says goes to a log of its own.
    const QTemporaryDir scratch;
    TLogFile hostLog(scratch.filePath(QStringLiteral("check.LOG")), SystemClock::Instance());
    if (const auto library = CreateEncoderLibrary(option, hostLog); !library->Loaded())
        problems << FromAnsi(library->Error());
    return problems;
}

int RunCheckConfig(const QString& dataDir, const TInstallSettings& install)
{
    const QStringList problems = CheckConfig(dataDir, install);
    for (const QString& line : problems)
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    if (problems.isEmpty())
        std::fprintf(stdout, "%s\n",
            QStringLiteral("设置没有问题: %1").arg(OptionFileNameIn(dataDir)).toLocal8Bit().constData());
    std::fflush(stdout);
    return problems.isEmpty() ? 0 : 1;
}

} // namespace dk
