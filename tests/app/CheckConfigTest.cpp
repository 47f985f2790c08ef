// What a start does with the settings: the checks in process on a table of
// settings files, then --check-config and the real program on broken files,
// each line of the check held against what the start then does (refuses, or
// logs the same warning and listens where the check said), and --version.
#include "app/CheckConfigCommand.h"
#include "support/ProgramFolder.h"
#include "app/SettingsCheck.h"
#include "support/TcpClient.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>

using namespace dk;

namespace {

// An installation whose initial passwords are its own (not the shipped ones).
const TInstallSettings kInstalled{"front-desk-7", "51515151", true};

// The argument need not be a program: the shipped Install.ini is found this way too.
QString Bin(const char* program)
{
    return dktest::BinFile(QString::fromLatin1(program));
}

} // namespace

// Each row gets a folder of its own and the passwords of kInstalled, so no password warning joins
// in and the one expected line can only come from the row's own setting.
TEST(CheckSettings, NamesEachProblemOnTheLineItStandsOn)
{
    const struct {
        const char* what;
        QByteArray ini; // empty: no Option.ini
        QString line; // the start of the one line; empty: no problem
    } cases[] = {
        {"good settings",
            "[SysOption]\r\nDoorlockPortNo=0x22B6\r\nAllowedClients=192.168.1.0/24, ::1\r\nListenAddress=*\r\n"
            "LogKeepDays=90\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nPortName=USB\r\n",
            {}},
        {"the machine's own address", "[SysOption]\r\nListenAddress=127.0.0.1\r\n", {}},
        {"no Option.ini", {}, QStringLiteral("Option.ini: 警告: 未找到设置文件")},
        {"a port that is no number", "[SysOption]\r\nDoorlockPortNo=abc\r\n",
            QStringLiteral("Option.ini:2: 警告: [SysOption] DoorlockPortNo=abc: 不是整数，使用默认值 8886")},
        {"port 0", "\r\n[SysOption]\r\nDoorlockPortNo=0\r\n",
            QStringLiteral("Option.ini:3: 错误: [SysOption] DoorlockPortNo=0: 不是 1 到 65535 之间的端口号")},
        {"an unparsable listening address", "[SysOption]\r\nListenAddress=front-desk\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] ListenAddress: “front-desk”不是 IP 地址")},
        {"an address of another machine", "[SysOption]\r\nListenAddress=192.0.2.10\r\n",
            QStringLiteral(
                "Option.ini:2: 错误: [SysOption] ListenAddress: 无法在 192.0.2.10 上监听：本机没有这个地址")},
        {"an unparsable allow-list", "[SysOption]\r\nAllowedClients=10.0.0.0/8, pms\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] AllowedClients: “pms”")},
        {"a range without an address", "[SysOption]\r\nAllowedClients=/8\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] AllowedClients: “/8”缺少 IP 地址")},
        {"a shorthand IPv4 address", "[SysOption]\r\nAllowedClients=127.1\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] AllowedClients: “127.1”不是完整的 IPv4 地址")},
        {"a link-local listening address without its interface", "[SysOption]\r\nListenAddress=fe80::1\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] ListenAddress: “fe80::1”是链路本地地址")},
        {"an unknown encoder port", "[DoorlockOption]\r\nPortName=COM9\r\n",
            QStringLiteral("Option.ini:2: 警告: [DoorlockOption] PortName: “COM9”不是已知的发卡器端口")},
        {"a lock password this machine cannot open", "[DoorlockOption]\r\nPassword={secretbox}AAAA\r\n",
            QStringLiteral("Option.ini:2: 警告: [DoorlockOption] Password: 受保护的锁系统密码在本机无法读出")},
        {"an unparsable store", "[RecordStore]\r\nDatabase=mysql://desk:secret@db/locks\r\n",
            QStringLiteral("Option.ini:2: 错误: Option.ini 的 [RecordStore] Database")},
        {"a file over the limit", "[SysOption]\r\nPassword=x\r\n" + QByteArray(1024LL * 1024, ';'),
            QStringLiteral("Option.ini: 错误: 设置文件")},
        {"UTF-16", QByteArray("\xFF\xFE[\0S\0]\0", 8), QStringLiteral("Option.ini: 错误: 设置文件")},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[SysOption]\r\nListenAddress=192.0.2.10\r\n",
            QStringLiteral("Option.ini:2: 错误: [SysOption] ListenAddress: 无法在 192.0.2.10 上监听")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dktest::TempDir dir;
        if (!c.ini.isEmpty())
            dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), c.ini);
        const TSettingsCheck check = CheckSettings(dir.Path(), kInstalled);
        const QStringList lines = check.Lines();
        // A row without an expected line must be silent altogether, warnings included, and must
        // still say where the start would listen.
        if (c.line.isEmpty()) {
            EXPECT_EQ(lines, QStringList()) << lines.join(u'\n').toStdString();
            EXPECT_FALSE(check.Listening.isEmpty());
            continue;
        }
        // An assertion rather than an expectation, because lines[0] below needs a line to exist. A
        // failure here ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.line)) << lines[0].toStdString();
        // Two rows carry this word in a value, the password inside the store's address and the
        // protected lock password. Neither value may be quoted in the message.
        EXPECT_FALSE(lines[0].contains(QStringLiteral("secret"))) << lines[0].toStdString();
        // The severity is read off the expected text itself: a row with "错误: " must count as an
        // error, and one with "警告: " must not.
        EXPECT_EQ(check.HasErrors(), c.line.contains(QStringLiteral("错误: ")));
        // A check with errors names no listening place, since such a start is refused. Warnings
        // alone leave it in.
        EXPECT_EQ(check.Listening.isEmpty(), check.HasErrors());
    }
}

