/*
 * Walks two documents in step, from the document fields down through child nodes, namespaces and
 * attributes, and returns the first difference as text, or an empty string when there is none.
 * TreeDiff::of starts the walk in compareDocs; compareChildren and compareNode then call each
 * other, so recursion goes as deep as the tree. The checks share one message, why_, and the path
 * built on the way down leads it: "document/0/1@2" is the third attribute of the second child of
 * the first top-level node. The two arguments are not equal in rank: parent, previous and document
 * links are checked in the first tree only.
 */
#pragma once
// Compares two libxml2 trees field by field (everything the parser sets),
// for the tests and the fuzz target of the quick reader.

#include <libxml/tree.h>
#include <libxml/dict.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <string>

namespace xmldom::testing {

// A null pointer prints as a bare null and a string is quoted, so a missing value and the text
// "null" look different in a message.
inline std::string show(const xmlChar* s) {
    if (!s) return "null";
    // appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string
    std::string quoted(1, '"');
    quoted.append(reinterpret_cast<const char*>(s)).push_back('"');
    return quoted;
}

// Null equals only null: a missing string and an empty one count as different, because a parser
// can leave either.
inline bool sameString(const xmlChar* a, const xmlChar* b) {
    return (!a && !b) || (a && b && std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0);
}

class TreeDiff {
public:
    // Empty when the two documents are the same tree.
    static std::string of(xmlDocPtr a, xmlDocPtr b) {
        TreeDiff d(a, b);
        d.compareDocs();
        return d.why_;
    }

private:
    TreeDiff(xmlDocPtr a, xmlDocPtr b) : a_(a), b_(b) {}

    // Keeps the first message and ignores later ones, so checks may go on after a failure without
    // hiding its cause. The constant false lets callers write "equal || fail(...)" or return the
    // call directly.
    bool fail(const std::string& where, const std::string& what) {
        if (why_.empty()) why_ = where + ": " + what;
        return false;
    }

    bool field(const std::string& where, const char* name, long long x, long long y) {
        return x == y || fail(where, std::string(name) + " " + std::to_string(x) + " vs " + std::to_string(y));
    }

    bool text(const std::string& where, const char* name, const xmlChar* x, const xmlChar* y) {
        return sameString(x, y) || fail(where, std::string(name) + " " + show(x) + " vs " + show(y));
    }

    // How a name is held: one of libxml2's constants, the dictionary's, or
    // the node's own.
    int nameKind(xmlDocPtr doc, const xmlChar* name) const {
        // Compares addresses, not characters: two equal names can still differ here, for instance
        // 4 against 5 when one is in the document's dictionary and the other is its own
        // allocation. That difference decides whether freeing the node must free the string.
        if (!name) return 0;
        if (name == xmlStringText) return 1;
        if (name == xmlStringTextNoenc) return 2;
        if (name == xmlStringComment) return 3;
        if (doc->dict && xmlDictOwns(doc->dict, name) == 1) return 4;
        return 5;
    }

    void compareDocs() {
        const std::string w = "document";
        text(w, "version", a_->version, b_->version);
        text(w, "encoding", a_->encoding, b_->encoding);
        text(w, "URL", a_->URL, b_->URL);
        field(w, "standalone", a_->standalone, b_->standalone);
        field(w, "charset", a_->charset, b_->charset);
        field(w, "properties", a_->properties, b_->properties);
        field(w, "parseFlags", a_->parseFlags, b_->parseFlags);
        field(w, "compression", a_->compression, b_->compression);
        // From here on pointers are reduced to present or absent, since two separate documents
        // hold different addresses. What the id, ref and oldNs tables contain is not compared.
        field(w, "dict", a_->dict != nullptr, b_->dict != nullptr);
        field(w, "intSubset", a_->intSubset != nullptr, b_->intSubset != nullptr);
        field(w, "extSubset", a_->extSubset != nullptr, b_->extSubset != nullptr);
        field(w, "ids", a_->ids != nullptr, b_->ids != nullptr);
        field(w, "refs", a_->refs != nullptr, b_->refs != nullptr);
        field(w, "oldNs", a_->oldNs != nullptr, b_->oldNs != nullptr);
        // The cast works because libxml2 gives documents, nodes and attributes the same leading
        // fields, among them children, last, parent and doc.
        compareChildren(w, reinterpret_cast<xmlNodePtr>(a_), reinterpret_cast<xmlNodePtr>(b_));
    }

