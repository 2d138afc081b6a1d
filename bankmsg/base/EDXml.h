// XML tree of the message objects: a thin layer over libxml2 with the DOM
// behaviours the message classes rely on:
//   - element names are qualified names as written ("ed:ED101"); a built
//     tree declares namespaces with plain "xmlns"/"xmlns:p" attributes;
//   - the text of a node is the concatenated text of its subtree;
//   - white-space-only text nodes are dropped when a text is parsed;
//   - parsing never loads DTDs, external entities or anything from the network.
#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <memory>

namespace paxel {

struct XmlDocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

class EXmlParse : public std::exception {
public:
    explicit EXmlParse(QString reason, int line = 0, int column = 0, int code = 0)
        : FReason(std::move(reason)), FLine(line), FColumn(column), FCode(code) {}
    const char* what() const noexcept override { return "XML parse error"; }
    const QString& Reason() const { return FReason; }
    int Line() const { return FLine; }
    int Column() const { return FColumn; }
    int Code() const { return FCode; }

private:
    QString FReason;
    int FLine, FColumn, FCode;
};

namespace xml {

// New empty document.
XmlDocPtr NewDocument();
// The reason a document with a DTD is refused.
QString DoctypeRefused();
// Parses a text (UTF-16; any declared encoding is overridden) or bytes (the
// declaration decides the encoding). Throws EXmlParse with the reason.
XmlDocPtr Parse(const QString& text);
XmlDocPtr ParseBytes(const QByteArray& bytes);

xmlNode* Root(xmlDoc* doc);
// Drops the white-space-only text nodes below node (as parsing does).
void DropBlankText(xmlNode* node);
// A reader over a file, with the options of Parse; the failure of its last
// step as text (openElement: the element the reader was inside of, if any).
struct ReaderDeleter {
    void operator()(xmlTextReader* r) const;
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;
ReaderPtr OpenReader(const QString& fileName);
QString ReaderError(xmlTextReader* reader, const QString& openElement = QString());
// New element named as given (a qualified name is kept as written).
xmlNode* NewElement(xmlDoc* doc, const QString& qname);
xmlNode* AppendElement(xmlNode* parent, const QString& qname);
// Moves (or copies, when it belongs to another document) a node to the end
// of parent's children; returns the node now in parent's document.
xmlNode* AppendChild(xmlNode* parent, xmlNode* child);

QString QName(const xmlNode* node);
QString Text(const xmlNode* node);
void SetText(xmlNode* node, const QString& text);
void SetAttribute(xmlNode* element, const QString& name, const QString& value);
void SetAttributeUtf8(xmlNode* element, const QByteArray& utf8Name, const QString& value);
// Value by name ("EDNo", "xmlns:ed"); null QString when absent.
QString Attribute(const xmlNode* element, const QString& name);
// An attribute (not a namespace declaration) by its UTF-8 name.
QString AttributeUtf8(const xmlNode* element, const QByteArray& utf8Name);
bool HasAttribute(const xmlNode* element, const QString& name);
bool HasAttributes(const xmlNode* element); // namespace declarations count
// Removes the first attribute (or namespace declaration) of an element.
void RemoveFirstAttribute(xmlNode* element);

xmlNode* FirstChild(const xmlNode* node);
xmlNode* FirstElementChild(const xmlNode* node);
int ChildCount(const xmlNode* node);
xmlNode* ChildAt(const xmlNode* node, int index);
// Whether the element's qualified name ("p:local" or "local") is utf8QName.
bool IsNamed(const xmlNode* element, const QByteArray& utf8QName);
// First descendant element (document order) with the qualified name.
xmlNode* FindDescendant(const xmlNode* node, const QString& qname);
// First descendant named qname, else the first named bareName.
xmlNode* FindDescendant2(const xmlNode* node, const QString& qname, const QString& bareName);

// Text of UTF-8 bytes, holding no more room than it needs.
QString TextOfUtf8(const char* p, qsizetype n);
inline QString TextOfUtf8(const QByteArray& b) { return TextOfUtf8(b.constData(), b.size()); }
// Serialised node without declaration, as the DOM's "xml" property gives it.
QString Serialize(const xmlNode* node);
QByteArray SerializeUtf8(const xmlNode* node);
// As Serialize, but an element inside a tree also declares the namespaces
// (declared on its ancestors) that its names use.
QByteArray SerializeStandalone(const xmlNode* node);

// Copies the subtree into a new document of its own.
XmlDocPtr CopyToNewDocument(const xmlNode* node);

} // namespace xml
} // namespace paxel