TEST(CheckSettings, SaysWhereAStartListens)
{
    dktest::TempDir dir;
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=9100\r\n");
    EXPECT_EQ(CheckSettings(dir.Path(), kInstalled).Listening,
        QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 9100"));
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nListenAddress=*\r\n");
    EXPECT_EQ(CheckSettings(dir.Path(), kInstalled).Listening,
        QStringLiteral("监听地址 ::（本机所有 IPv4 和 IPv6 地址），端口 8886"));
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nListenAddress=127.0.0.1\r\n");
    EXPECT_EQ(CheckSettings(dir.Path(), kInstalled).Listening, QStringLiteral("监听地址 127.0.0.1，端口 8886"));
}

TEST(CheckSettings, WarnsWhileNoOrTheShippedPasswordsAreInForce)
{
    dktest::TempDir dir;
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")), "[SysOption]\r\nDoorlockPortNo=9100\r\n");
    // The folder is read anew at each call, so rewriting Option.ini further down changes what the
    // same call returns.
    const auto lines = [&](const TInstallSettings& install) { return CheckSettings(dir.Path(), install).Lines(); };

    // Default-constructed settings stand for an installation without an Install.ini. Only the
    // administrator password is reported then, in one line, and not the lock password.
    QStringList said = lines(TInstallSettings{});
    ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Option.ini: 警告: 没有管理员密码：未找到 Install.ini，")));

    // The shipped Install.ini's passwords: every copy of the program knows them.
    const TInstallSettings shipped = TInstallSettings::Load(Bin("Install.ini"));
    // The two lines expected next depend on the build's Install.ini really holding the shipped
    // passwords, so this is settled first.
    ASSERT_TRUE(shipped.ShippedAdminPassword());
    ASSERT_TRUE(shipped.ShippedLockPassword());
    said = lines(shipped);
    // Both passwords are reported separately and in a fixed order, the administrator's before the
    // lock system's.
    ASSERT_EQ(said.size(), 2) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Option.ini: 警告: 管理员密码仍是安装包自带的初始密码")));
    EXPECT_TRUE(said[1].startsWith(QStringLiteral("Option.ini: 警告: 锁系统密码仍是安装包自带的初始密码")));

    // Passwords of the hotel's own, in Option.ini or in its own Install.ini.
    EXPECT_EQ(lines(kInstalled), QStringList());
    // Both password keys are now present in Option.ini, and a key that is present wins over
    // Install.ini. The same file therefore silences the warnings with the shipped settings and
    // with none.
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
        "[SysOption]\r\nDoorlockPortNo=9100\r\nPassword=\r\n[DoorlockOption]\r\nPassword=1234\r\n");
    EXPECT_EQ(lines(shipped), QStringList());
    EXPECT_EQ(lines(TInstallSettings{}), QStringList()); // an empty password set on purpose is one
}

