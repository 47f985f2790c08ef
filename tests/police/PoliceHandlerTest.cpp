#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "police/BasePolice.h"
#include "police/PoliceMessageHandler.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "support/FakeConnection.h"
#include "support/TestSupport.h"
#include "TestPoliceDevice.h"

#include <gtest/gtest.h>

using namespace dk;

using dktest::SampleGuest;
using dktest::TestPoliceDevice;

// The sample guest carries X as card type and Y as salutation, yet the output has 11 and 2: the
// first is fixed, the second is gender 1 plus 1. The address keeps its & and < unescaped.
TEST(GuestToXml, JoinsTheFieldsUnchangedWithFixedDocumentTypeAndSalutation)
{
    const TGuest g = SampleGuest();
    EXPECT_EQ(GuestToXml(g),
        "<Guest><RoomNo>0101</RoomNo><EnterTime>2024-05-01 10:30</EnterTime><IdCardTypeID>11</IdCardTypeID>"
        "<IdCardNo>110101199001011234</IdCardNo><Name>"
            + g.Name
            + "</Name><Nationality>CHN</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
              "<CountryCode>156</CountryCode><ProvinceCode>11</ProvinceCode><Address>A&B <1></Address>"
              "<Birthday>1990-01-01</Birthday></Guest>");
}

TEST(GuestToXml, SalutationIsGenderPlusOneAndANonIntegerGenderFails)
{
    TGuest g = SampleGuest();
    // A sign is accepted, so +7 gives 8. The last pair shows that the addition does not overflow
    // at the 32-bit limit.
    const std::pair<const char*, const char*> ok[]
        = {{"0", "1"}, {"-1", "0"}, {"+7", "8"}, {"2147483647", "2147483648"}};
    for (const auto& [gender, salutation] : ok) {
        g.GenderID = gender;
        EXPECT_TRUE(GuestToXml(g).contains(QByteArray("<SalutationID>") + salutation + "</SalutationID>")) << gender;
    }
    // Blanks, fractions, hexadecimal notation and values beyond 32 bits are refused just like
    // letters and the empty text.
    for (const char* bad : {"", "M", "1.0", " 1", "0x1", "99999999999"}) {
        g.GenderID = bad;
        EXPECT_THROW(GuestToXml(g), EConvertError) << bad;
    }
}

class PoliceHandlerTest : public ::testing::Test {
protected:
    dktest::TempDir dir;
    ManualClock clock{dktest::At(2024, 5, 1, 10, 30)};
    std::unique_ptr<TAppContext> ctx = dktest::CreateContext(dir.Path(), clock);
    TestPoliceDevice device;
    dktest::FakeConnection conn;

    void SetUp() override
    {
        ctx->InterfaceKind = 2;
        ctx->PoliceDevice = &device;
        device.guest = SampleGuest();
    }
    // Every message gets a new handler, so only the connection, the context and its log carry
    // anything from one call to the next.
    void Handle(const QString& msg) { TPoliceMessageHandler(*ctx, nullptr).HandleMessage(conn, msg); }
    QStringList Log() const { return dktest::LogEntries(ctx->LogFile.FileName()); }
};

TEST_F(PoliceHandlerTest, NoDeviceOrNoGuestAnswersTheEmptyResponse)
{
    // The text has 33 characters and the closing NUL makes 34, the size checked below.
    const QByteArray empty = QByteArray("<PoliceResponse></PoliceResponse>") + '\0';
    ctx->PoliceDevice = nullptr;
    Handle(QString());
    EXPECT_EQ(conn.written, empty);
    EXPECT_EQ(conn.written.size(), 34);

    // The fake connection collects all output, so the first answer must go before the second is
    // compared. The log is not cleared and therefore shows both requests.
    conn.written.clear();
    ctx->PoliceDevice = &device;
    device.hasGuest = false;
    Handle(QStringLiteral("<anything/>"));
    EXPECT_EQ(conn.written, empty);
    EXPECT_EQ(Log(),
        (QStringList{QStringLiteral("收到消息: \r\n"),
            QStringLiteral("返回结果: \r\n<PoliceResponse></PoliceResponse>"),
            QStringLiteral("收到消息: \r\n<anything/>"),
            QStringLiteral("返回结果: \r\n<PoliceResponse></PoliceResponse>")}));
}

TEST_F(PoliceHandlerTest, GuestGoesOutAsUtf8AndIsLoggedInTheCodePage)
{
    Handle(QStringLiteral("whatever"));
    // The XML is built in code page bytes; the handler converts the whole answer to UTF-8 for the
    // wire and logs it as text, without the NUL.
    const QByteArray expectedText = "<PoliceResponse>" + GuestToXml(device.guest) + "</PoliceResponse>";
    EXPECT_EQ(conn.written, FromAnsi(expectedText).toUtf8() + '\0');
    EXPECT_TRUE(conn.written.contains("<Name>\xe5\xbc\xa0\xe4\xb8\x89</Name>")); // 张三 in UTF-8
    EXPECT_TRUE(conn.written.contains("<Address>A&B <1></Address>"));
    EXPECT_EQ(Log().last(), QStringLiteral("返回结果: \r\n") + FromAnsi(expectedText));
}

TEST_F(PoliceHandlerTest, NonIntegerGenderSendsNothingAndLogsNoResult)
{
    device.guest.GenderID = "F";
    EXPECT_THROW(Handle(QStringLiteral("<q/>")), EConvertError);
    EXPECT_EQ(conn.writes, 0);
    // The request was logged before the conversion failed, hence one entry and no result.
    EXPECT_EQ(Log(), QStringList{QStringLiteral("收到消息: \r\n<q/>")});
}

TEST_F(PoliceHandlerTest, PeerGoneIsNotAnError)
{
    conn.gone = true;
    EXPECT_NO_THROW(Handle(QString()));
    // The answer is tried once; the lost peer is neither retried nor reported as an exception.
    EXPECT_EQ(conn.writes, 1);
}
