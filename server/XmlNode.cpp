#include "XmlNode.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// --- plain jobs: read in one pass without libxml2 ---

// A text read by readPlain: where each element's name, attributes and texts
// are in it. Elements are in document order (the root first); values are
// decoded when asked for.
struct PlainDoc {
    struct Elem {
        uint32_t nameAt = 0;
        uint32_t nameLen = 0;
        uint32_t firstAttr = 0;
        uint32_t attrCount = 0;
        int32_t firstChild = -1;
        int32_t lastChild = -1;
        int32_t next = -1;
        int32_t firstText = -1;
        int32_t lastText = -1;
        uint32_t begin = 0; // the element's text: from its "<"
        uint32_t end = 0;   // to after its end tag
    };
    struct Attr {
        uint32_t nameAt;
        uint32_t nameLen;
        uint32_t valueAt;
        uint32_t valueLen;
        bool decode; // holds references or white space to normalise
    };
    enum TextKind : uint8_t { AsIs, CharData, CData };
    struct Text {
        uint32_t at;
        uint32_t len;
        int32_t next;
        TextKind kind; // AsIs: no references and no CR
    };
    QByteArray text;
    std::vector<Elem> elems;
    std::vector<Attr> attrs;
    std::vector<Text> texts;

    const char* at(uint32_t offset) const { return text.constData() + offset; }
    const Attr* find(int elem, const char* name) const {
        const Elem& e = elems[size_t(elem)];
        const size_t len = std::strlen(name);
        for (uint32_t k = e.firstAttr; k < e.firstAttr + e.attrCount; ++k) {
            const Attr& a = attrs[k];
            if (a.nameLen == len && std::memcmp(at(a.nameAt), name, len) == 0) return &a;
        }
        return nullptr;
    }
    QString name(int elem) const {
        const Elem& e = elems[size_t(elem)];
        return QString::fromLatin1(at(e.nameAt), qsizetype(e.nameLen));
    }
    QString value(const Attr& a) const { return decoded(a.valueAt, a.valueLen, a.decode ? Value : Plain); }
    QString textOf(const Text& t) const {
        return decoded(t.at, t.len, t.kind == AsIs ? Plain : t.kind == CharData ? Content : Section);
    }

private:
    enum Mode { Plain, Value, Content, Section };
    // What libxml2 makes of the text: line ends read as one "\n" (in an
    // attribute value, as every tab and line end, a space); references
    // replaced (not inside a CDATA section). The text was checked when read.
    QString decoded(uint32_t offset, uint32_t len, Mode mode) const {
        const char* s = at(offset);
        if (mode == Plain) return QString::fromUtf8(s, qsizetype(len));
        std::string out;
        out.reserve(len);
        for (size_t i = 0; i < len;) {
            const char c = s[i];
            if (c == '&' && mode != Section) {
                i = readReference(s, i, len, out);
                continue;
            }
            if (c == '\r' && i + 1 < len && s[i + 1] == '\n') ++i;
            if (mode == Value)
                out += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
            else
                out += c == '\r' ? '\n' : c;
            ++i;
        }
        return QString::fromUtf8(out.data(), qsizetype(out.size()));
    }
};

namespace {

// Byte classes of the plain reader.
enum : uint8_t {
    kTextByte = 1,  // taken as it is in character data
    kValueByte = 2, // taken as it is in an attribute value
    kNameStart = 4,
    kNameByte = 8,
    kSpaceByte = 16,
};

constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> k{};
    for (int c = 0x20; c < 0x80; ++c) k[size_t(c)] = kTextByte | kValueByte;
    for (unsigned char c : {'<', '&', ']'}) k[c] &= uint8_t(~kTextByte);
    for (unsigned char c : {'<', '&', '"', '\''}) k[c] &= uint8_t(~kValueByte);
    k['\t'] = k['\n'] = kTextByte;
    for (int c = 'A'; c <= 'Z'; ++c) k[size_t(c)] |= kNameStart | kNameByte;
    for (int c = 'a'; c <= 'z'; ++c) k[size_t(c)] |= kNameStart | kNameByte;
    k['_'] |= kNameStart | kNameByte;
    for (int c = '0'; c <= '9'; ++c) k[size_t(c)] |= kNameByte;
    k['.'] |= kNameByte;
    k['-'] |= kNameByte;
    for (unsigned char c : {' ', '\t', '\n', '\r'}) k[c] |= kSpaceByte;
    return k;
}();