TEST(CheckSettings, AMissingDataFolderOrAnUnreadableInstallIniIsAnError)
{
    dktest::TempDir dir;
    // The path lies inside the temporary folder but is never created, so it is sure to be missing.
    TSettingsCheck check = CheckSettings(dir.File(QStringLiteral("gone")), kInstalled);
    ASSERT_EQ(check.Lines().size(), 1);
    // The line starts with the severity and not with a file name, because the folder itself is at
    // fault and there is no settings file to point at.
    EXPECT_TRUE(check.Lines()[0].startsWith(QStringLiteral("错误: 数据文件夹 "))) << check.Lines()[0].toStdString();
    EXPECT_TRUE(check.Lines()[0].endsWith(QStringLiteral("不存在")));

    // A folder cannot be read as a file, whoever runs the test.
    QDir(dir.Path()).mkdir(QStringLiteral("Install.ini"));
    // Here the path of Install.ini is passed in place of loaded settings, so that a failure to
    // read it becomes part of the result.
    check = CheckSettings(dir.Path(), dir.File(QStringLiteral("Install.ini")));
    // Only the first line is pinned down, not the number of lines, as this folder has no
    // Option.ini either. The error of Install.ini has to come first.
    ASSERT_TRUE(check.HasErrors());
    EXPECT_TRUE(check.Lines()[0].startsWith(QStringLiteral("Install.ini: 错误: 设置文件 ")))
        << check.Lines()[0].toStdString();
    EXPECT_TRUE(check.Listening.isEmpty());
}

// --- Through the program -------------------------------------------------

