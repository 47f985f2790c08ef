/*
 * Checks that the options survive the way from Option.ini through TSysOption and back. The tests
 * write a file by hand or leave it out, load it, change or save the options, then look at the
 * result through TIniFile, as raw bytes or by loading again. Raw bytes matter for what must not be
 * in the file, such as a password in clear. The last test covers the password functions by
 * themselves, without a file.
 */
#include "core/IniFile.h"
#include "core/IniFileException.h"
#include "shell/AdminPassword.h"
#include "shell/SysOption.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace dk;
using dktest::ReadAll;
using dktest::WriteAll;

// The path is built from dir, so dir has to be declared first.
class SysOptionTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    QString path = dir.File(QStringLiteral("Option.ini"));
    // Builds a new object from the file each time, so a call after Save shows what a restarted
    // program would see. The second argument is the password that holds while the file has none.
    TSysOption Loaded()
    {
        TSysOption o(path, "wekrit");
        o.Load();
        return o;
    }
};

TEST_F(SysOptionTest, NoFileGivesTheDefaults)
{
    const TSysOption o = Loaded();
    EXPECT_EQ(o.DoorlockPortNo, 8886);
    EXPECT_EQ(o.PolicePortNo, 8885);
    EXPECT_EQ(o.MemberPortNo, 8883);
    EXPECT_EQ(o.ScanPortNo, 8881);
    EXPECT_EQ(o.DelayMinutes, 0);
    EXPECT_EQ(o.DelayMinutes2, 0);
    EXPECT_FALSE(o.UseNativeDoorlockDb);
    EXPECT_FALSE(o.SaveDoorlockRecord);
    EXPECT_EQ(o.RequestTimeoutSeconds, 30);
    EXPECT_EQ(o.MaxConnections, 1024);
    // Qt compares a null and an empty QByteArray as equal, so either passes.
    EXPECT_EQ(o.ListenAddress, QByteArray());
    EXPECT_EQ(o.AllowedClients, QByteArray());
    EXPECT_EQ(o.LogKeepDays, 0);
    EXPECT_TRUE(o.CheckPassword("wekrit"));
    EXPECT_FALSE(o.CheckPassword("Wekrit"));
}

TEST_F(SysOptionTest, LoadThenSaveWritesEveryKeyInDecimalAndKeepsOtherLines)
{
    // The input mixes spellings on purpose: section and key names in other case, a port in
    // hexadecimal (0x22B6 is 8886), 2 for true, and "yes", which is not a number and reads as
    // false.
    WriteAll(path,
        "; front desk 2\r\n[SYSOPTION]\r\nPassword=secret\r\ndoorlockportno=0x22B6\r\nExtra=keep\r\n"
        "ListenAddress=192.168.10.5\r\nAllowedClients=192.168.10.20, fd00::/8\r\nLogKeepDays=90\r\n"
        "[DoorlockOption]\r\nUseNativeDoorlockDb=2\r\nSaveDoorlockRecord=yes\r\nDelayMinutes=-30\r\n"
        "PortName=COM3\r\n");
    TSysOption o = Loaded();
    EXPECT_EQ(o.DoorlockPortNo, 8886);
    EXPECT_TRUE(o.UseNativeDoorlockDb);
    EXPECT_FALSE(o.SaveDoorlockRecord);
    EXPECT_EQ(o.DelayMinutes, -30);
    EXPECT_EQ(o.ListenAddress, "192.168.10.5");
    EXPECT_EQ(o.AllowedClients, "192.168.10.20, fd00::/8");
    EXPECT_EQ(o.LogKeepDays, 90);
    EXPECT_TRUE(o.CheckPassword("secret")); // a plain-text password of an older file

    o.Save();
    const TIniFile ini(path);
    // Found although the file spells the section and key in other case. The text is compared, so
    // hexadecimal left in place would fail.
    EXPECT_EQ(ini.ReadString("SysOption", "DoorlockPortNo", {}), "8886");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "UseNativeDoorlockDb", {}), "1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "SaveDoorlockRecord", {}), "0");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes", {}), "-30");
    // The input had none of these keys, so Save must have added them.
    for (const char* key : {"PolicePortNo", "MemberPortNo", "ScanPortNo"})
        EXPECT_FALSE(ini.ReadString("SysOption", key, {}).isEmpty()) << key;
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes2", {}), "0");
    EXPECT_EQ(ini.ReadString("SysOption", "Extra", {}), "keep");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", {}), "COM3");
    // The comment line and the section header keep their place and spelling.
    EXPECT_TRUE(ReadAll(path).startsWith("; front desk 2\r\n[SYSOPTION]\r\n"));
    // Server limits, the listening and retention keys are read but never
    // written (hand-written ones stay as they were).
    EXPECT_FALSE(ReadAll(path).contains("RequestTimeoutSeconds"));
    EXPECT_FALSE(ReadAll(path).contains("MaxConnections"));
    // A second line would show that Save had written the key itself.
    EXPECT_EQ(ReadAll(path).count("LogKeepDays"), 1);
    EXPECT_EQ(ini.ReadString("SysOption", "AllowedClients", {}), "192.168.10.20, fd00::/8");

    // The plain password is now stored only in protected form, and still verifies.
    EXPECT_FALSE(ReadAll(path).contains("secret"));
    EXPECT_TRUE(IsProtectedAdminPassword(ini.ReadString("SysOption", "Password", {})));
    // Loads from the saved file, so the protected form is what gets verified here.
    EXPECT_TRUE(Loaded().CheckPassword("secret"));
}

