#include "XmlNode.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>

namespace qimserver {

static QString fromXml(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

QString XmlElem::name() const { return m_node ? fromXml(m_node->name) : QString(); }

bool XmlElem::hasAttr(const char* name) const {
    return m_node && xmlHasProp(m_node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

QString XmlElem::attr(const char* name) const {
    if (!m_node) return {};
    xmlChar* v = xmlGetProp(m_node, reinterpret_cast<const xmlChar*>(name));
    QString r = fromXml(v);
    xmlFree(v);
    return r;
}

std::vector<std::pair<QString, QString>> XmlElem::attrs() const {
    std::vector<std::pair<QString, QString>> r;
    if (!m_node) return r;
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

} // namespace

std::unique_ptr<XmlDoc> XmlDoc::parse(const QByteArray& utf8, QString* error) {
    return parseText(utf8, nullptr, error);
}

std::unique_ptr<XmlDoc> XmlDoc::parse(const QByteArray& utf8, const char* element, const std::vector<const char*>& keep,
                                      QString* error) {
    AttrFilter filter{reinterpret_cast<const xmlChar*>(element), &keep, {}};
    return parseText(utf8, &filter, error);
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
