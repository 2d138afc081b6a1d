#pragma once
// XML DOM facade over libxml2, shaped after the classic COM XML DOM:
// documents, nodes with nodeName/nodeType/text/xml, attributes in document
// order, CDATA, comments, processing instructions, XPath selection with
// namespace prefixes, parse errors with line and position.
//
// Handles (Node, Document, NodeList, NamedNodeMap) are cheap values: a
// pointer into the libxml2 tree plus a reference on the document's shared
// state. A node removed from its parent stays valid as long as any handle
// of its document lives.
//
// Text is UTF-8 inside and QString at the interface. External entities,
// external DTDs and network resources are never loaded; entity references
// declared in an internal DTD subset are kept as reference nodes and never
// expanded.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace xmldom {

struct DocData;

enum NodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
};

// Failure of a DOM operation (bad name, wrong node kind, bad XPath, I/O).
class DomError : public std::runtime_error {
public:
    explicit DomError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

// The parse error object of a document (errorCode 0 = no error).
struct ParseError {
    int errorCode = 0;
    QString reason;
    QString srcText; // the source line the error was found on
    QString url;     // file name for load(), empty for loadXML()
    int line = 0;    // 1-based
    int linepos = 0; // 1-based column
    int filepos = 0; // 0-based character offset of the line start plus linepos-1
};

// "reason (строка N, позиция M)": a parse error as a message shows it.
inline QString ParseErrorText(const ParseError& e) {
    return QStringLiteral("%1 (строка %2, позиция %3)").arg(e.reason.trimmed()).arg(e.line).arg(e.linepos);
}

// Where the parser's own text of a file that failed to parse is kept (the
// reason a document gives is ours; this is the technical detail): called
// with "file: строка N, позиция M: text". Unset, it is dropped.
using ParseFailureLog = std::function<void(const QString&)>;
void SetParseFailureLog(ParseFailureLog log);

// The reason of a parser error (libxml2's code) in the words a document
// gives it; empty for a kind the parser seldom reports.
QString ParseErrorReason(int code);

class Document;
class NodeList;
class NamedNodeMap;

namespace detail {
// What a node list or attribute map holds of its document: a reference that
// keeps both the document and its tree alive. Copies take their own.
class DocHandle {
public:
    DocHandle() = default;
    explicit DocHandle(DocData* d); // takes a new reference
    DocHandle(const DocHandle& other) : DocHandle(other.d_) {}
    DocHandle& operator=(const DocHandle& other);
    ~DocHandle();

    operator DocData*() const { return d_; }
    DocData* operator->() const { return d_; }

private:
    DocData* d_ = nullptr;
};
} // namespace detail

class Node {
public:
    Node() = default;
    Node(const Node& other);
    Node(Node&& other) noexcept;
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept;
    ~Node();

    bool isNull() const { return d_ == nullptr; }
    explicit operator bool() const { return d_ != nullptr; }
    // Same underlying node.
    bool operator==(const Node& other) const;
    bool operator!=(const Node& other) const { return !(*this == other); }

    NodeType nodeType() const;
    // Qualified name ("p:local") for elements and attributes, "#text",
    // "#cdata-section", "#comment", "#document", "#document-fragment", the
    // target of a processing instruction.
    QString nodeName() const;
    QString baseName() const;     // local part of the name
    QString prefix() const;       // empty when none
    QString namespaceURI() const; // empty when none
    // Null QString for elements, documents and fragments.
    QString nodeValue() const;
    void setNodeValue(const QString& value);
    // Concatenated text of all descendant text and CDATA nodes; the value of
    // an attribute; the content of a text, CDATA, comment or PI node.
    QString text() const;
    // Replaces all children of an element by one text node; sets the content
    // of other kinds.
    void setText(const QString& value);
    // Serialised form. An element's xml carries no XML declaration; a
    // document's xml lists its top-level nodes, each followed by CR LF, and
    // shows the declaration without its encoding.
    QString xml() const;
    QByteArray xmlUtf8() const;
    // Appends the serialised form as UTF-8 (as xmlUtf8() gives it).
    void appendXmlUtf8(QByteArray& out) const;

    Node parentNode() const;
    Node firstChild() const;
    Node lastChild() const;
    Node nextSibling() const;
    Node previousSibling() const;
    Document ownerDocument() const; // null for a document
    bool hasChildNodes() const;
    NodeList childNodes() const;     // live list
    NamedNodeMap attributes() const; // null map for non-elements

    // Elements. getAttribute returns a null QString when the attribute is
    // absent and a non-null (possibly empty) one when present.
    QString getAttribute(const QString& name) const;
    std::optional<QString> attribute(const QString& name) const;
    bool hasAttribute(const QString& name) const;
    // Replaces the value in place when the attribute exists, appends it
    // after the existing ones otherwise. "xmlns" / "xmlns:p" are kept as
    // written and serialise as namespace declarations.
    void setAttribute(const QString& name, const QString& value);
    void removeAttribute(const QString& name);
    Node getAttributeNode(const QString& name) const;
    // Adds an attribute node (from createAttribute); returns the replaced one.
    Node setAttributeNode(const Node& attr);
    // All descendant elements with that qualified name ("*" = any), in
    // document order.
    NodeList getElementsByTagName(const QString& name) const;

    // Tree editing. A node of another document is copied into this one (the
    // copy is what gets inserted and returned); a node already in the tree
    // is moved. Fragments insert their children.
    Node appendChild(const Node& newChild);
    Node insertBefore(const Node& newChild, const Node& refChild);
    Node removeChild(const Node& child);
    Node replaceChild(const Node& newChild, const Node& oldChild);
    Node cloneNode(bool deep) const;

