/*
 * Wraps libxml2 trees in copyable Node handles with DOM operations for reading, navigating,
 * editing and cloning. A handle pairs a DocData with a raw libxml pointer, and a null pointer
 * beside a DocData stands for the document itself. Nodes cut out of a tree are not freed but
 * registered with DocData as orphans, so handles to them keep working until the tree itself goes.
 * Edits to child lists raise treeVersion, which marks positions remembered by NodeList as stale,
 * while attribute lookups share a last-hit pointer in DocData. Text crosses to libxml as UTF-8;
 * readers answer an empty handle with an empty result, editors with a DomError.
 */
#include "xmldom/XmlDomRaw.h"
#include "xmldom/XmlInterop.h"
#include "XmlDomPrivate.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace xmldom {

using namespace detail;

// toStdString yields UTF-8, so what() carries the non-Latin messages as UTF-8 bytes, while
// message_ keeps the original QString.
DomError::DomError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

namespace detail {

void ensureInit() {
    // Threads that create their first documents at the same moment wait here until one of them has
    // finished the parser's global setup.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

QString nodeTypeName(int type) {
    switch (type) {
    case XML_ELEMENT_NODE:
        return QStringLiteral("ELEMENT");
    case XML_ATTRIBUTE_NODE:
        return QStringLiteral("ATTRIBUTE");
    case XML_TEXT_NODE:
        return QStringLiteral("TEXT");
    case XML_CDATA_SECTION_NODE:
        return QStringLiteral("CDATA");
    case XML_ENTITY_REF_NODE:
        return QStringLiteral("ENTITY_REFERENCE");
    case XML_PI_NODE:
        return QStringLiteral("PROCESSING_INSTRUCTION");
    case XML_COMMENT_NODE:
        return QStringLiteral("COMMENT");
    case XML_DOCUMENT_NODE:
        return QStringLiteral("DOCUMENT");
    case XML_DTD_NODE:
        return QStringLiteral("DOCUMENT_TYPE");
    case XML_DOCUMENT_FRAG_NODE:
        return QStringLiteral("DOCUMENT_FRAGMENT");
    // Namespace declarations are presented as attributes throughout, so error texts name them that
    // way too.
    case XML_NAMESPACE_DECL:
        return QStringLiteral("ATTRIBUTE");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// A null node is passed on as type 0, which matches no case of nodeTypeName and reads UNKNOWN.
// Being noreturn, it can end a switch in a function that has to return a value.
[[noreturn]] void wrongKind(xmlNodePtr n) {
    throw DomError(QStringLiteral("This operation can not be performed with a Node of type %1.")
                       .arg(nodeTypeName(n ? n->type : 0)));
}

// Builds the name as written in markup: "a:item" for a prefixed node, "xmlns:a" for a prefixed
// declaration and bare "xmlns" for the default one.
void appendQName(QByteArray& out, xmlNodePtr n) {
    // An xmlNs cast to xmlNode shares just the place of the type field. The type has to be tested
    // before any other field is read, here and wherever a node pointer may be a declaration.
    if (n->type == XML_NAMESPACE_DECL) {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
        out += "xmlns";
        if (ns->prefix) {
            out += ':';
            out += reinterpret_cast<const char*>(ns->prefix);
        }
        return;
    }
    if (n->ns && n->ns->prefix) {
        out += reinterpret_cast<const char*>(n->ns->prefix);
        out += ':';
    }
    if (n->name) out += reinterpret_cast<const char*>(n->name);
}

// Compares against the qualified name without building it. For q "a:item" and prefix "a", pl is 1,
// q[1] is the colon, and the rest from byte 2 is compared with "item".
bool qnameEquals(xmlNodePtr n, const QByteArray& q) {
    const char* name = reinterpret_cast<const char*>(n->name);
    if (!name) return false;
    if (n->ns && n->ns->prefix) {
        const char* p = reinterpret_cast<const char*>(n->ns->prefix);
        size_t pl = std::strlen(p);
        // The length test comes first, so that both the memcmp and the read of q[pl] stay inside
        // q.
        if (size_t(q.size()) <= pl || std::memcmp(q.constData(), p, pl) != 0 || q[qsizetype(pl)] != ':') return false;
        return std::strcmp(q.constData() + pl + 1, name) == 0;
    }
    // a wide element is searched name by name: the first byte turns most away
    // before the whole name is measured
    return q.constData()[0] == name[0] && q == name;
}

// The default declaration matches exactly "xmlns", five bytes. A prefixed one needs the colon at
// byte 5 and at least one byte after it, so "xmlns:a" is compared from byte 6, and a name such as
// "xmlnsfoo" matches nothing.
bool nsDeclEquals(xmlNsPtr ns, const QByteArray& q) {
    if (!q.startsWith("xmlns")) return false;
    if (!ns->prefix) return q.size() == 5;
    return q.size() > 6 && q[5] == ':' &&
           std::strcmp(q.constData() + 6, reinterpret_cast<const char*>(ns->prefix)) == 0;
}

// A value can be split over several child nodes, so the pieces are joined in order. Children of
// other kinds, such as entity references, add nothing.
void appendAttrValue(QByteArray& out, xmlAttrPtr a) {
    for (xmlNodePtr c = a->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    }
}

// A leaf gives its own content. A container gives the text and CDATA below it in document order,
// leaving out comments and processing instructions inside it; kinds not listed append nothing.
void appendText(QByteArray& out, xmlNodePtr start) {
    switch (start->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        if (start->content) out += reinterpret_cast<const char*>(start->content);
        return;
    case XML_ATTRIBUTE_NODE:
        appendAttrValue(out, reinterpret_cast<xmlAttrPtr>(start));
        return;
    case XML_NAMESPACE_DECL: {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(start);
        if (ns->href) out += reinterpret_cast<const char*>(ns->href);
        return;
    }
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        break;
    default:
        return;
    }
    // Iterative walk so that deep trees built by code cannot exhaust the stack.
    xmlNodePtr n = start->children;
    // For <r>a<b>c</b>d</r> started at r, this appends "a", goes down into b for "c", climbs back
    // to b and moves on to its sibling "d", giving "acd".
    while (n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (n->content) out += reinterpret_cast<const char*>(n->content);
        } else if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        // Climbs until some ancestor has a next sibling. The test against start must come straight
        // after each step up, or the walk would run on into the siblings of start.
        while (n && !n->next) {
            n = n->parent;
            if (n == start) return;
        }
        if (n) n = n->next;
    }
}

// A null pointer becomes a null QString; nonNullText turns it into an empty, non-null one instead.
QString fromX(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// Callers can tell null from empty, and a node that exists has text even if that text is empty, so
// the result here is not null.
static QString nonNullText(const xmlChar* s) {
    const char* p = s ? reinterpret_cast<const char*>(s) : "";
    return QString::fromUtf8(p, qsizetype(std::strlen(p)));
}

QString textOf(xmlNodePtr n) {
    // The usual nodes hold their text in one string: convert it directly
    // rather than through a UTF-8 copy (a row reply asks this millions of
    // times).
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return nonNullText(n->content);
    case XML_ATTRIBUTE_NODE: {
        const xmlNodePtr c = n->children;
        if (!c) return nonNullText(nullptr);
        // Exactly one text child can be converted in place. A value in several pieces, or one with
        // an entity reference, goes through appendText below.
        if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) return nonNullText(c->content);
        break;
    }
    default:
        break;
    }
    // Starts from an empty rather than a null array, so an element without text also gives an
    // empty, non-null string.
    QByteArray out("");
    appendText(out, n);
    return QString::fromUtf8(out.constData(), out.size());
}

// Pure pointer work: node must already be detached, and ref must be null or a child of parent.
// xmlAddChild, by contrast, may merge a text node into its neighbour and free it, which would
// leave handles to it dangling.
void linkChild(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref) {
    node->parent = parent;
    if (!ref) {
        node->prev = parent->last;
        node->next = nullptr;
        if (parent->last)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
    } else {
        node->next = ref;
        // parent->last needs no change in this branch, since ref still follows the new node. If
        // ref was the first child, node takes over parent->children.
        node->prev = ref->prev;
        if (ref->prev)
            ref->prev->next = node;
        else
            parent->children = node;
        ref->prev = node;
    }
}

// Replaces the value but keeps the attribute node, so its position and handles to it stay valid.
void setAttrValue(xmlAttrPtr a, const QByteArray& value) {
    // The document's ID table finds an ID attribute by its value, so the entry has to go while the
    // old value still exists.
    if (a->atype == XML_ATTRIBUTE_ID && a->doc) xmlRemoveID(a->doc, a);
    // The old value is freed at once instead of being kept as orphans: the navigation methods hand
    // out no children of an attribute.
    if (a->children) xmlFreeNodeList(a->children);
    a->children = a->last = nullptr;
    // An empty value is stored as no child at all, which textOf reads back as an empty string.
    if (!value.isEmpty()) {
        // The bytes become a literal text node, so "a&b" stays three characters and is not parsed
        // for entity references.
        xmlNodePtr t = xmlNewDocTextLen(a->doc, reinterpret_cast<const xmlChar*>(value.constData()), int(value.size()));
        if (!t) throw std::bad_alloc();
        t->parent = reinterpret_cast<xmlNodePtr>(a);
        a->children = a->last = t;
    }
}

// xmlValidateName returns 0 for a valid name, and its second argument of 0 refuses surrounding
// blanks. A colon is allowed, so "a:b" passes.
void checkName(const QByteArray& name) {
    if (name.isEmpty() || xmlValidateName(reinterpret_cast<const xmlChar*>(name.constData()), 0) != 0)
        throw DomError(QStringLiteral("Недопустимое имя: \"%1\".").arg(QString::fromUtf8(name)));
}

} // namespace detail

// ---------------------------------------------------------------- DocData

DocData::DocData() {
    // Has to come before the first libxml call of the process, which may be the xmlNewDoc below.
    ensureInit();
    doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) throw std::bad_alloc();
}

