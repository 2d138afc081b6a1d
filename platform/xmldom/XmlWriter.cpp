// Serialisation of the DOM as UTF-8 text: attributes in their stored order,
// no indentation, CDATA kept, namespace declarations added where a moved
// or detached node would otherwise lose its binding.

#include "XmlDomPrivate.h"
#include "xmldom/XmlInterop.h"

#include <libxml/xmlsave.h>

#include <cstring>
#include <vector>

namespace xmldom {

using namespace detail;

namespace {

// The reference that stands for c in character data or, with inAttr, in a
// double-quoted attribute value (where quotes, tabs and line feeds are
// escaped too); null where c is written as it is.
const char* replacementOf(char c, bool inAttr) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\r':
        return "&#13;";
    case '"':
        return inAttr ? "&quot;" : nullptr;
    case '\t':
        return inAttr ? "&#9;" : nullptr;
    case '\n':
        return inAttr ? "&#10;" : nullptr;
    default:
        return nullptr;
    }
}

void escape(QByteArray& out, const xmlChar* s, bool inAttr) {
    if (!s) return;
    const char* p = reinterpret_cast<const char*>(s);
    const char* run = p;
    for (; *p; ++p) {
        const char* rep = replacementOf(*p, inAttr);
        if (!rep) continue;
        out.append(run, p - run);
        out += rep;
        run = p + 1;
    }
    out.append(run, p - run);
}

void escapeText(QByteArray& out, const xmlChar* s) { escape(out, s, false); }
void escapeAttr(QByteArray& out, const xmlChar* s) { escape(out, s, true); }

// "]]>" cannot stand inside one section: split it across two.
void appendCData(QByteArray& out, const char* content) {
    QByteArray c(content);
    c.replace("]]>", "]]]]><![CDATA[>");
    out += "<![CDATA[";
    out += c;
    out += "]]>";
}

// The XML declaration shown by xml(): without its encoding, which only
// means something for bytes written by save().
QByteArray declarationWithoutEncoding(const xmlChar* content) {
    QByteArray c(reinterpret_cast<const char*>(content ? content : BAD_CAST ""));
    auto isSpace = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    int i = c.indexOf("encoding");
    if (i < 0) return c;
    int j = i + 8;
    while (j < c.size() && isSpace(c[j])) ++j;
    if (j >= c.size() || c[j] != '=') return c;
    ++j;
    while (j < c.size() && isSpace(c[j])) ++j;
    if (j >= c.size() || (c[j] != '"' && c[j] != '\'')) return c;
    int end = c.indexOf(c[j], j + 1);
    if (end < 0) return c;
    int start = i;
    while (start > 0 && isSpace(c[start - 1])) --start;
    c.remove(start, end + 1 - start);
    return c.trimmed();
}

struct Scope {
    const xmlChar* prefix; // nullptr = default namespace
    const xmlChar* href;
};

class Writer {
public:
    Writer(QByteArray& out, bool forSave) : out_(out), forSave_(forSave) {}

    void node(xmlNodePtr start) {
        if (start->type == XML_DOCUMENT_NODE || start->type == XML_HTML_DOCUMENT_NODE) {
            for (xmlNodePtr c = start->children; c; c = c->next) {
                if (c->type == XML_PI_NODE && !forSave_ && c->name &&
                    std::strcmp(reinterpret_cast<const char*>(c->name), "xml") == 0) {
                    QByteArray decl = declarationWithoutEncoding(c->content);
                    out_ += "<?xml";
                    if (!decl.isEmpty()) {
                        out_ += ' ';
                        out_ += decl;
                    }
                    out_ += "?>";
                } else {
                    subtree(c);
                }
                out_ += "\r\n";
            }
            return;
        }
        if (start->type == XML_DOCUMENT_FRAG_NODE) {
            for (xmlNodePtr c = start->children; c; c = c->next) subtree(c);
            return;
        }
        if (start->type == XML_ATTRIBUTE_NODE) {
            appendQName(out_, start);
            out_ += "=\"";
            attrValue(reinterpret_cast<xmlAttrPtr>(start));
            out_ += '"';
            return;
        }
        if (start->type == XML_NAMESPACE_DECL) {
            appendQName(out_, start);
            out_ += "=\"";
            escapeAttr(out_, reinterpret_cast<xmlNsPtr>(start)->href);
            out_ += '"';
            return;
        }
        subtree(start);
    }

private:
    void subtree(xmlNodePtr start) {
        xmlNodePtr n = start;
        for (;;) {
            if (open(n)) {
                n = n->children;
                continue;
            }
            for (;;) {
                if (n == start) return;
                if (n->next) {
                    n = n->next;
                    break;
                }
                n = n->parent;
                close(n);
            }
        }
    }

    bool inScope(const xmlChar* prefix, const xmlChar* href) const {
        for (size_t i = scope_.size(); i-- > 0;) {
            const Scope& s = scope_[i];
            if (xmlStrEqual(s.prefix, prefix) || (!s.prefix && !prefix)) return xmlStrEqual(s.href, href) != 0;
        }
        return false;
    }

