// What readers of large documents and code with libxml2 trees of its own
// need of the DOM facade, without its internals.
#pragma once

#include "xmldom/XmlDom.h"

#include <functional>
#include <initializer_list>
#include <span>

struct _xmlDoc; // libxml2's document

namespace xmldom {

// The attributes of an element in the order attributes() lists them
// (namespace declarations first), without a node handle per attribute.
// name is the qualified name in UTF-8 ("id", "p:local", "xmlns:p"), valid
// during the call only.
void ForEachAttribute(const Node& element, const std::function<void(const char* name, const QString& value)>& fn);

// Sets several attributes of an element as setAttribute() would one after
// the other (an existing attribute keeps its place, a new one goes last),
// with one walk over the element's attributes for all of them: rows of a
// reply carry dozens. Names are plain ASCII names without a prefix.
struct AttributeValue {
    const char* name;
    QString value;
};
void SetAttributes(Node& element, std::span<const AttributeValue> values);
inline void SetAttributes(Node& element, std::initializer_list<AttributeValue> values) {
    SetAttributes(element, std::span<const AttributeValue>(values.begin(), values.size()));
}

// Interchange with code that builds libxml2 trees of its own (bank
// messages). The Document takes ownership of doc. The copy is a new libxml2
// document whose root is a deep copy of element; the caller frees it
// (xmlFreeDoc). Nothing of the DOM's own tree is handed out.
Document AdoptLibxmlDocument(_xmlDoc* doc);
_xmlDoc* CopyToLibxmlDocument(const Node& element);

// For code that writes XML text of its own (a job written straight into a
// string): the serialiser's escaping, so that the text is byte for byte what
// xml() gives for the same element built as nodes. AppendAttributeValue
// writes the value of a double-quoted attribute, AppendCDataSection a CDATA
// section ("]]>" split over two sections); both in UTF-8, and as in a node,
// a text ends at its first NUL character.
void AppendAttributeValue(QByteArray& out, const QString& value);
void AppendCDataSection(QByteArray& out, const QString& text);

} // namespace xmldom