// Frees one tree together with what was cut out of it. Detached namespaces go last, since nodes
// freed before them may still refer to them through n->ns.
static void freeBundle(xmlDocPtr doc, std::vector<xmlNodePtr>& orphans, std::vector<xmlNsPtr>& orphanNs) {
    // Decide which orphans are roots before freeing any of them: a root's
    // subtree may hold other registered nodes.
    std::vector<xmlNodePtr> roots;
    roots.reserve(orphans.size());
    // An orphan that has a parent again is freed as part of that parent's tree, so listing it as a
    // root would free it twice.
    for (xmlNodePtr n : orphans)
        if (!n->parent) roots.push_back(n);
    // A node removed, put back and removed again is registered twice. Sorting brings the
    // duplicates together so that unique can drop them.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    // Orphans go before their document: freeing them may consult its ID
    // table and dictionary.
    for (xmlNodePtr n : roots) {
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else
            xmlFreeNode(n);
    }
    orphans.clear();
    if (doc) xmlFreeDoc(doc);
    std::sort(orphanNs.begin(), orphanNs.end());
    orphanNs.erase(std::unique(orphanNs.begin(), orphanNs.end()), orphanNs.end());
    for (xmlNsPtr ns : orphanNs) xmlFreeNs(ns);
    orphanNs.clear();
}

DocData::~DocData() {
    // Newest first: a bundle may hold nodes unlinked from an older tree,
    // which must be freed while that tree's dictionary still exists.
    freeBundle(doc, orphans, orphanNs);
    for (auto it = retired.rbegin(); it != retired.rend(); ++it) freeBundle(it->doc, it->orphans, it->orphanNs);
}

// Takes ownership of a node that has just been unlinked or created without a parent. Linking it
// later does not remove the entry; freeBundle and the clean-up here skip entries by looking at the
// parent.
void DocData::adoptOrphan(xmlNodePtr node) {
    if (orphans.size() >= orphanCompactAt) {
        // Drop entries that are linked again: their root owns them.
        std::erase_if(orphans, [](xmlNodePtr n) { return n->parent != nullptr; });
        std::sort(orphans.begin(), orphans.end());
        orphans.erase(std::unique(orphans.begin(), orphans.end()), orphans.end());
        // With 200 entries left the next clean-up waits for 1024, with 3000 left for 6000. The
        // growing threshold keeps the cost of sorting spread over many calls.
        orphanCompactAt = std::max<size_t>(1024, orphans.size() * 2);
    }
    orphans.push_back(node);
}

// A removed declaration cannot be freed at once, because elements and attributes may still point
// to it as their namespace.
void DocData::adoptOrphanNs(xmlNsPtr ns) { orphanNs.push_back(ns); }

void DocData::replaceTree(xmlDocPtr fresh) {
    ++treeVersion;
    // The remembered attribute belongs to the tree being replaced and may be freed a few lines
    // below.
    lastAttr = nullptr;
    // nodeRefs counts handles that point at a particular node. Document handles hold a null
    // pointer and simply see the new tree, so they do not force the old one to be kept.
    if (nodeRefs.load() == 0) {
        freeBundle(doc, orphans, orphanNs);
    } else {
        // Some handle still points into the old tree, so the tree is put aside with its orphans
        // and freed when DocData is destroyed.
        retired.push_back({doc, std::move(orphans), std::move(orphanNs)});
        // A moved-from vector has unspecified contents, so it is cleared before it serves the new
        // tree.
        orphans.clear();
        orphanNs.clear();
    }
    doc = fresh;
    orphanCompactAt = 1024;
}

