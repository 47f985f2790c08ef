/*
 * Reads values by position out of an XML request held as code-page bytes. The constructor parses
 * the text, picks the root and collects the children that count; ChildValue indexes that list, and
 * the boolean and date readers build on it, so a missing position raises the same error in each.
 * References are decoded when a value is read, not when the document is parsed, so the white-space
 * tests see the text as written. A moved-from document has no Impl left and may only be assigned
 * to or destroyed.
 */
#include "server/RequestDocument.h"

#include "core/CodePage.h"

#include <QRegularExpression>

#include <pugixml.hpp>

#include <vector>

namespace dk {
namespace {

// The XML parser keeps references as written (no parse_escapes) and every
// byte of text as written (no end-of-line or attribute white-space
// normalisation); comments and CDATA become nodes. White-space-only text
// between elements is not kept (no parse_ws_pcdata).
constexpr unsigned kParseFlags = pugi::parse_comments | pugi::parse_cdata;

bool IsXmlWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for the empty text as well, which is how empty nodes come to be treated like blank ones.
bool IsOnlyWhiteSpace(const char* text)
{
    for (; *text; ++text)
        if (!IsXmlWhiteSpace(*text))
            return false;
    return true;
}

bool IsTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Decides which nodes take up a position. A comment does even when it is empty, so in
// "<r><!--x--><a>1</a></r>" the element a is at position 1, not 0.
bool Counts(const pugi::xml_node& node)
{
    switch (node.type()) {
    case pugi::node_element:
    case pugi::node_comment: return true;
    case pugi::node_pcdata:
    case pugi::node_cdata: return !IsOnlyWhiteSpace(node.value());
    default: return false;
    }
}

// Only plain text is decoded: "&amp;" inside CDATA or a comment keeps its five characters.
QByteArray TextOf(const pugi::xml_node& node)
{
    const QByteArray raw(node.value());
    return node.type() == pugi::node_pcdata ? DecodeEntities(raw) : raw;
}

// Value of a numeric reference body ("65", "x41"); -1 when it is not one.
int NumericReference(QByteArrayView body)
{
    if (body.isEmpty())
        return -1;
    // Only a lower-case "x" marks a hexadecimal body; "X41" is taken as decimal and fails at the
    // "X".
    const bool hex = body.front() == 'x';
    const QByteArrayView digits = hex ? body.sliced(1) : body;
    if (digits.isEmpty())
        return -1;
    int value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        // "x41" runs 4, then 4 * 16 + 1 = 65. From the cap below, the largest next step is
        // 0x110000 * 16 + 15 = 17825807, which fits an int.
        value = value * (hex ? 16 : 10) + digit;
        if (value >= 0x110000)
            value = 0x110000; // large enough to stay as written; no overflow
    }
    return value;
}

} // namespace

