// The README's settings reference and config/Option.ini.example are made from
// the settings schema: this test makes both again and holds the files to them
// (with DK_UPDATE_SETTINGS_DOCS=1 it writes them instead), and checks that
// the example, used as Option.ini, has nothing a check would name.
#include "support/ProgramFolder.h"
#include "app/SettingsCheck.h"
#include "shell/SettingsSchema.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace dk;

namespace {

const QString kSourceDir = QStringLiteral(DK_SOURCE_DIR);
const QByteArray kBegin = "<!-- settings reference: made from src/shell/SettingsSchema.h by the test SettingsDocuments "
                          "(DK_UPDATE_SETTINGS_DOCS=1 writes it anew); do not edit it here -->\n";
const QByteArray kEnd = "<!-- end of the settings reference -->\n";

QByteArray Text(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray TypeName(const TSettingKey& key)
{
    switch (key.Type) {
    case TSettingType::Integer: return "integer";
    case TSettingType::Port: return "port";
    case TSettingType::Flag: return "flag";
    case TSettingType::Text: return "text";
    case TSettingType::Password: return "password";
    }
    return {};
}

QByteArray DefaultShown(const TSettingKey& key)
{
    if (key.Type == TSettingType::Password)
        return "from Install.ini";
    return key.Default.empty() ? QByteArray("(empty)") : Text(key.Default);
}

QByteArray AllowedShown(const TSettingKey& key)
{
    switch (key.Type) {
    case TSettingType::Integer:
    case TSettingType::Port: return QByteArray::number(key.Min) + " .. " + QByteArray::number(key.Max);
    case TSettingType::Flag: return "0 or 1";
    case TSettingType::Text:
    case TSettingType::Password: break;
    }
    return Text(key.Allowed);
}

QByteArray ReadmeReference()
{
    QByteArray md = kBegin + "| Section | Key | Type | Default | Allowed | Meaning |\n|---|---|---|---|---|---|\n";
    for (const TSettingKey& key : kSettingsSchema)
        md += "| " + Text(key.Section) + " | " + Text(key.Key) + " | " + TypeName(key) + " | " + DefaultShown(key)
            + " | " + AllowedShown(key) + " | " + Text(key.Meaning) + " |\n";
    return md + kEnd;
}

QByteArray Example()
{
    QByteArray ini = "; Option.ini: the settings of DKMFDLLDoorlock, every key with its default.\n"
                     "; Copy this file into the data folder as Option.ini (the package's data folder\n"
                     "; is /var/lib/dkmfdlldoorlock), change what the hotel needs, then check it:\n"
                     ";     DKMFDLLDoorlock --check-config --data-dir <data folder>\n"
                     "; names each line that a start refuses (an error) or replaces by a fall-back\n"
                     "; (a warning). Texts are in the system code page (GBK); a file that begins\n"
                     "; with a UTF-8 byte-order mark is read as UTF-8. Lines starting with \";\" are\n"
                     "; comments. The passwords are left out: until they are set, the installation's\n"
                     "; initial ones apply (Install.ini). See README.md, \"Configuration: Option.ini\".\n";
    std::string_view section;
    for (const TSettingKey& key : kSettingsSchema) {
        if (key.Section != section) {
            section = key.Section;
            ini += "\n[" + Text(section) + "]\n";
        }
        QByteArray meaning = Text(key.Meaning);
        meaning.replace('`', "");
        ini += "; " + Text(key.Key) + " (" + TypeName(key) + ": " + AllowedShown(key).replace('`', "") + "; default "
            + DefaultShown(key) + "): " + meaning + "\n";
        ini += (key.Type == TSettingType::Password ? ";" : "") + Text(key.Key) + "="
            + (key.Type == TSettingType::Password ? QByteArray() : Text(key.Default)) + "\n";
    }
    return ini;
}

QByteArray ReadmeWithReference(const QByteArray& readme)
{
    const qsizetype begin = readme.indexOf(kBegin);
    const qsizetype end = readme.indexOf(kEnd);
    if (begin < 0 || end < begin)
        return {};
    return readme.left(begin) + ReadmeReference() + readme.mid(end + kEnd.size());
}

bool Updating()
{
    return qEnvironmentVariable("DK_UPDATE_SETTINGS_DOCS") == QLatin1String("1");
}

} // namespace

TEST(SettingsDocuments, TheReadmeAndTheExampleAreMadeFromTheSchema)
{
    const QString readmeFile = QDir(kSourceDir).filePath(QStringLiteral("README.md"));
    const QString exampleFile = QDir(kSourceDir).filePath(QStringLiteral("config/Option.ini.example"));
    const QByteArray readme = dktest::ReadAll(readmeFile);
    const QByteArray wanted = ReadmeWithReference(readme);
    ASSERT_FALSE(wanted.isEmpty()) << "README.md has no settings reference between its two markers";
    if (Updating()) {
        dktest::WriteAll(readmeFile, wanted);
        dktest::WriteAll(exampleFile, Example());
    }
    EXPECT_EQ(dktest::ReadAll(readmeFile), wanted) << "README.md's settings reference is not the schema's; run this "
                                                      "test with DK_UPDATE_SETTINGS_DOCS=1";
    EXPECT_EQ(dktest::ReadAll(exampleFile), Example()) << "config/Option.ini.example is not the schema's; run this "
                                                          "test with DK_UPDATE_SETTINGS_DOCS=1";

    // Every key, in both, on a line of its own.
    const QByteArray example = dktest::ReadAll(exampleFile);
    for (const TSettingKey& key : kSettingsSchema) {
        SCOPED_TRACE(Text(key.Key).toStdString());
        EXPECT_TRUE(readme.contains("| " + Text(key.Section) + " | " + Text(key.Key) + " |"));
        EXPECT_TRUE(example.contains("\n" + Text(key.Key) + "=") || example.contains("\n;" + Text(key.Key) + "="));
    }
}

TEST(SettingsDocuments, TheExampleAsOptionIniHasNothingACheckWouldName)
{
    dktest::TempDir dir;
    ASSERT_TRUE(QFile::copy(QDir(kSourceDir).filePath(QStringLiteral("config/Option.ini.example")),
        dir.File(QStringLiteral("Option.ini"))));
    // An installation with passwords of its own: the example leaves the passwords out.
    const TSettingsCheck check = CheckSettings(dir.Path(), TInstallSettings{"front-desk-7", "51515151", true});
    EXPECT_EQ(check.Lines(), QStringList());
    EXPECT_EQ(check.Listening, QStringLiteral("监听地址 0.0.0.0（本机所有 IPv4 地址），端口 8886"));

    // The program says so too (its encoder library tried as well).
    const dktest::ProgramFolder folder;
    QProcess program;
    program.start(folder.Program(), {QStringLiteral("--check-config"), QStringLiteral("--data-dir"), dir.Path()});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(dktest::OutputLines(program.readAllStandardOutput()),
        QStringList(
            {QStringLiteral("设置没有问题: ") + QDir::toNativeSeparators(dir.File(QStringLiteral("Option.ini"))),
                QStringLiteral("启动后将监听地址 0.0.0.0（本机所有 IPv4 地址），端口 8886")}));
}
