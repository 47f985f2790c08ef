// Option.ini through the settings schema: the value each rule gives and the
// problem it names, and the problems of the file's layout.
#include "core/CodePage.h"
#include "shell/SettingsFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace dk;
using Severity = TSettingProblem::TSeverity;

namespace {

// Each test gets a temporary folder of its own, and Option.ini does not exist there until With()
// writes it. Tests pass the file's bytes to With() and question the TSettingsFile it returns, so
// layout, line ends and byte order mark are exactly those in the test.
class SettingsFileTest : public ::testing::Test {
protected:
    // Declared before path: members are initialised in order of declaration, and path's
    // initialiser calls dir.File().
    dktest::TempDir dir;
    QString path = dir.File(QStringLiteral("Option.ini"));

    TSettingsFile With(const QByteArray& text)
    {
        dktest::WriteAll(path, text);
        return TSettingsFile::Read(path);
    }

    // Turns problems into their full messages, so that one comparison covers file name, line,
    // severity, text and order, and a failure prints both lists.
    static QStringList Lines(const std::vector<TSettingProblem>& problems)
    {
        QStringList lines;
        for (const TSettingProblem& p : problems)
            lines << p.ToString();
        return lines;
    }
};

} // namespace

TEST_F(SettingsFileTest, EachTypeGivesTheValueOrTheFallBackItNames)
{
    // One row is one key in a file of its own. An empty severity means that no problem is
    // expected. 0x22B6 is 8192 + 512 + 176 + 6 = 8886, which is also the key's default, so in that
    // row it is the missing problem, not the value, that shows the hexadecimal form was accepted.
    const struct {
        std::string_view section, key;
        // A QByteArray and not a C string, since one row holds a NUL byte inside its value and
        // gives the length 5 explicitly; a plain literal would end at "88".
        QByteArray text;
        // For a flag the expected value is 0 or 1, whatever number the file holds: "2" is expected
        // as 1, with a warning.
        int value;
        std::optional<Severity> severity;
        // A part of the problem's text, not all of it, so a row may quote just the reason or just
        // the fallback.
        QString says;
    } cases[] = {
        {"SysOption", "DoorlockPortNo", "0x22B6", 8886, {}, {}},
        {"SysOption", "DoorlockPortNo", "9000", 9000, {}, {}},
        {"SysOption", "DoorlockPortNo", "abc", 8886, Severity::Warning,
            QStringLiteral("=abc: 不是整数，使用默认值 8886")},
        {"SysOption", "DoorlockPortNo", "", 8886, Severity::Warning, QStringLiteral("=: 不是整数，使用默认值 8886")},
        {"SysOption", "DoorlockPortNo",
            QByteArray("88\0"
                       "86",
                5),
            8886, Severity::Warning, QStringLiteral("=88\\x0086: 不是整数")},
        {"SysOption", "DoorlockPortNo", "0", 8886, Severity::Error, QStringLiteral("=0: 不是 1 到 65535 之间的端口号")},
        {"SysOption", "PolicePortNo", "70000", 8885, Severity::Error, QStringLiteral("=70000: 不是 1 到 65535")},
        {"SysOption", "ScanPortNo", "-1", 8881, Severity::Error, QStringLiteral("=-1: 不是 1 到 65535")},
        {"SysOption", "RequestTimeoutSeconds", "0", 0, {}, {}},
        {"SysOption", "RequestTimeoutSeconds", "-1", 30, Severity::Warning,
            QStringLiteral("=-1: 不在 0 到 3600 之间，使用默认值 30")},
        {"SysOption", "MaxConnections", "-5", 1024, Severity::Warning,
            QStringLiteral("不在 1 到 100000 之间，使用默认值 1024")},
        {"SysOption", "LogKeepDays", "-1", 0, Severity::Warning, QStringLiteral("使用默认值 0")},
        {"DoorlockOption", "DelayMinutes", "-30", -30, {}, {}},
        {"DoorlockOption", "DelayMinutes2", "-100000000", 0, Severity::Warning,
            QStringLiteral("不在 -1440 到 1440 之间，使用默认值 0")},
        {"DoorlockOption", "UseNativeDoorlockDb", "1", 1, {}, {}},
        {"DoorlockOption", "UseNativeDoorlockDb", "2", 1, Severity::Warning,
            QStringLiteral("=2: 不是 0 或 1，按 1 处理")},
        {"DoorlockOption", "SaveDoorlockRecord", "yes", 0, Severity::Warning,
            QStringLiteral("=yes: 不是 0 或 1，使用默认值 0")},
        {"DoorlockOption", "EncoderHost", "0", 0, {}, {}},
        {"DoorlockOption", "EncoderCallTimeoutSeconds", "100000", 20, Severity::Warning,
            QStringLiteral("不在 1 到 86400 之间，使用默认值 20")},
        {"DoorlockOption", "EncoderCallTimeoutSeconds", "0", 20, Severity::Warning, QStringLiteral("使用默认值 20")},
        {"RecordStore", "TimeoutSeconds", "0", 3, Severity::Warning,
            QStringLiteral("不在 1 到 300 之间，使用默认值 3")},
    };
    for (const auto& c : cases) {
        const QByteArray section(c.section.data(), qsizetype(c.section.size()));
        const QByteArray key(c.key.data(), qsizetype(c.key.size()));
        SCOPED_TRACE((key + '=' + c.text).toStdString());
        const TSettingsFile settings = With("; hotel\r\n[" + section + "]\r\n" + key + '=' + c.text + "\r\n");
        const TSettingKey* row = nullptr;
        // Looks the row up in the schema by exact spelling, so a misspelt name in the table ends
        // the test at the assertion below and is not passed over.
        for (const TSettingKey& k : kSettingsSchema)
            if (k.Section == c.section && k.Key == c.key)
                row = &k;
        ASSERT_NE(row, nullptr);
        // Flags are read through their own accessor and turned into 0 or 1, so that one int column
        // serves both types.
        const int value = row->Type == TSettingType::Flag ? int(settings.Flag(*row)) : settings.Integer(*row);
        EXPECT_EQ(value, c.value);
        const auto problem = settings.ValueProblem(*row);
        // Must be an ASSERT: past it, problem and c.severity are either both set or both empty,
        // and the dereference of c.severity below relies on that.
        ASSERT_EQ(problem.has_value(), c.severity.has_value()) << (problem ? problem->ToString().toStdString() : "");
        if (!problem)
            continue;
        EXPECT_EQ(problem->Severity, *c.severity);
        EXPECT_EQ(problem->Line, 3);
        // Checks the fixed front of the message, for example "Option.ini:3: 警告: [SysOption]
        // DoorlockPortNo=". The word for the severity is chosen by IsError(), so this also ties
        // IsError() to the text shown.
        EXPECT_TRUE(problem->ToString().startsWith(QStringLiteral("Option.ini:3: ")
            + (problem->IsError() ? QStringLiteral("错误: ") : QStringLiteral("警告: ")) + u'['
            + QString::fromLatin1(section) + QStringLiteral("] ") + QString::fromLatin1(key) + u'='))
            << problem->ToString().toStdString();
        EXPECT_TRUE(problem->Text.contains(c.says)) << problem->Text.toStdString();
        // Problems() holds the same one, and only it.
        EXPECT_EQ(Lines(settings.Problems()), QStringList{problem->ToString()});
    }
}