    // XPath 1.0 with the prefixes of the document's SelectionNamespaces.
    NodeList selectNodes(const QString& xpath) const;
    Node selectSingleNode(const QString& xpath) const;

    // Internal: the raw pointer (xmlNodePtr, or xmlNsPtr for a namespace
    // declaration seen as an attribute). See XmlDomRaw.h.
    void* rawPointer() const;
    DocData* docData() const { return d_; }

protected:
    Node(DocData* d, void* p); // takes a new reference
    void* resolved() const;    // p_, or the xmlDoc for the document handle

    DocData* d_ = nullptr;
    void* p_ = nullptr; // nullptr with d_ set = the document node itself

    friend struct DocData;
    friend class Document;
    friend class NodeList;
    friend class NamedNodeMap;
    friend Node wrapNode(DocData*, void*);
};

class Document : public Node {
public:
    Document(); // a new, empty document
    explicit Document(std::nullptr_t) {}
    Document(const Document&) = default;
    Document(Document&&) noexcept = default;
    Document& operator=(const Document&) = default;
    Document& operator=(Document&&) noexcept = default;

    // Parse text; the encoding named in its declaration is ignored. On
    // failure the document is left empty and parseError() tells why.
    bool loadXML(const QString& text);
    // The same, for a text whose nodes are to move under destination (a
    // server reply appended to a packet, see AppendRootElements): the text
    // is read as loadXML reads it, and the names go where destination's
    // document keeps its own.
    bool loadXMLFor(const QString& text, const Node& destination);
    // loadXMLFor(QString::fromUtf8(utf8), destination), read from the bytes
    // as they are (a null destination: loadXML). Server replies come so.
    bool loadXMLUtf8(const QByteArray& utf8, const Node& destination = Node());
    // Parse a file, honouring its declared encoding (or BOM).
    bool load(const QString& path);
    // Parse bytes, honouring their declared encoding (or BOM).
    bool loadBytes(const QByteArray& data, const QString& url = QString());
    // Writes the document: in the encoding of its XML declaration when it has
    // one, UTF-8 without a declaration otherwise. The file is replaced
    // atomically. Throws DomError on failure.
    void save(const QString& path) const;
    // The bytes save() would write.
    QByteArray saveBytes() const;

    ParseError parseError() const;

    Node documentElement() const;
    void setDocumentElement(const Node& element);

    Node createElement(const QString& tagName);
    Node createTextNode(const QString& data);
    Node createCDATASection(const QString& data);
    Node createComment(const QString& data);
    Node createProcessingInstruction(const QString& target, const QString& data);
    Node createAttribute(const QString& name);
    Node createDocumentFragment();

    // false (default): whitespace-only text nodes are dropped while parsing.
    bool preserveWhiteSpace() const;
    void setPreserveWhiteSpace(bool on);
    // Kept for callers; loading is always synchronous.
    bool async() const;
    void setAsync(bool on);
    // "SelectionNamespaces" ("xmlns:a='uri' xmlns:b='uri2'"),
    // "SelectionLanguage" ("XPath"; "XSLPattern" is accepted and read as
    // XPath), "ProhibitDTD", "NewParser", "ResolveExternals" (never honoured
    // as true), "ValidateOnParse", "AllowDocumentFunction",
    // "AllowXsltScript", "ServerHTTPRequest". Unknown names throw.
    void setProperty(const QString& name, const QString& value);
    QString getProperty(const QString& name) const;

private:
    friend class Node;
    friend Document wrapDocument(DocData*);
    explicit Document(DocData* d);
};

// Appends the element children of source's document element to parent, in
// order, as appendChild() would. When source is held nowhere else (no other
// handle to it or into its tree) the elements are moved over rather than
// copied; source is left null either way.
void AppendRootElements(Document&& source, Node& parent);

// A list of nodes: live (children of a node) or a snapshot (selectNodes,
// getElementsByTagName). Supports item()/length() and the
// nextNode()/reset() walk, and range-for.
class NodeList {
public:
    NodeList() = default;
    NodeList(const NodeList& other) = default;
    NodeList& operator=(const NodeList& other) = default;

    int length() const;
    Node item(int index) const; // null when out of range
    Node nextNode();
    void reset() { cursor_ = 0; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Node;
        iterator(const NodeList* l, int i) : l_(l), i_(i) {}
        Node operator*() const { return l_->item(i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        const NodeList* l_;
        int i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, length()); }

private:
    friend class Node;
    detail::DocHandle d_;
    void* parent_ = nullptr;                          // live list of this node's children
    std::shared_ptr<const std::vector<void*>> items_; // snapshot
    int cursor_ = 0;
    mutable void* cacheNode_ = nullptr; // live list: last item visited
    mutable int cacheIndex_ = -1;
    mutable quint64 cacheVersion_ = 0;
};

// The attributes of an element in document order (namespace declarations
// first, as they were parsed, then the other attributes). Live.
class NamedNodeMap {
public:
    NamedNodeMap() = default;
    NamedNodeMap(const NamedNodeMap& other) = default;
    NamedNodeMap& operator=(const NamedNodeMap& other) = default;

    bool isNull() const { return d_ == nullptr; }
    int length() const;
    Node item(int index) const;
    Node getNamedItem(const QString& name) const;
    Node setNamedItem(const Node& attr);
    Node removeNamedItem(const QString& name);
    Node nextNode();
    void reset() { cursor_ = 0; }

private:
    friend class Node;
    detail::DocHandle d_;
    void* element_ = nullptr;
    int cursor_ = 0;
};

} // namespace xmldom