// ---------------------------------------------------------------- Node basics

Node::Node(DocData* d, void* p) : d_(d), p_(p) {
    // A handle holds a reference on DocData in either case, but counts in nodeRefs just when it
    // names a node. The destructor must mirror this exactly.
    if (d_) {
        d_->ref();
        if (p_) d_->nodeRefs.fetch_add(1, std::memory_order_relaxed);
    }
}

Node::Node(const Node& o) : Node(o.d_, o.p_) {}

Node::Node(Node&& o) noexcept : d_(o.d_), p_(o.p_) {
    // The references pass over unchanged, and the emptied source then releases nothing in its
    // destructor.
    o.d_ = nullptr;
    o.p_ = nullptr;
}

Node& Node::operator=(const Node& o) {
    if (this != &o) {
        // The new references are taken before the old ones are released with tmp, so assigning
        // between two handles of one document cannot drop its last reference midway.
        Node tmp(o);
        std::swap(d_, tmp.d_);
        std::swap(p_, tmp.p_);
    }
    return *this;
}

Node& Node::operator=(Node&& o) noexcept {
    if (this != &o) {
        Node tmp(std::move(o));
        std::swap(d_, tmp.d_);
        std::swap(p_, tmp.p_);
    }
    return *this;
}

Node::~Node() {
    if (d_) {
        // nodeRefs lies in DocData, so it is lowered first: after deref the object may no longer
        // exist.
        if (p_) d_->nodeRefs.fetch_sub(1, std::memory_order_relaxed);
        d_->deref();
    }
}

// Compares resolved pointers, so two handles are equal when they reach the same node of the same
// DocData. Two empty handles are equal as well.
bool Node::operator==(const Node& o) const {
    if (d_ != o.d_) return false;
    return resolved() == o.resolved();
}

// The document pointer is read at the time of the call, which is how a document handle follows
// replaceTree to the new tree.
void* Node::resolved() const {
    if (!d_) return nullptr;
    return p_ ? p_ : static_cast<void*>(d_->doc);
}

void* Node::rawPointer() const { return resolved(); }

// The document's own pointer is turned into the null form. Stored as it is, it would count in
// nodeRefs and go stale once the tree is replaced.
Node wrapNode(DocData* d, void* p) {
    if (!d || !p) return Node();
    if (p == d->doc) return Node(d, nullptr);
    return Node(d, p);
}

Document wrapDocument(DocData* d) { return Document(d); }

// Takes ownership of doc. A new Document already comes with a blank tree, which is freed here to
// make room.
Document adoptDocument(xmlDocPtr doc) {
    Document result;
    DocData* d = result.docData();
    xmlFreeDoc(d->doc);
    d->doc = doc;
    return result;
}

Document AdoptLibxmlDocument(_xmlDoc* doc) { return adoptDocument(doc); }

// Copies a single element, with everything below it, into a new document. The caller owns the
// result and must release it with xmlFreeDoc.
_xmlDoc* CopyToLibxmlDocument(const Node& element) {
    auto* node = static_cast<xmlNodePtr>(element.rawPointer());
    if (!node || node->type != XML_ELEMENT_NODE) throw DomError(QStringLiteral("Обращение к пустому узлу XML."));
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) throw std::bad_alloc();
    // The copy is made for the new document, so its strings do not depend on the dictionary of the
    // source tree.
    xmlNodePtr copy = xmlDocCopyNode(node, doc, 1);
    if (!copy) {
        xmlFreeDoc(doc);
        throw std::bad_alloc();
    }
    xmlDocSetRootElement(doc, copy);
    return doc;
}

static inline xmlNodePtr nodeOf(const Node& n) { return static_cast<xmlNodePtr>(n.rawPointer()); }

// For operations that cannot do without a node. The readers call nodeOf instead and return an
// empty value.
static xmlNodePtr need(const Node& n) {
    xmlNodePtr p = nodeOf(n);
    if (!p) throw DomError(QStringLiteral("Обращение к пустому узлу XML."));
    return p;
}

NodeType Node::nodeType() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return NODE_INVALID;
    switch (n->type) {
    case XML_ELEMENT_NODE:
        return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL:
        return NODE_ATTRIBUTE;
    case XML_TEXT_NODE:
        return NODE_TEXT;
    case XML_CDATA_SECTION_NODE:
        return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE:
        return NODE_ENTITY_REFERENCE;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL:
        return NODE_ENTITY;
    case XML_PI_NODE:
        return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE:
        return NODE_COMMENT;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return NODE_DOCUMENT;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE:
        return NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE:
        return NODE_DOCUMENT_FRAGMENT;
    case XML_NOTATION_NODE:
        return NODE_NOTATION;
    default:
        return NODE_INVALID;
    }
}

// Elements, attributes and declarations give their qualified name, text-like nodes and documents
// the fixed DOM names. The remaining kinds give libxml's own name, which for a processing
// instruction is its target.
QString Node::nodeName() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL: {
        QByteArray q;
        appendQName(q, n);
        return QString::fromUtf8(q);
    }
    case XML_TEXT_NODE:
        return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE:
        return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE:
        return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE:
        return QStringLiteral("#document-fragment");
    default:
        return fromX(n->name);
    }
}

QString Node::baseName() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    if (n->type == XML_NAMESPACE_DECL) {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
        // "xmlns:a" has the base name "a", while the default declaration has "xmlns".
        return ns->prefix ? fromX(ns->prefix) : QStringLiteral("xmlns");
    }
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return nodeName();
    QString name = fromX(n->name);
    // A node without a bound namespace may hold its whole qualified name in n->name, as
    // setAttribute stores it. "a:b" is then split at the colon, giving "b" here and "a" in
    // prefix().
    if (!n->ns) {
        int i = name.indexOf(QLatin1Char(':'));
        if (i >= 0) return name.mid(i + 1);
    }
    return name;
}

QString Node::prefix() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    if (n->type == XML_NAMESPACE_DECL)
        return reinterpret_cast<xmlNsPtr>(n)->prefix ? QStringLiteral("xmlns") : QString();
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return QString();
    if (n->ns) return fromX(n->ns->prefix);
    QString name = fromX(n->name);
    int i = name.indexOf(QLatin1Char(':'));
    return i >= 0 ? name.left(i) : QString();
}

QString Node::namespaceURI() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    if (n->type == XML_NAMESPACE_DECL) return QStringLiteral("http://www.w3.org/2000/xmlns/");
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) return fromX(n->ns->href);
    return QString();
}

QString Node::nodeValue() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    switch (n->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return textOf(n);
    // Elements, documents and the like have no node value; text() is the call that gathers the
    // text below them.
    default:
        return QString();
    }
}

