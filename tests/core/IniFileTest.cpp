#include "core/CodePage.h"
#include "core/IniFile.h"
#include "core/IniFileException.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace dk;
using dktest::ReadAll;
using dktest::WriteAll;

// The members depend on their order: the folder must exist before path is made from it, and path
// before ini is. Each test starts without an Option.ini, so one that needs content writes it
// first.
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
    // K stands only in [Other] and J only in [S], so a search that ignored the section would find
    // a value instead of the default 7.
    WriteAll(path, "[Other]\r\nK=1\r\n[S]\r\nJ=2\r\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Missing", "J", 7), 7);
}

TEST_F(IniFileTest, NamesCompareWithoutCaseAndFirstOccurrenceWins)
{
    // Spaces around a name and its value do not count, so the first key matches and gives 1234,
    // not 99. The second section has the same name apart from case, and its key stays unseen.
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
    // The default of -1 marks a text that is not taken as a number. Hexadecimal works with either
    // case of the prefix and digits: 0x22B6 is 8192 + 512 + 176 + 6 = 8886. A number followed by
    // letters is refused whole, not read up to the letters, and 2147483648, one more than an int
    // holds, gives the default.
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
    // A flag is read as an integer, and anything but zero is true. The word yes is no integer, so
    // it gives whichever default the caller passed, which is why it is tried with both.
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    EXPECT_FALSE(ini.ReadBool("S", "Yes", false));
    EXPECT_TRUE(ini.ReadBool("S", "Yes", true));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
}

TEST_F(IniFileTest, StringsAreTrimmedUnquotedAndCutAt2047Bytes)
{
    // Trimming comes before unquoting, so spaces inside the quotes survive while those around a
    // bare value go. The space within Program Files stays as well.
    WriteAll(path, "[S]\r\nQ=\"  quoted  \"\r\nP=  C:\\Program Files\\门锁  \r\nL=" + QByteArray(3000, 'x') + "\r\n");
    EXPECT_EQ(ini.ReadString("S", "Q", {}), "  quoted  ");
    EXPECT_EQ(ini.ReadString("S", "P", {}), QByteArray("C:\\Program Files\\门锁"));
    EXPECT_EQ(ini.ReadString("S", "L", {}), QByteArray(2047, 'x'));
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLineByteForByte)
{
    // The text mixes both kinds of line end and has none after its last line, so a writer that
    // rebuilt the file from parsed values would be found out.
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
    // The new key goes below the section's last filled line, so the blank line before [Tail] still
    // separates the two sections.
    ini.WriteString("DoorlockOption", "SoftPath", "D:\\lock"); // added at the end of its section
    // The last line, x=1, has no line end. One must be added before the new section, or its header
    // would become part of that value.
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
    // The parent folders are missing and a write does not create them, so it has to fail. The
    // error names the path with the system's own separators.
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
    // The snapshot holds the content of this moment. After the rewrite it still answers 1 and
    // knows no J, while ini sees 2 and the new key.
    const TIniFile snapshot = TIniFile::ReadOnce(path);
    WriteAll(path, "[S]\r\nK=2\r\nJ=3\r\n");
    EXPECT_EQ(snapshot.ReadInteger("S", "K", 0), 1);
    EXPECT_FALSE(snapshot.HasKey("S", "J"));
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);
    EXPECT_TRUE(ini.HasKey("s", "j"));

    QFile::remove(path);
    // A missing file is no error for a snapshot either; it is simply empty, and reads give their
    // defaults.
    const TIniFile none = TIniFile::ReadOnce(path);
    EXPECT_EQ(none.ReadString("S", "K", "def"), "def");
    EXPECT_FALSE(none.HasKey("S", "K"));
}

TEST_F(IniFileTest, AFileOverOneMebibyteIsRefusedWithItsName)
{
    // The section and key lines take 10 bytes with their line ends, so this file is 10 bytes over
    // the limit; the later one takes 10 off the filling and meets it exactly.
    WriteAll(path, "[S]\r\nK=1\r\n" + QByteArray(kMaxIniFileBytes, ';'));
    // Writing is refused too, since it has to read the present content to keep the other lines.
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

TEST_F(IniFileTest, AFileWithTheUtf8MarkIsReadAsUtf8AndWrittenBackAsUtf8WithItsMark)
{
    const QByteArray mark("\xEF\xBB\xBF");
    // The code page cannot hold the emoji. It survives the writes below only if untouched lines
    // are kept as their own bytes, not converted to the code page and back.
    const QByteArray comment = QStringLiteral("; 前台 2 号机 😀\r\n").toUtf8();
    WriteAll(path,
        mark + "[SysOption]\r\nListenAddress=127.0.0.1\r\n" + comment + "[DoorlockOption]\r\n"
            + QStringLiteral("SoftPath=C:\\门锁\r\n").toUtf8());
    // The first section is not lost to the mark, and the values come in the code page.
    EXPECT_EQ(ini.ReadString("SysOption", "ListenAddress", {}), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "SoftPath", {}), ToAnsi(QStringLiteral("C:\\门锁")));
    EXPECT_EQ(ini.LineOf("DoorlockOption", "SoftPath"), 5);

    // The caller passes code page bytes whatever the file's encoding; because of the mark they
    // must be turned into UTF-8 on the way to the file.
    ini.WriteString("DoorlockOption", "SoftPath", ToAnsi(QStringLiteral("D:\\门锁软件")));
    ini.WriteString("DoorlockOption", "PortName", "USB");
    EXPECT_EQ(ReadAll(path),
        mark + "[SysOption]\r\nListenAddress=127.0.0.1\r\n" + comment + "[DoorlockOption]\r\n"
            + QStringLiteral("SoftPath=D:\\门锁软件\r\nPortName=USB\r\n").toUtf8());
    EXPECT_EQ(ini.ReadString("DoorlockOption", "SoftPath", {}), ToAnsi(QStringLiteral("D:\\门锁软件")));

    // A file without the mark stays in the code page.
    WriteAll(path, "[S]\r\nK=1\r\n");
    ini.WriteString("S", "P", ToAnsi(QStringLiteral("门锁")));
    EXPECT_EQ(ReadAll(path), "[S]\r\nK=1\r\nP=" + ToAnsi(QStringLiteral("门锁")) + "\r\n");
}

