// Late-bound objects of the DOM facade (see XmlDispatch.h).
#include "xmldom/XmlDispatch.h"

#include "xmldom/XmlDomPrivate.h"
#include "xmldom/XmlXslt.h"

#include "olecom/OleCom.h"
#include "rtl/Paths.h"
#include "rtl/Variant.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace xmldom {

using olecom::ComObject;
using olecom::DispatchTable;
using rtl::Variant;
using rtl::VariantList;

namespace {

// Reported by node, list, map and parse error objects alike, whichever registered name created the
// document.
const QString kDocProgId = QStringLiteral("Msxml2.DOMDocument");

// ---------------------------------------------------------------- arguments

const Variant& arg(const VariantList& args, size_t i) {
    // Static because a reference to it is returned. Handlers can thus read an optional argument
    // past the end of the list and see Empty.
    static const Variant empty;
    return i < args.size() ? args[i] : empty;
}

// Not given: Empty, Null, an omitted optional parameter, nothing.
bool missing(const Variant& v) {
    if (v.IsEmpty() || v.IsNull() || rtl::VarIsEmptyParam(v)) return true;
    return v.IsDispatch() && v.ToDispatch() == nullptr;
}

// A missing argument gives a null string, not an empty one; the two differ for code that tests
// isNull(), as textOrNull does.
QString str(const VariantList& args, size_t i) {
    const Variant& v = arg(args, i);
    return missing(v) ? QString() : rtl::VarToStr(v);
}

// A missing flag is false, so cloneNode() without arguments makes a shallow copy.
bool flag(const VariantList& args, size_t i) {
    const Variant& v = arg(args, i);
    return missing(v) ? false : v.ToBoolean();
}

// The value of a property put (the last argument).
const Variant& putValue(const VariantList& args) { return arg(args, args.empty() ? 0 : args.size() - 1); }

// Shared by the two empty cases of nodeArg: a missing argument where null is not allowed, and
// foreign XML that has no document element.
[[noreturn]] void emptyNode() { throw DomError(QStringLiteral("Обращение к пустому узлу XML.")); }

// A node argument: a node of this library, or another automation object
// that offers its XML (e.g. an element a message object returned), read
// into a document of its own. Missing values give a null node when allowed.
Node nodeArg(const VariantList& args, size_t i, bool allowNull = false) {
    const Variant& v = arg(args, i);
    if (missing(v)) {
        if (allowNull) return Node();
        emptyNode();
    }
    // Tried first so that a node of this library is used itself, with its place in its tree, and
    // is not turned into a copy.
    Node n = NodeFromVariant(v);
    if (!n.isNull()) return n;
    if (v.IsDispatch()) {
        // A foreign object is read by late binding and parsed again. The result is a detached
        // copy: changing it does not reach the object it came from.
        const QString text = rtl::VarToStr(olecom::GetProperty(v.ToDispatch(), QStringLiteral("xml")));
        Document tmp;
        if (!tmp.loadXML(text)) throw DomError(tmp.parseError().reason);
        Node root = tmp.documentElement();
        if (root.isNull()) emptyNode();
        return root;
    }
    throw DomError(QStringLiteral("Invalid argument: an XML node is expected."));
}

// A stylesheet argument as a document of its own.
Document stylesheetArg(const VariantList& args, size_t i) {
    Node n = nodeArg(args, i);
    // A document argument is used through its own DocData, without a copy; any other node has to
    // become the content of a temporary document.
    if (n.nodeType() == NODE_DOCUMENT) return wrapDocument(n.docData());
    Document tmp; // a node of another document is copied in
    tmp.appendChild(n);
    return tmp;
}

// Lets a script tell "no value" from "empty value": a null string becomes Variant Null, while ""
// stays an empty string.
Variant textOrNull(const QString& s) { return s.isNull() ? Variant::Null() : Variant(s); }

// ---------------------------------------------------------------- identity

class NodeObject;

// Node objects by node (documents by their DocData): the same node gives
// the same object while it lives. Entries are weak; an object removes its
// own entry when its last reference goes.
struct IdentityTable {
    // Guards the map, and also the moment between an object's count reaching zero and its
    // deletion: Release must take this lock before it deletes, so an object found in the map under
    // the lock still exists.
    std::mutex lock;
    std::unordered_map<const void*, NodeObject*> objects;
};

// Never freed, on purpose. Node objects are reference-counted and handed to
// scripts, Variants and other libraries' process-wide state, so the last
// Release can come during or after static destruction (a Variant in another
// library's static, a script host torn down at exit); each Release looks the
// table up. A static object would be destroyed by then, and its mutex and map
// used after their end. The table is reached through this static pointer to
// the end of the process, so the leak checker does not count it; its entries
// are weak, so it owns no object.
IdentityTable& identity() {
    // Initialisation of a local static is thread-safe, so two threads making the first call get
    // the same table.
    static IdentityTable* const t = new IdentityTable;
    return *t;
}

const void* identityKey(const Node& n) {
    DocData* d = n.docData();
    void* raw = n.rawPointer();
    // A document is keyed by its DocData and not by the libxml2 document pointer, so wrappers over
    // one DocData find the same object, and the key stays the same if the pointer inside DocData
    // changes.
    return raw == d->doc ? static_cast<const void*>(d) : raw;
}

// Lists the most specific interface first and ends with IXMLDOMNode for each kind. A CDATA section
// also counts as text and character data; a kind not named here offers just the node interface.
QStringList interfacesOf(int type) {
    const QString node = QStringLiteral("IXMLDOMNode");
    switch (type) {
    case NODE_ELEMENT:
        return {QStringLiteral("IXMLDOMElement"), node};
    case NODE_ATTRIBUTE:
        return {QStringLiteral("IXMLDOMAttribute"), node};
    case NODE_TEXT:
        return {QStringLiteral("IXMLDOMText"), QStringLiteral("IXMLDOMCharacterData"), node};
    case NODE_CDATA_SECTION:
        return {QStringLiteral("IXMLDOMCDATASection"), QStringLiteral("IXMLDOMText"),
                QStringLiteral("IXMLDOMCharacterData"), node};
    case NODE_COMMENT:
        return {QStringLiteral("IXMLDOMComment"), QStringLiteral("IXMLDOMCharacterData"), node};
    case NODE_PROCESSING_INSTRUCTION:
        return {QStringLiteral("IXMLDOMProcessingInstruction"), node};
    case NODE_ENTITY_REFERENCE:
        return {QStringLiteral("IXMLDOMEntityReference"), node};
    case NODE_DOCUMENT_TYPE:
        return {QStringLiteral("IXMLDOMDocumentType"), node};
    case NODE_DOCUMENT_FRAGMENT:
        return {QStringLiteral("IXMLDOMDocumentFragment"), node};
    case NODE_DOCUMENT:
        return {QStringLiteral("IXMLDOMDocument2"), QStringLiteral("IXMLDOMDocument"), node};
    default:
        return {node};
    }
}

// ---------------------------------------------------------------- objects

class NodeObject : public ComObject {
public:
    // The key is computed from the member, not from the parameter, which has been moved from by
    // then. This relies on node being declared before key, since members are initialised in
    // declaration order.
    explicit NodeObject(Node n) : node(std::move(n)), key(identityKey(node)) {}