// Stricter than setText, which it uses: an element is refused here, whereas setText would replace
// its children.
void Node::setNodeValue(const QString& value) {
    xmlNodePtr n = need(*this);
    switch (n->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        setText(value);
        return;
    default:
        wrongKind(n);
    }
}

QString Node::text() const {
    xmlNodePtr n = nodeOf(*this);
    if (!n) return QString();
    return textOf(n);
}

void Node::setText(const QString& value) {
    xmlNodePtr n = need(*this);
    QByteArray v = value.toUtf8();
    switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(v.constData()), int(v.size()));
        return;
    case XML_ATTRIBUTE_NODE:
        setAttrValue(reinterpret_cast<xmlAttrPtr>(n), v);
        return;
    case XML_NAMESPACE_DECL: {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
        // The declaration is changed in place, so nodes bound to it move to the new namespace
        // together with it.
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(reinterpret_cast<const xmlChar*>(v.constData()));
        return;
    }
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        ++d_->treeVersion;
        // The children are detached and handed to DocData rather than freed, because handles may
        // still point at them or at nodes below them.
        while (xmlNodePtr c = n->children) {
            xmlUnlinkNode(c);
            d_->adoptOrphan(c);
        }
        // An empty string leaves the node without children instead of with an empty text node.
        if (!v.isEmpty()) {
            xmlNodePtr t = xmlNewDocTextLen(n->doc, reinterpret_cast<const xmlChar*>(v.constData()), int(v.size()));
            if (!t) throw std::bad_alloc();
            linkChild(n, t, nullptr);
        }
        return;
    }
    default:
        wrongKind(n);
    }
}

QByteArray Node::xmlUtf8() const {
    QByteArray out;
    appendXmlUtf8(out);
    return out;
}

void Node::appendXmlUtf8(QByteArray& out) const {
    if (xmlNodePtr n = nodeOf(*this)) serialize(n, out, false);
}

QString Node::xml() const {
    QByteArray b = xmlUtf8();
    return QString::fromUtf8(b.constData(), b.size());
}

// ---------------------------------------------------------------- navigation

static bool hasTreeLinks(xmlNodePtr n) { return n && n->type != XML_NAMESPACE_DECL && n->type != XML_ATTRIBUTE_NODE; }

Node Node::parentNode() const {
    xmlNodePtr n = nodeOf(*this);
    // A declaration has no parent or sibling fields at all, and in the DOM attributes are not part
    // of the child tree, so both get an empty Node.
    if (!hasTreeLinks(n)) return Node();
    return wrapNode(d_, n->parent);
}

Node Node::firstChild() const {
    xmlNodePtr n = nodeOf(*this);
    // The children pointer of an entity reference leads to the entity's declaration, and that of a
    // DTD to its declarations. Neither is presented as child content.
    if (!hasTreeLinks(n) || n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return Node();
    return wrapNode(d_, n->children);
}

Node Node::lastChild() const {
    xmlNodePtr n = nodeOf(*this);
    if (!hasTreeLinks(n) || n->type == XML_ENTITY_REF_NODE || n->type == XML_DTD_NODE) return Node();
    return wrapNode(d_, n->last);
}

Node Node::nextSibling() const {
    xmlNodePtr n = nodeOf(*this);
    if (!hasTreeLinks(n) || n->type == XML_DOCUMENT_NODE) return Node();
    return wrapNode(d_, n->next);
}

Node Node::previousSibling() const {
    xmlNodePtr n = nodeOf(*this);
    if (!hasTreeLinks(n) || n->type == XML_DOCUMENT_NODE) return Node();
    return wrapNode(d_, n->prev);
}

Document Node::ownerDocument() const {
    // A document has no owner, and a handle to one is recognised by its null node pointer.
    if (!d_ || !p_) return Document(nullptr);
    return Document(d_);
}

bool Node::hasChildNodes() const { return !firstChild().isNull(); }

// The list is live: it remembers the parent and reads the current children on each call. Kinds
// that cannot show children get a fixed, empty item list instead.
NodeList Node::childNodes() const {
    NodeList l;
    xmlNodePtr n = nodeOf(*this);
    if (!n) return l;
    l.d_ = detail::DocHandle(d_);
    if (hasTreeLinks(n) && n->type != XML_ENTITY_REF_NODE && n->type != XML_DTD_NODE)
        l.parent_ = n;
    else
        l.items_ = std::make_shared<const std::vector<void*>>();
    return l;
}

NamedNodeMap Node::attributes() const {
    NamedNodeMap m;
    xmlNodePtr n = nodeOf(*this);
    // Nodes other than elements give an empty map; for an element the map is live, reading its
    // declarations and attributes anew on each call.
    if (!n || n->type != XML_ELEMENT_NODE) return m;
    m.d_ = detail::DocHandle(d_);
    m.element_ = n;
    return m;
}

// ---------------------------------------------------------------- attributes

namespace detail {

// Returns either an xmlNs or an xmlAttr, or null if there is none. Callers tell them apart by the
// type field, which sits at the same place in both.
void* findAttr(xmlNodePtr el, const QByteArray& q, DocData* d) {
    // libxml keeps declarations in a list of their own. A miss falls through to the ordinary
    // attributes, since setAttribute stores a new xmlns name there.
    if (q.startsWith("xmlns")) {
        for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next)
            if (nsDeclEquals(ns, q)) return ns;
    }
    const char* qs = q.constData();
    // A name with a zero byte inside has to avoid this branch, because strcmp would compare just
    // the part before it.
    if (!q.isEmpty() && !q.contains(':') && !std::memchr(qs, 0, size_t(q.size()))) {
        // A name without a prefix: only attributes without one can carry it.
        // Rows of a reply have dozens of attributes, looked up many times,
        // mostly in their order: the search starts after the attribute found
        // last on this element and goes round once.
        const auto matches = [qs](xmlAttrPtr a) {
            const char* name = reinterpret_cast<const char*>(a->name);
            return name && name[0] == qs[0] && !(a->ns && a->ns->prefix) && std::strcmp(name, qs) == 0;
        };
        // A removed attribute has its parent cleared and stays allocated as an orphan, so the
        // parent test rejects it. from is also null when the last hit was the final attribute.
        xmlAttrPtr from = d && d->lastAttr && d->lastAttr->parent == el ? d->lastAttr->next : nullptr;
        for (xmlAttrPtr a = from; a; a = a->next)
            if (matches(a)) return d->lastAttr = a;
        // Covers the part before the starting point. With attributes a b c d and a last hit on b,
        // the order is c, d, a, b; with from null this loop runs over the whole list.
        for (xmlAttrPtr a = el->properties; a && a != from; a = a->next)
            if (matches(a)) {
                if (d) d->lastAttr = a;
                return a;
            }
        return nullptr;
    }
    // Prefixed, empty and other unusual names are compared in full from the first attribute on and
    // leave lastAttr as it was.
    for (xmlAttrPtr a = el->properties; a; a = a->next)
        if (qnameEquals(reinterpret_cast<xmlNodePtr>(a), q)) return a;
    return nullptr;
}

} // namespace detail

