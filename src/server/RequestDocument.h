#pragma once
// The request document of the interface protocols: one XML element, the root,
// whose attribute "type" names the request and whose children carry its values
// by position. Shared by the door-lock and the member-card handlers (answers
// go out through server/WireAnswer.h).
//
// The document is parsed from bytes in the system code page, as they are:
// every value read from it is bytes in that code page, whatever encoding an
// XML declaration names. Entities are resolved by this module's own rule
// (DecodeEntities), not by the XML parser.
#include "core/DateTime.h"

#include <QByteArray>

#include <memory>
#include <stdexcept>

namespace dk {

// A request that cannot be read: not well-formed XML, no element, or a child
// missing at a position the request needs. It ends the request without an answer.
class ERequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces "&amp;", "&lt;", "&gt;", "&apos;" and "&quot;" by their characters,
// and a numeric character reference ("&#65;", "&#x41;") whose value is 1 to
// 254 by the single byte of that value. Any other reference stays as written,
// "&#0;" among them: no value read from a request holds a NUL.
QByteArray DecodeEntities(const QByteArray& text);

// A number (optional sign, digits with "." as decimal separator, optional
// exponent; blanks around it allowed) other than zero, or "True" in any letter
// case: true. Anything else, zero, "False" and the empty text included: false.
bool BooleanText(const QByteArray& text);

class TRequestDocument {
public:
    // Parses the text. Raises ERequestError when it holds no element or is
    // not well-formed (a close tag missing, misplaced or wrong, among others).
    // The root is the first element; declarations and comments may precede it.
    explicit TRequestDocument(const QByteArray& ansiText);
    ~TRequestDocument();
    TRequestDocument(TRequestDocument&&) noexcept;
    TRequestDocument& operator=(TRequestDocument&&) noexcept;

    // The root's first attribute whose name equals name without regard to
    // ASCII case, entities decoded; empty when there is none.
    QByteArray RootAttribute(const QByteArray& name) const;
    // The "type" attribute with leading and trailing blanks and control
    // characters (bytes up to 32) removed.
    QByteArray RequestType() const;

    // The root's children that count, in document order: elements, comments,
    // and text or CDATA that is not only white space. Their names are never
    // looked at.
    int ChildCount() const;
    bool HasChild(int position) const { return position >= 0 && position < ChildCount(); }
    // The value of the child at a position counted from 0, as written (not
    // trimmed; entities decoded outside CDATA): an element's own text, the
    // text of a comment, text or CDATA node. Content that is empty or only
    // white space gives the empty value. Raises ERequestError when the root
    // has no child at that position.
    QByteArray ChildValue(int position) const;
    // BooleanText of the child's value.
    bool ChildBoolean(int position) const;
    // The date child's value, one blank and the time child's value, read as a
    // date-time ("yyyy-MM-dd hh:mm:ss", the seconds optional). Raises
    // ERequestError for a missing child, EConvertError for an unreadable text.
    TDateTime ChildDateTime(int datePosition, int timePosition) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace dk
