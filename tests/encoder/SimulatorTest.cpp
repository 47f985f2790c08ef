// The encoder simulator called directly, as the vendor library would be: its
// buffers stay within bounds, missing or odd files never crash it, and it
// notices calls that overlap.
#include "EncoderTestSupport.h"

#include "encoder/MFDLL.h"

#include <QLibrary>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

using dktest::SimulatorDir;

namespace {

// Calls the library's exported functions through plain pointers. The folder in sim is the channel
// to the simulator: the tests put the card, forced results and a latency there, and read back what
// was written, cancelled or counted as overlapping.
class SimulatorTest : public ::testing::Test {
protected:
    SimulatorDir sim;
    // Destroying a QLibrary does not unload the library, so what the simulator keeps in memory,
    // such as the path given to InitSoft, can outlast one test.
    QLibrary lib{dktest::SimulatorLibrary()};
    dk::TInitSoftFn InitSoft = nullptr;
    dk::TMakeCardOpenPortFn MakeCardOpenPort = nullptr;
    dk::TMakecardFn makecard = nullptr;
    dk::TGetCardNoFn GetCardNo = nullptr;
    dk::TDecodedataFn decodedata = nullptr;
    dk::TCancleCardFn CancleCard = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
        // resolve() returns an untyped pointer, so the compiler cannot compare these casts with
        // the library; the types in MFDLL.h must match its real signatures.
        InitSoft = reinterpret_cast<dk::TInitSoftFn>(lib.resolve("InitSoft"));
        MakeCardOpenPort = reinterpret_cast<dk::TMakeCardOpenPortFn>(lib.resolve("MakeCardOpenPort"));
        makecard = reinterpret_cast<dk::TMakecardFn>(lib.resolve("makecard"));
        GetCardNo = reinterpret_cast<dk::TGetCardNoFn>(lib.resolve("GetCardNo"));
        decodedata = reinterpret_cast<dk::TDecodedataFn>(lib.resolve("decodedata"));
        CancleCard = reinterpret_cast<dk::TCancleCardFn>(lib.resolve("CancleCard"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to call a
        // null pointer.
        ASSERT_TRUE(InitSoft && MakeCardOpenPort && makecard && GetCardNo && decodedata && CancleCard);
    }

    // makecard takes a writable buffer, which a literal is not, so the text is copied into an
    // array that lives until the call returns.
    std::int16_t Make(const char* data)
    {
        QByteArray copy(data);
        return makecard(0, copy.data());
    }
};

TEST_F(SimulatorTest, FillsTheCardNumberBufferWithAtMost17CharactersAndANulOnlyWhenItFits)
{
    // The first card has 26 characters once its blanks and line end are trimmed, and is cut to 17.
    // The second fills all 17 places, which leaves no room for a NUL; the third has 16, so the NUL
    // takes the last place.
    const struct {
        QByteArray card;
        QByteArray buffer; // the first 17 bytes after GetCardNo
    } cases[] = {
        {"  0123456789ABCDEF0123456789\r\n", "0123456789ABCDEF0"},
        {"0123456789ABCDEF0", "0123456789ABCDEF0"},
        {"0123456789ABCDEF", QByteArray("0123456789ABCDEF") + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card.constData());
        sim.PutCard(c.card);
        char buffer[40];
        // The filler makes stray writes visible: of the 40 bytes, the 23 behind the first 17 must
        // still be 'x' afterwards.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(GetCardNo(buffer), 1);
        EXPECT_EQ(QByteArray(buffer, 17), c.buffer);
        EXPECT_EQ(QByteArray(buffer + 17, 23), QByteArray(23, 'x'));
        // Cancelling reads no further than the buffer either.
        EXPECT_EQ(CancleCard(buffer), 1);
    }
    // The first two buffers hold no NUL in their 17 bytes, so reading on would have added an 'x'
    // to their lines.
    EXPECT_EQ(sim.Read("cancelled"), "0123456789ABCDEF0\n0123456789ABCDEF0\n0123456789ABCDEF\n");
}

// "crash" ends the process at once, whatever the call; a later line for the
// same name wins over an earlier one.
TEST_F(SimulatorTest, CrashLineEndsTheProcess)
{
    sim.PutCard("1");
    sim.Force("GetCardNo=crash\n");
    char buffer[17] = {};
    // EXPECT_EXIT runs the call in a child process, so the test itself goes on after the exit. The
    // empty pattern accepts any error output.
    EXPECT_EXIT(GetCardNo(buffer), ::testing::ExitedWithCode(70), "");
    sim.Force("makecard=crash\nmakecard=-4\n");
    EXPECT_EQ(Make("B|F|R|S00|A0|Y0|C1|I2401010000|O2401020000"), -4);
    sim.Force("makecard=-4\nmakecard=crash\n");
    EXPECT_EXIT(Make("B|F|R|S00|A0|Y0|C1|I2401010000|O2401020000"), ::testing::ExitedWithCode(70), "");
}

TEST_F(SimulatorTest, WritesAtMost200CharactersAndANulIntoTheCardDataBuffer)
{
    sim.PutCard("7");
    // The building text alone has 300 characters, so the cut at 200 falls inside it. The C field
    // names the card put on the encoder, 7.
    const QByteArray longData = "B" + QByteArray(300, 'b') + "|F1|R1|S00|A0|Y0|C7|I2401010000|O2401020000";
    ASSERT_EQ(Make(longData.constData()), 1);
    char buffer[260];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(decodedata(buffer), 1);
    // Unlike the card number, this text gets its NUL even when it is cut, so a caller needs 201
    // bytes.
    EXPECT_EQ(QByteArray(buffer, 201), longData.left(200) + '\0');
    EXPECT_EQ(QByteArray(buffer + 201, 59), QByteArray(59, 'x'));
}

TEST_F(SimulatorTest, DecodedataGivesTheLastDataWrittenToTheCardOnTheEncoder)
{
    char buffer[201] = {};
    sim.PutCard("00AB");
    EXPECT_EQ(decodedata(buffer), -3); // a blank card
    EXPECT_EQ(Make("B1|F1|R101|S00|A0|Y0|C00AB|I2401010000|O2401020000"), 1);
    sim.PutCard("CD");
    EXPECT_EQ(Make("B1|F1|R102|S00|A0|Y0|CCD|I2401010000|O2401020000"), 1);
    sim.PutCard("00AB");
    // The floor text "|C" puts a piece that starts with C before the real card field, so the first
    // match would be the wrong one. The number "ab" still means card 00AB: case and leading zeros
    // do not count.
    EXPECT_EQ(Make("B1|F|C|R103|S00|A0|Y0|Cab|I2401010000|O2401020000"), 1); // same card, room text with bars

    sim.PutCard("ab\n");
    EXPECT_EQ(decodedata(buffer), 1);
    EXPECT_STREQ(buffer, "B1|F|C|R103|S00|A0|Y0|Cab|I2401010000|O2401020000");
    sim.PutCard("cd");
    // The later write to the other card must not hide this one, so the search goes by card number
    // and not simply to the last line.
    EXPECT_EQ(decodedata(buffer), 1);
    EXPECT_STREQ(buffer, "B1|F1|R102|S00|A0|Y0|CCD|I2401010000|O2401020000");
    sim.RemoveCard();
    EXPECT_EQ(decodedata(buffer), -1);
    // The buffer still held the previous card's data, so an empty text shows that a failed read
    // clears it.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(sim.Read("written").count('\n'), 3);
}

TEST_F(SimulatorTest, KeepsEachCardDataOnOneLine)
{
    sim.PutCard("1");
    // The CR and the LF each become one blank. A raw line break would split the record, and the
    // file keeps one record a line.
    EXPECT_EQ(Make("B1|F2\r\n|R3|S00|A0|Y0|C1|I2401010000|O2401020000"), 1);
    EXPECT_EQ(sim.Read("written"), "B1|F2  |R3|S00|A0|Y0|C1|I2401010000|O2401020000\n");
}

TEST_F(SimulatorTest, WorksWithoutAnyFileAndIgnoresMalformedResults)
{
    // Only the first byte is 'z', so finding an empty text later proves that the call stored a NUL
    // there.
    char cardNo[17] = {'z'};
    char data[201] = {'z'};
    EXPECT_EQ(GetCardNo(cardNo), -1);
    EXPECT_STREQ(cardNo, "");
    EXPECT_EQ(decodedata(data), -1);
    EXPECT_EQ(Make("B|F|R|S00|A0|Y0|C1|I2401010000|O2401020000"), -1); // no card: nothing written
    EXPECT_FALSE(sim.Has("written"));

    // Only the last line counts, with the blanks around its name and value ignored. 99999 does not
    // fit the 16-bit result, so opening port 0 still gives 1.
    sim.Force("garbage\nmakecard\nmakecard=x\nMakeCardOpenPort=99999\n=1\n makecard = -4 \n");
    sim.PutCard("");
    dktest::WriteAll(sim.File("latency_ms"), "not a number");
    EXPECT_EQ(MakeCardOpenPort(0), 1);
    EXPECT_EQ(MakeCardOpenPort(6), -6);
    sim.PutCard("5");
    EXPECT_EQ(Make("x"), -4);
    // A forced result comes before the check of the argument; once nothing is forced, the same
    // null pointer gives -10.
    EXPECT_EQ(makecard(0, nullptr), -4);
    sim.Force("");
    EXPECT_EQ(makecard(0, nullptr), -10);
    EXPECT_EQ(GetCardNo(nullptr), -10);
    EXPECT_EQ(decodedata(nullptr), -10);
    EXPECT_EQ(CancleCard(nullptr), -10);
}

TEST_F(SimulatorTest, InitSoftRemembersTheSoftPathAsItsFolder)
{
    dktest::TempDir softPath;
    dktest::WriteAll(softPath.File(QStringLiteral("card")), "42");
    // With the variable gone, the simulator has to find its files through the path given to
    // InitSoft.
    qunsetenv("MFDLL_SIM_DIR");
    QByteArray path = QFile::encodeName(softPath.Path());
    EXPECT_EQ(InitSoft(path.data()), 1);
    char cardNo[17] = {};
    EXPECT_EQ(GetCardNo(cardNo), 1);
    EXPECT_STREQ(cardNo, "42");
    EXPECT_EQ(CancleCard(cardNo), 1);
    EXPECT_EQ(dktest::ReadAll(softPath.File(QStringLiteral("cancelled"))), "42\n");

    dktest::WriteAll(softPath.File(QStringLiteral("results")), "InitSoft=0\n");
    // The new path already applies within this call, so the results file in that folder decides
    // its answer.
    EXPECT_EQ(InitSoft(path.data()), 0);
    char empty[1] = {};
    EXPECT_EQ(InitSoft(empty), 1); // back to the current folder, which forces nothing
}

TEST_F(SimulatorTest, CountsCallsThatOverlap)
{
    dktest::WriteAll(sim.File("latency_ms"), "300");
    // Two calls started together overlap unless the machine stalls one of them
    // for the whole latency; try a few times.
    for (int attempt = 0; attempt < 20 && !sim.Has("overlaps"); ++attempt) {
        // Both threads call at about the same time. Joining before the next attempt leaves no call
        // running that could be counted later.
        std::thread other([&] { MakeCardOpenPort(0); });
        MakeCardOpenPort(0);
        other.join();
    }
    ASSERT_TRUE(sim.Has("overlaps"));
    const int count = sim.Read("overlaps").trimmed().toInt();
    EXPECT_GE(count, 1);

    // One call after another never counts.
    MakeCardOpenPort(0);
    MakeCardOpenPort(0);
    // The file holds a running total, so it is compared with the earlier count and not with zero.
    EXPECT_EQ(sim.Read("overlaps").trimmed().toInt(), count);
    QFile::remove(sim.File("overlaps"));
}

} // namespace