namespace {
// The UTF-8 form of a short ASCII name on the stack, NUL-terminated; other
// names are converted as usual. Attribute names are looked up many times per
// row, and most are a few ASCII letters.
class NameKey {
public:
    explicit NameKey(const QString& name) {
        const qsizetype n = name.size();
        // Up to 63 characters fit, leaving one byte for the terminator. A character outside ASCII
        // ends the copy early, and the partly filled buffer is ignored in favour of toUtf8.
        if (n < qsizetype(sizeof m_buf)) {
            const QChar* s = name.constData();
            qsizetype i = 0;
            for (; i < n && s[i].unicode() < 0x80; ++i) m_buf[i] = char(s[i].unicode());
            if (i == n) {
                // fromRawData adds no terminator of its own, and findAttr compares with strcmp.
                m_buf[n] = 0;
                m_bytes = QByteArray::fromRawData(m_buf, n);
                return;
            }
        }
        m_bytes = name.toUtf8();
    }
    // m_bytes may point into m_buf of this very object, so a copy would refer to the other
    // object's buffer.
    NameKey(const NameKey&) = delete;
    NameKey& operator=(const NameKey&) = delete;
    const QByteArray& bytes() const { return m_bytes; }
    operator const QByteArray&() const { return m_bytes; }

private:
    char m_buf[64];
    QByteArray m_bytes;
};
} // namespace

static xmlNodePtr needElement(const Node& n) {
    xmlNodePtr p = need(n);
    if (p->type != XML_ELEMENT_NODE) wrongKind(p);
    return p;
}

// A missing attribute gives nullopt, one that is present but empty gives an empty, non-null
// string. getAttribute keeps the difference by returning a null QString for the missing one.
std::optional<QString> Node::attribute(const QString& name) const {
    xmlNodePtr el = nodeOf(*this);
    if (!el || el->type != XML_ELEMENT_NODE) return std::nullopt;
    void* a = findAttr(el, NameKey(name), d_);
    if (!a) return std::nullopt;
    return textOf(static_cast<xmlNodePtr>(a));
}

QString Node::getAttribute(const QString& name) const {
    std::optional<QString> v = attribute(name);
    return v ? *v : QString();
}

bool Node::hasAttribute(const QString& name) const {
    xmlNodePtr el = nodeOf(*this);
    return el && el->type == XML_ELEMENT_NODE && findAttr(el, NameKey(name), d_);
}

// An existing attribute keeps its node and position and just gets a new value. treeVersion stays
// as it is, since it tracks child lists and not attributes.
void Node::setAttribute(const QString& name, const QString& value) {
    xmlNodePtr el = needElement(*this);
    // The key needs a name of its own: q refers to its bytes, which may lie in its stack buffer,
    // and both are used down to the end.
    const NameKey key(name);
    const QByteArray& q = key;
    QByteArray v = value.toUtf8();
    if (void* found = findAttr(el, q, d_)) {
        xmlNodePtr a = static_cast<xmlNodePtr>(found);
        if (a->type == XML_NAMESPACE_DECL) {
            xmlNsPtr ns = static_cast<xmlNsPtr>(found);
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = xmlStrdup(reinterpret_cast<const xmlChar*>(v.constData()));
        } else {
            setAttrValue(reinterpret_cast<xmlAttrPtr>(a), v);
        }
        return;
    }
    // The name is checked just when an attribute has to be created; a name that was found is
    // already in the tree.
    checkName(q);
    // xmlNewProp appends after the existing attributes.
    xmlAttrPtr a = xmlNewProp(el, reinterpret_cast<const xmlChar*>(q.constData()), nullptr);
    if (!a) throw std::bad_alloc();
    setAttrValue(a, v);
}

void Node::removeAttribute(const QString& name) {
    xmlNodePtr el = needElement(*this);
    void* found = findAttr(el, NameKey(name), d_);
    if (!found) return;
    xmlNodePtr a = static_cast<xmlNodePtr>(found);
    if (a->type == XML_NAMESPACE_DECL) {
        xmlNsPtr ns = static_cast<xmlNsPtr>(found);
        // The declarations form a singly linked list. Walking the address of the link lets the
        // first entry and a later one be taken out by the same assignment.
        xmlNsPtr* link = &el->nsDef;
        while (*link && *link != ns) link = &(*link)->next;
        if (*link) *link = ns->next;
        ns->next = nullptr;
        // Kept instead of freed, as nodes below may be bound to it and a handle may have been
        // given out.
        d_->adoptOrphanNs(ns);
    } else {
        xmlUnlinkNode(a);
        d_->adoptOrphan(a);
    }
}

Node Node::getAttributeNode(const QString& name) const {
    xmlNodePtr el = nodeOf(*this);
    if (!el || el->type != XML_ELEMENT_NODE) return Node();
    return wrapNode(d_, findAttr(el, NameKey(name), d_));
}

// Returns the attribute that was replaced, or an empty Node if the name was new or the attribute
// already sits on this element.
Node Node::setAttributeNode(const Node& attrNode) {
    xmlNodePtr el = needElement(*this);
    xmlNodePtr src = need(attrNode);
    if (src->type != XML_ATTRIBUTE_NODE) wrongKind(src);
    xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(src);
    if (a->parent == el) return Node();
    if (a->parent) throw DomError(QStringLiteral("The attribute is already in use by another element."));
    if (src->doc != el->doc) {
        // The element receives a copy in its own document, and the caller's handle goes on naming
        // the detached original. Registering the copy right away gives it an owner before it is
        // linked.
        a = reinterpret_cast<xmlAttrPtr>(xmlDocCopyNode(src, el->doc, 1));
        if (!a) throw std::bad_alloc();
        d_->adoptOrphan(reinterpret_cast<xmlNodePtr>(a));
    }
    QByteArray q;
    appendQName(q, reinterpret_cast<xmlNodePtr>(a));
    Node replaced;
    xmlAttrPtr old = nullptr;
    for (xmlAttrPtr p = el->properties; p; p = p->next)
        if (qnameEquals(reinterpret_cast<xmlNodePtr>(p), q)) {
            old = p;
            break;
        }
    a->parent = el;
    if (old) {
        // The new attribute takes the exact place of the old one, so the order of attributes does
        // not change.
        a->prev = old->prev;
        a->next = old->next;
        if (old->prev)
            old->prev->next = a;
        else
            el->properties = a;
        if (old->next) old->next->prev = a;
        old->prev = old->next = nullptr;
        old->parent = nullptr;
        // The replaced attribute must be fully detached before this point, because a set parent
        // would make freeBundle skip it.
        d_->adoptOrphan(reinterpret_cast<xmlNodePtr>(old));
        replaced = wrapNode(d_, old);
    } else {
        a->next = nullptr;
        a->prev = nullptr;
        if (!el->properties) {
            el->properties = a;
        } else {
            xmlAttrPtr last = el->properties;
            while (last->next) last = last->next;
            last->next = a;
            a->prev = last;
        }
    }
    return replaced;
}

