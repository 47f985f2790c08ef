#include "app/Startup.h"
#include "EncoderTestSupport.h"

#include "core/IniFile.h"
#include "core/ManualClock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/HostedMFDLL.h"
#include "encoder/MFDLL.h"
#include "encoder/Option.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <utility>

using namespace dk;
using dktest::At;

namespace {

// Builds the expected log as a whole list, so that a comparison also fails on an extra, missing or
// reordered entry.
QStringList Lines(std::initializer_list<const char16_t*> texts)
{
    QStringList out;
    for (const char16_t* t : texts)
        out << QString::fromUtf16(t);
    return out;
}

using dktest::Binding;

// Every test runs with the library in process and in the encoder host.
class DoorlockTest : public dktest::DriverFixture, public ::testing::WithParamInterface<Binding> {
protected:
    // Ten seconds is the budget of a call in the encoder host; the in-process binding takes no
    // budget. No test here makes a call hang, so the value only has to be generous enough for a
    // slow machine.
    DoorlockTest()
        : DriverFixture(GetParam(), 10)
    {
    }
    QStringList Log() const { return LogEntries(); }
};

TEST_P(DoorlockTest, OpenPortLogsTheOpenedPort)
{
    EXPECT_TRUE(driver->LibraryLoaded());
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_EQ(driver->LastResultCode(), 1);
    EXPECT_EQ(Log(), Lines({u"串口打开成功: COM1"}));
}

TEST_P(DoorlockTest, OpenPortFailureNamesThePortAndTheMessageOfTheCode)
{
    option.PortName = "COM3";
    // Force replaces the whole "results" file, so codes forced earlier do not linger, and an empty
    // text hands every call back to the simulator's own behaviour.
    sim.Force("MakeCardOpenPort=-6\n");
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_EQ(driver->LastResultCode(), -6);

    option.PortName = "COM9"; // no port number: the simulator refuses it
    sim.Force("");
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_EQ(Log(), Lines({u"串口打开失败: COM3串口未打开!", u"串口打开失败: COM9串口未打开!"}));
}

// A failed InitSoft leaves LastResultCode alone, so the logged message belongs to whatever the
// last open reported: the undefined text for the initial 0, then the text of -2 once an open has
// failed with it.
TEST_P(DoorlockTest, InitSoftFailingStopsBeforeTheOpenAndReportsTheLastResultCode)
{
    // Were MakeCardOpenPort called, LastResultCode would become -6.
    sim.Force("InitSoft=0\nMakeCardOpenPort=-6\n");
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_EQ(driver->LastResultCode(), 0);

    // InitSoft is no longer forced here, so this open gets as far as MakeCardOpenPort and stores
    // -2 for the next step to find.
    sim.Force("MakeCardOpenPort=-2\n");
    EXPECT_FALSE(driver->OpenPort());
    sim.Force("InitSoft=0\n");
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_EQ(driver->LastResultCode(), -2); // left as the last open set it

    EXPECT_EQ(Log(),
        Lines({u"InitSoft初始化失败：其他未定义错误!", u"串口打开失败: COM1没有检测到发卡机!",
            u"InitSoft初始化失败：没有检测到发卡机!"}));
}

TEST_P(DoorlockTest, SoftPathIsTheSimulatorFolderWhenNoneIsSetInTheEnvironment)
{
    dktest::TempDir softPath;
    dktest::WriteAll(softPath.File(QStringLiteral("results")), "MakeCardOpenPort=-5\n");
    dktest::WriteAll(softPath.File(QStringLiteral("card")), "0A\n");
    // Has to come before MakeDriver: a host process inherits the environment at its start, and
    // with the variable still set the fixture's own folder would be used instead of SoftPath.
    qunsetenv("MFDLL_SIM_DIR");
    option.SoftPath = QFile::encodeName(softPath.Path());
    driver = MakeDriver(dktest::SimulatorLibrary()); // a host started without the variable

    // The forced -5 shows that "results" is read from SoftPath; the write below shows the same for
    // "card" and "written". That write succeeds although the open failed, as the driver does not
    // insist on an open port.
    EXPECT_FALSE(driver->OpenPort());
    qint64 cardNo = 0;
    EXPECT_TRUE(Write(cardNo));
    EXPECT_EQ(cardNo, 10);
    EXPECT_TRUE(dktest::ReadAll(softPath.File(QStringLiteral("written"))).contains("|C0A|"));
    EXPECT_EQ(Log(), Lines({u"串口打开失败: COM1卡读写错误!", u"CardNoI=0A", u"发卡成功,卡号为:10"}));
}

TEST_P(DoorlockTest, WriteCardWithoutACardNeverCallsMakecard)
{
    sim.Force("makecard=1\n"); // would count as written, were it called
    // An arbitrary start value: a failed operation must leave the caller's number untouched, which
    // a start value of 0 would not show as clearly.
    qint64 cardNo = 77;
    EXPECT_FALSE(Write(cardNo));
    EXPECT_EQ(cardNo, 77);
    EXPECT_EQ(Log(), Lines({u"CardNoI=", u"写卡，获取卡号失败"}));
    EXPECT_FALSE(sim.Has("written"));
}

TEST_P(DoorlockTest, WriteCardHandsTheCardDataToTheLibraryAndGivesTheNumber)
{
    sim.PutCard("00000000000000FF");
    qint64 cardNo = 0;
    EXPECT_TRUE(Write(cardNo));
    EXPECT_EQ(cardNo, 255);
    // Building 1, floor 2, room 203 and the two dates come from the fixture's Write. The card
    // number keeps its leading zeros in the record, while the caller gets 255.
    EXPECT_EQ(sim.Read("written"), "B1|F2|R203|S00|A0|Y0|C00000000000000FF|I2405011345|O2405031445\n");
    EXPECT_EQ(Log(), Lines({u"CardNoI=00000000000000FF", u"发卡成功,卡号为:255"}));
}

TEST_P(DoorlockTest, WriteCardFailureLogsTheCodeAndItsMessage)
{
    // Unlike in EraseCard, a result of 0 counts as a failure here.
    const struct {
        const char* forced;
        const char16_t* line;
    } cases[] = {
        {"makecard=-2\n", u"发卡失败-2没有检测到发卡机!"},
        {"makecard=0\n", u"发卡失败0其他未定义错误!"},
        {"makecard=-5\n", u"发卡失败-5卡读写错误!"},
    };
    sim.PutCard("1A");
    for (const auto& c : cases) {
        ClearLog();
        sim.Force(c.forced);
        qint64 cardNo = 5;
        EXPECT_FALSE(Write(cardNo));
        EXPECT_EQ(cardNo, 5);
        EXPECT_EQ(Log(), QStringList({QStringLiteral("CardNoI=1A"), QString::fromUtf16(c.line)}));
    }
    // A forced code is returned without the simulator doing the work, so no case leaves a record.
    EXPECT_FALSE(sim.Has("written"));
}

// A card-number text that is no card number: the card written with it is
// reported as written without a number, a read as failed; both log the text
// and why.
TEST_P(DoorlockTest, CardNumberThatDoesNotConvertIsLoggedAndReported)
{
    // Two kinds of failure with a reason each: a character that is no hexadecimal digit, and a
    // 17th significant digit, which would need more than 64 bits.
    const struct {
        QByteArray card;
        const char16_t* reason;
    } cases[] = {
        {"12G4", u"卡号含有十六进制数字以外的字符"}, {"12-34", u"卡号含有十六进制数字以外的字符"},
        {"10000000000000000", u"卡号超过16位有效数字"}, // 17 characters fill the buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card.constData());
        ClearLog();
        // Without this, the record of the case before could satisfy the check on "written" below.
        QFile::remove(sim.File("written"));
        sim.PutCard(c.card);
        qint64 cardNo = 9;
        // Caught by hand rather than with EXPECT_THROW, because the exception's fields matter: the
        // caller needs the raw text and the fact that the card has already been written.
        try {
            Write(cardNo);
            ADD_FAILURE() << "WriteCard returned";
        } catch (const EUnconfirmedCard& e) {
            EXPECT_EQ(e.CardNoText, c.card);
            EXPECT_TRUE(e.Written);
        }
        EXPECT_TRUE(sim.Read("written").contains("|C" + c.card + "|")); // written before the conversion
        // The read reports the same text by returning false, not by an exception, since it has
        // changed nothing on the card.
        EXPECT_FALSE(driver->ReadCard(cardNo));
        EXPECT_EQ(cardNo, 9);
        const QString failure = QStringLiteral("卡号转换失败: ") + QString::fromLatin1(c.card) + QStringLiteral(" (")
            + QString::fromUtf16(c.reason) + u')';
        const QStringList entries = Log();
        // Two entries from the write and three from the read. The assertion ends the test before
        // the indexing below could run past a shorter list.
        ASSERT_EQ(entries.size(), 5);
        EXPECT_EQ(entries[0], QStringLiteral("CardNoI=") + QString::fromLatin1(c.card));
        EXPECT_EQ(entries[1], failure);
        EXPECT_TRUE(entries[2].startsWith(QStringLiteral("CardInfo=B1|F2|R203|"))) << entries[2].toStdString();
        EXPECT_EQ(entries[3], QStringLiteral("CardNoI=") + QString::fromLatin1(c.card));
        EXPECT_EQ(entries[4], failure);
    }
}

// 17 characters reach the driver whole: with a leading zero they are a card number.
TEST_P(DoorlockTest, SeventeenCharacterCardNumberWithALeadingZeroConverts)
{
    sim.PutCard("0123456789ABCDEF0");
    qint64 cardNo = 0;
    EXPECT_TRUE(Write(cardNo));
    EXPECT_EQ(cardNo, 0x123456789ABCDEF0);
    EXPECT_TRUE(sim.Read("written").contains("|C0123456789ABCDEF0|"));
    // Reset so that the read has to deliver the number itself instead of passing on the one from
    // the write.
    cardNo = 0;
    EXPECT_TRUE(driver->ReadCard(cardNo));
    EXPECT_EQ(cardNo, 0x123456789ABCDEF0);
}

// The number is logged twice in different forms: as the hexadecimal text from the card, and in the
// success line as the signed value, here -2.
TEST_P(DoorlockTest, ReadCardLogsTheDataAndNumberOfTheCard)
{
    sim.PutCard("FFFFFFFFFFFFFFFE");
    qint64 cardNo = 0;
    ASSERT_TRUE(Write(cardNo));
    ClearLog();

    cardNo = 0;
    EXPECT_TRUE(driver->ReadCard(cardNo));
    EXPECT_EQ(cardNo, -2);
    EXPECT_EQ(Log(),
        QStringList({QStringLiteral("CardInfo=B1|F2|R203|S00|A0|Y0|CFFFFFFFFFFFFFFFE|I2405011345|O2405031445"),
            QStringLiteral("CardNoI=FFFFFFFFFFFFFFFE"), QString::fromUtf16(u"读卡成功,卡号为:-2")}));
}

// The number alone decides whether a read succeeds; a failing decodedata only leaves the CardInfo
// entry empty.
TEST_P(DoorlockTest, ReadCardSucceedsOnTheNumberAloneWhenDecodedataFails)
{
    sim.PutCard("00000000000000FF");
    sim.Force("decodedata=-1\n");
    qint64 cardNo = 0;
    EXPECT_TRUE(driver->ReadCard(cardNo));
    EXPECT_EQ(cardNo, 255);
    EXPECT_EQ(Log(), Lines({u"CardInfo=", u"CardNoI=00000000000000FF", u"读卡成功,卡号为:255"}));
}

// GetCardNo supplies no code for the failure line, so it shows that of decodedata: the simulator's
// own -1 for a missing card, then the forced -9.
TEST_P(DoorlockTest, ReadCardWithoutACardLogsTheResultOfDecodedata)
{
    qint64 cardNo = 3;
    EXPECT_FALSE(driver->ReadCard(cardNo));
    sim.Force("decodedata=-9\n");
    EXPECT_FALSE(driver->ReadCard(cardNo));
    EXPECT_EQ(cardNo, 3);
    EXPECT_EQ(Log(),
        Lines({u"CardInfo=", u"CardNoI=", u"读卡失败-1没有检测到有效的卡片!", u"CardInfo=", u"CardNoI=",
            u"读卡失败-9不支持该操作命令!"}));
}

// A negative result of CancleCard is a failure; any other is a success.
TEST_P(DoorlockTest, EraseCardCancelsTheCardOnTheEncoder)
{
    // The sign decides, not whether the code has a message: -11 fails with the undefined text,
    // while 0 and 2 succeed although GetResultMessage has no text of their own for them.
    const struct {
        const char* forced;
        bool erased;
        const char16_t* line;
    } cases[] = {
        {"", true, u"注销成功"},
        {"CancleCard=-5\n", false, u"注销失败-5卡读写错误!"},
        {"CancleCard=-11\n", false, u"注销失败-11其他未定义错误!"},
        {"CancleCard=0\n", true, u"注销成功"},
        {"CancleCard=2\n", true, u"注销成功"},
    };
    sim.PutCard("1a2b\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced);
        ClearLog();
        sim.Force(c.forced);
        EXPECT_EQ(driver->EraseCard(), c.erased);
        EXPECT_EQ(Log(), QStringList{QString::fromUtf16(c.line)});
    }
    EXPECT_EQ(sim.Read("cancelled"), "1a2b\n"); // only the call the simulator itself ran
}

// The card number is fetched first, and without one the driver gives up before it reaches
// CancleCard.
TEST_P(DoorlockTest, EraseCardWithoutACardNeverCancels)
{
    EXPECT_FALSE(driver->EraseCard());
    EXPECT_EQ(Log(), Lines({u"获取卡号失败，未能注销"}));
    EXPECT_FALSE(sim.Has("cancelled"));
}

// No port has been opened, yet ClosePort still returns true, and neither call adds a log entry.
TEST_P(DoorlockTest, BeepDoesNothingAndClosePortAlwaysSucceeds)
{
    driver->Beep();
    EXPECT_TRUE(driver->ClosePort());
    EXPECT_TRUE(Log().isEmpty());
}

TEST_P(DoorlockTest, TheEncoderStatusFollowsEachOpenAndCardOperationInTheLogsWords)
{
    using S = TEncoderStatus::TState;
    const auto status = [this] {
        const TEncoderStatus s = driver->EncoderStatus();
        return std::make_pair(s.State, s.Message);
    };
    EXPECT_EQ(status(), std::make_pair(S::NotOpened, QString()));
    // The steps share one driver and one simulator folder, so their order matters. The read, for
    // instance, finds the card put in two steps earlier and succeeds with makecard still forced to
    // -2, because reading does not call it.
    const struct {
        const char* step;
        std::function<void()> run;
        S state;
        QString message;
    } steps[] = {
        {"open", [&] { driver->OpenPort(); }, S::Open, QStringLiteral(u"串口打开成功: COM1")},
        {"write without a card",
            [&] {
                sim.RemoveCard();
                qint64 n = 0;
                Write(n);
            },
            S::Failed, QStringLiteral(u"写卡，获取卡号失败")},
        {"write",
            [&] {
                sim.PutCard("000000FF");
                qint64 n = 0;
                Write(n);
            },
            S::Working, QStringLiteral(u"发卡成功,卡号为:255")},
        {"a write the encoder refuses",
            [&] {
                sim.Force("makecard=-2\n");
                qint64 n = 0;
                Write(n);
            },
            S::Failed, QStringLiteral(u"发卡失败-2没有检测到发卡机!")},
        {"read",
            [&] {
                qint64 n = 0;
                driver->ReadCard(n);
            },
            S::Working, QStringLiteral(u"读卡成功,卡号为:255")},
        {"a port that does not open",
            [&] {
                sim.Force("MakeCardOpenPort=-6\n");
                driver->OpenPort();
            },
            S::Failed, QStringLiteral(u"串口打开失败: COM1串口未打开!")},
        {"cancel, the port still failing",
            [&] {
                // Clears the forced open failure without opening again: a card operation that
                // succeeds moves the status from Failed to Working by itself.
                sim.Force("");
                driver->EraseCard();
            },
            S::Working, QStringLiteral(u"注销成功")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.run();
        EXPECT_EQ(status(), std::make_pair(step.state, step.message));
    }
}

TEST_P(DoorlockTest, ShowOptionFormRunsTheHandlerOfTheGuiLayer)
{
    driver->ShowOptionForm(); // none set: nothing happens
    int shown = 0;
    // The handler holds a reference to the local counter, so it may run only while this test does.
    driver->SetOptionFormHandler([&] { ++shown; });
    driver->ShowOptionForm();
    EXPECT_EQ(shown, 1);
}

// Tests of the error paths: a library that is missing or incomplete.
TEST_P(DoorlockTest, MissingLibraryIsLoggedOnceAndEveryOperationFails)
{
    const QString missing = data.File(QStringLiteral("nowhere/libMFDLL.so"));
    // Replaces the driver built in SetUp. That one has logged nothing, so the load error of the
    // new one is the first entry.
    driver = MakeDriver(missing);
    sim.PutCard("1A"); // would make every operation succeed, were the library there
    EXPECT_FALSE(driver->LibraryLoaded());

    qint64 cardNo = 4;
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(Write(cardNo));
    EXPECT_FALSE(driver->ReadCard(cardNo));
    EXPECT_FALSE(driver->EraseCard());
    EXPECT_EQ(cardNo, 4);

    const QStringList log = Log();
    // One load error for all four operations, then one entry from the open, two from the write,
    // three from the read and one from the erase.
    ASSERT_EQ(log.size(), 8);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("发卡器动态库无法加载: ") + QDir::toNativeSeparators(missing)))
        << log[0].toStdString();
    EXPECT_EQ(log.mid(1),
        Lines({u"InitSoft初始化失败：其他未定义错误!", u"CardNoI=", u"写卡，获取卡号失败", u"CardInfo=", u"CardNoI=",
            u"读卡失败0其他未定义错误!", u"获取卡号失败，未能注销"}));
    EXPECT_FALSE(sim.Has("written"));
}

