/*
 * Checks how TOption reads, defaults, protects and writes back the [DoorlockOption] section of
 * Option.ini. The fixture's tests work in a temporary folder: they prepare the ini file by hand or
 * through Save, load it with a new TOption and compare fields, while the raw text is read
 * separately to see what really lies on disk. Outside Windows the stored password also depends on
 * machine.key beside the ini file, so a Save has to come before any step that removes that key.
 * The last test uses no file and checks the mapping of port names.
 */
#include "core/CodePage.h"
#include "core/IniFile.h"
#include "encoder/Option.h"
#include "core/ProtectedText.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ReadAll;
using dktest::WriteAll;

namespace {

class OptionTest : public ::testing::Test {
protected:
    // Stays above ini, whose initializer calls dir.File: members are initialized in the order of
    // their declaration.
    dktest::TempDir dir;
    QString ini = dir.File(QStringLiteral("Option.ini"));

    // Builds a new object on each call, so a test sees only what reached the file and nothing left
    // in memory. The second constructor argument is the password that applies when the file holds
    // none.
    TOption Loaded() const
    {
        TOption o(ini, "73920584");
        o.Load();
        return o;
    }
    QByteArray Stored(const char* key) const { return TIniFile(ini).ReadString("DoorlockOption", key, "<none>"); }
};

TEST_F(OptionTest, NoFileGivesTheDefaultsAndSaveCreatesIt)
{
    TOption o = Loaded();
    EXPECT_EQ(o.PortName, "COM1");
    EXPECT_EQ(o.Password, "73920584");
    EXPECT_EQ(o.LockTypeName, "IC");
    EXPECT_EQ(o.SoftPath, "");
    EXPECT_TRUE(o.EncoderLibrary.isEmpty());
    EXPECT_TRUE(o.EncoderHost);
    EXPECT_EQ(o.EncoderCallTimeoutSeconds, 20);
    // A missing password is simply the default; the flag is kept for a stored value that cannot be
    // opened.
    EXPECT_FALSE(o.PasswordUnreadable());

    o.Save();
    EXPECT_EQ(Stored("PortName"), "COM1");
    EXPECT_EQ(Stored("LockTypeName"), "IC");
    EXPECT_EQ(Stored("SoftPath"), "");
    EXPECT_EQ(Stored("EncoderLibrary"), "<none>"); // read, never written
    EXPECT_EQ(Stored("EncoderHost"), "<none>");
    EXPECT_EQ(Stored("EncoderCallTimeoutSeconds"), "<none>");
}

TEST_F(OptionTest, PasswordIsNeverInClearInTheFileAndIsReadBackAfterARestart)
{
    {
        TOption o = Loaded();
        o.PortName = "COM3";
        o.SoftPath = ToAnsi(QStringLiteral("C:\\Program Files\\Daskor门锁管理软件"));
        o.Save();
    }
    const QByteArray file = ReadAll(ini);
    EXPECT_FALSE(file.contains("73920584")) << file.constData();
    EXPECT_TRUE(IsProtectedText(Stored("Password")));
    // Fixes the order of the keys in the file. indexOf gives -1 for a missing text, so a missing
    // Password, LockTypeName or SoftPath fails the comparison in which it stands on the right.
    EXPECT_LT(file.indexOf("PortName"), file.indexOf("Password"));
    EXPECT_LT(file.indexOf("Password"), file.indexOf("LockTypeName"));
    EXPECT_LT(file.indexOf("LockTypeName"), file.indexOf("SoftPath"));

    const TOption restarted = Loaded(); // a new object, as after a restart
    EXPECT_EQ(restarted.Password, "73920584");
    EXPECT_EQ(restarted.PortName, "COM3");
    EXPECT_EQ(restarted.SoftPath, ToAnsi(QStringLiteral("C:\\Program Files\\Daskor门锁管理软件")));

#ifndef _WIN32
    const QFileInfo key(dir.File(QStringLiteral("machine.key")));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    // Masks out reading and writing by the owner; any bit left over, such as access for group or
    // others, fails. Qt has separate Owner and User flags, hence both pairs.
    EXPECT_EQ(key.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
#endif
}

TEST_F(OptionTest, PlainPasswordOfAnEarlierReleaseIsAcceptedAndProtectedAtTheNextSave)
{
    // The password carries no protection prefix such as {secretbox}, so it is expected to load as
    // plain text.
    WriteAll(ini, "[DoorlockOption]\r\nPortName=USB\r\nPassword=12345678\r\nDelayMinutes=5\r\n");
    TOption o = Loaded();
    EXPECT_EQ(o.Password, "12345678");
    EXPECT_EQ(o.PortName, "USB");

    o.Save();
    EXPECT_FALSE(ReadAll(ini).contains("12345678"));
    EXPECT_TRUE(ReadAll(ini).contains("DelayMinutes=5\r\n")); // other keys stay
    EXPECT_EQ(Loaded().Password, "12345678");
}

TEST_F(OptionTest, EachSaveProtectsAfreshYetReadsBackTheSame)
{
    TOption o = Loaded();
    // Non-ASCII bytes, a blank and characters with a meaning in ini syntax (=, ;, [ and ]) must
    // all survive the round trip.
    o.Password = ToAnsi(QStringLiteral("密码 with=signs;[x]"));
    o.Save();
    const QByteArray first = Stored("Password");
    o.Save();
    EXPECT_NE(Stored("Password"), first); // a fresh nonce each time
    EXPECT_EQ(Loaded().Password, o.Password);
}

TEST_F(OptionTest, AnUnreadableProtectedPasswordLoadsEmptyAndIsKeptAsStored)
{
    {
        TOption o = Loaded();
        o.Save();
    }
#ifdef Q_OS_WIN
    // Windows keeps no key file: a value protected on another machine is
    // what this one cannot open.
    const QByteArray stored = "{dpapi}" + QByteArray(160, '\x5A').toBase64();
    TIniFile(ini).WriteString("DoorlockOption", "Password", stored);
#else
    const QByteArray stored = Stored("Password");
    // The key of this data folder is lost: a new one is made at the next save.
    ASSERT_TRUE(QFile::remove(dir.File(QStringLiteral("machine.key"))));
#endif

    TOption o = Loaded();
    EXPECT_TRUE(o.PasswordUnreadable());
    EXPECT_TRUE(o.Password.isEmpty());
    o.PortName = "COM2";
    o.Save();
    // Saving another setting must write the old protected text back unchanged. Storing the empty
    // Password instead would destroy a value that could be opened again once its key is restored.
    EXPECT_EQ(Stored("Password"), stored);
    EXPECT_EQ(Stored("PortName"), "COM2");

    // A new password replaces it for good.
    o.Password = "11112222";
    o.Save();
    EXPECT_EQ(Loaded().Password, "11112222");
    EXPECT_FALSE(Loaded().PasswordUnreadable());
}

TEST_F(OptionTest, DamagedProtectedValuesNeverCrashAndLoadEmpty)
{
    {
        TOption o = Loaded();
        o.Save(); // makes the key
    }
    const QByteArray good = Stored("Password");
    QByteArray flipped = good;
    // Base64 padding takes at most the last two characters, so the third from the end is a data
    // character. Choosing B for an A and A for anything else makes sure that the text really
    // changes.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // Covers a prefix alone, text that is not base64, data that is too short, one altered
    // character, the other prefix, and a value cut by eight characters, which is two whole base64
    // groups.
    const QByteArray cases[] = {"{secretbox}", "{secretbox}!!!not base64!!!", "{secretbox}AAAA", flipped,
        "{dpapi}AQIDBA==", good.left(good.size() - 8)};
    for (const QByteArray& value : cases) {
        TIniFile(ini).WriteString("DoorlockOption", "Password", value);
        const TOption o = Loaded();
        EXPECT_TRUE(o.Password.isEmpty()) << value.constData();
        EXPECT_TRUE(o.PasswordUnreadable()) << value.constData();
    }
}

TEST_F(OptionTest, EncoderLibraryIsReadRelativeToTheDataFolder)
{
    WriteAll(ini, "[DoorlockOption]\r\nEncoderLibrary=vendor/libX.so\r\n");
    EXPECT_EQ(Loaded().EncoderLibrary, dir.File(QStringLiteral("vendor/libX.so")));
    // An absolute path as the system writes one: "/opt/..." here, "C:/..." on Windows.
    const QString absolute = QDir::rootPath() + QStringLiteral("opt/enc/MFDLL");
    WriteAll(ini, "[DoorlockOption]\r\nEncoderLibrary=" + absolute.toUtf8() + "\r\n");
    EXPECT_EQ(Loaded().EncoderLibrary, absolute);
}

TEST_F(OptionTest, EncoderHostAndItsCallBudgetAreRead)
{
    // WriteAll replaces the file for each row, so a key that is not in the row is missing and
    // takes its default. "EncoderHost=no" gives true: text that is not a valid value falls back to
    // the default and does not count as off.
    const struct {
        QByteArray lines;
        bool host;
        int seconds;
    } cases[] = {
        {"EncoderHost=0\r\nEncoderCallTimeoutSeconds=2\r\n", false, 2},
        {"EncoderHost=1\r\nEncoderCallTimeoutSeconds=0x3C\r\n", true, 60},
        {"EncoderCallTimeoutSeconds=86400\r\n", true, 86400},
        // Outside 1 .. 86400 (its row of the settings schema): the default.
        {"EncoderCallTimeoutSeconds=0\r\n", true, 20},
        {"EncoderCallTimeoutSeconds=86401\r\n", true, 20},
        {"EncoderHost=2\r\n", true, 20},
        {"EncoderHost=no\r\n", true, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.constData());
        WriteAll(ini, "[DoorlockOption]\r\n" + c.lines);
        const TOption o = Loaded();
        EXPECT_EQ(o.EncoderHost, c.host);
        EXPECT_EQ(o.EncoderCallTimeoutSeconds, c.seconds);
    }
}

TEST_F(OptionTest, SaveFailsWithoutWritingWhenTheFileCannotBeWritten)
{
    const QString unwritable = dktest::UnwritableDir(dir);
    TOption o(unwritable + QStringLiteral("/Option.ini"), "73920584");
    o.Load();
    EXPECT_ANY_THROW(o.Save());
    EXPECT_FALSE(QFile::exists(unwritable + QStringLiteral("/Option.ini")));
}

TEST(PortNameToNumber, MapsTheKnownNamesExactlyAndCaseSensitively)
{
    // USB and COM6 share the number 5, so the name cannot be recovered from the number. Names are
    // not trimmed or case-folded: " COM1" and "com1" both give -1.
    const struct {
        const char* name;
        int number;
    } cases[] = {{"USB", 5}, {"COM1", 0}, {"COM2", 1}, {"COM3", 2}, {"COM4", 3}, {"COM5", 4}, {"COM6", 5}, {"com1", -1},
        {"COM7", -1}, {"", -1}, {" COM1", -1}, {"usb", -1}};
    for (const auto& c : cases) {
        // The path is never opened, since neither Load nor Save is called; only PortName matters
        // here.
        TOption o(QStringLiteral("unused.ini"), {});
        o.PortName = c.name;
        EXPECT_EQ(o.PortNameToNumber(), c.number) << c.name;
    }
}

} // namespace