// The length of the UTF-8 character at s[0] (not ASCII) if it is the
// shortest form of a character XML allows, else 0.
size_t xmlUtf8Char(const unsigned char* s, size_t avail) {
    const unsigned b = s[0];
    const auto cont = [&](size_t k) { return k < avail && (s[k] & 0xC0) == 0x80; };
    if (b < 0xC2) return 0;
    if (b < 0xE0) return cont(1) ? 2 : 0;
    if (b < 0xF0) {
        if (!cont(1) || !cont(2)) return 0;
        const char32_t c = ((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        return c >= 0x800 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF ? 3 : 0;
    }
    if (b < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const char32_t c = ((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// The length of the character at s[0] (not ASCII) as xmlUtf8Char gives it,
// the common two-byte forms (Cyrillic) without a call.
inline size_t utf8CharAt(const unsigned char* s, const unsigned char* end) {
    if (unsigned(s[0]) - 0xC2u < 0x1Eu && end - s >= 2 && (s[1] & 0xC0) == 0x80) return 2;
    return xmlUtf8Char(s, size_t(end - s));
}

// Steps over ASCII bytes from 0x20 that are none of a, b, c, d, sixteen at a
// time where the machine can; the caller's byte loop does the rest.
inline const unsigned char* skipPlainAscii(const unsigned char* p, const unsigned char* end, char a, char b, char c,
                                           char d) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vd = _mm_set1_epi8(d);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: control characters and every byte from 0x80 are below 0x20.
        __m128i m = _mm_cmplt_epi8(v, low);
        m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        if (const int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(unsigned(bits));
        p += 16;
    }
#else
    (void)end, (void)a, (void)b, (void)c, (void)d;
#endif
    return p;
}

// One pass over a job's text that either builds its PlainDoc or gives up
// (read() returns false) at anything it does not take as plainly
// well-formed; it never reports an error of its own.
class PlainReader {
public:
    PlainReader(const QByteArray& text, PlainDoc& doc)
        : m_s(reinterpret_cast<const unsigned char*>(text.constData())), m_n(size_t(text.size())), m_doc(doc) {}

    bool read() {
        // Offsets are kept in 32 bits; libxml2 takes bigger texts.
        if (m_n >= (size_t(1) << 30)) return false;
        if (!declaration()) return false;
        bool rootClosed = false;
        while (m_i < m_n) {
            if (!charData()) return false;
            if (m_i >= m_n) break;
            const unsigned char next = m_i + 1 < m_n ? m_s[m_i + 1] : 0;
            bool ok;
            if (kByteClass[next] & kNameStart) {
                ok = !rootClosed && startTag();
            } else if (next == '/') {
                ok = endTag();
            } else if (startsWith("<!--")) {
                ok = comment();
            } else if (startsWith("<![CDATA[")) {
                ok = !m_open.empty() && cdata();
            } else if (next == '?') {
                ok = instruction();
            } else {
                ok = false; // DOCTYPE, stray "<"
            }
            if (!ok) return false;
            if (!m_doc.elems.empty() && m_open.empty()) rootClosed = true;
        }
        return rootClosed;
    }

private:
    // libxml2 allows 2048 levels to a huge text; the reader takes far fewer.
    static constexpr size_t kMaxDepth = 256;
    static constexpr size_t kMaxName = 1000;

    bool startsWith(std::string_view w) const {
        return m_n - m_i >= w.size() && std::memcmp(m_s + m_i, w.data(), w.size()) == 0;
    }
    bool isSpace(size_t i) const { return kByteClass[m_s[i]] & kSpaceByte; }
    void skipSpace() {
        size_t i = m_i;
        while (i < m_n && (kByteClass[m_s[i]] & kSpaceByte)) ++i;
        m_i = i;
    }
    const char* chars() const { return reinterpret_cast<const char*>(m_s); }

    // Only the declarations the client writes; any other is libxml2's.
    bool declaration() {
        if (!startsWith("<?xml")) return true;
        for (std::string_view d : {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>"})
            if (startsWith(d)) {
                m_i = d.size();
                return true;
            }
        return false;
    }

    // Checks the reference at m_i and steps over it.
    bool reference(size_t end) {
        m_scratch.clear();
        const size_t after = readReference(chars(), m_i, end, m_scratch);
        if (after == 0) return false;
        m_i = after;
        return true;
    }

    // Character data up to the next "<" or the end.
    bool charData() {
        const size_t from = m_i;
        PlainDoc::TextKind kind = PlainDoc::AsIs;
        const unsigned char* const end = m_s + m_n;
        const unsigned char* p = m_s + m_i;
        while (p < end) {
            p = skipPlainAscii(p, end, '<', '&', ']', '<');
            while (p < end && (kByteClass[*p] & kTextByte)) ++p;
            if (p >= end) break;
            const unsigned char c = *p;
            if (c == '<') {
                break;
            } else if (c == '&') {
                m_i = size_t(p - m_s);
                if (m_open.empty() || !reference(m_n)) return false;
                p = m_s + m_i;
                kind = PlainDoc::CharData;
            } else if (c == ']') {
                if (end - p >= 3 && p[1] == ']' && p[2] == '>') return false;
                ++p;
            } else if (c == '\r') {
                kind = PlainDoc::CharData;
                ++p;
            } else if (c >= 0x80) {
                const size_t len = utf8CharAt(p, end);
                if (len == 0) return false;
                p += len;
            } else {
                return false;
            }
        }
        m_i = size_t(p - m_s);
        if (m_i == from) return true;
        if (m_open.empty()) {
            // Outside the root only white space.
            for (size_t k = from; k < m_i; ++k)
                if (!isSpace(k)) return false;
            return true;
        }
        addText(from, kind);
        return true;
    }

    void addText(size_t from, PlainDoc::TextKind kind) {
        PlainDoc::Elem& e = m_doc.elems[size_t(m_open.back())];
        const auto index = int32_t(m_doc.texts.size());
        m_doc.texts.push_back({uint32_t(from), uint32_t(m_i - from), -1, kind});
        if (e.lastText < 0)
            e.firstText = index;
        else
            m_doc.texts[size_t(e.lastText)].next = index;
        e.lastText = index;
    }

    size_t name() {
        const unsigned char* const from = m_s + m_i;
        const unsigned char* const end = m_s + m_n;
        const unsigned char* p = from;
        while (p < end && (kByteClass[*p] & kNameByte)) ++p;
        m_i = size_t(p - m_s);
        return size_t(p - from);
    }

    bool startTag() {
        if (m_open.size() >= kMaxDepth) return false;
        PlainDoc::Elem e;
        e.begin = uint32_t(m_i);
        ++m_i;
        e.nameAt = uint32_t(m_i);
        e.nameLen = uint32_t(name());
        if (e.nameLen > kMaxName || m_i >= m_n || !(isSpace(m_i) || m_s[m_i] == '/' || m_s[m_i] == '>')) return false;
        e.firstAttr = uint32_t(m_doc.attrs.size());
        newTag();
        bool empty = false;
        for (;;) {
            const size_t before = m_i;
            skipSpace();
            if (m_i >= m_n) return false;
            if (m_s[m_i] == '>') {
                ++m_i;
                break;
            }
            if (m_s[m_i] == '/') {
                if (m_i + 1 >= m_n || m_s[m_i + 1] != '>') return false;
                m_i += 2;
                empty = true;
                break;
            }
            if (m_i == before || !(kByteClass[m_s[m_i]] & kNameStart)) return false;
            PlainDoc::Attr a{};
            a.nameAt = uint32_t(m_i);
            a.nameLen = uint32_t(name());
            if (a.nameLen > kMaxName || std::string_view(chars() + a.nameAt, a.nameLen) == "xmlns") return false;
            skipSpace();
            if (m_i >= m_n || m_s[m_i] != '=') return false;
            ++m_i;
            skipSpace();
            if (m_i >= m_n || (m_s[m_i] != '"' && m_s[m_i] != '\'')) return false;
            const unsigned char quote = m_s[m_i++];
            a.valueAt = uint32_t(m_i);
            const unsigned char* const end = m_s + m_n;
            const unsigned char* p = m_s + m_i;
            for (;;) {
                p = skipPlainAscii(p, end, '<', '&', '"', '\'');
                while (p < end && (kByteClass[*p] & kValueByte)) ++p;
                if (p >= end) return false;
                const unsigned char c = *p;
                if (c == quote) {
                    break;
                } else if (c == '"' || c == '\'') {
                    ++p;
                } else if (c == '&') {
                    m_i = size_t(p - m_s);
                    if (!reference(m_n)) return false;
                    p = m_s + m_i;
                    a.decode = true;
                } else if (c == '\t' || c == '\n' || c == '\r') {
                    a.decode = true;
                    ++p;
                } else if (c >= 0x80) {
                    const size_t len = utf8CharAt(p, end);
                    if (len == 0) return false;
                    p += len;
                } else {
                    return false; // "<" or a control character
                }
            }
            m_i = size_t(p - m_s);
            a.valueLen = uint32_t(m_i - a.valueAt);
            ++m_i;
            if (!distinct(a)) return false;
            m_doc.attrs.push_back(a);
        }
        e.attrCount = uint32_t(m_doc.attrs.size() - e.firstAttr);
        const auto index = int32_t(m_doc.elems.size());
        if (!m_open.empty()) {
            PlainDoc::Elem& parent = m_doc.elems[size_t(m_open.back())];
            if (parent.lastChild < 0)
                parent.firstChild = index;
            else
                m_doc.elems[size_t(parent.lastChild)].next = index;
            parent.lastChild = index;
        }
        if (empty) e.end = uint32_t(m_i);
        m_doc.elems.push_back(e);
        if (!empty) m_open.push_back(index);
        return true;
    }

    bool endTag() {
        if (m_open.empty()) return false;
        m_i += 2;
        const size_t at = m_i;
        const size_t len = name();
        PlainDoc::Elem& e = m_doc.elems[size_t(m_open.back())];
        if (len != e.nameLen || std::memcmp(m_s + at, m_s + e.nameAt, len) != 0) return false;
        skipSpace();
        if (m_i >= m_n || m_s[m_i] != '>') return false;
        ++m_i;
        e.end = uint32_t(m_i);
        m_open.pop_back();
        return true;
    }

    bool comment() {
        const std::string_view all(chars(), m_n);
        const size_t from = m_i + 4;
        const size_t dashes = all.find("--", from);
        if (dashes == std::string_view::npos || dashes + 2 >= m_n || m_s[dashes + 2] != '>') return false;
        if (!validXmlUtf8(chars() + from, dashes - from)) return false;
        m_i = dashes + 3;
        return true;
    }

    bool cdata() {
        const std::string_view all(chars(), m_n);
        const size_t from = m_i + 9;
        const size_t close = all.find("]]>", from);
        if (close == std::string_view::npos || !validXmlUtf8(chars() + from, close - from)) return false;
        const bool cr = std::memchr(chars() + from, '\r', close - from) != nullptr;
        m_i = close;
        addText(from, cr ? PlainDoc::CData : PlainDoc::AsIs);
        m_i = close + 3;
        return true;
    }

    bool instruction() {
        m_i += 2;
        const size_t at = m_i;
        if (m_i >= m_n || !(kByteClass[m_s[m_i]] & kNameStart)) return false;
        const size_t len = name();
        // "xml" and names beginning so are reserved: libxml2's to judge.
        if (len > kMaxName ||
            (len >= 3 && (m_s[at] | 0x20) == 'x' && (m_s[at + 1] | 0x20) == 'm' && (m_s[at + 2] | 0x20) == 'l'))
            return false;
        if (startsWith("?>")) {
            m_i += 2;
            return true;
        }
        if (m_i >= m_n || !isSpace(m_i)) return false;
        const std::string_view all(chars(), m_n);
        const size_t close = all.find("?>", m_i);
        if (close == std::string_view::npos || !validXmlUtf8(chars() + m_i, close - m_i)) return false;
        m_i = close + 2;
        return true;
    }

    // --- attribute names of one start tag, told apart by hash ---
    void newTag() {
        ++m_generation;
        m_tagAttrs = 0;
        if (m_generation == 0) { // wrapped: forget every stamp
            std::fill(m_slots.begin(), m_slots.end(), Slot{});
            m_generation = 1;
        }
    }
    struct Slot {
        uint32_t generation = 0;
        uint32_t attr = 0;
    };
    // From the first and last eight bytes and the length: names of one tag
    // mostly differ there, and equal hashes are compared whole anyway.
    static size_t hashOf(const char* s, size_t n) {
        uint64_t head = 0;
        uint64_t tail = 0;
        if (n >= 8) {
            std::memcpy(&head, s, 8);
            std::memcpy(&tail, s + n - 8, 8);
        } else {
            std::memcpy(&head, s, n);
        }
        uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
        return size_t(h ^ (h >> 29));
    }
    // Records a's name for its tag; false when the tag has it already.
    bool distinct(const PlainDoc::Attr& a) {
        if (2 * (m_tagAttrs + 1) > m_slots.size()) grow();
        const uint32_t index = uint32_t(m_doc.attrs.size());
        if (!place(a, index)) return false;
        ++m_tagAttrs;
        return true;
    }
    bool place(const PlainDoc::Attr& a, uint32_t index) {
        const size_t mask = m_slots.size() - 1;
        for (size_t k = hashOf(chars() + a.nameAt, a.nameLen) & mask;; k = (k + 1) & mask) {
            Slot& slot = m_slots[k];
            if (slot.generation != m_generation) {
                slot = {m_generation, index};
                return true;
            }
            const PlainDoc::Attr& b = m_doc.attrs[slot.attr];
            if (b.nameLen == a.nameLen && std::memcmp(chars() + b.nameAt, chars() + a.nameAt, a.nameLen) == 0)
                return false;
        }
    }
    void grow() {
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), Slot{});
        m_generation = 1;
        const uint32_t count = uint32_t(m_doc.attrs.size());
        for (uint32_t k = count - m_tagAttrs; k < count; ++k) place(m_doc.attrs[k], k);
    }

    const unsigned char* m_s;
    size_t m_n;
    PlainDoc& m_doc;
    size_t m_i = 0;
    std::vector<int32_t> m_open; // the elements whose end tag is still to come
    std::string m_scratch;
    std::vector<Slot> m_slots;
    uint32_t m_generation = 0;
    size_t m_tagAttrs = 0;
};

} // namespace

QString XmlElem::name() const {
    if (m_plain) return m_plain->name(m_index);
    return m_node ? fromXml(m_node->name) : QString();
}

bool XmlElem::nameIs(const char* name) const {
    if (m_plain) {
        const PlainDoc::Elem& e = m_plain->elems[size_t(m_index)];
        return std::strlen(name) == e.nameLen && std::memcmp(m_plain->at(e.nameAt), name, e.nameLen) == 0;
    }
    return m_node && xmlStrEqual(m_node->name, reinterpret_cast<const xmlChar*>(name));
}

bool XmlElem::hasAttr(const char* name) const {
    if (m_plain) return m_plain->find(m_index, name) != nullptr;
    if (!m_node) return false;
    if (const AttrList* w = wideAttrs(m_node)) return findWide(*w, name) != nullptr;
    return xmlHasProp(m_node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

QString XmlElem::attr(const char* name) const {
    if (m_plain) {
        const PlainDoc::Attr* a = m_plain->find(m_index, name);
        return a ? m_plain->value(*a) : QString();
    }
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
    if (m_plain) {
        const PlainDoc::Elem& e = m_plain->elems[size_t(m_index)];
        r.reserve(e.attrCount);
        for (uint32_t k = e.firstAttr; k < e.firstAttr + e.attrCount; ++k) {
            const PlainDoc::Attr& a = m_plain->attrs[k];
            r.emplace_back(QString::fromLatin1(m_plain->at(a.nameAt), qsizetype(a.nameLen)), m_plain->value(a));
        }
        return r;
    }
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
    if (m_plain) {
        for (int32_t c = m_plain->elems[size_t(m_index)].firstChild; c >= 0; c = m_plain->elems[size_t(c)].next)
            r.emplace_back(m_plain, c);
        return r;
    }
    if (!m_node) return r;
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) r.emplace_back(c);
    return r;
}

XmlElem XmlElem::firstChild(const char* name) const {
    if (m_plain) {
        for (int32_t c = m_plain->elems[size_t(m_index)].firstChild; c >= 0; c = m_plain->elems[size_t(c)].next)
            if (XmlElem e(m_plain, c); e.nameIs(name)) return e;
        return {};
    }
    if (!m_node) return {};
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return XmlElem(c);
    return {};
}

QString XmlElem::cdataText() const {
    QString r;
    if (m_plain) {
        for (int32_t t = m_plain->elems[size_t(m_index)].firstText; t >= 0; t = m_plain->texts[size_t(t)].next)
            r += m_plain->textOf(m_plain->texts[size_t(t)]);
        return r;
    }
    if (!m_node) return r;
    for (xmlNode* c = m_node->children; c; c = c->next)
        if (c->type == XML_CDATA_SECTION_NODE || c->type == XML_TEXT_NODE) r += fromXml(c->content);
    return r;
}

QString XmlElem::xml() const {
    if (m_plain) {
        // Rare (fault rules over the text read the whole job with libxml2):
        // the element's own text is parsed and written as libxml2 writes it.
        const PlainDoc::Elem& e = m_plain->elems[size_t(m_index)];
        const auto doc = XmlDoc::parse(m_plain->text.mid(qsizetype(e.begin), qsizetype(e.end - e.begin)));
        return doc ? doc->root().xml() : QString();
    }
    if (!m_node) return {};
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, m_node->doc, m_node, 0, 0);
    QString r = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return r;
}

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
    std::unique_ptr<XmlDoc> doc = parseText(scan.text, nullptr, nullptr);
    // A refused text is read whole for the reason: libxml2 recovers from
    // some faults and reports the last, which the cut text may change.
    if (!doc) return parseText(utf8, nullptr, error);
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

std::unique_ptr<XmlDoc> XmlDoc::readPlain(const QByteArray& utf8) {
    auto plain = std::make_unique<PlainDoc>();
    plain->text = utf8;
    // A row of a packet is some thousand bytes of tens of attributes.
    plain->attrs.reserve(size_t(utf8.size()) / 32);
    plain->elems.reserve(size_t(utf8.size()) / 512);
    PlainReader reader(utf8, *plain);
    if (!reader.read()) return nullptr;
    std::unique_ptr<XmlDoc> r(new XmlDoc);
    r->m_plain = std::move(plain);
    return r;
}

XmlDoc::XmlDoc() = default;

std::unique_ptr<XmlDoc> XmlDoc::adopt(_xmlDoc* d) {
    std::unique_ptr<XmlDoc> r(new XmlDoc);
    r->m_doc = d;
    return r;
}

XmlDoc::~XmlDoc() {
    if (m_doc) xmlFreeDoc(m_doc);
}

XmlElem XmlDoc::root() const {
    if (m_plain) return XmlElem(m_plain.get(), 0);
    return XmlElem(xmlDocGetRootElement(m_doc));
}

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
