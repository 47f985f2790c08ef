#include "app/Startup.h"
#include "core/CodePage.h"
#include "core/ConvertError.h"
#include "core/SystemClock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "server/RequestDocument.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "support/FakeConnection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace dk;

namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0)
{
    return DateTimeFromQDateTime(dktest::At(y, mo, d, h, mi, s));
}

// The children, as the handlers see them.
QList<QByteArray> Values(const TRequestDocument& doc)
{
    QList<QByteArray> values;
    for (int i = 0; i < doc.ChildCount(); ++i)
        values << doc.ChildValue(i);
    return values;
}

// A whole system in a temporary folder.
struct ScopedCtx {
    // Must stay ahead of ctx, which is built from its path and destroyed before it.
    dktest::TempDir dir;
    std::unique_ptr<TAppContext> ctx = CreateAppContext(dir.Path(), SystemClock::Instance(), TInstallSettings{});
};

} // namespace

TEST(RequestDocument, EntityRule)
{
    // A number from 1 to 254 becomes a single byte, in decimal or after a lower-case x: &#x6a; is
    // 106, the letter j. Leading zeros do not matter, so &#0067; is 67, the letter C. What falls
    // outside the rule stays as written, even a number too long for an integer.
    const struct {
        QByteArray written;
        QByteArray value;
    } cases[] = {
        {"a&amp;b&lt;c&gt;d&apos;e&quot;f", "a&b<c>d'e\"f"}, {"&#65;&#x42;&#x6a;&#0067;", "ABjC"},
        {"&#254;&#xfe;", "\xfe\xfe"},
        {"&#255;&#xFF;&#256;&#x4E2D;", "&#255;&#xFF;&#256;&#x4E2D;"}, // 255 and above stay
        {"0&#0;1&#x0;&#00;&#x000;", "0&#0;1&#x0;&#00;&#x000;"}, // a NUL never: 0 stays too
        {"&#1;&#x1F;", "\x01\x1f"}, {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&nbsp;&AMP;&#;&#x;&#12a;&#X41;", "&nbsp;&AMP;&#;&#x;&#12a;&#X41;"}, // not references of the rule
        {"&&amp;", "&&"}, {"a & b", "a & b"}, {"tail&amp", "tail&amp"}, {"&amp;lt;", "&lt;"}, // decoded once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        EXPECT_EQ(DecodeEntities(c.written), c.value);
    }
}

TEST(RequestDocument, BooleanText)
{
    // True is a number other than zero, or the word true in any case. Blanks are accepted around a
    // number but not around the word, and the whole text must be a number: 1e and 0x1 are false
    // despite their digits.
    const struct {
        QByteArray text;
        bool value;
    } cases[] = {
        {"1", true},
        {"-1", true},
        {"2.5", true},
        {" 1 ", true},
        {"0.001", true},
        {"1e3", true},
        {"True", true},
        {"true", true},
        {"tRUE", true},
        {"0", false},
        {"0.0", false},
        {"-0", false},
        {"False", false},
        {"FALSE", false},
        {"", false},
        {"yes", false},
        {"T", false},
        {" True", false},
        {"1,5", false},
        {"0x1", false},
        {".", false},
        {"1e", false},
    };
    for (const auto& c : cases) {
        // The quotes make the empty text and the padded ones visible in a failure message.
        SCOPED_TRACE(QStringLiteral("'%1'").arg(c.text).toStdString());
        EXPECT_EQ(BooleanText(c.text), c.value);
    }
}

TEST(RequestDocument, RootIsTheFirstElementAndTypeIsFoundRegardlessOfCase)
{
    // The first of two attributes that differ only in case wins. The reference &#9; is decoded to
    // a tab before RequestType trims the ends, while RootAttribute keeps the blanks, including the
    // line break that standard XML parsing would turn into a space.
    const TRequestDocument doc("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- PMS --><Req Type=\" \t&#9;"
                               "IssueCard\r\n\" TYPE=\"second\"><a/></Req><Other type=\"ReadCard\"/>");
    EXPECT_EQ(doc.RequestType(), "IssueCard");
    EXPECT_EQ(doc.RootAttribute("type"), " \t\tIssueCard\r\n");
    EXPECT_EQ(doc.RootAttribute("missing"), "");
    EXPECT_EQ(doc.ChildCount(), 1);

    EXPECT_EQ(TRequestDocument("<r/>").RequestType(), "");
    EXPECT_EQ(TRequestDocument("<r type='issuecard'/>").RequestType(), "issuecard"); // case kept
    EXPECT_EQ(TRequestDocument("<r type='a&amp;b'/>").RequestType(), "a&b");
}

TEST(RequestDocument, ChildrenThatCountAndTheirValues)
{
    // Comments, loose text and CDATA take up an index just as elements do, but blank text and
    // blank CDATA do not. An element counts even when empty, and blanks alone give it an empty
    // value. Text of nested elements is left out, so e gives 12, and references are decoded
    // outside CDATA only, so g gives &lt; followed by <.
    const TRequestDocument doc("<r>\r\n  <a>x</a>\n  <!-- note -->\n  loose &amp; text \n"
                               "  <![CDATA[ raw &amp; ]]>\n  <![CDATA[   ]]>\n"
                               "  <b>  </b><c/><d> padded </d><e>1<f>inner</f>2</e><g><![CDATA[&lt;]]>&lt;</g>\n</r>");
    EXPECT_EQ(Values(doc),
        (QList<QByteArray>{"x", " note ", "\n  loose & text \n  ", " raw &amp; ", "", "", " padded ", "12", "&lt;<"}));
}

TEST(RequestDocument, GbkBytesAreTakenAsTheyAreWhateverTheDeclarationSays)
{
    const QByteArray name = ToAnsi(QStringLiteral("张三"));
    for (const QByteArray& declaration : {QByteArray(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
             QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")}) {
        // A parser that obeyed the declaration would recode or reject these bytes; the value must
        // be the same in all three runs.
        const TRequestDocument doc(declaration + "<r><n>" + name + "</n></r>");
        EXPECT_EQ(doc.ChildValue(0), name);
    }
}

TEST(RequestDocument, DateTimeFromADateAndATimeChild)
{
    // The arguments are the indexes of the date child and the time child, and a time without
    // seconds gets 0. Month 13, or the text 1 as a time, is a conversion error, whereas index 5 is
    // past the last child, 4, and so a request error.
    const TRequestDocument doc("<r><d>2008-05-01</d><t>14:00:00</t><t2>09:05</t2><bad>2008-13-01</bad><x>1</x></r>");
    EXPECT_EQ(doc.ChildDateTime(0, 1), At(2008, 5, 1, 14, 0));
    EXPECT_EQ(doc.ChildDateTime(0, 2), At(2008, 5, 1, 9, 5));
    EXPECT_THROW(doc.ChildDateTime(3, 1), EConvertError);
    EXPECT_THROW(doc.ChildDateTime(0, 4), EConvertError);
    EXPECT_THROW(doc.ChildDateTime(0, 5), ERequestError);
    EXPECT_TRUE(doc.ChildBoolean(4));
}

TEST(RequestDocument, UnreadableRequestsRaise)
{
    for (const QByteArray& text :
        {QByteArray(""), QByteArray("no element"), QByteArray("<r>"), QByteArray("<r><a></r>"), QByteArray("<r></R>"),
            QByteArray("</r>"), QByteArray("<r type=\"ReadCard\">"), QByteArray("?<r/")}) {
        SCOPED_TRACE(text.toStdString());
        // The braces matter: with parentheses the statement would declare a variable named text
        // instead of parsing the bytes.
        EXPECT_THROW(TRequestDocument{text}, ERequestError);
    }
    const TRequestDocument doc("<r><a/></r>");
    EXPECT_NO_THROW(doc.ChildValue(0));
    EXPECT_THROW(doc.ChildValue(1), ERequestError);
    EXPECT_THROW(doc.ChildValue(-1), ERequestError);
}

TEST(DoorlockResponse, AnswerDocumentByteForByte)
{
    TResponse r;
    r.ResultCode = "200";
    r.ResultMessage = Ansi(u"读卡成功");
    r.CardNo = 255;
    // RequestID was never set, yet its element is still written, empty. The message is still in
    // code page bytes at this stage.
    EXPECT_EQ(ResponseToXml(r),
        "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>" + Ansi(u"读卡成功")
            + "</ResultMessage><CardNo>255</CardNo></DoorResponse>");
    r.CardNo = -42;
    r.ResultMessage = "a<b&c"; // no escaping
    EXPECT_TRUE(ResponseToXml(r).endsWith("<ResultMessage>a<b&c</ResultMessage><CardNo>-42</CardNo></DoorResponse>"));
    EXPECT_TRUE(ResponseToXml(TResponse()).endsWith("<CardNo>0</CardNo></DoorResponse>"));
}

TEST(DoorlockResponse, SentAsUtf8WithOneNulInOneWriteAndFailuresDropped)
{
    ScopedCtx system;
    TDoorlockMessageHandler handler(*system.ctx, nullptr);
    TResponse r;
    r.ResultCode = "200";
    r.ResultMessage = Ansi(u"注销卡成功 ");
    dktest::FakeConnection connection;
    handler.SendResponse(connection, r);
    // The text and its closing NUL must go out together in a single write.
    EXPECT_EQ(connection.writes, 1);
    // The message went in as code page bytes and comes out as UTF-8, with its trailing blank kept.
    EXPECT_EQ(connection.written,
        (QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                        "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo>"
                        "</DoorResponse>")
                .toUtf8()
            + '\0'));

    dktest::FakeConnection gone;
    gone.gone = true;
    EXPECT_NO_THROW(handler.SendResponse(gone, r));
    // The failed attempt is counted too, so 1 shows that sending was tried once and not repeated.
    EXPECT_EQ(gone.writes, 1);
}