// One missing function rules out the whole library: opening and writing fail too, although neither
// needs CancleCard.
TEST_P(DoorlockTest, LibraryMissingAFunctionIsNotUsedAtAll)
{
    driver = MakeDriver(dktest::SimulatorLibraryWithoutCancleCard());
    sim.PutCard("1A");
    EXPECT_FALSE(driver->LibraryLoaded());

    qint64 cardNo = 4;
    EXPECT_FALSE(driver->OpenPort());
    EXPECT_FALSE(Write(cardNo));
    EXPECT_FALSE(driver->EraseCard());
    const QStringList log = Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("发卡器动态库缺少函数 CancleCard: "))) << log[0].toStdString();
    // Three operations have failed by now, but the reason is logged a single time.
    EXPECT_EQ(log.count(log[0]), 1);
    EXPECT_FALSE(sim.Has("written"));
    EXPECT_FALSE(sim.Has("cancelled"));
}

// The factory builds the driver of a system from its options and log.
TEST(CreateMFDLLDoorlock, UsesTheConfiguredLibraryOrTheOneBesideTheExecutable)
{
    dktest::TempDir data;
    dktest::SimulatorDir sim;
    ManualClock clock{At(2024, 6, 7, 8, 9, 10)};
    const TInstallSettings install{"wekrit", "73920584"};
    const auto ctx = dktest::CreateContext(data.Path(), clock, install); // start-up logs no store error
    EXPECT_EQ(ctx->DoorlockOption.Password, "73920584");
    const auto byDefault = CreateMFDLLDoorlock(*ctx);
    EXPECT_TRUE(byDefault->LibraryLoaded()); // the tests run from the bin folder, beside the simulator
    EXPECT_TRUE(byDefault->OpenPort());

    // The relative name is resolved against the data folder, as the path in the log entry below
    // shows. The options are read when a context is created, so the change needs a second context
    // to take effect.
    TIniFile(ctx->OptionFileName()).WriteString("DoorlockOption", "EncoderLibrary", "missing.so");
    const auto ctx2 = CreateAppContext(data.Path(), clock, install);
    const auto configured = CreateMFDLLDoorlock(*ctx2);
    EXPECT_FALSE(configured->LibraryLoaded());

    // The file is named after the date of the manual clock, 7 June 2024. Both contexts write to
    // it, which gives one entry for the port opened and one for the library that did not load.
    const QStringList log = dktest::LogEntries(data.File(QStringLiteral("20240607.LOG")));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QString::fromUtf16(u"串口打开成功: COM1"));
    EXPECT_TRUE(log[1].contains(QDir::toNativeSeparators(data.File(QStringLiteral("missing.so")))));
}

// Without this the TEST_P cases above would have no parameter to run with; BindingName gives each
// run a readable suffix, Hosted or InProcess.
INSTANTIATE_TEST_SUITE_P(
    Bindings, DoorlockTest, ::testing::Values(Binding::InProcess, Binding::Hosted), dktest::BindingName);

} // namespace