// Collects a fixed list in document order at the time of the call, unlike the live childNodes. The
// start node is not included, and names are compared with their prefix as written, not by
// namespace.
NodeList Node::getElementsByTagName(const QString& name) const {
    auto items = std::make_shared<std::vector<void*>>();
    xmlNodePtr start = nodeOf(*this);
    if (start && (start->type == XML_ELEMENT_NODE || start->type == XML_DOCUMENT_NODE ||
                  start->type == XML_DOCUMENT_FRAG_NODE)) {
        QByteArray q = name.toUtf8();
        bool any = q == "*";
        xmlNodePtr n = start->children;
        while (n) {
            bool down = false;
            if (n->type == XML_ELEMENT_NODE) {
                if (any || qnameEquals(n, q)) items->push_back(n);
                down = n->children != nullptr;
            }
            if (down) {
                n = n->children;
                continue;
            }
            while (n && !n->next) {
                n = n->parent;
                // Reaching the start node ends the search, so its siblings are not visited.
                if (n == start) n = nullptr;
            }
            if (n) n = n->next;
        }
    }
    NodeList l;
    l.d_ = detail::DocHandle(d_);
    l.items_ = std::move(items);
    return l;
}

// ---------------------------------------------------------------- editing

static bool canHoldChildren(xmlNodePtr n) {
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

namespace detail {

// Inserts newChild (already in parent's document) before ref (nullptr:
// append). Checks the DOM's hierarchy rules.
void insertChecked(DocData* d, xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
    // The checks all come before the first change, so a refused insertion leaves the tree and
    // treeVersion as they were.
    if (!canHoldChildren(parent)) wrongKind(parent);
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        break;
    default:
        wrongKind(child);
    }
    if (ref && ref->parent != parent)
        throw DomError(QStringLiteral("Insert position Node must be a Child of the Node to insert under."));
    // Starts at parent itself, so inserting a node into itself or into one of its descendants is
    // refused; it would close a loop in the tree.
    for (xmlNodePtr p = parent; p; p = p->parent)
        if (p == child) throw DomError(QStringLiteral("The parameter Node is a parent of this Node."));
    if (parent->type == XML_DOCUMENT_NODE) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE || child->type == XML_ENTITY_REF_NODE)
            throw DomError(
                QStringLiteral("This operation can not be performed with a Node of type %1 at the document level.")
                    .arg(nodeTypeName(child->type)));
        if (child->type == XML_ELEMENT_NODE) {
            // The child itself is left out of the test, so the document element can be moved
            // within its own document, for example in front of a comment.
            for (xmlNodePtr c = parent->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && c != child)
                    throw DomError(QStringLiteral("Only one top level element is allowed in an XML document."));
        }
    }
    // Inserting a node before itself changes nothing, and carrying on would link it to itself.
    if (child == ref) return;
    ++d->treeVersion;
    if (child->parent) xmlUnlinkNode(child);
    linkChild(parent, child, ref);
}

} // namespace detail

// Shared by appendChild, insertBefore and replaceChild; a null ref means append. It settles
// fragments and foreign documents, and insertChecked does the actual linking.
static Node insertNode(Node& self, const Node& newChild, xmlNodePtr ref) {
    xmlNodePtr parent = need(self);
    xmlNodePtr child = need(newChild);
    DocData* d = self.docData();
    if (!canHoldChildren(parent)) wrongKind(parent);
    if (child->type == XML_DOCUMENT_FRAG_NODE) {
        if (child == parent) throw DomError(QStringLiteral("The parameter Node is a parent of this Node."));
        // The source document keeps its fragment, and the children inserted below come from a
        // copy.
        if (child->doc != parent->doc) {
            xmlNodePtr copy = xmlDocCopyNode(child, parent->doc, 1);
            if (!copy) throw std::bad_alloc();
            d->adoptOrphan(copy);
            child = copy;
        }
        while (xmlNodePtr c = child->children) insertChecked(d, parent, c, ref);
        return wrapNode(d, child);
    }
    if (child->type == XML_NAMESPACE_DECL || child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE)
        wrongKind(child);
    if (child->doc != parent->doc) {
        xmlNodePtr copy = xmlDocCopyNode(child, parent->doc, 1);
        if (!copy) throw std::bad_alloc();
        // If insertChecked refuses the copy, it stays with the orphans and is freed along with the
        // tree.
        d->adoptOrphan(copy);
        child = copy;
    }
    insertChecked(d, parent, child, ref);
    // After a copy this names the inserted node, while newChild still names the original in its
    // own document.
    return wrapNode(d, child);
}

Node Node::appendChild(const Node& newChild) { return insertNode(*this, newChild, nullptr); }

void AppendRootElements(Document&& source, Node& parent) {
    // Taken into a local handle, so the source is released on whichever way this function ends.
    Document from = std::move(source);
    DocData* s = from.docData();
    if (!s || !s->doc) return;
    xmlNodePtr target = need(parent);
    DocData* d = parent.docData();
    if (!canHoldChildren(target)) wrongKind(target);
    xmlNodePtr root = xmlDocGetRootElement(s->doc);
    if (!root) return;
    // Only this handle holds the source: nothing can see its nodes move.
    const bool alone = s != d && s->refs.load() == 1 && s->nodeRefs.load() == 0 && s->retired.empty();
    if (!alone) {
        // The elements are gathered first, because appendChild can unlink c when source and target
        // share one tree, and its next pointer would then be lost.
        std::vector<Node> rows;
        for (xmlNodePtr c = root->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) rows.push_back(wrapNode(s, c));
        for (const Node& r : rows) parent.appendChild(r);
        return;
    }
    ++s->treeVersion;
    for (xmlNodePtr c = root->children, next; c; c = next) {
        // Must be read before the unlink, which clears c->next. Texts and comments between the
        // elements stay behind and go with the source.
        next = c->next;
        if (c->type != XML_ELEMENT_NODE) continue;
        xmlUnlinkNode(c);
        // names and texts held in the source's dictionary are taken over
        // into the target's, namespaces are kept valid
        if (xmlDOMWrapAdoptNode(nullptr, s->doc, c, target->doc, nullptr, 0) != 0) {
            // At this point c is unlinked and in no orphan list, so nobody else would free it.
            xmlFreeNode(c);
            throw std::bad_alloc();
        }
        d->adoptOrphan(c); // owned by the target until linked
        insertChecked(d, target, c, nullptr);
    }
}