// Works in one pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
QByteArray DecodeEntities(const QByteArray& text)
{
    if (!text.contains('&'))
        return text;
    QByteArray out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf('&', i);
        if (amp < 0) {
            out += QByteArrayView(text).sliced(i);
            break;
        }
        out += QByteArrayView(text).sliced(i, amp - i);
        const qsizetype semi = text.indexOf(';', amp + 1);
        // With no ";" left, no later "&" can form a reference either, so the rest is copied as it
        // stands.
        if (semi < 0) {
            out += QByteArrayView(text).sliced(amp);
            break;
        }
        const QByteArrayView name = QByteArrayView(text).sliced(amp + 1, semi - amp - 1);
        char replacement = 0;
        bool replaced = true;
        if (name == "amp")
            replacement = '&';
        else if (name == "lt")
            replacement = '<';
        else if (name == "gt")
            replacement = '>';
        else if (name == "apos")
            replacement = '\'';
        else if (name == "quot")
            replacement = '"';
        else if (name.startsWith('#')) {
            const int value = NumericReference(name.sliced(1));
            // A NUL could never be part of a text handed on: "&#0;" stays as written.
            replaced = value > 0 && value < 255;
            // The value is a byte of the code page, not a Unicode code point: "&#200;" gives the
            // byte 0xC8. For a value out of range the cast result is not used.
            replacement = char(value);
        } else
            replaced = false;

        if (replaced) {
            out += replacement;
            i = semi + 1;
        } else {
            // Keep the "&" and go on after it: the text up to ";" may hold a
            // further reference ("&&amp;").
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

bool BooleanText(const QByteArray& text)
{
    static const QRegularExpression number(QStringLiteral("^ *[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)? *$"));
    // Latin-1 maps each byte to one character, so any input converts without failing.
    const QString latin = QString::fromLatin1(text);
    // Blanks are tolerated only around numbers: " 1 " is true, while " true " fails both tests and
    // is false.
    if (number.match(latin).hasMatch())
        return latin.trimmed().toDouble() != 0.0;
    return text.compare("true", Qt::CaseInsensitive) == 0;
}

// Root and Children are handles into Document's nodes. Keeping all three in one heap object lets a
// TRequestDocument move without invalidating them.
struct TRequestDocument::Impl {
    pugi::xml_document Document;
    pugi::xml_node Root;
    std::vector<pugi::xml_node> Children; // those that count
};

TRequestDocument::TRequestDocument(const QByteArray& ansiText)
    : m_impl(std::make_unique<Impl>())
{
    // encoding_utf8 makes the parser take the bytes as they are.
    const pugi::xml_parse_result result
        = m_impl->Document.load_buffer(ansiText.constData(), size_t(ansiText.size()), kParseFlags, pugi::encoding_utf8);
    if (!result)
        throw ERequestError(std::string("请求不是格式正确的 XML 文档：") + result.description() + "，位置 "
            + std::to_string(result.offset));
    for (const pugi::xml_node& node : m_impl->Document.children()) {
        if (node.type() == pugi::node_element) {
            m_impl->Root = node;
            break;
        }
    }
    if (!m_impl->Root)
        throw ERequestError("请求中没有元素");
    // Positions are settled once here; the position methods rely on this list and not on the tree.
    for (const pugi::xml_node& child : m_impl->Root.children())
        if (Counts(child))
            m_impl->Children.push_back(child);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
TRequestDocument::~TRequestDocument() = default;
TRequestDocument::TRequestDocument(TRequestDocument&&) noexcept = default;
TRequestDocument& TRequestDocument::operator=(TRequestDocument&&) noexcept = default;

QByteArray TRequestDocument::RootAttribute(const QByteArray& name) const
{
    for (const pugi::xml_attribute& attribute : m_impl->Root.attributes())
        if (name.compare(attribute.name(), Qt::CaseInsensitive) == 0)
            return DecodeEntities(attribute.value());
    return {};
}

QByteArray TRequestDocument::RequestType() const
{
    // Trimming comes after the decoding, so a blank written as "&#32;" at either end goes too.
    return TrimControls(RootAttribute("type"));
}

int TRequestDocument::ChildCount() const
{
    return int(m_impl->Children.size());
}

QByteArray TRequestDocument::ChildValue(int position) const
{
    if (!HasChild(position))
        throw ERequestError(
            "请求在位置 " + std::to_string(position) + " 没有子节点（共有 " + std::to_string(ChildCount()) + " 个）");
    const pugi::xml_node& child = m_impl->Children[size_t(position)];
    if (child.type() != pugi::node_element)
        return IsOnlyWhiteSpace(child.value()) ? QByteArray() : TextOf(child);

    // An element's own text: its text and CDATA children joined.
    QByteArray value;
    // Starts true so that an element without any text gives the empty value.
    bool onlyWhiteSpace = true;
    // Text inside nested elements is left out: "<a>1<b>2</b>3</a>" gives "13".
    for (const pugi::xml_node& node : child.children()) {
        if (!IsTextNode(node))
            continue;
        // Tests the text before decoding, so an element holding just "&#32;" gives one blank, not
        // the empty value.
        onlyWhiteSpace = onlyWhiteSpace && IsOnlyWhiteSpace(node.value());
        value += TextOf(node);
    }
    return onlyWhiteSpace ? QByteArray() : value;
}

bool TRequestDocument::ChildBoolean(int position) const
{
    return BooleanText(ChildValue(position));
}

TDateTime TRequestDocument::ChildDateTime(int datePosition, int timePosition) const
{
    // The date is read first, so when both children are missing the error names the date's
    // position.
    const QByteArray date = ChildValue(datePosition);
    const QByteArray time = ChildValue(timePosition);
    return StrToDateTime(date + ' ' + time);
}

} // namespace dk