TEST_F(SettingsFileTest, MissingKeysGiveTheSchemaDefaultsWithoutAProblem)
{
    // With() is not called here, so the path names a file that was never created; reading it has
    // to give a usable object.
    const TSettingsFile settings = TSettingsFile::Read(path); // no file
    EXPECT_FALSE(settings.Exists());
    EXPECT_EQ(settings.Integer(SettingKey("SysOption", "DoorlockPortNo")), 8886);
    EXPECT_TRUE(settings.Flag(SettingKey("DoorlockOption", "EncoderHost")));
    EXPECT_EQ(settings.Text(SettingKey("DoorlockOption", "PortName")), "COM1");
    // Lines count from 1, so 0 stands for a key that the file does not contain.
    EXPECT_EQ(settings.Line(SettingKey("DoorlockOption", "PortName")), 0);
    EXPECT_TRUE(settings.Problems().empty());
}

TEST_F(SettingsFileTest, TheLayoutsProblemsNameTheirLinesAndWhatCounts)
{
    const struct {
        const char* what;
        QByteArray text;
        QStringList lines; // every problem, in order
    } cases[] = {
        {"comments and blank lines", "; a\r\n# b\r\n\r\n[SysOption]\r\nDoorlockPortNo=9000\r\n", {}},
        {"a mistyped section", "[SysOptions]\r\nDoorlockPortNo=9000\r\n",
            {QStringLiteral(
                "Option.ini:1: 警告: 未知的节 [SysOptions]，其中的键都不会被读取（是不是 [SysOption]？）")}},
        {"an unknown section", "[Printer]\r\nName=x\r\n",
            {QStringLiteral("Option.ini:1: 警告: 未知的节 [Printer]，其中的键都不会被读取")}},
        {"a mistyped key", "[SysOption]\r\nDoorlockPortNum=9000\r\n",
            {QStringLiteral(
                "Option.ini:2: 警告: [SysOption] DoorlockPortNum: 未知的键，不会被读取（是不是 DoorlockPortNo？）")}},
        {"a key of another section", "[DoorlockOption]\r\nListenAddress=127.0.0.1\r\n",
            {QStringLiteral("Option.ini:2: 警告: [DoorlockOption] ListenAddress: 未知的键，不会被读取（这个键属于 "
                            "[SysOption]）")}},
        {"a key given twice", "[SysOption]\r\nDoorlockPortNo=9000\r\ndoorlockportno=9001\r\n",
            {QStringLiteral("Option.ini:3: 警告: [SysOption] doorlockportno 重复：第 2 行的值有效，这一行不会被读取")}},
        {"a section given twice",
            "[SysOption]\r\nDoorlockPortNo=9000\r\n[DoorlockOption]\r\n[sysoption]\r\nListenAddress=127.0.0.1\r\n",
            {QStringLiteral(
                "Option.ini:4: 警告: [sysoption] 重复：第 1 行的 [SysOption] 有效，这一节的键都不会被读取")}},
        {"a line that is no setting", "[SysOption]\r\nDoorlockPortNo 9000\r\n",
            {QStringLiteral(
                "Option.ini:2: 警告: 无法识别的行（不是 [节]、键=值 或 ; 注释），不会被读取: DoorlockPortNo "
                "9000")}},
        {"a key before any section", "DoorlockPortNo=9000\r\n[SysOption]\r\n",
            {QStringLiteral("Option.ini:1: 警告: DoorlockPortNo 不在任何节内，不会被读取")}},
        {"a UTF-8 value the code page lacks",
            "\xEF\xBB\xBF[DoorlockOption]\r\nSoftPath=C:\\" + QStringLiteral("😀").toUtf8() + "\r\n",
            {QStringLiteral(
                "Option.ini:2: 警告: [DoorlockOption] SoftPath: 值中有系统代码页无法表示的字符（或不是 UTF-8 "
                "的字节），读出时成了“C:\\?”")}},
        {"problems in the order of their lines", "[SysOption]\r\nDoorlockPortNo=0\r\nJunk\r\nMaxConnections=x\r\n",
            {QStringLiteral("Option.ini:2: 错误: [SysOption] DoorlockPortNo=0: 不是 1 到 65535 之间的端口号"),
                QStringLiteral("Option.ini:3: 警告: 无法识别的行（不是 [节]、键=值 或 ; 注释），不会被读取: Junk"),
                QStringLiteral("Option.ini:4: 警告: [SysOption] MaxConnections=x: 不是整数，使用默认值 1024")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Lines(With(c.text).Problems()), c.lines);
    }
}

// The second section differs from the first in case only. Its DoorlockPortNo=1 would be a valid
// port, so 9000 shows that it was passed over and not rejected; its ListenAddress is absent from
// the first section, so the empty text shows that the two sections are not merged either.
TEST_F(SettingsFileTest, TheKeysOfARepeatedSectionAreNotRead)
{
    const TSettingsFile settings
        = With("[SysOption]\r\nDoorlockPortNo=9000\r\n[sysoption]\r\nListenAddress=127.0.0.1\r\nDoorlockPortNo=1\r\n");
    EXPECT_EQ(settings.Integer(SettingKey("SysOption", "DoorlockPortNo")), 9000);
    EXPECT_EQ(settings.Text(SettingKey("SysOption", "ListenAddress")), QByteArray());
    EXPECT_EQ(settings.Problems().size(), 1u); // the section, not each of its keys
}