Node Node::insertBefore(const Node& newChild, const Node& refChild) {
    xmlNodePtr ref = nodeOf(refChild);
    xmlNodePtr parent = need(*this);
    // Checked here as well as in insertChecked, which is not reached when newChild is a fragment
    // without children.
    if (ref && ref->parent != parent)
        throw DomError(QStringLiteral("Insert position Node must be a Child of the Node to insert under."));
    return insertNode(*this, newChild, ref);
}

// The returned handle is the one passed in and stays usable: DocData owns the detached node, which
// can be inserted again.
Node Node::removeChild(const Node& child) {
    xmlNodePtr parent = need(*this);
    xmlNodePtr c = need(child);
    if (!hasTreeLinks(c) || c->parent != parent)
        throw DomError(QStringLiteral("The node is not a child of this node."));
    ++d_->treeVersion;
    xmlUnlinkNode(c);
    d_->adoptOrphan(c);
    return child;
}

Node Node::replaceChild(const Node& newChild, const Node& oldChild) {
    xmlNodePtr parent = need(*this);
    xmlNodePtr old = need(oldChild);
    need(newChild);
    if (!hasTreeLinks(old) || old->parent != parent)
        throw DomError(QStringLiteral("The node is not a child of this node."));
    // Replacing a node with itself is a no-op; going on would end with the node removed.
    if (nodeOf(newChild) == old) return oldChild;
    // An element replacing the document element: take the old one out first
    // so the single-root rule holds.
    xmlNodePtr next = old->next;
    if (parent->type == XML_DOCUMENT_NODE && old->type == XML_ELEMENT_NODE) {
        ++d_->treeVersion;
        xmlUnlinkNode(old);
        d_->adoptOrphan(old);
        try {
            insertNode(*this, newChild, next);
        } catch (...) {
            // The old element goes back in front of the same sibling, so a refused replacement
            // does not leave the document without its root. Its orphan entry is harmless, since
            // the node has a parent again.
            insertChecked(d_, parent, old, next);
            throw;
        }
        return oldChild;
    }
    // The new node goes in front of the old one first. If this throws, the old node has not been
    // touched.
    insertNode(*this, newChild, old);
    ++d_->treeVersion;
    xmlUnlinkNode(old);
    d_->adoptOrphan(old);
    return oldChild;
}

Node Node::cloneNode(bool deep) const {
    xmlNodePtr n = need(*this);
    if (n->type == XML_DOCUMENT_NODE) {
        xmlDocPtr copy = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(n), deep ? 1 : 0);
        if (!copy) throw std::bad_alloc();
        Document result = adoptDocument(copy);
        DocData* nd = result.docData();
        // The copy has a DocData of its own, so the parse and selection settings have to be
        // carried over one by one; a setting added to DocData needs a line here too.
        nd->preserveWhiteSpace = d_->preserveWhiteSpace;
        nd->async = d_->async;
        nd->prohibitDtd = d_->prohibitDtd;
        nd->validateOnParse = d_->validateOnParse;
        nd->selectionNamespaces = d_->selectionNamespaces;
        nd->selectionLanguage = d_->selectionLanguage;
        nd->nsMap = d_->nsMap;
        nd->otherProps = d_->otherProps;
        return result;
    }
    // A declaration has no node to copy, so its clone is an ordinary attribute with the same
    // qualified name and value.
    if (n->type == XML_NAMESPACE_DECL) {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
        QByteArray q;
        appendQName(q, n);
        xmlAttrPtr a = xmlNewDocProp(d_->doc, reinterpret_cast<const xmlChar*>(q.constData()), nullptr);
        if (!a) throw std::bad_alloc();
        setAttrValue(a, QByteArray(reinterpret_cast<const char*>(ns->href ? ns->href : BAD_CAST "")));
        d_->adoptOrphan(reinterpret_cast<xmlNodePtr>(a));
        return wrapNode(d_, a);
    }
    if (n->type == XML_DTD_NODE) wrongKind(n);
    // For libxml, 1 copies everything below and 2 copies an element with its attributes and
    // namespaces but without children, which is what a shallow DOM clone holds.
    xmlNodePtr copy = xmlDocCopyNode(n, d_->doc, deep ? 1 : 2);
    if (!copy) throw std::bad_alloc();
    d_->adoptOrphan(copy);
    return wrapNode(d_, copy);
}

// ---------------------------------------------------------------- lists

namespace detail {

// Lets a list or map hold on to DocData without a Node; this reference is counted through
// refHandle and derefHandle.
DocHandle::DocHandle(DocData* d) : d_(d) {
    if (d_) d_->refHandle();
}

DocHandle& DocHandle::operator=(const DocHandle& other) {
    if (d_ != other.d_) {
        // As in Node, the new reference is taken before the old one is dropped with tmp.
        DocHandle tmp(other);
        std::swap(d_, tmp.d_);
    }
    return *this;
}

DocHandle::~DocHandle() {
    if (d_) d_->derefHandle();
}

} // namespace detail

int NodeList::length() const {
    if (items_) return int(items_->size());
    if (!parent_) return 0;
    int n = 0;
    // Counts the children afresh on each call, so loops over a wide element should not ask for the
    // length at every step.
    for (xmlNodePtr c = static_cast<xmlNodePtr>(parent_)->children; c; c = c->next) ++n;
    return n;
}

Node NodeList::item(int index) const {
    if (index < 0) return Node();
    if (items_) return index < int(items_->size()) ? wrapNode(d_, (*items_)[size_t(index)]) : Node();
    if (!parent_) return Node();
    xmlNodePtr c;
    int i;
    DocData* d = d_;
    // Children can be reached just step by step, so the last position is reused when it is not
    // beyond index and the tree has not changed since. After item(5), item(6) takes one step. The
    // second position, kept in DocData, serves callers who fetch childNodes anew for each index.
    if (cacheNode_ && cacheIndex_ <= index && cacheVersion_ == d->treeVersion) {
        c = static_cast<xmlNodePtr>(cacheNode_);
        i = cacheIndex_;
    } else if (d->childWalkNode && d->childWalkParent == parent_ && d->childWalkIndex <= index &&
               d->childWalkVersion == d->treeVersion) {
        c = d->childWalkNode;
        i = d->childWalkIndex;
    } else {
        c = static_cast<xmlNodePtr>(parent_)->children;
        i = 0;
    }
    while (c && i < index) {
        c = c->next;
        ++i;
    }
    // Past the end both remembered positions stay as they were.
    if (!c) return Node();
    cacheNode_ = c;
    cacheIndex_ = i;
    cacheVersion_ = d->treeVersion;
    d->childWalkParent = static_cast<xmlNodePtr>(parent_);
    d->childWalkNode = c;
    d->childWalkIndex = i;
    d->childWalkVersion = d->treeVersion;
    return wrapNode(d, c);
}