TEST_F(SysOptionTest, PasswordChangeNeverReachesTheFileInClear)
{
    WriteAll(path, "[SysOption]\r\nPassword=old\r\n");
    TSysOption o = Loaded();
    o.SetPassword("n3w-Pass");
    EXPECT_TRUE(o.CheckPassword("n3w-Pass")); // at once
    EXPECT_FALSE(o.CheckPassword("old"));
    o.Save();
    EXPECT_FALSE(ReadAll(path).contains("n3w-Pass"));
    // Looks through the whole file, so the former password may not linger in a leftover line
    // either.
    EXPECT_FALSE(ReadAll(path).contains("old"));
    const TSysOption again = Loaded(); // and after a restart
    EXPECT_TRUE(again.CheckPassword("n3w-Pass"));
    EXPECT_FALSE(again.CheckPassword("n3w-pass"));
    // Once the file has a password, the initial one no longer opens anything.
    EXPECT_FALSE(again.CheckPassword("wekrit"));
    EXPECT_EQ(again.DoorlockPortNo, 8886); // all ten keys written with their defaults
}

TEST_F(SysOptionTest, EmptyPasswordIsAPassword)
{
    TSysOption o = Loaded();
    // Empty must be stored as a value of its own: if it were taken for a missing key, the next
    // load would fall back to the initial password.
    o.SetPassword("");
    o.Save();
    const TSysOption again = Loaded();
    EXPECT_TRUE(again.CheckPassword(""));
    EXPECT_FALSE(again.CheckPassword("wekrit"));
}

TEST_F(SysOptionTest, FailedSaveRaisesUnableToWrite)
{
    // The folder "gone" does not exist. Load accepts that as it does a missing file, and only Save
    // raises.
    TSysOption o(dir.File(QStringLiteral("gone/Option.ini")), "wekrit");
    o.Load();
    try {
        o.Save();
        // FAIL returns from the test and throws nothing, so the handler below does not see it.
        FAIL() << "no error raised";
    } catch (const EIniFileException& e) {
        // Only the start and end are compared, as the temporary folder in between differs on each
        // run.
        EXPECT_TRUE(std::string(e.what()).starts_with("Unable to write to ")) << e.what();
        EXPECT_TRUE(std::string(e.what()).ends_with("Option.ini")) << e.what();
    }
}

TEST(AdminPassword, PlainAndProtectedForms)
{
    const QByteArray p = ProtectAdminPassword("wekrit");
    EXPECT_TRUE(IsProtectedAdminPassword(p));
    // Two results for one password differ, so they can be checked only with VerifyAdminPassword,
    // never by comparing them.
    EXPECT_NE(p, ProtectAdminPassword("wekrit")); // salted
    EXPECT_TRUE(VerifyAdminPassword(p, "wekrit"));
    EXPECT_FALSE(VerifyAdminPassword(p, "wekriT"));
    // Neither a hash-like text without the prefix nor the prefix before ordinary text counts as
    // protected.
    EXPECT_FALSE(IsProtectedAdminPassword("$argon2id$v=19$m=65536"));
    EXPECT_FALSE(IsProtectedAdminPassword("{pwhash}plain"));
    // Such a text is itself a plain password, compared whole with its prefix.
    EXPECT_TRUE(VerifyAdminPassword("{pwhash}plain", "{pwhash}plain"));
    // A matching beginning is not enough.
    EXPECT_FALSE(VerifyAdminPassword("abc", "abcd"));
}
