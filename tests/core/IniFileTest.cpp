#include "core/Errors.h"
#include "core/IniFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ReadAll;
using dktest::WriteAll;

class IniFileTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    QString path = dir.File(QStringLiteral("Option.ini"));
    TIniFile ini{path};
};

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesDefault)
{
    EXPECT_EQ(ini.ReadString("S", "K", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    WriteAll(path, "[Other]\r\nK=1\r\n[S]\r\nJ=2\r\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Missing", "J", 7), 7);
}

TEST_F(IniFileTest, NamesCompareWithoutCaseAndFirstOccurrenceWins)
{
    WriteAll(path, "[sysoption]\r\n  doorlockportno = 1234 \r\nDOORLOCKPORTNO=99\r\n[SysOption]\r\nPolicePortNo=5\r\n");
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), 1234);
    EXPECT_EQ(ini.ReadInteger("SYSOPTION", "policeportno", 0), 0); // only the first section counts
}

TEST_F(IniFileTest, IntegerAndBooleanForms)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"0x22B6", 8886},
        {"0X22b6", 8886},
        {"-15", -15},
        {"+15", 15},
        {"abc", -1},
        {"", -1},
        {"12abc", -1},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"0xFFFFFFFF", -1},
        {"0x100000000", -1},
        {"0x", -1},
    };
    for (const Case& c : cases) {
        WriteAll(path, QByteArray("[S]\r\nK=") + c.text + "\r\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", -1), c.expected) << c.text;
    }
    WriteAll(path, "[S]\r\nTwo=2\r\nYes=yes\r\nZero=0\r\n");
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    EXPECT_FALSE(ini.ReadBool("S", "Yes", false));
    EXPECT_TRUE(ini.ReadBool("S", "Yes", true));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
}

TEST_F(IniFileTest, StringsAreTrimmedUnquotedAndCutAt2047Bytes)
{
    WriteAll(path, "[S]\r\nQ=\"  quoted  \"\r\nP=  C:\\Program Files\\门锁  \r\nL=" + QByteArray(3000, 'x') + "\r\n");
    EXPECT_EQ(ini.ReadString("S", "Q", {}), "  quoted  ");
    EXPECT_EQ(ini.ReadString("S", "P", {}), QByteArray("C:\\Program Files\\门锁"));
    EXPECT_EQ(ini.ReadString("S", "L", {}), QByteArray(2047, 'x'));
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLineByteForByte)
{
    const QByteArray before = "; hotel settings\r\n"
                              "[SysOption]\r\n"
                              "Custom = keep me \r\n"
                              "DoorlockPortNo=0x22B6\r\n"
                              "# another comment\n"
                              "\r\n"
                              "[DoorlockOption]\r\n"
                              "PortName=COM3\r\n"
                              "\r\n"
                              "[Tail]\r\n"
                              "x=1";
    WriteAll(path, before);
    ini.WriteInteger("sysoption", "doorlockportno", 9000); // replaced where it stands
    ini.WriteString("DoorlockOption", "SoftPath", "D:\\lock"); // added at the end of its section
    ini.WriteString("NewSection", "Key", "v"); // section and key added at the end
    const QByteArray after = "; hotel settings\r\n"
                             "[SysOption]\r\n"
                             "Custom = keep me \r\n"
                             "DoorlockPortNo=9000\r\n"
                             "# another comment\n"
                             "\r\n"
                             "[DoorlockOption]\r\n"
                             "PortName=COM3\r\n"
                             "SoftPath=D:\\lock\r\n"
                             "\r\n"
                             "[Tail]\r\n"
                             "x=1\r\n"
                             "[NewSection]\r\n"
                             "Key=v\r\n";
    EXPECT_EQ(ReadAll(path), after);
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), 9000);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "SoftPath", {}), "D:\\lock");
}

TEST_F(IniFileTest, WriteCreatesTheFile)
{
    ini.WriteBool("DoorlockOption", "UseNativeDoorlockDb", true);
    EXPECT_EQ(ReadAll(path), "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n");
}

TEST_F(IniFileTest, FailedWriteRaisesUnableToWrite)
{
    const TIniFile bad(dir.File(QStringLiteral("no/such/folder/Option.ini")));
    try {
        bad.WriteString("S", "K", "v");
        FAIL() << "no error raised";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(
            std::string(e.what()), "Unable to write to " + QDir::toNativeSeparators(bad.FileName()).toStdString());
    }
}

TEST_F(IniFileTest, ASnapshotReadsTheFileOnceForAllItsReads)
{
    WriteAll(path, "[S]\r\nK=1\r\n");
    const TIniFile snapshot = TIniFile::ReadOnce(path);
    WriteAll(path, "[S]\r\nK=2\r\nJ=3\r\n");
    EXPECT_EQ(snapshot.ReadInteger("S", "K", 0), 1);
    EXPECT_FALSE(snapshot.HasKey("S", "J"));
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);
    EXPECT_TRUE(ini.HasKey("s", "j"));

    QFile::remove(path);
    const TIniFile none = TIniFile::ReadOnce(path);
    EXPECT_EQ(none.ReadString("S", "K", "def"), "def");
    EXPECT_FALSE(none.HasKey("S", "K"));
}

TEST_F(IniFileTest, AFileOverOneMebibyteIsRefusedWithItsName)
{
    WriteAll(path, "[S]\r\nK=1\r\n" + QByteArray(kMaxIniFileBytes, ';'));
    for (const auto& read : std::initializer_list<std::function<void()>>{[&] { TIniFile::ReadOnce(path); },
             [&] { ini.ReadString("S", "K", {}); }, [&] { ini.WriteString("S", "K", "2"); }}) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const EIniFileException& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Option.ini"))) << e.what();
        }
    }
    // Exactly the limit is still a settings file.
    WriteAll(path, "[S]\r\nK=1\r\n" + QByteArray(kMaxIniFileBytes - 10, ';'));
    EXPECT_EQ(TIniFile::ReadOnce(path).ReadInteger("S", "K", 0), 1);
}