// Gives an empty Node once the items run out. The cursor is advanced on that call too.
Node NodeList::nextNode() { return item(cursor_++); }

// Has the effect of calling setAttribute for each value in turn, but walks the attribute list once
// for up to sixteen plain names.
void SetAttributes(Node& element, std::span<const AttributeValue> values) {
    constexpr size_t kMost = 16;
    xmlNodePtr el = needElement(element);
    // Accepts unprefixed, valid ASCII names that do not begin with xmlns. These cannot concern a
    // declaration, so looking through el->properties alone is enough.
    const auto plain = [](const char* name) {
        if (!*name || std::strncmp(name, "xmlns", 5) == 0) return false;
        for (const char* c = name; *c; ++c)
            if (static_cast<unsigned char>(*c) >= 0x80 || *c == ':') return false;
        return xmlValidateName(reinterpret_cast<const xmlChar*>(name), 0) == 0;
    };
    bool simple = values.size() <= kMost;
    for (const AttributeValue& v : values) simple = simple && plain(v.name);
    if (!simple) {
        for (const AttributeValue& v : values) element.setAttribute(QString::fromLatin1(v.name), v.value);
        return;
    }
    // one walk: the first attribute of each name, and the last attribute
    xmlAttrPtr found[kMost] = {};
    xmlAttrPtr tail = nullptr;
    for (xmlAttrPtr a = el->properties; a; a = a->next) {
        tail = a;
        const char* name = reinterpret_cast<const char*>(a->name);
        if (!name) continue;
        // the namespace is looked at only for a name that matches: it lies
        // on another cache line of the attribute, and rows are mostly cold
        size_t k = 0;
        for (const AttributeValue& v : values) {
            // found[k] belongs to the k-th value and keeps the first match, the same attribute a
            // search from the front would give.
            if (!found[k] && v.name[0] == name[0] && std::strcmp(name, v.name) == 0 && !(a->ns && a->ns->prefix))
                found[k] = a;
            ++k;
        }
    }
    size_t k = 0;
    for (const AttributeValue& v : values) {
        xmlAttrPtr a = found[k];
        if (!a) {
            // Created unattached and linked behind tail by hand, which saves another walk to the
            // end of the list for each new attribute.
            a = xmlNewDocProp(el->doc, reinterpret_cast<const xmlChar*>(v.name), nullptr);
            if (!a) throw std::bad_alloc();
            a->parent = el;
            a->prev = tail;
            if (tail)
                tail->next = a;
            else
                el->properties = a;
            tail = a;
            // a later value of the same name sets this one again
            size_t j = 0;
            for (const AttributeValue& w : values) {
                // For the values x=1, x=2 on an element without x, the first creates the attribute
                // and stores it in found[1]; the second then sets it to 2 instead of adding
                // another x.
                if (j > k && !found[j] && std::strcmp(w.name, v.name) == 0) found[j] = a;
                ++j;
            }
        }
        setAttrValue(a, v.value.toUtf8());
        ++k;
    }
}

// Reports declarations first, then attributes in order. The name passed to fn is valid just during
// that call, as the buffer is reused. fn must not remove the attribute it is given: the walk reads
// the next link after fn returns.
void ForEachAttribute(const Node& element, const std::function<void(const char* name, const QString& value)>& fn) {
    DocData* d_ = element.docData();
    xmlNodePtr el = static_cast<xmlNodePtr>(element.rawPointer());
    if (!el || el->type != XML_ELEMENT_NODE) return;
    QByteArray qualified;
    for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) {
        const Node decl = wrapNode(d_, ns);
        qualified = decl.nodeName().toUtf8();
        fn(qualified.constData(), decl.text());
    }
    for (xmlAttrPtr a = el->properties; a; a = a->next) {
        // The common case, one text child, without a handle.
        QString value;
        if (a->children && a->children->type == XML_TEXT_NODE && !a->children->next)
            value = QString::fromUtf8(reinterpret_cast<const char*>(a->children->content));
        else if (a->children)
            value = wrapNode(d_, a).text();
        if (a->ns && a->ns->prefix) {
            qualified = QByteArray(reinterpret_cast<const char*>(a->ns->prefix)) + ':' +
                        QByteArray(reinterpret_cast<const char*>(a->name));
            fn(qualified.constData(), value);
        } else {
            fn(reinterpret_cast<const char*>(a->name), value);
        }
    }
}

int NamedNodeMap::length() const {
    if (!element_) return 0;
    xmlNodePtr el = static_cast<xmlNodePtr>(element_);
    int n = 0;
    for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) ++n;
    for (xmlAttrPtr a = el->properties; a; a = a->next) ++n;
    return n;
}

// Declarations come before attributes, as in length(). With two declarations and three attributes,
// item(3) leaves index at 1 after the first loop and so returns the second attribute.
Node NamedNodeMap::item(int index) const {
    if (!element_ || index < 0) return Node();
    xmlNodePtr el = static_cast<xmlNodePtr>(element_);
    for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next)
        if (index-- == 0) return wrapNode(d_, ns);
    for (xmlAttrPtr a = el->properties; a; a = a->next)
        if (index-- == 0) return wrapNode(d_, a);
    return Node();
}

Node NamedNodeMap::getNamedItem(const QString& name) const {
    if (!element_) return Node();
    return wrapNode(d_, findAttr(static_cast<xmlNodePtr>(element_), NameKey(name), d_));
}

// Returns the attribute as it was passed in, not the one it may have replaced.
Node NamedNodeMap::setNamedItem(const Node& attr) {
    if (!element_) throw DomError(QStringLiteral("Обращение к пустому узлу XML."));
    Node el = wrapNode(d_, element_);
    el.setAttributeNode(attr);
    return attr;
}

Node NamedNodeMap::removeNamedItem(const QString& name) {
    if (!element_) return Node();
    Node el = wrapNode(d_, element_);
    // The handle is taken before the removal and remains valid after it, since the removed node is
    // kept by DocData. An unknown name gives an empty Node.
    Node a = el.getAttributeNode(name);
    if (!a.isNull()) el.removeAttribute(name);
    return a;
}

Node NamedNodeMap::nextNode() { return item(cursor_++); }

} // namespace xmldom
