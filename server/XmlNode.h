// Small read-only view of a parsed job, used by the job dispatcher: a tree
// of libxml2 (parsed with the network and entity loading off) or, for a
// plainly well-formed job, the text itself read in one pass (see readPlain).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace qimserver {

class XmlDoc;
struct PlainDoc;

// A handle to one element of an XmlDoc (valid while the document lives).
class XmlElem {
public:
    XmlElem() = default;
    explicit XmlElem(_xmlNode* n) : m_node(n) {}
    XmlElem(const PlainDoc* doc, int index) : m_plain(doc), m_index(index) {}
    bool isNull() const { return m_node == nullptr && m_plain == nullptr; }
    QString name() const;
    bool nameIs(const char* name) const; // the same as name() == name, without a copy
    bool hasAttr(const char* name) const;
    QString attr(const char* name) const;                   // empty when absent
    std::vector<std::pair<QString, QString>> attrs() const; // in document order
    std::vector<XmlElem> children() const;                  // element children only
    XmlElem firstChild(const char* name) const;             // first element child of that name
    QString cdataText() const;                              // text of CDATA/text children, concatenated
    QString xml() const; // serialised element (without the attributes of a wide element, see parseWide)
    _xmlNode* raw() const { return m_node; } // nullptr for an element read by readPlain

private:
    _xmlNode* m_node = nullptr;
    const PlainDoc* m_plain = nullptr;
    int m_index = 0;
};

class XmlDoc {
public:
    // Parses UTF-8 text; returns nullptr and sets error when not well-formed.
    static std::unique_ptr<XmlDoc> parse(const QByteArray& utf8, QString* error = nullptr);
    // The same, keeping of the elements named element only the attributes
    // named in keep: a job of thousands of wide rows whose handler reads a
    // few attributes of each is not held whole in memory.
    static std::unique_ptr<XmlDoc> parse(const QByteArray& utf8, const char* element,
                                         const std::vector<const char*>& keep, QString* error = nullptr);
    // The same, reading the attributes of the elements named in wide aside
    // from libxml2: its parser checks each attribute of a start tag against
    // all before it and its tree appends each at the end of a list, so a tag
    // of thousands of attributes (a query's list of bound ids) takes time
    // growing with their square. The side reader takes only start tags it is
    // sure are well-formed, with plain names and without namespaces; any
    // other is left in the text for libxml2 to read or refuse as before.
    static std::unique_ptr<XmlDoc> parseWide(const QByteArray& utf8, const std::vector<const char*>& wide,
                                             QString* error = nullptr);
    // Reads the text in one pass without libxml2 when it is sure the text is
    // well-formed and what libxml2 would make of it: UTF-8 of XML 1.0 with
    // plain ASCII names, no namespaces, no DOCTYPE and no references but the
    // predefined entities and characters. Any other text, well-formed or not,
    // gives nullptr: the caller parses it with libxml2, which reads it or
    // refuses it with its reason. Elements record where their attributes and
    // texts are; a value becomes a QString only when it is asked for, so a
    // job of thousands of wide rows of which a few attributes are read costs
    // little more than one look at its bytes.
    static std::unique_ptr<XmlDoc> readPlain(const QByteArray& utf8);
    ~XmlDoc();
    XmlElem root() const;

    // Takes ownership of a parsed document.
    static std::unique_ptr<XmlDoc> adopt(_xmlDoc* doc);

private:
    XmlDoc();
    _xmlDoc* m_doc = nullptr;
    std::unique_ptr<PlainDoc> m_plain;
    // The attributes read aside, one list per wide element (the element's
    // _private points at its list).
    std::vector<std::vector<std::pair<QString, QString>>> m_wide;
};

// Escaping for the reply writers.
void appendXmlAttrEscaped(std::string& out, const char* s, size_t n);
inline void appendXmlAttrEscaped(std::string& out, const std::string& s) {
    appendXmlAttrEscaped(out, s.data(), s.size());
}
std::string escAttr(const QString& s); // escaped attribute value
std::string cdata(const QString& s);   // <![CDATA[...]]> with "]]>" split

} // namespace qimserver
