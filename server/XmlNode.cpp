#include "XmlNode.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qimserver {

static QString fromXml(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

using AttrList = std::vector<std::pair<QString, QString>>;

// The attributes of a wide element, read aside from libxml2 (see parseWide).
static const AttrList* wideAttrs(const xmlNode* n) { return static_cast<const AttrList*>(n->_private); }

static const QString* findWide(const AttrList& list, const char* name) {
    const QLatin1String key(name);
    for (const auto& [n, v] : list)
        if (n == key) return &v;
    return nullptr;
}

QString XmlElem::name() const { return m_node ? fromXml(m_node->name) : QString(); }

bool XmlElem::hasAttr(const char* name) const {
    if (!m_node) return false;
    if (const AttrList* w = wideAttrs(m_node)) return findWide(*w, name) != nullptr;
    return xmlHasProp(m_node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

QString XmlElem::attr(const char* name) const {
    if (!m_node) return {};
    if (const AttrList* w = wideAttrs(m_node)) {
        const QString* v = findWide(*w, name);
        return v ? *v : QString();
    }
    xmlChar* v = xmlGetProp(m_node, reinterpret_cast<const xmlChar*>(name));
    QString r = fromXml(v);
    xmlFree(v);
    return r;
}

std::vector<std::pair<QString, QString>> XmlElem::attrs() const {
    std::vector<std::pair<QString, QString>> r;
    if (!m_node) return r;
    if (const AttrList* w = wideAttrs(m_node)) return *w;
    for (xmlAttr* a = m_node->properties; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(m_node->doc, a->children, 1);
        r.emplace_back(fromXml(a->name), fromXml(v));
        xmlFree(v);
    }
    return r;
}

std::vector<XmlElem> XmlElem::children() const {
    std::vector<XmlElem> r;
    if (!m_node) return r;
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) r.emplace_back(c);
    return r;
}

XmlElem XmlElem::firstChild(const char* name) const {
    if (!m_node) return {};
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return XmlElem(c);
    return {};
}

QString XmlElem::cdataText() const {
    QString r;
    if (!m_node) return r;
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_CDATA_SECTION_NODE || c->type == XML_TEXT_NODE) r += fromXml(c->content);
    return r;
}

QString XmlElem::xml() const {
    if (!m_node) return {};
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, m_node->doc, m_node, 0, 0);
    QString r = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return r;
}

namespace {

// The tree is only read: short texts (most attribute values of a job's rows)
// are kept inside their nodes instead of in blocks of their own.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE | XML_PARSE_COMPACT;

struct AttrFilter {
    const xmlChar* element;
    const std::vector<const char*>* keep;
    std::vector<const xmlChar*> kept; // five pointers per attribute, as the parser hands them over
};

void startFiltered(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                   const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    auto* f = static_cast<AttrFilter*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (!xmlStrEqual(localname, f->element)) {
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                              attributes);
        return;
    }
    f->kept.clear();
    int kept = 0;
    int keptDefaulted = 0;
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        bool wanted = false;
        for (const char* name : *f->keep)
            if (xmlStrEqual(a[0], reinterpret_cast<const xmlChar*>(name))) wanted = true;
        if (!wanted) continue;
        f->kept.insert(f->kept.end(), a, a + 5);
        ++kept;
        if (i >= nbAttributes - nbDefaulted) ++keptDefaulted;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, kept, keptDefaulted, f->kept.data());
}

// Parses with the parser's own error record, so that the reason given is
// this text's (an empty text has none in the global record, which may still
// hold an earlier text's).
std::unique_ptr<XmlDoc> parseText(const QByteArray& utf8, AttrFilter* filter, QString* error) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw std::bad_alloc();
    if (filter) {
        ctxt->_private = filter;
        ctxt->sax->startElementNs = startFiltered;
    }
    xmlDocPtr d = xmlCtxtReadMemory(ctxt, utf8.constData(), utf8.size(), nullptr, "UTF-8", kParseOptions);
    if (d && (!ctxt->wellFormed || !xmlDocGetRootElement(d))) {
        xmlFreeDoc(d);
        d = nullptr;
    }
    if (!d && error) {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        *error = e && e->message ? QString::fromUtf8(e->message).trimmed() : QStringLiteral("не XML");
    }
    xmlFreeParserCtxt(ctxt);
    return d ? XmlDoc::adopt(d) : nullptr;
}

// --- wide elements: their start tags read aside from libxml2 ---

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Whether s[0, n) is UTF-8 of characters XML allows (shortest forms only).
bool validXmlUtf8(const char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!isXmlChar(b)) return false;
            ++i;
            continue;
        }
        const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (len == 0 || b > 0xF4 || i + len > n) return false;
        char32_t c = b & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kShortest[len] || !isXmlChar(c)) return false;
        i += len;
    }
    return true;
}

