// Serialisation of the DOM as UTF-8 text: attributes in their stored order,
// no indentation, CDATA kept, namespace declarations added where a moved
// or detached node would otherwise lose its binding.

#include "XmlDomPrivate.h"
#include "xmldom/XmlInterop.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace xmldom {

using namespace detail;

namespace {

// Appends to a byte array through an inline fast path: the writer adds a
// few bytes at a time (a bracket, a name, a quote), and each library append
// costs more than the bytes it adds. The array is grown ahead in large steps
// and cut back to what was written when the sink is done.
class Sink {
public:
    explicit Sink(QByteArray& out) : m_out(out), m_used(out.size()) { reopen(); }
    ~Sink() { done(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void put(char c) {
        if (m_used == m_cap) grow(1);
        m_data[m_used++] = c;
    }
    void put(const char* s, qsizetype n) {
        if (n <= 0) return;
        if (m_cap - m_used < n) grow(n);
        std::memcpy(m_data + m_used, s, size_t(n));
        m_used += n;
    }
    void put(const char* s) { put(s, qsizetype(std::strlen(s))); }
    void put(const xmlChar* s) { put(reinterpret_cast<const char*>(s)); }
    void put(const QByteArray& b) { put(b.constData(), b.size()); }
    template <size_t N> void lit(const char (&s)[N]) { put(s, qsizetype(N - 1)); }

    // The array as written so far, for work on it in place; reopen() after.
    QByteArray& done() {
        if (m_data) m_out.resize(m_used);
        m_data = nullptr;
        m_cap = m_used;
        return m_out;
    }
    void reopen() {
        m_used = m_out.size();
        m_cap = m_used;
        m_data = nullptr;
    }

private:
    void grow(qsizetype need) {
        const qsizetype cap = std::max<qsizetype>(m_cap + m_cap / 2, m_used + need + 256);
        m_out.resize(cap);
        m_data = m_out.data();
        m_cap = cap;
    }
    QByteArray& m_out;
    qsizetype m_used;
    qsizetype m_cap = 0;
    char* m_data = nullptr;
};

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

// Bytes that may need a reference: the end of the text and the characters
// replacementOf knows (bit 1 in character data, bit 2 in attribute values).
struct EscapeTable {
    unsigned char kind[256] = {};
    constexpr EscapeTable() {
        kind[0] = 3;
        for (unsigned char c : {'&', '<', '>', '\r'}) kind[c] = 3;
        for (unsigned char c : {'"', '\t', '\n'}) kind[c] = 2;
    }
};
constexpr EscapeTable kEscape;

void escape(Sink& out, const xmlChar* s, bool inAttr) {
    if (!s) return;
    const unsigned char mask = inAttr ? 2 : 1;
    const char* p = reinterpret_cast<const char*>(s);
    const char* run = p;
    for (;; ++p) {
        if (!(kEscape.kind[static_cast<unsigned char>(*p)] & mask)) continue;
        out.put(run, p - run);
        if (!*p) return;
        out.put(replacementOf(*p, inAttr));
        run = p + 1;
    }
}

void escapeText(Sink& out, const xmlChar* s) { escape(out, s, false); }
void escapeAttr(Sink& out, const xmlChar* s) { escape(out, s, true); }

// "]]>" cannot stand inside one section: split it across two.
void appendCData(Sink& out, const char* content) {
    out.lit("<![CDATA[");
    for (const char* end; (end = std::strstr(content, "]]>")); content = end + 3) {
        out.put(content, end - content);
        out.lit("]]]]><![CDATA[>");
    }
    out.put(content);
    out.lit("]]>");
}

// A node's qualified name (see appendQName).
void putQName(Sink& out, xmlNodePtr n) {
    if (n->type == XML_NAMESPACE_DECL) {
        xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
        out.lit("xmlns");
        if (ns->prefix) {
            out.put(':');
            out.put(ns->prefix);
        }
        return;
    }
    if (n->ns && n->ns->prefix) {
        out.put(n->ns->prefix);
        out.put(':');
    }
    if (n->name) out.put(n->name);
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
    ~Writer() {
        if (dict_) xmlDictFree(dict_);
    }

    void node(xmlNodePtr start) {
        if (start->type == XML_DOCUMENT_NODE || start->type == XML_HTML_DOCUMENT_NODE) {
            for (xmlNodePtr c = start->children; c; c = c->next) {
                if (c->type == XML_PI_NODE && !forSave_ && c->name &&
                    std::strcmp(reinterpret_cast<const char*>(c->name), "xml") == 0) {
                    QByteArray decl = declarationWithoutEncoding(c->content);
                    out_.lit("<?xml");
                    if (!decl.isEmpty()) {
                        out_.put(' ');
                        out_.put(decl);
                    }
                    out_.lit("?>");
                } else {
                    subtree(c);
                }
                out_.lit("\r\n");
            }
            return;
        }
        if (start->type == XML_DOCUMENT_FRAG_NODE) {
            for (xmlNodePtr c = start->children; c; c = c->next) subtree(c);
            return;
        }
        if (start->type == XML_ATTRIBUTE_NODE) {
            putQName(out_, start);
            out_.lit("=\"");
            attrValue(reinterpret_cast<xmlAttrPtr>(start));
            out_.put('"');
            return;
        }
        if (start->type == XML_NAMESPACE_DECL) {
            putQName(out_, start);
            out_.lit("=\"");
            escapeAttr(out_, reinterpret_cast<xmlNsPtr>(start)->href);
            out_.put('"');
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
        out_.lit(" xmlns");
        if (ns->prefix) {
            out_.put(':');
            out_.put(ns->prefix);
        }
        out_.lit("=\"");
        escapeAttr(out_, ns->href);
        out_.put('"');
        scope_.push_back({ns->prefix, ns->href});
    }

    void attrValue(xmlAttrPtr a) {
        for (xmlNodePtr c = a->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                escapeAttr(out_, c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                out_.put('&');
                out_.put(c->name);
                out_.put(';');
            }
        }
    }

    // Writes the start of n; returns true when its children follow.
    bool open(xmlNodePtr n) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            marks_.push_back(scope_.size());
            out_.put('<');
            putQName(out_, n);
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) writeDeclaration(ns);
            // Declarations written as plain attributes count as declarations too.
            // This walk is the first to touch the attributes of a row that has
            // gone cold since it was built: what the next walks read (each
            // attribute's namespace, its text node's content) is asked for
            // here, so that it comes in while the walk goes on.
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                __builtin_prefetch(&a->ns);
                if (a->children) __builtin_prefetch(&a->children->content);
                if (!a->name || a->name[0] != 'x' || a->ns ||
                    std::strncmp(reinterpret_cast<const char*>(a->name), "xmlns", 5) != 0)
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
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (a->children) __builtin_prefetch(a->children->content);
                if (a->ns) declare(a->ns);
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                out_.put(' ');
                putQName(out_, reinterpret_cast<xmlNodePtr>(a));
                out_.lit("=\"");
                attrValue(a);
                out_.put('"');
            }
            if (!n->children) {
                out_.lit("/>");
                scope_.resize(marks_.back());
                marks_.pop_back();
                return false;
            }
            out_.put('>');
            return true;
        }
        case XML_TEXT_NODE:
            escapeText(out_, n->content);
            return false;
        case XML_CDATA_SECTION_NODE:
            appendCData(out_, reinterpret_cast<const char*>(n->content ? n->content : BAD_CAST ""));
            return false;
        case XML_COMMENT_NODE:
            out_.lit("<!--");
            if (n->content) out_.put(n->content);
            out_.lit("-->");
            return false;
        case XML_PI_NODE:
            out_.lit("<?");
            out_.put(n->name);
            if (n->content && *n->content) {
                out_.put(' ');
                out_.put(n->content);
            }
            out_.lit("?>");
            return false;
        case XML_ENTITY_REF_NODE:
            out_.put('&');
            out_.put(n->name);
            out_.put(';');
            return false;
        case XML_DTD_NODE: {
            xmlBufferPtr buf = xmlBufferCreate();
            if (!buf) throw std::bad_alloc();
            xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
            if (ctx) {
                xmlSaveTree(ctx, n);
                xmlSaveClose(ctx);
                out_.put(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
            }
            xmlBufferFree(buf);
            QByteArray& text = out_.done();
            while (text.endsWith('\n')) text.chop(1);
            out_.reopen();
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
        out_.lit("</");
        putQName(out_, n);
        out_.put('>');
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

    Sink out_;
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
    Sink sink(out);
    escapeAttr(sink, reinterpret_cast<const xmlChar*>(v.constData()));
}

void AppendCDataSection(QByteArray& out, const QString& text) {
    Sink sink(out);
    appendCData(sink, text.toUtf8().constData());
}

} // namespace xmldom
