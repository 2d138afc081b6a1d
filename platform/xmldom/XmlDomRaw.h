#pragma once
// Access to the libxml2 objects behind the DOM facade, for platform code
// that adds schema validation, canonical forms or XSLT on top of it. Not
// for application code.
//
// Notes for users of the raw tree:
// - A parsed XML declaration is kept as a processing-instruction node named
//   "xml" that is the document's first child (as the DOM shows it); skip it
//   where a raw libxml2 consumer must not see it (canonical forms, XSLT).
// - Elements created by name ("ed:ED101") carry that raw name and no
//   namespace; "xmlns"/"xmlns:p" attributes set through setAttribute() are
//   plain attributes. Parsed nodes use libxml2 namespaces (node->ns,
//   node->nsDef).
// - Nodes unlinked from the tree must be handed to DocData::adoptOrphan()
//   so they are freed with the document, never freed directly while a
//   handle may point at them.

#include "xmldom/XmlDom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <utility>
#include <vector>

namespace xmldom {

struct DocData {
    std::atomic<int> refs{0};
    std::atomic<int> nodeRefs{0}; // handles and lists that point into the tree
    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> orphans; // unlinked nodes owned by this document
    std::vector<xmlNsPtr> orphanNs;  // removed namespace declarations
    struct Retired {
        xmlDocPtr doc;
        std::vector<xmlNodePtr> orphans;
        std::vector<xmlNsPtr> orphanNs;
    };
    std::vector<Retired> retired; // earlier trees still reachable by handles
    size_t orphanCompactAt = 1024;
    quint64 treeVersion = 0; // bumped on every change of a child list
    // The last child visited through any live child list (a script that
    // asks for node.childNodes.item(i) in a loop gets a new list each time).
    xmlNodePtr childWalkParent = nullptr;
    xmlNodePtr childWalkNode = nullptr;
    int childWalkIndex = -1;
    quint64 childWalkVersion = 0;
    // The attribute found last by name: the next search on its element
    // starts after it, as attributes are mostly read in their order.
    xmlAttrPtr lastAttr = nullptr;

    ParseError error;
    bool preserveWhiteSpace = false;
    bool async = true;
    bool prohibitDtd = false;
    bool validateOnParse = true;
    QString selectionNamespaces;
    QString selectionLanguage = QStringLiteral("XPath");
    std::vector<std::pair<QByteArray, QByteArray>> nsMap; // prefix -> uri
    std::vector<std::pair<QString, QString>> otherProps;

    DocData();
    ~DocData();
    DocData(const DocData&) = delete;
    DocData& operator=(const DocData&) = delete;

    void ref() { refs.fetch_add(1, std::memory_order_relaxed); }
    void deref() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // A list or attribute map handle holds both the document and its tree.
    void refHandle() {
        ref();
        nodeRefs.fetch_add(1, std::memory_order_relaxed);
    }
    void derefHandle() {
        nodeRefs.fetch_sub(1, std::memory_order_relaxed);
        deref();
    }
    // Registers a node without parent (created, cloned or removed).
    void adoptOrphan(xmlNodePtr node);
    void adoptOrphanNs(xmlNsPtr ns);
    // Replaces the tree; the old one is freed now when nothing points into
    // it, or kept until this object dies.
    void replaceTree(xmlDocPtr fresh);
};

// Wrap a raw pointer of d's tree (or an xmlNsPtr of an nsDef list) as a
// handle; nullptr gives a null node.
Node wrapNode(DocData* d, void* p);
Document wrapDocument(DocData* d);
// Wrap a libxml2 document made elsewhere (e.g. an XSLT result); the new
// Document owns it.
Document adoptDocument(xmlDocPtr doc);

inline xmlDocPtr rawDoc(const Node& n) { return n.docData() ? n.docData()->doc : nullptr; }
inline xmlNodePtr rawNode(const Node& n) { return static_cast<xmlNodePtr>(n.rawPointer()); }

// The parser options used for every load: no network, no entity
// substitution, no external DTD, CDATA kept, errors not printed.
int parseOptions();

// Serialise a node as UTF-8 the way Node::xml() does.
void serialize(xmlNodePtr node, QByteArray& out, bool forSave = false);

} // namespace xmldom
