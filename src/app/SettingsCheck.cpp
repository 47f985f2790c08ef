#include "app/SettingsCheck.h"

#include "app/FolderOwner.h"
#include "core/CodePage.h"
#include "core/IniFileException.h"
#include "core/PrintLine.h"
#include "encoder/Option.h"
#include "gui/ErrorBox.h"
#include "platform/ProcessOwner.h"
#include "records/RecordStoreSettings.h"
#include "server/ClientAccess.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>
#include <cstdio>

namespace dk {
namespace {

using TSeverity = TSettingProblem::TSeverity;

const QString kOptionIni = QStringLiteral("Option.ini");

// The values of Option.ini that the schema's rules do not judge: each is
// parsed here by the same function the start parses it with.
// installRead: false when Install.ini could not be read (its passwords unknown).
void CheckValues(TSettingsCheck& check, const TSettingsFile& settings, bool installRead)
{
    auto& problems = check.Problems;
    const auto at = [&](const TSettingKey& key, TSeverity severity, const QString& text) {
        problems.push_back({severity, kOptionIni, settings.Line(key), text});
    };

    // Built from the same file name and initial password as CreateAppContext uses, so the values
    // judged here are those a start would load.
    TSysOption sys(check.OptionFile, check.Install.InitialAdminPassword);
    sys.Load();
    const TSettingKey& listen = SettingKey("SysOption", "ListenAddress");
    const TExpected<QHostAddress> address = ParseListenAddress(FromAnsi(sys.ListenAddress));
    if (!address.Ok()) {
        at(listen, TSeverity::Error, address.Message());
    } else if (address.Value() != QHostAddress(QHostAddress::AnyIPv4)
        && address.Value() != QHostAddress(QHostAddress::Any)) {
        // The wildcard addresses are left out above, as they name no single address that this
        // machine might lack.
        if (const TStatus listenable = CheckListenAddress(address.Value()); !listenable.Ok())
            at(listen, TSeverity::Error,
                QStringLiteral("[SysOption] ListenAddress: 无法在 %1 上监听：%2")
                    .arg(address.Value().toString(), listenable.Message()));
    }
    if (const TExpected<TClientAllowList> allowed = TClientAllowList::Parse(FromAnsi(sys.AllowedClients));
        !allowed.Ok())
        at(SettingKey("SysOption", "AllowedClients"), TSeverity::Error, allowed.Message());

    // Without Install.ini its initial passwords are unknown, so both warnings would be guesses and
    // are held back. The first is for no password at all, the second for a shipped one that
    // Option.ini does not replace; at most one of them appears.
    if (installRead && sys.NoAdminPasswordSet())
        problems.push_back({TSeverity::Warning, kOptionIni, 0,
            QStringLiteral("没有管理员密码：%1Option.ini 中也没有 [SysOption] Password，管理员密码为空，"
                           "任何人都能进行管理操作；请尽快设置管理员密码")
                .arg(check.Install.NoInitialPasswordReason())});
    else if (installRead && !settings.Has(SettingKey("SysOption", "Password")) && check.Install.ShippedAdminPassword())
        problems.push_back({TSeverity::Warning, kOptionIni, 0,
            QStringLiteral("管理员密码仍是安装包自带的初始密码（Install.ini），必须更改："
                           "在窗口的“工具 → 更改管理员密码”中设置本酒店自己的密码")});

    TOption option(check.OptionFile, check.Install.InitialLockPassword);
    option.Load();
    const TSettingKey& portName = SettingKey("DoorlockOption", "PortName");
    // A negative number marks an unknown port name. This is only a warning, so the start goes on
    // with that number.
    if (option.PortNameToNumber() < 0)
        problems.push_back(settings.Problem(portName, TSeverity::Warning,
            QStringLiteral("“%1”不是已知的发卡器端口（USB、COM1 到 COM6，大写），发卡器端口号将为 -1，打开端口多半失败")
                .arg(ShownSettingValue(option.PortName))));
    const TSettingKey& lockPassword = SettingKey("DoorlockOption", "Password");
    // Tested first and without regard to installRead, because this concerns a value in Option.ini
    // itself. The shipped password matters only when Option.ini has no value of its own.
    if (option.PasswordUnreadable())
        problems.push_back(settings.Problem(lockPassword, TSeverity::Warning,
            QStringLiteral("受保护的锁系统密码在本机无法读出（machine.key 丢失，或文件来自另一台机器）；"
                           "锁系统密码将为空，文件中的值保持不变")));
    else if (installRead && !settings.Has(lockPassword) && check.Install.ShippedLockPassword())
        problems.push_back({TSeverity::Warning, kOptionIni, 0,
            QStringLiteral("锁系统密码仍是安装包自带的初始密码（Install.ini），必须更改："
                           "把本酒店锁系统的密码写入 Option.ini 的 [DoorlockOption] Password")});

    const TRecordStoreSettings store = TRecordStoreSettings::Load(check.OptionFile, check.DataDir);
    if (store.Kind == TRecordStoreSettings::TKind::Invalid)
        at(SettingKey("RecordStore", "Database"), TSeverity::Error, store.Error);

    // Must stay the last step: HasErrors looks at the whole list, so an error from Install.ini,
    // the schema or a check above leaves Listening empty.
    if (address.Ok() && !check.HasErrors())
        check.Listening = DescribeListening(address.Value(), quint16(sys.DoorlockPortNo));
}

void CheckOptionFile(TSettingsCheck& check, bool installRead)
{
    const QFileInfo folder(check.DataDir);
    // Nothing below can be checked without the folder, so this one error ends the check. The text
    // tells a path that is missing from one that exists but is something else, such as a file.
    if (!folder.isDir()) {
        check.Problems.push_back({TSeverity::Error, {}, 0,
            (folder.exists() ? QStringLiteral("数据文件夹 %1 不是文件夹") : QStringLiteral("数据文件夹 %1 不存在"))
                .arg(QDir::toNativeSeparators(check.DataDir))});
        return;
    }
    // A file the program's user cannot write fails whatever needs it (the
    // store, the journal, a day's log, the settings the window saves).
    const QString user = QString::fromStdString(platform::CurrentUserName());
    for (const QString& file : UnwritableFiles(check.DataDir))
        check.Problems.push_back({TSeverity::Warning, {}, 0,
            QStringLiteral("运行用户 %1 无法写入数据文件夹中的 %2；用到它的操作（记录库、日志、设置）将失败")
                .arg(user, file)});
    // Marks where Option.ini's problems begin, so that the sort below leaves those of Install.ini
    // and the folder in front. An index is kept because an iterator would not survive the vector's
    // growth.
    const qsizetype first = qsizetype(check.Problems.size());
    try {
        const TSettingsFile settings = TSettingsFile::Read(check.OptionFile);
        // A missing file is no reason to stop: the values are still checked, then on their
        // defaults.
        if (!settings.Exists())
            check.Problems.push_back({TSeverity::Warning, kOptionIni, 0,
                QStringLiteral("未找到设置文件 %1：第一次运行，全部使用默认设置")
                    .arg(QDir::toNativeSeparators(check.OptionFile))});
        const std::vector<TSettingProblem> problems = settings.Problems();
        check.Problems.insert(check.Problems.end(), problems.begin(), problems.end());
        // Comes after the schema's problems are in the list, since CheckValues asks HasErrors at
        // its end.
        CheckValues(check, settings, installRead);
    } catch (const EIniFileException& e) {
        // Problems added before the exception stay in the list.
        check.Problems.push_back({TSeverity::Error, kOptionIni, 0, QString::fromUtf8(e.what())});
    }
    std::stable_sort(check.Problems.begin() + first, check.Problems.end(),
        [](const TSettingProblem& a, const TSettingProblem& b) { return a.Line < b.Line; });
}

} // namespace

bool TSettingsCheck::HasErrors() const
{
    return std::any_of(Problems.begin(), Problems.end(), [](const TSettingProblem& p) { return p.IsError(); });
}

QStringList TSettingsCheck::Lines() const
{
    QStringList lines;
    for (const TSettingProblem& p : Problems)
        lines << p.ToString();
    return lines;
}

TSettingsCheck CheckSettings(const QString& dataDir, const TInstallSettings& install)
{
    TSettingsCheck check;
    check.DataDir = dataDir;
    check.OptionFile = OptionFileNameIn(dataDir);
    check.Install = install;
    CheckOptionFile(check, true);
    return check;
}

TSettingsCheck CheckSettings(const QString& dataDir, const QString& installFile)
{
    TSettingsCheck check;
    check.DataDir = dataDir;
    check.OptionFile = OptionFileNameIn(dataDir);
    bool installRead = true;
    try {
        // When Load throws, the assignment does not happen and Install keeps its default values;
        // installRead carries that on to the password checks.
        check.Install = TInstallSettings::Load(installFile);
    } catch (const EIniFileException& e) {
        // The rest is checked all the same.
        check.Problems.push_back({TSeverity::Error, QFileInfo(installFile).fileName(), 0, QString::fromUtf8(e.what())});
        installRead = false;
    }
    CheckOptionFile(check, installRead);
    return check;
}

int RefuseStart(const TSettingsCheck& check, const Clock& clock, bool window)
{
    const QString refused
        = QStringLiteral("设置有错误，程序没有启动（DKMFDLLDoorlock --check-config 列出设置的全部问题）");
    QStringList lines = check.Lines();
    lines << refused;
    for (const QString& line : lines)
        PrintLine(stderr, line);
    std::fflush(stderr);
    if (QFileInfo(check.DataDir).isDir()) {
        TLogFile log(TLogFile::InFolder{check.DataDir}, clock);
        for (const QString& line : lines)
            log.WriteLog(line);
    }
    if (window) {
        QStringList errors;
        for (const TSettingProblem& p : check.Problems)
            if (p.IsError())
                errors << p.ToString();
        ShowErrorBox(nullptr, refused + QStringLiteral("：\n") + errors.join(u'\n'));
    }
    return 1;
}

void LogSettingsWarnings(TLogFile& log, const TSettingsCheck& check)
{
    // Where the log is copied to standard output, that copy shows them.
    const bool print = !log.Copied();
    for (const QString& line : check.Lines()) {
        log.WriteLog(line);
        if (print)
            PrintLine(stderr, line);
    }
    std::fflush(stderr);
}

} // namespace dk