// The reference at s[i] ('&'), decoded onto out; the position after its ';',
// or 0 when it is not a predefined entity or a reference to an XML character.
size_t readReference(const char* s, size_t i, size_t end, std::string& out) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    const std::string_view rest(s + i + 1, end - i - 1);
    for (const auto& [name, c] : kNamed)
        if (rest.substr(0, name.size()) == name) {
            out += c;
            return i + 1 + name.size();
        }
    if (rest.empty() || rest[0] != '#') return 0;
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    size_t k = hex ? 2 : 1;
    char32_t c = 0;
    const size_t first = k;
    for (; k < rest.size() && rest[k] != ';'; ++k) {
        const char d = rest[k];
        int v = -1;
        if (d >= '0' && d <= '9')
            v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
        if (v < 0 || k - first >= 8) return 0;
        c = c * (hex ? 16 : 10) + char32_t(v);
    }
    if (k == first || k >= rest.size() || !isXmlChar(c)) return 0;
    appendUtf8(out, c);
    return i + 1 + k + 1;
}

// The attributes of the start tag whose name ends before s[i], up to its
// closing ">" or "/>" (returned: the position of that "/" or ">"); 0 when the
// tag is anything but plain attributes with distinct names.
size_t readWideTag(const char* s, size_t i, size_t end, AttrList& attrs) {
    std::unordered_set<std::string_view> seen;
    std::string value;
    for (;;) {
        const size_t before = i;
        while (i < end && isSpace(s[i])) ++i;
        if (i >= end) return 0;
        if (s[i] == '>' || (s[i] == '/' && i + 1 < end && s[i + 1] == '>')) return i;
        if (i == before || !isNameStart(s[i])) return 0;
        const size_t nameAt = i;
        while (i < end && isNameChar(s[i])) ++i;
        const std::string_view name(s + nameAt, i - nameAt);
        if (name == "xmlns") return 0;
        while (i < end && isSpace(s[i])) ++i;
        if (i >= end || s[i] != '=') return 0;
        ++i;
        while (i < end && isSpace(s[i])) ++i;
        if (i >= end || (s[i] != '"' && s[i] != '\'')) return 0;
        const char quote = s[i++];
        const size_t valueAt = i;
        value.clear();
        for (; i < end && s[i] != quote;) {
            const char c = s[i];
            if (c == '&') {
                i = readReference(s, i, end, value);
                if (i == 0) return 0;
                continue;
            }
            if (c == '<') return 0;
            // Line ends and tabs written as they are read as spaces ("\r\n" as one).
            if (c == '\r' && i + 1 < end && s[i + 1] == '\n') ++i;
            value += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
            ++i;
        }
        if (i >= end || !validXmlUtf8(s + valueAt, i - valueAt) || !seen.insert(name).second) return 0;
        ++i;
        attrs.emplace_back(QString::fromLatin1(name.data(), qsizetype(name.size())),
                           QString::fromUtf8(value.data(), qsizetype(value.size())));
    }
}

// The text with the attributes of the wide start tags it could read cut out,
// and those attributes: one entry per start tag named in wide, in document
// order (empty for a tag left in the text). The scan follows the markup of a
// document without a DTD; at a DOCTYPE or markup it does not know it stops,
// leaving the rest as it is.
struct WideScan {
    QByteArray text;
    std::vector<std::optional<AttrList>> tags;
};

WideScan scanWide(const QByteArray& utf8, const std::vector<const char*>& wide) {
    WideScan r;
    const char* s = utf8.constData();
    const size_t end = size_t(utf8.size());
    const std::string_view all(s, end);
    size_t copied = 0;
    bool lifted = false;
    const auto skipPast = [&](size_t from, std::string_view close) {
        const size_t at = all.find(close, from);
        return at == std::string_view::npos ? std::string_view::npos : at + close.size();
    };
    // Another XML version reads line ends and characters otherwise.
    if (all.substr(0, 5) == "<?xml") {
        const size_t close = all.find("?>");
        const std::string_view decl = all.substr(0, close);
        if (decl.find("version=\"1.0\"") == std::string_view::npos &&
            decl.find("version='1.0'") == std::string_view::npos)
            return {utf8, {}};
    }
    for (size_t i = 0; i < end;) {
        const size_t lt = all.find('<', i);
        if (lt == std::string_view::npos) break;
        const std::string_view at = all.substr(lt);
        if (at.substr(0, 4) == "<!--") {
            i = skipPast(lt + 4, "-->");
        } else if (at.substr(0, 9) == "<![CDATA[") {
            i = skipPast(lt + 9, "]]>");
        } else if (at.substr(0, 2) == "<!") {
            break;
        } else if (at.substr(0, 2) == "<?") {
            i = skipPast(lt + 2, "?>");
        } else if (at.substr(0, 2) == "</") {
            i = skipPast(lt + 2, ">");
        } else {
            size_t k = lt + 1;
            while (k < end && !isSpace(s[k]) && s[k] != '/' && s[k] != '>' && s[k] != '<') ++k;
            const std::string_view name = all.substr(lt + 1, k - lt - 1);
            const bool isWide =
                std::any_of(wide.begin(), wide.end(), [&](const char* w) { return name == std::string_view(w); });
            if (isWide) {
                AttrList attrs;
                const size_t close = readWideTag(s, k, end, attrs);
                if (close) {
                    r.text.append(s + copied, qsizetype(k - copied));
                    // Line ends stay, so that libxml2 counts the lines of
                    // what follows (its reasons name them) as in the text.
                    for (size_t c = k; c < close; ++c)
                        if (s[c] == '\n' || s[c] == '\r') r.text.append(s[c]);
                    copied = close;
                    lifted = true;
                    r.tags.emplace_back(std::move(attrs));
                    i = close;
                    continue;
                }
                r.tags.emplace_back();
            }
            // Any other start tag: up to its ">", past quoted values.
            for (i = k; i < end && s[i] != '>'; ++i)
                if (s[i] == '"' || s[i] == '\'') {
                    i = all.find(s[i], i + 1);
                    if (i == std::string_view::npos) break;
                }
            if (i != std::string_view::npos) i = i < end ? i + 1 : std::string_view::npos;
        }
        if (i == std::string_view::npos) break;
    }
    if (!lifted) return {utf8, {}};
    r.text.append(s + copied, qsizetype(end - copied));
    return r;
}

} // namespace