    // Relaxed order is enough here: the caller already holds a reference or has just created the
    // object, so nothing is published by the increment.
    void AddRef() noexcept override { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept override {
        // Release order makes a thread's earlier writes visible to the thread that drops the last
        // reference, and acquire order lets that thread see them before it deletes.
        if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        {
            IdentityTable& t = identity();
            std::lock_guard<std::mutex> g(t.lock);
            auto it = t.objects.find(key);
            // The entry may already belong to a successor. If this count falls to 0 and
            // NodeToVariant takes the lock first, it puts a new object under the same key; erasing
            // without the comparison would remove the live object's entry and break identity.
            if (it != t.objects.end() && it->second == this) t.objects.erase(it);
        }
        // Outside the lock's scope, so the node's destructor does not run while other threads wait
        // for the table.
        delete this;
    }
    // A reference for the identity table's lookup: fails on an object whose
    // last reference is already gone.
    bool tryAddRef() noexcept {
        int n = refs.load(std::memory_order_relaxed);
        while (n > 0)
            if (refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }

    QString ProgID() const override { return kDocProgId; }
    QStringList InterfaceNames() const override { return interfacesOf(node.nodeType()); }
    const DispatchTable& Table() const override;

    Node node;
    // Kept from construction so that Release looks under the same key the object was entered with,
    // whatever has happened to the node since.
    const void* key;

private:
    // Starts at 0, so the creator has to take the first reference; NodeToVariant does this before
    // it lets go of the table lock.
    std::atomic<int> refs{0};
};

// The object behind a document node. It must be created for each NODE_DOCUMENT node, because docOf
// casts to this class without a check.
class DocumentObject : public NodeObject {
public:
    explicit DocumentObject(Node n) : NodeObject(std::move(n)) {}
    const DispatchTable& Table() const override;
    // Builds a new wrapper on each call, but over the same DocData, so a load or a property change
    // made through it acts on the shared document.
    Document doc() const { return wrapDocument(node.docData()); }
};

// Lists are not in the identity table: reading childNodes twice gives two objects, whereas reading
// firstChild twice gives the same one while it lives.
class NodeListObject : public ComObject {
public:
    explicit NodeListObject(NodeList l) : list(std::move(l)) {}
    QString ProgID() const override { return kDocProgId; }
    QStringList InterfaceNames() const override { return {QStringLiteral("IXMLDOMNodeList")}; }
    const DispatchTable& Table() const override;
    NodeList list;
};

class NamedNodeMapObject : public ComObject {
public:
    explicit NamedNodeMapObject(NamedNodeMap m) : map(std::move(m)) {}
    QString ProgID() const override { return kDocProgId; }
    QStringList InterfaceNames() const override { return {QStringLiteral("IXMLDOMNamedNodeMap")}; }
    const DispatchTable& Table() const override;
    NamedNodeMap map;
};

// Holds a copy of the error, so a script that keeps the object still sees the old values after the
// document is loaded again.
class ParseErrorObject : public ComObject {
public:
    explicit ParseErrorObject(ParseError e) : error(std::move(e)) {}
    QString ProgID() const override { return kDocProgId; }
    QStringList InterfaceNames() const override { return {QStringLiteral("IXMLDOMParseError")}; }
    const DispatchTable& Table() const override;
    ParseError error;
};

// For newly created objects outside the identity table. The ComPtr keeps the object alive while
// the Variant is made from it, and then the Variant carries it.
template <class T> Variant own(T* obj) {
    olecom::ComPtr<T> p(obj);
    return p.toVariant();
}

// A null node becomes a null object reference, which is how a script sees that there is no parent,
// sibling or match.
Variant wrap(const Node& n) { return NodeToVariant(n); }
Variant wrapList(const NodeList& l) { return own(new NodeListObject(l)); }

// The cast is unchecked. It holds because these handlers sit in tables that NodeObject and
// DocumentObject alone return, so keep self out of the list, map and error tables.
inline Node& self(ComObject& o) { return static_cast<NodeObject&>(o).node; }
// Valid just for handlers in the document table; in a node handler the object may be a plain
// NodeObject.
inline Document docOf(ComObject& o) { return static_cast<DocumentObject&>(o).doc(); }

using Fn = DispatchTable::Fn;

// ---------------------------------------------------------------- node members

void addNodeMembers(DispatchTable& t) {
    auto get = [&t](const char* name, Fn g, Fn p = nullptr) {
        t.property(QLatin1String(name), -1, std::move(g), std::move(p));
    };
    // minArgs counts the required arguments. Optional ones are left out of it and read through
    // str, flag or nodeArg, which accept an index past the end: insertBefore registers 1 and reads
    // two.
    auto method = [&t](const char* name, int minArgs, Fn f) {
        t.method(QLatin1String(name), -1, std::move(f), minArgs);
    };

    get("nodeName", [](ComObject& o, VariantList&) { return Variant(self(o).nodeName()); });
    get("nodeType", [](ComObject& o, VariantList&) { return Variant(int(self(o).nodeType())); });
    get("nodeTypeString", [](ComObject& o, VariantList&) { return Variant(detail::nodeTypeName(self(o).nodeType())); });
    get(
        "nodeValue", [](ComObject& o, VariantList&) { return textOrNull(self(o).nodeValue()); },
        [](ComObject& o, VariantList& a) {
            // The value is the last argument because a property put may carry index arguments
            // before it.
            self(o).setNodeValue(rtl::VarToStr(putValue(a)));
            return Variant();
        });
    get("baseName", [](ComObject& o, VariantList&) { return Variant(self(o).baseName()); });
    get("prefix", [](ComObject& o, VariantList&) { return Variant(self(o).prefix()); });
    get("namespaceURI", [](ComObject& o, VariantList&) { return Variant(self(o).namespaceURI()); });
    get("tagName", [](ComObject& o, VariantList&) {
        Node& n = self(o);
        // nodeName gives a name for other kinds of node too, so the kind has to be tested before
        // it is used as a tag name.
        if (n.nodeType() != NODE_ELEMENT) detail::wrongKind(rawNode(n));
        return Variant(n.nodeName());
    });
    // Attributes (IXMLDOMAttribute) and character data.
    get("name", [](ComObject& o, VariantList&) { return Variant(self(o).nodeName()); });
    get(
        "value", [](ComObject& o, VariantList&) { return textOrNull(self(o).nodeValue()); },
        [](ComObject& o, VariantList& a) {
            self(o).setNodeValue(rtl::VarToStr(putValue(a)));
            return Variant();
        });
    get(
        "data", [](ComObject& o, VariantList&) { return textOrNull(self(o).nodeValue()); },
        [](ComObject& o, VariantList& a) {
            self(o).setNodeValue(rtl::VarToStr(putValue(a)));
            return Variant();
        });
    get(
        "text", [](ComObject& o, VariantList&) { return Variant(self(o).text()); },
        [](ComObject& o, VariantList& a) {
            self(o).setText(rtl::VarToStr(putValue(a)));
            return Variant();
        });
    get("xml", [](ComObject& o, VariantList&) { return Variant(self(o).xml()); });

    get("parentNode", [](ComObject& o, VariantList&) { return wrap(self(o).parentNode()); });
    get("firstChild", [](ComObject& o, VariantList&) { return wrap(self(o).firstChild()); });
    get("lastChild", [](ComObject& o, VariantList&) { return wrap(self(o).lastChild()); });
    get("nextSibling", [](ComObject& o, VariantList&) { return wrap(self(o).nextSibling()); });
    get("previousSibling", [](ComObject& o, VariantList&) { return wrap(self(o).previousSibling()); });
    get("ownerDocument", [](ComObject& o, VariantList&) { return wrap(self(o).ownerDocument()); });
    // With an index (a script's node.childNodes[i]) they give that item, as
    // the list's default member would.
    get("childNodes", [](ComObject& o, VariantList& a) {
        // The index reaches the getter as an ordinary argument, so a[0] is the position and no
        // list object is created.
        if (!a.empty()) return wrap(self(o).childNodes().item(a[0].ToInteger()));
        return wrapList(self(o).childNodes());
    });
    get("attributes", [](ComObject& o, VariantList& a) {
        NamedNodeMap m = self(o).attributes();
        // Tested before the index, so attributes[0] on a node without an attribute map gives a
        // null object as well, instead of asking a null map for an item.
        if (m.isNull()) return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
        if (!a.empty()) return wrap(m.item(a[0].ToInteger()));
        return own(new NamedNodeMapObject(m));
    });
    method("hasChildNodes", 0, [](ComObject& o, VariantList&) { return Variant(self(o).hasChildNodes()); });

    method("appendChild", 1, [](ComObject& o, VariantList& a) { return wrap(self(o).appendChild(nodeArg(a, 0))); });
    method("insertBefore", 1, [](ComObject& o, VariantList& a) {
        Node child = nodeArg(a, 0);
        // The reference node may be omitted, Null or a null object; the child is then appended.
        // The child itself is required and nodeArg throws without it.
        Node ref = nodeArg(a, 1, true);
        return wrap(ref.isNull() ? self(o).appendChild(child) : self(o).insertBefore(child, ref));
    });
    method("removeChild", 1, [](ComObject& o, VariantList& a) { return wrap(self(o).removeChild(nodeArg(a, 0))); });
    method("replaceChild", 2,
           [](ComObject& o, VariantList& a) { return wrap(self(o).replaceChild(nodeArg(a, 0), nodeArg(a, 1))); });
    method("cloneNode", 0, [](ComObject& o, VariantList& a) { return wrap(self(o).cloneNode(flag(a, 0))); });

    method("selectNodes", 1, [](ComObject& o, VariantList& a) { return wrapList(self(o).selectNodes(str(a, 0))); });
    method("selectSingleNode", 1,
           [](ComObject& o, VariantList& a) { return wrap(self(o).selectSingleNode(str(a, 0))); });
    method("getElementsByTagName", 1,
           [](ComObject& o, VariantList& a) { return wrapList(self(o).getElementsByTagName(str(a, 0))); });

    // A null string from getAttribute turns into Variant Null, which keeps an absent attribute
    // apart from an empty one.
    method("getAttribute", 1, [](ComObject& o, VariantList& a) { return textOrNull(self(o).getAttribute(str(a, 0))); });
    method("setAttribute", 2, [](ComObject& o, VariantList& a) {
        self(o).setAttribute(str(a, 0), str(a, 1));
        return Variant();
    });
    method("removeAttribute", 1, [](ComObject& o, VariantList& a) {
        self(o).removeAttribute(str(a, 0));
        return Variant();
    });
    method("getAttributeNode", 1,
           [](ComObject& o, VariantList& a) { return wrap(self(o).getAttributeNode(str(a, 0))); });
    method("setAttributeNode", 1,
           [](ComObject& o, VariantList& a) { return wrap(self(o).setAttributeNode(nodeArg(a, 0))); });

    method("transformNode", 1,
           [](ComObject& o, VariantList& a) { return Variant(transformNode(self(o), stylesheetArg(a, 0))); });
    method("transformNodeToObject", 2, [](ComObject& o, VariantList& a) {
        // The target is checked first, so a wrong second argument is refused before the stylesheet
        // is read or the transformation runs.
        Document out = DocumentFromVariant(arg(a, 1));
        if (out.isNull()) throw DomError(QStringLiteral("Invalid argument: an XML document is expected."));
        Document result = transformNodeToObject(self(o), stylesheetArg(a, 0));
        // The result goes over as text and is parsed into the existing target. The script's
        // document object stays the same and gets new content.
        if (!out.loadXML(result.xml())) throw DomError(out.parseError().reason);
        return Variant();
    });
}

// ---------------------------------------------------------------- document members

int nodeTypeArg(const Variant& v) {
    // Accepts a name or a number. " Element " matches after trimming and without regard to case; a
    // string is compared with names alone, so "1" is refused while the number 1 passes.
    if (v.IsString()) {
        static const std::pair<const char*, int> names[] = {{"element", NODE_ELEMENT},
                                                            {"attribute", NODE_ATTRIBUTE},
                                                            {"text", NODE_TEXT},
                                                            {"cdatasection", NODE_CDATA_SECTION},
                                                            {"processinginstruction", NODE_PROCESSING_INSTRUCTION},
                                                            {"comment", NODE_COMMENT},
                                                            {"documentfragment", NODE_DOCUMENT_FRAGMENT}};
        const QString s = v.RawString().trimmed();
        for (const auto& [name, type] : names)
            if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return type;
        throw DomError(QStringLiteral("Invalid node type: %1").arg(s));
    }
    return v.ToInteger();
}

// createNode: a namespace given for an element or attribute is declared on
// the new node (prefix from the qualified name).
Node createNode(Document doc, int type, const QString& name, const QString& ns) {
    auto declare = [&](Node& el) {
        if (ns.isEmpty()) return;
        // For the name "a:item" and the namespace "urn:x", colon is 1 and xmlns:a="urn:x" is set.
        // For "item" there is no colon, and the default declaration xmlns="urn:x" is set.
        const int colon = name.indexOf(u':');
        el.setAttribute(colon > 0 ? QStringLiteral("xmlns:") + name.left(colon) : QStringLiteral("xmlns"), ns);
    };
    switch (type) {
    case NODE_ELEMENT: {
        Node el = doc.createElement(name);
        declare(el);
        return el;
    }
    case NODE_ATTRIBUTE:
        return doc.createAttribute(name);
    case NODE_TEXT:
        // Text, CDATA and comment nodes ignore the name and start empty; the script fills them
        // afterwards through nodeValue, data or text.
        return doc.createTextNode(QString());
    case NODE_CDATA_SECTION:
        return doc.createCDATASection(QString());
    case NODE_COMMENT:
        return doc.createComment(QString());
    case NODE_PROCESSING_INSTRUCTION:
        return doc.createProcessingInstruction(name, QString());
    case NODE_DOCUMENT_FRAGMENT:
        return doc.createDocumentFragment();
    default:
        // Reached by numbers outside the list and also by kinds that exist but cannot be created
        // here, such as NODE_DOCUMENT.
        throw DomError(QStringLiteral("Invalid node type: %1").arg(type));
    }
}

// Properties are stored as text. "-1" is accepted because COM's boolean true is -1 when written as
// a number; any other text, including an empty one, reads as false.
Variant boolText(const QString& s) {
    return Variant(s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("-1") ||
                   s == QLatin1String("1"));
}

void addDocumentMembers(DispatchTable& t) {
    auto prop = [&t](const char* name, Fn g, Fn p = nullptr) {
        t.property(QLatin1String(name), -1, std::move(g), std::move(p));
    };
    auto method = [&t](const char* name, int minArgs, Fn f) {
        t.method(QLatin1String(name), -1, std::move(f), minArgs);
    };

    prop(
        "documentElement", [](ComObject& o, VariantList&) { return wrap(docOf(o).documentElement()); },
        [](ComObject& o, VariantList& a) {
            // Picks the last argument as putValue does, but by index, since nodeArg takes a
            // position. With no arguments the index is 0, which reads as missing and throws.
            docOf(o).setDocumentElement(nodeArg(a, a.empty() ? 0 : a.size() - 1));
            return Variant();
        });
    method("createElement", 1, [](ComObject& o, VariantList& a) { return wrap(docOf(o).createElement(str(a, 0))); });
    method("createTextNode", 0, [](ComObject& o, VariantList& a) { return wrap(docOf(o).createTextNode(str(a, 0))); });
    method("createCDATASection", 0,
           [](ComObject& o, VariantList& a) { return wrap(docOf(o).createCDATASection(str(a, 0))); });
    method("createComment", 0, [](ComObject& o, VariantList& a) { return wrap(docOf(o).createComment(str(a, 0))); });
    method("createProcessingInstruction", 1, [](ComObject& o, VariantList& a) {
        return wrap(docOf(o).createProcessingInstruction(str(a, 0), str(a, 1)));
    });
    method("createAttribute", 1,
           [](ComObject& o, VariantList& a) { return wrap(docOf(o).createAttribute(str(a, 0))); });
    method("createDocumentFragment", 0,
           [](ComObject& o, VariantList&) { return wrap(docOf(o).createDocumentFragment()); });
    method("createNode", 2, [](ComObject& o, VariantList& a) {
        // The namespace is the optional third argument; left out, it is a null string and nothing
        // is declared.
        return wrap(createNode(docOf(o), nodeTypeArg(arg(a, 0)), str(a, 1), str(a, 2)));
    });

    // File names from scripts may use either separator.
    method("load", 1,
           [](ComObject& o, VariantList& a) { return Variant(docOf(o).load(rtl::NormalizePath(str(a, 0)))); });
    method("loadXML", 1, [](ComObject& o, VariantList& a) { return Variant(docOf(o).loadXML(str(a, 0))); });
    method("save", 1, [](ComObject& o, VariantList& a) {
        const Variant& dest = arg(a, 0);
        // A null object also takes this branch and is refused as "not a document", so it is never
        // mistaken for a file name.
        if (dest.IsDispatch()) {
            // Into another document object.
            Document target = DocumentFromVariant(dest);
            if (target.isNull()) throw DomError(QStringLiteral("Invalid argument: an XML document is expected."));
            // Copies by serialising and parsing, so the two documents share no nodes afterwards.
            if (!target.loadXML(docOf(o).xml())) throw DomError(target.parseError().reason);
            return Variant();
        }
        docOf(o).save(rtl::NormalizePath(str(a, 0)));
        return Variant();
    });
    prop("parseError", [](ComObject& o, VariantList&) { return own(new ParseErrorObject(docOf(o).parseError())); });
    prop("readyState", [](ComObject&, VariantList&) { return Variant(4); }); // loading is synchronous

    prop(
        "async", [](ComObject& o, VariantList&) { return Variant(docOf(o).async()); },
        [](ComObject& o, VariantList& a) {
            docOf(o).setAsync(putValue(a).ToBoolean());
            return Variant();
        });
    prop(
        "preserveWhiteSpace", [](ComObject& o, VariantList&) { return Variant(docOf(o).preserveWhiteSpace()); },
        [](ComObject& o, VariantList& a) {
            docOf(o).setPreserveWhiteSpace(putValue(a).ToBoolean());
            return Variant();
        });
    prop(
        "validateOnParse", [](ComObject& o, VariantList&) { return Variant(docOf(o).docData()->validateOnParse); },
        [](ComObject& o, VariantList& a) {
            // Written as text through setProperty, the same route a script's own setProperty call
            // takes, while the getter reads the flag in DocData directly.
            docOf(o).setProperty(QStringLiteral("ValidateOnParse"),
                                 putValue(a).ToBoolean() ? QStringLiteral("true") : QStringLiteral("false"));
            return Variant();
        });
    // Kept as set; external resources are never loaded whatever it says.
    prop(
        "resolveExternals",
        [](ComObject& o, VariantList&) { return boolText(docOf(o).getProperty(QStringLiteral("ResolveExternals"))); },
        [](ComObject& o, VariantList& a) {
            docOf(o).setProperty(QStringLiteral("ResolveExternals"),
                                 putValue(a).ToBoolean() ? QStringLiteral("true") : QStringLiteral("false"));
            return Variant();
        });
    method("setProperty", 2, [](ComObject& o, VariantList& a) {
        docOf(o).setProperty(str(a, 0), str(a, 1));
        return Variant();
    });
    method("getProperty", 1, [](ComObject& o, VariantList& a) {
        const QString name = str(a, 0);
        // The library returns text for each property, and the name decides the Variant type: the
        // two Selection properties stay strings, the two Max limits become integers, and the rest
        // become booleans. A new property that is not boolean has to be listed here, or boolText
        // would turn its value into true or false.
        const QString value = docOf(o).getProperty(name);
        if (name.compare(QLatin1String("SelectionNamespaces"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("SelectionLanguage"), Qt::CaseInsensitive) == 0)
            return Variant(value);
        if (name.compare(QLatin1String("MaxElementDepth"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("MaxXMLSize"), Qt::CaseInsensitive) == 0)
            return Variant(value.toInt());
        return boolText(value);
    });
}

// ---------------------------------------------------------------- tables

const DispatchTable& nodeTable() {
    // Built once, on first use, and shared by all node objects. The registering lambdas refer to
    // the local table but are used just while it is filled; the stored handlers capture nothing,
    // so returning the table by value leaves no dangling reference.
    static const DispatchTable t = [] {
        DispatchTable t;
        addNodeMembers(t);
        return t;
    }();
    return t;
}

} // namespace

const DispatchTable& NodeObject::Table() const { return nodeTable(); }

const DispatchTable& DocumentObject::Table() const {
    static const DispatchTable t = [] {
        // Takes the node table as its parent, so a document also answers to node members. The
        // parent is a static, so the pointer stays valid for as long as this table is in use.
        DispatchTable t(&nodeTable());
        addDocumentMembers(t);
        return t;
    }();
    return t;
}

const DispatchTable& NodeListObject::Table() const {
    static const DispatchTable t = [] {
        DispatchTable t;
        // One handler serves both list.item(i) and list[i], which keeps the two forms from
        // drifting apart.
        auto item = [](ComObject& o, VariantList& a) {
            return wrap(static_cast<NodeListObject&>(o).list.item(arg(a, 0).ToInteger()));
        };
        t.property(QStringLiteral("length"), -1,
                   [](ComObject& o, VariantList&) { return Variant(static_cast<NodeListObject&>(o).list.length()); });
        t.method(QStringLiteral("item"), -1, item, 1);
        t.property(QString(), -1, item); // default member: list[i]
        t.method(QStringLiteral("nextNode"), -1,
                 [](ComObject& o, VariantList&) { return wrap(static_cast<NodeListObject&>(o).list.nextNode()); });
        // nextNode and reset move the position kept in the object's own list, so they work across
        // separate calls on the same object.
        t.method(QStringLiteral("reset"), -1, [](ComObject& o, VariantList&) {
            static_cast<NodeListObject&>(o).list.reset();
            return Variant();
        });
        return t;
    }();
    return t;
}

const DispatchTable& NamedNodeMapObject::Table() const {
    static const DispatchTable t = [] {
        DispatchTable t;
        // The explicit reference return type matters: without it the lambda would return a copy of
        // the map, and nextNode and reset would act on that copy instead of the object's own
        // position.
        auto m = [](ComObject& o) -> NamedNodeMap& { return static_cast<NamedNodeMapObject&>(o).map; };
        // Captures m by value, since the handler outlives the function that fills the table.
        auto item = [m](ComObject& o, VariantList& a) { return wrap(m(o).item(arg(a, 0).ToInteger())); };
        t.property(QStringLiteral("length"), -1, [m](ComObject& o, VariantList&) { return Variant(m(o).length()); });
        t.method(QStringLiteral("item"), -1, item, 1);
        t.property(QString(), -1, item); // default member: attributes[i]
        t.method(
            QStringLiteral("getNamedItem"), -1,
            [m](ComObject& o, VariantList& a) { return wrap(m(o).getNamedItem(str(a, 0))); }, 1);
        t.method(
            QStringLiteral("setNamedItem"), -1,
            [m](ComObject& o, VariantList& a) { return wrap(m(o).setNamedItem(nodeArg(a, 0))); }, 1);
        t.method(
            QStringLiteral("removeNamedItem"), -1,
            [m](ComObject& o, VariantList& a) { return wrap(m(o).removeNamedItem(str(a, 0))); }, 1);
        t.method(QStringLiteral("nextNode"), -1, [m](ComObject& o, VariantList&) { return wrap(m(o).nextNode()); });
        t.method(QStringLiteral("reset"), -1, [m](ComObject& o, VariantList&) {
            m(o).reset();
            return Variant();
        });
        return t;
    }();
    return t;
}

const DispatchTable& ParseErrorObject::Table() const {
    static const DispatchTable t = [] {
        DispatchTable t;
        // The reference is const and none of the properties has a put handler, so a script can
        // read the error but not change it.
        auto e = [](ComObject& o) -> const ParseError& { return static_cast<ParseErrorObject&>(o).error; };
        t.property(QStringLiteral("errorCode"), -1,
                   [e](ComObject& o, VariantList&) { return Variant(e(o).errorCode); });
        t.property(QStringLiteral("reason"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).reason); });
        t.property(QStringLiteral("srcText"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).srcText); });
        t.property(QStringLiteral("url"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).url); });
        t.property(QStringLiteral("line"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).line); });
        t.property(QStringLiteral("linepos"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).linepos); });
        t.property(QStringLiteral("filepos"), -1, [e](ComObject& o, VariantList&) { return Variant(e(o).filepos); });
        return t;
    }();
    return t;
}