    void declare(xmlNsPtr ns) {
        if (!ns || !ns->href) return;
        if (ns->prefix && std::strcmp(reinterpret_cast<const char*>(ns->prefix), "xml") == 0) return;
        if (inScope(ns->prefix, ns->href)) return;
        writeDeclaration(ns);
    }

    // Writes the declaration of ns on the open start tag and brings it into scope.
    void writeDeclaration(xmlNsPtr ns) {
        out_ += " xmlns";
        if (ns->prefix) {
            out_ += ':';
            out_ += reinterpret_cast<const char*>(ns->prefix);
        }
        out_ += "=\"";
        escapeAttr(out_, ns->href);
        out_ += '"';
        scope_.push_back({ns->prefix, ns->href});
    }

    void attrValue(xmlAttrPtr a) {
        for (xmlNodePtr c = a->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                escapeAttr(out_, c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                out_ += '&';
                out_ += reinterpret_cast<const char*>(c->name);
                out_ += ';';
            }
        }
    }

    // Writes the start of n; returns true when its children follow.
    bool open(xmlNodePtr n) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            marks_.push_back(scope_.size());
            out_ += '<';
            appendQName(out_, n);
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) writeDeclaration(ns);
            // Declarations written as plain attributes count as declarations too.
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (a->ns || !a->name || std::strncmp(reinterpret_cast<const char*>(a->name), "xmlns", 5) != 0)
                    continue;
                const char* rest = reinterpret_cast<const char*>(a->name) + 5;
                if (*rest != 0 && *rest != ':') continue;
                QByteArray v;
                appendAttrValue(v, a);
                const xmlChar* href = xmlDictLookup(dict(), BAD_CAST v.constData(), int(v.size()));
                const xmlChar* prefix = *rest ? xmlDictLookup(dict(), BAD_CAST(rest + 1), -1) : nullptr;
                scope_.push_back({prefix, href});
            }
            declare(n->ns);
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                if (a->ns) declare(a->ns);
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                out_ += ' ';
                appendQName(out_, reinterpret_cast<xmlNodePtr>(a));
                out_ += "=\"";
                attrValue(a);
                out_ += '"';
            }
            if (!n->children) {
                out_ += "/>";
                scope_.resize(marks_.back());
                marks_.pop_back();
                return false;
            }
            out_ += '>';
            return true;
        }
        case XML_TEXT_NODE:
            escapeText(out_, n->content);
            return false;
        case XML_CDATA_SECTION_NODE:
            appendCData(out_, reinterpret_cast<const char*>(n->content ? n->content : BAD_CAST ""));
            return false;
        case XML_COMMENT_NODE:
            out_ += "<!--";
            if (n->content) out_ += reinterpret_cast<const char*>(n->content);
            out_ += "-->";
            return false;
        case XML_PI_NODE:
            out_ += "<?";
            out_ += reinterpret_cast<const char*>(n->name);
            if (n->content && *n->content) {
                out_ += ' ';
                out_ += reinterpret_cast<const char*>(n->content);
            }
            out_ += "?>";
            return false;
        case XML_ENTITY_REF_NODE:
            out_ += '&';
            out_ += reinterpret_cast<const char*>(n->name);
            out_ += ';';
            return false;
        case XML_DTD_NODE: {
            xmlBufferPtr buf = xmlBufferCreate();
            if (!buf) throw std::bad_alloc();
            xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
            if (ctx) {
                xmlSaveTree(ctx, n);
                xmlSaveClose(ctx);
                out_.append(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
            }
            xmlBufferFree(buf);
            while (out_.endsWith('\n')) out_.chop(1);
            return false;
        }
        case XML_DOCUMENT_FRAG_NODE:
            if (n->children) return true;
            return false;
        default:
            return false;
        }
    }

    void close(xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE) return;
        out_ += "</";
        appendQName(out_, n);
        out_ += '>';
        scope_.resize(marks_.back());
        marks_.pop_back();
    }

    xmlDictPtr dict() {
        if (!dict_) {
            dict_ = xmlDictCreate();
            if (!dict_) throw std::bad_alloc();
        }
        return dict_;
    }

public:
    ~Writer() {
        if (dict_) xmlDictFree(dict_);
    }

private:
    QByteArray& out_;
    bool forSave_;
    std::vector<Scope> scope_;
    std::vector<size_t> marks_;
    xmlDictPtr dict_ = nullptr;
};

} // namespace

void serialize(xmlNodePtr node, QByteArray& out, bool forSave) {
    if (!node) return;
    Writer w(out, forSave);
    w.node(node);
}

void AppendAttributeValue(QByteArray& out, const QString& value) {
    const QByteArray v = value.toUtf8();
    escapeAttr(out, reinterpret_cast<const xmlChar*>(v.constData()));
}

void AppendCDataSection(QByteArray& out, const QString& text) { appendCData(out, text.toUtf8().constData()); }

} // namespace xmldom