TEST_F(IniFileTest, AUtf8LineTheCodePageCannotHoldIsMarkedLossy)
{
    WriteAll(path,
        "\xEF\xBB\xBF[S]\r\nGood=" + QStringLiteral("门锁").toUtf8() + "\r\nSmile=" + QStringLiteral("😀").toUtf8()
            + "\r\nBroken=\xC3\r\n");
    // Entry 0 is the section header, so the three values are entries 1 to 3. Lossy tells a caller
    // that Value is not the full text: the emoji became a question mark, and the lone byte 0xC3
    // begins a UTF-8 sequence that never ends.
    const std::vector<TIniLine> lines = TIniFile::ReadOnce(path).ParsedLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[1].Lossy);
    EXPECT_TRUE(lines[2].Lossy);
    EXPECT_EQ(lines[2].Value, "?");
    EXPECT_TRUE(lines[3].Lossy); // no UTF-8
}

TEST_F(IniFileTest, UnreadableAndUtf16FilesAreRefusedNamingTheFileAndNeverOverwritten)
{
    // The UTF-16 texts contain zero bytes, so their length of 8 is given; without it the array
    // would end at the first zero.
    const struct {
        const char* what;
        std::function<void()> make;
        QString says;
    } cases[] = {
        {"UTF-16 LE", [&] { WriteAll(path, QByteArray("\xFF\xFE[\0S\0]\0", 8)); }, QStringLiteral("UTF-16")},
        {"UTF-16 BE", [&] { WriteAll(path, QByteArray("\xFE\xFF\0[\0S\0]", 8)); }, QStringLiteral("UTF-16")},
        {"a folder", [&] { QDir(dir.Path()).mkdir(QStringLiteral("Option.ini")); }, QStringLiteral("无法读取")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path may hold a file or a folder from the case before, and each needs its own way of
        // removal.
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make();
        const QByteArray before = ReadAll(path);
        for (const auto& use : std::initializer_list<std::function<void()>>{[&] { TIniFile::ReadOnce(path); },
                 [&] { ini.ReadString("S", "K", {}); }, [&] { ini.WriteString("S", "K", "2"); }}) {
            try {
                use();
                ADD_FAILURE() << "no error";
            } catch (const EIniFileException& e) {
                const QString text = QString::fromUtf8(e.what());
                EXPECT_TRUE(text.contains(QDir::toNativeSeparators(path))) << e.what();
                EXPECT_TRUE(text.contains(c.says)) << e.what();
            }
        }
        // The refused write must leave the content as it was, since replacing a file that could
        // not be understood would lose the user's settings.
        EXPECT_EQ(ReadAll(path), before);
    }
}

TEST_F(IniFileTest, EveryLineIsClassifiedAsTheReadsSeeIt)
{
    WriteAll(
        path, "; comment\r\nLoose=1\r\n\r\n[S]\r\n  K = \"v\" \r\n# also a comment\r\nno equals sign\r\n=5\r\n[T\r\n");
    // A key above the first header is still a value, with an empty section name. A line with
    // nothing before its equals sign and a header without its closing bracket are junk, as is a
    // line with no equals sign, whose text is kept in Value.
    const std::vector<TIniLine> lines = TIniFile::ReadOnce(path).ParsedLines();
    const TIniLineKind expected[]
        = {TIniLineKind::Comment, TIniLineKind::Value, TIniLineKind::Blank, TIniLineKind::Section, TIniLineKind::Value,
            TIniLineKind::Comment, TIniLineKind::Junk, TIniLineKind::Junk, TIniLineKind::Junk};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Kind, expected[i]) << "line " << i + 1;
        EXPECT_EQ(lines[i].Number, int(i) + 1);
    }
    EXPECT_EQ(lines[1].Section, QByteArray());
    EXPECT_EQ(lines[4].Section, "S");
    EXPECT_EQ(lines[4].Key, "K");
    EXPECT_EQ(lines[4].Value, "v");
    EXPECT_EQ(lines[6].Value, "no equals sign");
}