std::unique_ptr<XmlDoc> XmlDoc::parse(const QByteArray& utf8, QString* error) {
    return parseText(utf8, nullptr, error);
}

std::unique_ptr<XmlDoc> XmlDoc::parse(const QByteArray& utf8, const char* element, const std::vector<const char*>& keep,
                                      QString* error) {
    AttrFilter filter{reinterpret_cast<const xmlChar*>(element), &keep, {}};
    return parseText(utf8, &filter, error);
}

std::unique_ptr<XmlDoc> XmlDoc::parseWide(const QByteArray& utf8, const std::vector<const char*>& wide,
                                          QString* error) {
    WideScan scan = scanWide(utf8, wide);
    if (scan.tags.empty()) return parseText(utf8, nullptr, error);
    std::unique_ptr<XmlDoc> doc = parseText(scan.text, nullptr, error);
    if (!doc) return doc;
    // The k-th wide element of the tree is the k-th wide start tag of the
    // text (no DTD, so no element comes from elsewhere). Should the two ever
    // disagree, the text is read whole instead of losing what was cut out.
    std::vector<xmlNode*> elements;
    xmlNode* n = xmlDocGetRootElement(doc->m_doc);
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            if ((!n->ns || !n->ns->prefix) &&
                std::any_of(wide.begin(), wide.end(), [&](const char* w) { return xmlStrEqual(n->name, BAD_CAST w); }))
                elements.push_back(n);
            if (n->children) {
                n = n->children;
                continue;
            }
        }
        while (n && !n->next) {
            n = n->parent;
            if (n && n->type != XML_ELEMENT_NODE) n = nullptr;
        }
        if (n) n = n->next;
    }
    if (elements.size() != scan.tags.size()) return parseText(utf8, nullptr, error);
    doc->m_wide.reserve(scan.tags.size());
    for (size_t k = 0; k < elements.size(); ++k)
        if (scan.tags[k]) {
            doc->m_wide.push_back(std::move(*scan.tags[k]));
            elements[k]->_private = &doc->m_wide.back();
        }
    return doc;
}

std::unique_ptr<XmlDoc> XmlDoc::adopt(_xmlDoc* d) {
    std::unique_ptr<XmlDoc> r(new XmlDoc);
    r->m_doc = d;
    return r;
}

XmlDoc::~XmlDoc() {
    if (m_doc) xmlFreeDoc(m_doc);
}

XmlElem XmlDoc::root() const { return XmlElem(xmlDocGetRootElement(m_doc)); }

void appendXmlAttrEscaped(std::string& out, const char* s, size_t n) {
    // 1 = needs a reference, 2 = dropped (control characters XML 1.0 cannot hold)
    static const auto kind = [] {
        std::array<unsigned char, 256> k{};
        for (int c = 0; c < 0x20; ++c) k[size_t(c)] = 2;
        for (unsigned char c : {'&', '<', '>', '"', '\t', '\n', '\r'}) k[c] = 1;
        return k;
    }();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kind[c]) continue;
        out.append(s + start, i - start);
        start = i + 1;
        if (kind[c] == 2) continue;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            out += "&#13;";
            break;
        }
    }
    out.append(s + start, n - start);
}

std::string escAttr(const QString& s) {
    std::string out;
    const QByteArray b = s.toUtf8();
    appendXmlAttrEscaped(out, b.constData(), size_t(b.size()));
    return out;
}

std::string cdata(const QString& s) {
    QString t = s;
    t.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
    return "<![CDATA[" + t.toStdString() + "]]>";
}

} // namespace qimserver