// ---------------------------------------------------------------- public API

Variant ParseErrorToVariant(const ParseError& error) { return own(new ParseErrorObject(error)); }

// The one place where node objects are created, and so where identity is kept: under the table
// lock it either takes a reference to the object already known for the node or enters a new one.
Variant NodeToVariant(const Node& node) {
    if (node.isNull()) return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
    const void* key = identityKey(node);
    IdentityTable& t = identity();
    NodeObject* obj = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        // Looks up and reserves the entry in one step. A fresh entry holds nullptr, so inserted
        // has to be tested before the pointer is used.
        auto [it, inserted] = t.objects.try_emplace(key, nullptr);
        // The object cannot be deleted during this call, as its Release needs the lock held here.
        // Its count may already be 0, though, and then tryAddRef fails and a replacement is made.
        if (!inserted && it->second->tryAddRef()) {
            obj = it->second;
        } else {
            // New, or the old object is on its way out (its Release will see
            // that the entry is no longer its own).
            if (node.nodeType() == NODE_DOCUMENT)
                obj = new DocumentObject(wrapDocument(node.docData()));
            else
                obj = new NodeObject(node);
            // Done before the lock is released, or another thread would find the new object with a
            // count of 0 and replace it at once.
            obj->AddRef();
            it->second = obj;
        }
    }
    Variant v(static_cast<rtl::IDispatchLike*>(obj));
    // Drops the reference taken above now that the Variant has its own: for a new object the count
    // goes 1, 2, 1. Releasing before the Variant is made could delete the object.
    obj->Release();
    return v;
}