    // With list false just the one declaration a node refers to is compared; its next pointer
    // belongs to the element that declares it and must not be followed.
    void compareNs(const std::string& w, xmlNsPtr x, xmlNsPtr y, bool list) {
        while (x || y) {
            if (!x || !y) {
                fail(w, "namespace lists differ in length");
                return;
            }
            text(w, "ns href", x->href, y->href);
            text(w, "ns prefix", x->prefix, y->prefix);
            field(w, "ns type", x->type, y->type);
            if (!list) return;
            x = x->next;
            y = y->next;
        }
    }

    void compareChildren(const std::string& w, xmlNodePtr pa, xmlNodePtr pb) {
        xmlNodePtr x = pa->children, y = pb->children;
        int i = 0;
        xmlNodePtr prevX = nullptr;
        for (; x || y; x = x->next, y = y->next, ++i) {
            const std::string here = w + "/" + std::to_string(i);
            if (!x || !y) {
                fail(here, x ? "extra node in the first tree" : "extra node in the second tree");
                return;
            }
            if (x->parent != pa || x->prev != prevX || x->doc != a_) fail(here, "links of the first tree");
            prevX = x;
            if (!compareNode(here, x, y)) return;
        }
        // After a full walk prevX is the final child, or null for an empty list, so last must
        // match in both cases.
        if (pa->last != prevX) fail(w, "last child of the first tree");
        if (pb->children && (!pb->last || pb->last->next)) fail(w, "last child of the second tree");
    }

    bool compareNode(const std::string& w, xmlNodePtr x, xmlNodePtr y) {
        // A different type ends the comparison of this node at once, as the fields below would not
        // correspond.
        if (!field(w, "type", x->type, y->type)) return false;
        text(w, "name", x->name, y->name);
        // Declarations of a DTD have other layouts; no plain document has them.
        if (x->type != XML_ELEMENT_NODE && x->type != XML_TEXT_NODE && x->type != XML_CDATA_SECTION_NODE &&
            x->type != XML_COMMENT_NODE && x->type != XML_PI_NODE)
            return why_.empty();
        field(w, "name kind", nameKind(a_, x->name), nameKind(b_, y->name));
        text(w, "content", x->content, y->content);
        field(w, "content kind", nameKind(a_, x->content), nameKind(b_, y->content));
        field(w, "line", x->line, y->line);
        field(w, "extra", x->extra, y->extra);
        // Compared as raw values, because libxml2 can store a large line number in this pointer
        // field.
        field(w, "psvi", reinterpret_cast<long long>(x->psvi), reinterpret_cast<long long>(y->psvi));
        field(w, "ns", x->ns != nullptr, y->ns != nullptr);
        if (x->ns && y->ns) compareNs(w, x->ns, y->ns, false);
        if (x->type == XML_ELEMENT_NODE) {
            compareNs(w + " nsDef", x->nsDef, y->nsDef, true);
            xmlAttrPtr ax = x->properties, ay = y->properties;
            int i = 0;
            xmlAttrPtr prev = nullptr;
            for (; ax || ay; ax = ax->next, ay = ay->next, ++i) {
                const std::string here = w + "@" + std::to_string(i);
                if (!ax || !ay) return fail(here, "attribute lists differ in length");
                if (ax->parent != x || ax->prev != prev || ax->doc != a_) fail(here, "links of the first tree");
                prev = ax;
                field(here, "type", ax->type, ay->type);
                text(here, "name", ax->name, ay->name);
                field(here, "name kind", nameKind(a_, ax->name), nameKind(b_, ay->name));
                field(here, "atype", ax->atype, ay->atype);
                field(here, "psvi", reinterpret_cast<long long>(ax->psvi), reinterpret_cast<long long>(ay->psvi));
                field(here, "ns", ax->ns != nullptr, ay->ns != nullptr);
                if (ax->ns && ay->ns) compareNs(here, ax->ns, ay->ns, false);
                compareChildren(here, reinterpret_cast<xmlNodePtr>(ax), reinterpret_cast<xmlNodePtr>(ay));
            }
        } else if (x->properties || y->properties) {
            fail(w, "properties on a node that is no element");
        }
        compareChildren(w, x, y);
        // False after a difference anywhere so far, which stops the sibling loop in
        // compareChildren.
        return why_.empty();
    }

    xmlDocPtr a_;
    xmlDocPtr b_;
    std::string why_;
};

} // namespace xmldom::testing