namespace {

using dktest::ProgramFolder;
using dktest::RunningAsRoot;

// Both streams are kept apart because a refused start is expected to report on standard error,
// while the check reports on standard output.
struct TRun {
    int ExitCode = -1; // -1: did not end by itself
    QString Out, Err;
};

// The command: the program itself, or run as "nobody" through setpriv when
// the test runs as root (who reads a file of mode 000 all the same).
QStringList Command(const QString& program, bool unprivileged)
{
    // A test that does not run as root is unprivileged already, so its program is started directly
    // in either case.
    if (!unprivileged || !RunningAsRoot())
        return {program};
    // The ids are given as numbers because the name of the unprivileged group differs between
    // systems. setpriv wants to be told what to do with the supplementary groups when the group id
    // changes; clearing them keeps root's groups from granting access. The "--" ends setpriv's own
    // options, so the arguments added later go to the program.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
        QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
}

// The first element of command is what gets started and the rest goes before the arguments, so a
// plain program and one wrapped in setpriv are run alike.
TRun RunToEnd(const QStringList& command, const QStringList& arguments)
{
    QProcess p;
    p.start(command.front(), command.mid(1) + arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    // A crash is turned into -1, so it cannot be mistaken for an exit status of 0 or 1 that the
    // program chose.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

// The lines of --check-config's output that are problems.
QStringList ProblemLines(const QString& out)
{
    // The order of the output is kept and the lines are not altered, which lets callers compare
    // the result directly with the lines of a later start.
    QStringList lines;
    for (const QString& line : dktest::OutputLines(out))
        if (line.contains(QStringLiteral("错误: ")) || line.contains(QStringLiteral("警告: ")))
            lines << line;
    return lines;
}

// Cuts the four characters of "启动后将" off the line, leaving the text from "监听地址" on. That remainder
// is what a real start prints and logs, so it can be searched for as it stands. Without such a
// line the result is empty.
QString Listening(const QString& out)
{
    for (const QString& line : dktest::OutputLines(out))
        if (line.startsWith(QStringLiteral("启动后将")))
            return line.mid(4);
    return {};
}

// Runs the headless program until it has printed where it listens (or has
// ended); then asks it to stop.
TRun RunUntilListening(const QStringList& command, const QStringList& arguments, const QString& simDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MFDLL_SIM_DIR"), simDir);
    p.setProcessEnvironment(env);
    p.start(command.front(), command.mid(1) + arguments);
    EXPECT_TRUE(p.waitForStarted(dktest::kNetworkWaitMSecs)) << p.errorString().toStdString();
    QByteArray out;
    const QDeadlineTimer deadline(dktest::kNetworkWaitMSecs);
    // What it prints is in the system's code page (GBK on a Chinese Windows).
    while (!deadline.hasExpired() && !QString::fromLocal8Bit(out).contains(QStringLiteral(u"监听地址"))
        && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    TRun run;
    if (p.state() == QProcess::Running) {
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(dktest::kNetworkWaitMSecs));
    } else {
        run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    run.Out = QString::fromLocal8Bit(out + p.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// A settings file and what its check and its start say and do.
struct TBrokenCase {
    // The name is more than a label. It becomes the test's name with each character other than a
    // letter or digit turned into "_", so names must still differ after that. The word "root" in
    // it marks an unprivileged case that is skipped unless the tests run as root.
    const char* Name;
    // Prepares the data folder (its Option.ini); port is a free port.
    std::function<void(const QString& dataDir, quint16 port)> Prepare;
    // The lines of --check-config that must be among its problem lines (each
    // the start of one); "%1" stands for the data folder's path.
    QStringList Says;
    // True means that the check and the start both exit with 1. False means that the check exits
    // with 0, warnings or not, and the start listens.
    bool Refused;
    quint16 ListensOn = 0; // a start that goes on: the port; 0: the free port
    bool Unprivileged = false; // run as an unprivileged user
    // The program is given a path that does not exist, and Prepare must leave it that way.
    bool NoDataFolder = false;
    // Takes all permissions from the Install.ini beside the program. It needs Unprivileged as
    // well, since root could read the file regardless.
    bool UnreadableInstallIni = false;
};

void Write(const QString& dataDir, const QByteArray& text)
{
    dktest::WriteAll(QDir(dataDir).filePath(QStringLiteral("Option.ini")), text);
}

QByteArray Port(quint16 port)
{
    return "DoorlockPortNo=" + QByteArray::number(port) + "\r\n";
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII only: "[" becomes
// 5B 00. There is no conversion, so other text would come out wrong.
QByteArray Utf16(const QByteArray& ascii)
{
    QByteArray out("\xFF\xFE");
    // The zero is built with an explicit count of one, because a zero byte given as a C string
    // would append nothing.
    for (const char c : ascii)
        out += QByteArray(1, c) + QByteArray(1, '\0');
    return out;
}

// A loopback address of its own for the cases that listen on 8886, so that
// no other program's 127.0.0.1:8886 is in the way.
const QByteArray kOwnLoopback = "127.83.86.1";

// The range of the suite, its test names and the test body all read this one table by index, so a
// new row becomes a test without a change elsewhere. Every expected problem line of a row must be
// listed, as the test also compares their number.
const std::vector<TBrokenCase>& BrokenCases()
{
    static const std::vector<TBrokenCase> cases = {
        {"UTF-8 with its byte-order mark: [SysOption] is read",
            [](const QString& d, quint16 p) {
                // The start must listen on the free port p, which it can know only if the section
                // behind the mark was recognised.
                Write(d,
                    "\xEF\xBB\xBF[SysOption]\r\n" + Port(p)
                        + "ListenAddress=127.0.0.1\r\nAllowedClients=127.0.0.1\r\n");
            },
            {}, false},
        {"UTF-16", [](const QString& d, quint16 p) { Write(d, Utf16("[SysOption]\r\n" + Port(p))); },
            {QStringLiteral("Option.ini: 错误: 设置文件 %1/Option.ini 是 UTF-16（Unicode）编码，无法读取")}, true},
        {"mode 000",
            [](const QString& d, quint16 p) {
                Write(d, "[SysOption]\r\n" + Port(p));
                // This works for both kinds of user: without any mode bits the file is closed to
                // its owner too, so a test that is not run as root needs no change of user.
                QFile::setPermissions(QDir(d).filePath(QStringLiteral("Option.ini")), {});
            },
            {QStringLiteral("警告: 运行用户 "), QStringLiteral("Option.ini: 错误: 设置文件 %1/Option.ini 无法读取")},
            true, 0, true},
        {"root's own 0600 copy",
            [](const QString& d, quint16 p) {
                Write(d, "[SysOption]\r\n" + Port(p));
                // The owner may still read this file, so it is unreadable only if root owns it and
                // the program runs as another user. That is why this row needs root.
                QFile::setPermissions(
                    QDir(d).filePath(QStringLiteral("Option.ini")), QFile::ReadOwner | QFile::WriteOwner);
            },
            {QStringLiteral("警告: 运行用户 "), QStringLiteral("Option.ini: 错误: 设置文件 %1/Option.ini 无法读取")},
            true, 0, true},
        {"an unreadable Install.ini", [](const QString& d, quint16 p) { Write(d, "[SysOption]\r\n" + Port(p)); },
            {QStringLiteral("Install.ini: 错误: 设置文件 "), QStringLiteral("警告: 运行用户 ")}, true, 0, true, false,
            true},
        {"no data folder", [](const QString&, quint16) {}, {QStringLiteral("错误: 数据文件夹 %1 不存在")}, true, 0,
            false, true},
        {"over the size limit",
            [](const QString& d, quint16 p) { Write(d, "[SysOption]\r\n" + Port(p) + QByteArray(1024LL * 1024, ';')); },
            {QStringLiteral("Option.ini: 错误: 设置文件 %1/Option.ini 大于 1048576 字节")}, true},
        {"port 0", [](const QString& d, quint16) { Write(d, "[SysOption]\r\nDoorlockPortNo=0\r\n"); },
            {QStringLiteral("Option.ini:2: 错误: [SysOption] DoorlockPortNo=0: 不是 1 到 65535 之间的端口号")}, true},
        {"a port over 65535",
            [](const QString& d, quint16 p) { Write(d, "[SysOption]\r\n" + Port(p) + "PolicePortNo=70000\r\n"); },
            {QStringLiteral("Option.ini:3: 错误: [SysOption] PolicePortNo=70000: 不是 1 到 65535 之间的端口号")}, true},
        {"a listening address that does not parse",
            [](const QString& d, quint16 p) { Write(d, "[SysOption]\r\n" + Port(p) + "ListenAddress=front-desk\r\n"); },
            {QStringLiteral("Option.ini:3: 错误: [SysOption] ListenAddress: “front-desk”不是 IP 地址")}, true},
        {"a listening address of another machine",
            [](const QString& d, quint16 p) { Write(d, "[SysOption]\r\n" + Port(p) + "ListenAddress=192.0.2.10\r\n"); },
            {QStringLiteral(
                "Option.ini:3: 错误: [SysOption] ListenAddress: 无法在 192.0.2.10 上监听：本机没有这个地址")},
            true},
        {"an allow-list that does not parse",
            [](const QString& d, quint16 p) {
                // The entries are separated by a blank here and not by a comma. The message names
                // "pms" alone, so the blank has split the list and the first entry was accepted.
                Write(d, "[SysOption]\r\n" + Port(p) + "AllowedClients=10.0.0.0/8 pms\r\n");
            },
            {QStringLiteral("Option.ini:3: 错误: [SysOption] AllowedClients: “pms”不是 IP 地址或 CIDR 网段")}, true},
        {"a store setting that does not parse",
            [](const QString& d, quint16 p) {
                Write(d, "[SysOption]\r\n" + Port(p) + "[RecordStore]\r\nDatabase=mysql://desk:secret@db/locks\r\n");
            },
            {QStringLiteral("Option.ini:4: 错误: Option.ini 的 [RecordStore] Database 既不是空的")}, true},
        {"no Option.ini: the first run, on every default", [](const QString&, quint16) {},
            {QStringLiteral("Option.ini: 警告: 未找到设置文件 %1/Option.ini：第一次运行，全部使用默认设置")}, false,
            8886},
        {"a port that is no number listens on the default port",
            [](const QString& d, quint16) {
                // The broken value takes the place of the port, so the free port cannot be used
                // and the start falls back to 8886, as the row's ListensOn says.
                Write(d, "[SysOption]\r\nDoorlockPortNo=abc\r\nListenAddress=" + kOwnLoopback + "\r\n");
            },
            {QStringLiteral("Option.ini:2: 警告: [SysOption] DoorlockPortNo=abc: 不是整数，使用默认值 8886")}, false,
            8886},
        {"unknown and repeated sections and keys, lines that are no setting",
            [](const QString& d, quint16 p) {
                Write(d,
                    "[SysOption]\r\n" + Port(p)
                        + "ListenAddress=127.0.0.1\r\nDoorlockPortNum=9000\r\nDoorlockPortNo=9001\r\nthis is no "
                          "setting\r\n"
                          "[SysOptions]\r\nAllowedClients=10.9.9.9\r\n[sysoption]\r\nAllowedClients=10.9.9.9\r\n");
            },
            {QStringLiteral(
                 "Option.ini:4: 警告: [SysOption] DoorlockPortNum: 未知的键，不会被读取（是不是 DoorlockPortNo？）"),
                QStringLiteral("Option.ini:5: 警告: [SysOption] DoorlockPortNo 重复：第 2 行的值有效"),
                QStringLiteral("Option.ini:6: 警告: 无法识别的行"),
                QStringLiteral(
                    "Option.ini:7: 警告: 未知的节 [SysOptions]，其中的键都不会被读取（是不是 [SysOption]？）"),
                QStringLiteral("Option.ini:9: 警告: [sysoption] 重复：第 1 行的 [SysOption] 有效")},
            false},
        {"every value outside its range, and a flag or number that does not parse",
            [](const QString& d, quint16 p) {
                Write(d,
                    "[SysOption]\r\n" + Port(p)
                        + "ListenAddress=127.0.0.1\r\nRequestTimeoutSeconds=-1\r\nMaxConnections=-5\r\nLogKeepDays=-"
                          "1\r\n"
                          "[DoorlockOption]\r\nDelayMinutes=ten\r\nDelayMinutes2=-100000000\r\nUseNativeDoorlockDb="
                          "2\r\n"
                          "SaveDoorlockRecord=yes\r\nPortName=COM9\r\nEncoderCallTimeoutSeconds=100000\r\n"
                          "[RecordStore]\r\nTimeoutSeconds=0\r\n");
            },
            {QStringLiteral(
                 "Option.ini:4: 警告: [SysOption] RequestTimeoutSeconds=-1: 不在 0 到 3600 之间，使用默认值 30"),
                QStringLiteral(
                    "Option.ini:5: 警告: [SysOption] MaxConnections=-5: 不在 1 到 100000 之间，使用默认值 1024"),
                QStringLiteral("Option.ini:6: 警告: [SysOption] LogKeepDays=-1: 不在 0 到 36500 之间，使用默认值 0"),
                QStringLiteral("Option.ini:8: 警告: [DoorlockOption] DelayMinutes=ten: 不是整数，使用默认值 0"),
                QStringLiteral("Option.ini:9: 警告: [DoorlockOption] DelayMinutes2=-100000000: 不在 -1440 到 1440 "
                               "之间，使用默认值 0"),
                QStringLiteral("Option.ini:10: 警告: [DoorlockOption] UseNativeDoorlockDb=2: 不是 0 或 1，按 1 处理"),
                QStringLiteral(
                    "Option.ini:11: 警告: [DoorlockOption] SaveDoorlockRecord=yes: 不是 0 或 1，使用默认值 0"),
                QStringLiteral("Option.ini:12: 警告: [DoorlockOption] PortName: “COM9”不是已知的发卡器端口"),
                QStringLiteral(
                    "Option.ini:13: 警告: [DoorlockOption] EncoderCallTimeoutSeconds=100000: 不在 1 到 86400 "
                    "之间，使用默认值 20"),
                QStringLiteral(
                    "Option.ini:15: 警告: [RecordStore] TimeoutSeconds=0: 不在 1 到 300 之间，使用默认值 3")},
            false},
    };
    return cases;
}

// The parameter is a row number of BrokenCases(), not the row itself, which holds a function and
// has no readable printed form.
class BrokenSettings : public ::testing::TestWithParam<size_t> { };

} // namespace

// For each broken file: --check-config's lines and exit status, then a real
// start that does what the lines say: refuses (the same lines on standard
// error and in the log, exit 1, nothing listening), or goes on (the same
// warnings in the log, listening where the check said).
TEST_P(BrokenSettings, TheStartDoesWhatTheCheckSays)
{
    const TBrokenCase& c = BrokenCases()[GetParam()];
    SCOPED_TRACE(c.Name);
#ifdef _WIN32
    if (c.Unprivileged)
        GTEST_SKIP() << "Windows keeps no mode bits: a file's permissions cannot make it unreadable";
#endif
    if (c.Unprivileged && RunningAsRoot() && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "running as root without setpriv: the program cannot be run as an unprivileged user";
    if (c.Unprivileged && !RunningAsRoot() && QString::fromLatin1(c.Name).contains(QStringLiteral("root")))
        GTEST_SKIP() << "a file of root's own needs root to make";

    ProgramFolder folder;
    if (c.UnreadableInstallIni)
        QFile::setPermissions(folder.InstallIni(), {});
    dktest::TempDir data;
    dktest::TempDir sim;
    // The unprivileged user writes its log there.
    QFile::setPermissions(data.Path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    const QString dataDir = c.NoDataFolder ? data.File(QStringLiteral("missing")) : data.Path();
    const quint16 port = dktest::FreePort();
    ASSERT_NE(port, 0);
    c.Prepare(dataDir, port);
    const QStringList command = Command(folder.Program(), c.Unprivileged);
    const QStringList args{QStringLiteral("--data-dir"), dataDir};

    const TRun checked = RunToEnd(command, QStringList{QStringLiteral("--check-config")} + args);
    const QStringList said = ProblemLines(checked.Out);
    EXPECT_EQ(checked.ExitCode, c.Refused ? 1 : 0) << checked.Out.toStdString() << checked.Err.toStdString();
    for (const QString& expected : c.Says) {
        // The program names paths the platform's way ("\\" on Windows).
        const QString start
            = expected.contains(QStringLiteral("%1")) ? QDir::toNativeSeparators(expected.arg(dataDir)) : expected;
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const QString& l) { return l.startsWith(start); }))
            << start.toStdString() << "\nin:\n"
            << checked.Out.toStdString();
    }
    EXPECT_EQ(said.size(), c.Says.size()) << checked.Out.toStdString();
    EXPECT_FALSE((checked.Out + checked.Err).contains(QStringLiteral("secret")));

    const QString log = QDir(dataDir).filePath(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + ".LOG");
    if (c.Refused) {
        const TRun started = RunToEnd(command, QStringList{QStringLiteral("--headless")} + args);
        EXPECT_EQ(started.ExitCode, 1);
        EXPECT_FALSE(started.Out.contains(QStringLiteral("监听"))) << started.Out.toStdString();
        EXPECT_EQ(ProblemLines(started.Err), said) << started.Err.toStdString();
        EXPECT_TRUE(started.Err.contains(QStringLiteral("设置有错误，程序没有启动")));
        EXPECT_FALSE(started.Err.contains(QStringLiteral("secret")));
        if (!c.NoDataFolder) {
            const QStringList logged = dktest::LogEntries(log);
            for (const QString& line : said)
                EXPECT_TRUE(logged.contains(line)) << line.toStdString() << "\nlog:\n"
                                                   << logged.join(u'\n').toStdString();
            ASSERT_FALSE(logged.isEmpty()) << "no log in " << log.toStdString();
            EXPECT_TRUE(logged.last().startsWith(QStringLiteral("设置有错误，程序没有启动")));
        } else {
            EXPECT_FALSE(QFile::exists(dataDir));
        }
        return;
    }

    const QString listening = Listening(checked.Out);
    EXPECT_TRUE(listening.endsWith(QStringLiteral("端口 ") + QString::number(c.ListensOn ? c.ListensOn : port)))
        << checked.Out.toStdString();
    // The cases on a fixed port take turns: the two on the default port
    // cannot both listen at once (the first-run one listens on every
    // address), nor beside the same case of another run on this machine.
    std::optional<QLockFile> fixedPort;
    if (c.ListensOn != 0) {
        fixedPort.emplace(QDir::temp().filePath(QStringLiteral("dkmfdlldoorlock-tests-port-%1.lock").arg(c.ListensOn)));
        fixedPort->setStaleLockTime(0); // stale only when its holder is gone
        ASSERT_TRUE(fixedPort->lock());
    }
    const TRun started = RunUntilListening(command, QStringList{QStringLiteral("--headless")} + args, sim.Path());
    EXPECT_EQ(started.ExitCode, -1) << "the program ended by itself: " << started.Err.toStdString();
    EXPECT_TRUE(started.Out.contains(listening)) << started.Out.toStdString() << started.Err.toStdString();
    const QStringList logged = dktest::LogEntries(log);
    for (const QString& line : said)
        EXPECT_TRUE(logged.contains(line)) << line.toStdString() << "\nlog:\n" << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.contains(listening)) << logged.join(u'\n').toStdString();
    // Each once: headless, the log's copy on standard output shows them.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "), QRegularExpression::MultilineOption);
    EXPECT_EQ(ProblemLines(QString(started.Out + started.Err).remove(stamp)), said)
        << started.Out.toStdString() << started.Err.toStdString();
}

// Range leaves out its end, so the indices run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P(Files, BrokenSettings, ::testing::Range<size_t>(0, BrokenCases().size()),
    [](const ::testing::TestParamInfo<size_t>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "port 0" becomes "port_0".
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        for (const char c : std::string(BrokenCases()[info.param].Name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(CheckConfigProgram, TheShippedInstallIniIsWarnedOfAndTheEncoderLibraryTried)
{
    dktest::TempDir dir;
    dktest::WriteAll(dir.File(QStringLiteral("Option.ini")),
        "[SysOption]\r\nDoorlockPortNo=8886\r\n[DoorlockOption]\r\nEncoderLibrary=missing.so\r\n");
    // The build's own Install.ini, as shipped.
    const TRun run = RunToEnd(
        {Bin("DKMFDLLDoorlock")}, {QStringLiteral("--check-config"), QStringLiteral("--data-dir"), dir.Path()});
    // An encoder library that cannot be loaded is a warning and does not make the check fail.
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Err.toStdString();
    const QStringList lines = ProblemLines(run.Out);
    ASSERT_EQ(lines.size(), 3) << run.Out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Option.ini: 警告: 管理员密码仍是安装包自带的初始密码")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Option.ini: 警告: 锁系统密码仍是安装包自带的初始密码")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Option.ini:4: 警告: [DoorlockOption] EncoderLibrary: ")));
    // Only the name is looked for, as the rest of the message depends on how the system reports
    // the failed load.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("missing.so")));
}

TEST(VersionOption, EveryProgramTellsItsVersion)
{
    for (const char* program : {"DKMFDLLDoorlock", "dk-pms-client", "DKScreens", "dk-encoder-host"}) {
        SCOPED_TRACE(program);
        QProcess process;
        process.start(Bin(program), {QStringLiteral("--version")});
        // A program that does not finish ends the whole test, so the programs after it in the list
        // are not tried.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        // The output must be exactly the program's name, one blank and the version the tests were
        // built with. trimmed() takes off the line end, which differs between platforms.
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
            QString::fromLatin1(program) + u' ' + QStringLiteral(DK_VERSION));
    }
}