// The dynamic cast tells this library's objects from foreign ones. A foreign or null pointer gives
// a null node, which lets nodeArg go on to its XML text route.
Node NodeFromDispatch(rtl::IDispatchLike* obj) {
    if (auto* n = dynamic_cast<NodeObject*>(obj)) return n->node;
    return Node();
}

Node NodeFromVariant(const Variant& v) {
    if (!v.IsDispatch()) return Node();
    return NodeFromDispatch(v.ToDispatch());
}

Document DocumentFromVariant(const Variant& v) {
    Node n = NodeFromVariant(v);
    // Document(nullptr) is the null document that callers test with isNull(); Document() would
    // create a new, empty one, as NewDocumentObject does.
    if (n.isNull() || n.nodeType() != NODE_DOCUMENT) return Document(nullptr);
    return wrapDocument(n.docData());
}

Variant NewDocumentObject() { return NodeToVariant(Document()); }

// These names create the same kind of document object; they differ in the class ID derived from
// the name and, for the free-threaded one, in the threading model.
QStringList DomProgIDs() {
    return {QStringLiteral("Msxml2.DOMDocument"), QStringLiteral("Msxml2.DOMDocument.3.0"),
            QStringLiteral("Msxml2.DOMDocument.4.0"), QStringLiteral("Msxml2.FreeThreadedDOMDocument"),
            QStringLiteral("Microsoft.XMLDOM")};
}

void RegisterDomClasses() {
    for (const QString& progId : DomProgIDs()) {
        auto create = [] {
            Document doc;
            olecom::ComPtr<ComObject> p;
            // Goes through NodeToVariant and not through new, so the document is in the identity
            // table from the start and ownerDocument on its nodes returns this same object.
            Variant v = NodeToVariant(doc);
            // The Variant holds the object until p has taken it, so this assignment must come
            // before v goes out of scope. The cast to NodeObject is valid because NodeToVariant
            // made the object.
            p = static_cast<ComObject*>(static_cast<NodeObject*>(v.ToDispatch()));
            return p;
        };
        olecom::RegisterClassObject(std::make_shared<olecom::ClassFactory>(
            olecom::ClassIdFromName(progId), progId, create,
            progId.contains(QLatin1String("FreeThreaded")) ? QStringLiteral("Both") : QStringLiteral("Apartment")));
    }
}

namespace {
// The classes are available as soon as the library is loaded.
[[maybe_unused]] const bool registeredAtLoad = (RegisterDomClasses(), true);
} // namespace

} // namespace xmldom
