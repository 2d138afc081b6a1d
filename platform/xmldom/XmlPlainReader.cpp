// The quick reader of plain documents. What it builds must match libxml2's
// parser (2.9, SAX2 tree builder, no entity substitution) node for node:
// names from the document's dictionary, attributes in document order, one
// text node per run of character data, adjacent CDATA sections joined, and
// the line numbers the parser notes. Whatever it is not sure of it leaves.

#include "XmlPlainReader.h"

#include "XmlDomPrivate.h"

#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace xmldom::detail {

namespace {

thread_local bool tEnabled = true;

// What the parser puts in every document it reads in one mode (options,
// properties, character set), taken once from the parser itself.
struct DocTraits {
    bool ok = false;
    int parseFlags = 0;
    int properties = 0;
    int charset = 0;
    int compression = 0;
};

const DocTraits& traitsFor(bool fromText) {
    auto probe = [](bool text) {
        DocTraits t;
        ensureInit();
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (!ctxt) return t;
        const int opts = parseOptions() | (text ? XML_PARSE_IGNORE_ENC : 0);
        if (xmlDocPtr doc = xmlCtxtReadMemory(ctxt, "<a/>", 4, nullptr, nullptr, opts)) {
            t.ok = ctxt->wellFormed != 0;
            t.parseFlags = doc->parseFlags;
            t.properties = doc->properties;
            t.charset = doc->charset;
            t.compression = doc->compression;
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(ctxt);
        return t;
    };
    static const DocTraits text = probe(true);
    static const DocTraits bytes = probe(false);
    return fromText ? text : bytes;
}

struct GiveUp {};

// Deeper documents are left to the parser, which limits the depth.
constexpr int kMaxDepth = 200;
constexpr qsizetype kMaxName = 1000;
// The parser hands non-ASCII character data over in pieces of (at least)
// this many bytes; a text node notes the line where its first piece was
// handed over.
constexpr int kBigBuffer = 300;

inline bool isAsciiNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

constexpr bool asciiNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

struct NameChars {
    bool at[256];
    constexpr NameChars() : at() {
        for (int c = 0; c < 256; ++c) at[c] = asciiNameChar(static_cast<unsigned char>(c));
    }
};
constexpr NameChars kNameChars;

inline bool isAsciiNameChar(unsigned char c) { return kNameChars.at[c]; }

// Name characters beyond ASCII that are taken (a part of what XML allows;
// Latin, Greek and Cyrillic letters among them).
inline bool isWideNameStart(unsigned cp) {
    return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
           (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF);
}

inline bool isWideNameChar(unsigned cp) { return isWideNameStart(cp) || cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F); }

inline bool isXmlChar(unsigned cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool isBlankText(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
    return true;
}

xmlChar* copyString(const char* s, size_t n) {
    auto* r = static_cast<xmlChar*>(xmlMalloc(n + 1));
    if (!r) throw std::bad_alloc();
    if (n) std::memcpy(r, s, n);
    r[n] = 0;
    return r;
}

class Reader {
public:
    Reader(const char* data, qsizetype size, bool fromText, bool keepBlanks, xmlDictPtr shareDict)
        : cur_(reinterpret_cast<const unsigned char*>(data)), end_(cur_ + size), fromText_(fromText),
          keepBlanks_(keepBlanks), shareDict_(shareDict) {}

    ~Reader() {
        if (doc_) xmlFreeDoc(doc_);
    }

    xmlDocPtr read(const QString& url) {
        const DocTraits& traits = traitsFor(fromText_);
        if (!traits.ok) return nullptr;
        try {
            readDocument(traits, url);
        } catch (const GiveUp&) { return nullptr; }
        xmlDocPtr doc = doc_;
        doc_ = nullptr;
        return doc;
    }

private:
    struct Level {
        xmlNodePtr node;
        xmlNodePtr cdata = nullptr; // the last child, when it is a CDATA section
    };
    struct PendingAttr {
        const xmlChar* name;
        const unsigned char* value; // a plain value: in the input
        size_t start;               // any other: in scratch_
        size_t length;
        bool plain; // taken by the parser as it stands (no reference, ASCII only)
    };

    [[noreturn]] static void giveUp() { throw GiveUp{}; }

    int peek(qsizetype k = 0) const { return cur_ + k < end_ ? cur_[k] : -1; }
    bool startsWith(const char* s) const {
        const size_t n = std::strlen(s);
        return size_t(end_ - cur_) >= n && std::memcmp(cur_, s, n) == 0;
    }

    // Blanks of markup; a carriage return is left to the parser.
    int skipBlanks() {
        const unsigned char* start = cur_;
        while (cur_ < end_) {
            const unsigned char c = *cur_;
            if (c == ' ' || c == '\t')
                ++cur_;
            else if (c == '\n') {
                ++line_;
                ++cur_;
            } else
                break;
        }
        return int(cur_ - start);
    }

    // One well-formed UTF-8 sequence of an XML character at p (p[0] >= 0x80).
    unsigned decodeWide(const unsigned char* p, int* len) const {
        const qsizetype left = end_ - p;
        const unsigned char c = p[0];
        unsigned cp;
        int n;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else
            giveUp();
        if (left < n) giveUp();
        for (int i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) giveUp();
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || !isXmlChar(cp)) giveUp();
        *len = n;
        return cp;
    }

    const xmlChar* intern(const unsigned char* s, qsizetype n) {
        // The same names come again and again: a small cache spares the
        // dictionary's hashing.
        const unsigned slot = (unsigned(n) * 31u + s[0] * 7u + s[n - 1]) & (kCache - 1);
        const xmlChar* hit = cache_[slot];
        if (hit && std::memcmp(hit, s, size_t(n)) == 0 && hit[n] == 0) return hit;
        const xmlChar* name = lookup(s, n);
        cache_[slot] = name;
        return name;
    }

    // The length of the well-formed UTF-8 sequence of an XML character at p
    // (p[0] >= 0x80); two-byte sequences (Cyrillic text) take the short way.
    int wideLength(const unsigned char* p) const {
        if (p[0] >= 0xC2 && p[0] <= 0xDF) {
            if (end_ - p < 2 || (p[1] & 0xC0) != 0x80) giveUp();
            return 2;
        }
        int len;
        decodeWide(p, &len);
        return len;
    }

    const xmlChar* lookup(const unsigned char* s, qsizetype n) {
        const xmlChar* r = xmlDictLookup(doc_->dict, s, int(n));
        if (!r) giveUp(); // the dictionary's limit: the parser reports it
        return r;
    }

    // The parser keeps very short texts and blank runs between tags in the
    // dictionary, when they are handed over straight from the input; next
    // is the byte after the text there.
    xmlChar* content(const unsigned char* s, size_t n, bool fromInput, int next, int afterNext) {
        if (fromInput && (next == '"' || next == '\'' || (next == '<' && afterNext != '!'))) {
            bool intern = n <= 3;
            if (!intern && n < 60 && next == '<' && isBlankText(reinterpret_cast<const char*>(s), n)) intern = true;
            if (intern) return const_cast<xmlChar*>(lookup(s, qsizetype(n)));
        }
        return copyString(reinterpret_cast<const char*>(s), n);
    }

    // hint: the name expected here (the same attribute of the element
    // before), checked before any lookup.
    const xmlChar* readName(const xmlChar* hint = nullptr) {
        if (hint) {
            const unsigned char* p = cur_;
            const xmlChar* h = hint;
            while (*h && p < end_ && *p == *h) {
                ++p;
                ++h;
            }
            if (!*h && (p >= end_ || (*p < 0x80 && !isAsciiNameChar(*p)))) {
                cur_ = p;
                return hint;
            }
        }
        const unsigned char* start = cur_;
        if (cur_ >= end_) giveUp();
        if (isAsciiNameStart(*cur_))
            ++cur_;
        else if (*cur_ >= 0x80) {
            int len;
            if (!isWideNameStart(decodeWide(cur_, &len))) giveUp();
            cur_ += len;
        } else
            giveUp();
        while (cur_ < end_) {
            const unsigned char c = *cur_;
            if (isAsciiNameChar(c))
                ++cur_;
            else if (c >= 0x80) {
                int len;
                if (!isWideNameChar(decodeWide(cur_, &len))) giveUp();
                cur_ += len;
            } else
                break;
        }
        const qsizetype n = cur_ - start;
        if (n > kMaxName) giveUp();
        return intern(start, n);
    }

    // A reference at cur_ ('&'): the five predefined entities and character
    // references; its characters are appended to out.
    void readReference(std::string& out) {
        ++cur_;
        if (peek() == '#') {
            ++cur_;
            const bool hex = peek() == 'x';
            if (hex) ++cur_;
            unsigned value = 0;
            int digits = 0;
            for (;;) {
                const int c = peek();
                unsigned d;
                if (c >= '0' && c <= '9')
                    d = unsigned(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = unsigned(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = unsigned(c - 'A' + 10);
                else
                    break;
                value = value * (hex ? 16 : 10) + d;
                if (value > 0x10FFFF) giveUp();
                ++digits;
                ++cur_;
            }
            if (digits == 0 || peek() != ';' || !isXmlChar(value)) giveUp();
            ++cur_;
            appendUtf8(out, value);
            return;
        }
        static constexpr struct {
            const char* name;
            char c;
        } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const auto& e : kEntities)
            if (startsWith(e.name)) {
                cur_ += std::strlen(e.name);
                out += e.c;
                return;
            }
        giveUp();
    }

    void setLine(xmlNodePtr n, int line, bool text) {
        if (line < 65535)
            n->line = static_cast<unsigned short>(line);
        else {
            n->line = 65535;
            // With big line numbers the parser keeps a text node's true line.
            if (text && (traitsFor(fromText_).parseFlags & XML_PARSE_BIG_LINES))
                n->psvi = reinterpret_cast<void*>(static_cast<ptrdiff_t>(line));
        }
    }

    static void link(xmlNodePtr parent, xmlNodePtr n) {
        n->parent = parent;
        if (parent->last) {
            parent->last->next = n;
            n->prev = parent->last;
        } else
            parent->children = n;
        parent->last = n;
    }

    xmlNodePtr newNode(xmlElementType type, const xmlChar* name, xmlNodePtr parent) {
        auto* n = static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode)));
        if (!n) throw std::bad_alloc();
        std::memset(n, 0, sizeof(xmlNode));
        n->type = type;
        n->name = name;
        n->doc = doc_;
        link(parent, n);
        return n;
    }


    void readDeclaration() {
        // <?xml version="1.0" encoding="..." standalone="..."?>, strictly.
        cur_ += 5;
        auto pseudo = [&](const char* name) -> std::pair<const unsigned char*, qsizetype> {
            const unsigned char* save = cur_;
            const int saveLine = line_;
            if (skipBlanks() == 0 || !startsWith(name)) {
                cur_ = save;
                line_ = saveLine;
                return {nullptr, 0};
            }
            cur_ += std::strlen(name);
            skipBlanks();
            if (peek() != '=') giveUp();
            ++cur_;
            skipBlanks();
            const int q = peek();
            if (q != '"' && q != '\'') giveUp();
            const unsigned char* v = ++cur_;
            while (cur_ < end_ && *cur_ != q) ++cur_;
            if (cur_ >= end_) giveUp();
            return {v, (cur_++) - v};
        };
        auto equals = [](std::pair<const unsigned char*, qsizetype> v, const char* s) {
            return v.second == qsizetype(std::strlen(s)) && std::memcmp(v.first, s, size_t(v.second)) == 0;
        };
        const auto version = pseudo("version");
        if (!version.first || !equals(version, "1.0")) giveUp();
        const auto encoding = pseudo("encoding");
        if (encoding.first) {
            const qsizetype n = encoding.second;
            const unsigned char* e = encoding.first;
            if (n == 0 || !((e[0] >= 'a' && e[0] <= 'z') || (e[0] >= 'A' && e[0] <= 'Z'))) giveUp();
            for (qsizetype i = 1; i < n; ++i)
                if (!isAsciiNameChar(e[i])) giveUp();
            if (!fromText_) {
                // Bytes are read here only when they are UTF-8 as declared.
                const QByteArray name(reinterpret_cast<const char*>(e), n);
                if (name.compare("UTF-8", Qt::CaseInsensitive) != 0 && name.compare("UTF8", Qt::CaseInsensitive) != 0)
                    giveUp();
                declaredEncoding_ = name;
            }
        }
        const auto standalone = pseudo("standalone");
        standalone_ = -2;
        if (standalone.first) {
            if (equals(standalone, "yes"))
                standalone_ = 1;
            else if (equals(standalone, "no"))
                standalone_ = 0;
            else
                giveUp();
        }
        skipBlanks();
        if (!startsWith("?>")) giveUp();
        cur_ += 2;
    }

    // Comments, blanks; a PI or DOCTYPE is left to the parser.
    void readMisc(xmlNodePtr parent) {
        for (;;) {
            skipBlanks();
            if (startsWith("<!--"))
                readComment(parent);
            else
                return;
        }
    }

    void readComment(xmlNodePtr parent) {
        cur_ += 4;
        const unsigned char* start = cur_;
        for (;;) {
            if (cur_ >= end_) giveUp();
            const unsigned char c = *cur_;
            if (c == '-' && peek(1) == '-') {
                if (peek(2) != '>') giveUp();
                break;
            }
            if (c == '\n') {
                ++line_;
                ++cur_;
            } else if (c >= 0x20 && c < 0x80)
                ++cur_;
            else if (c == '\t')
                ++cur_;
            else if (c >= 0x80) {
                int len;
                decodeWide(cur_, &len);
                cur_ += len;
            } else
                giveUp();
        }
        xmlNodePtr n = newNode(XML_COMMENT_NODE, xmlStringComment, parent);
        n->content = copyString(reinterpret_cast<const char*>(start), size_t(cur_ - start));
        cur_ += 3;
        setLine(n, line_, false);
    }

    void readCData(Level& level) {
        cur_ += 9;
        const unsigned char* start = cur_;
        for (;;) {
            if (cur_ >= end_) giveUp();
            const unsigned char c = *cur_;
            if (c == ']' && peek(1) == ']' && peek(2) == '>') break;
            if (c == '\n') {
                ++line_;
                ++cur_;
            } else if ((c >= 0x20 && c < 0x80) || c == '\t')
                ++cur_;
            else if (c >= 0x80) {
                int len;
                decodeWide(cur_, &len);
                cur_ += len;
            } else
                giveUp();
        }
        const size_t n = size_t(cur_ - start);
        cur_ += 3;
        if (level.cdata) {
            // The parser joins a CDATA section to one just before it.
            xmlNodePtr c = level.cdata;
            const size_t old = std::strlen(reinterpret_cast<const char*>(c->content));
            auto* joined = static_cast<xmlChar*>(xmlRealloc(c->content, old + n + 1));
            if (!joined) throw std::bad_alloc();
            std::memcpy(joined + old, start, n);
            joined[old + n] = 0;
            c->content = joined;
        } else {
            xmlNodePtr c = newNode(XML_CDATA_SECTION_NODE, nullptr, level.node);
            c->content = copyString(reinterpret_cast<const char*>(start), n);
            level.cdata = c;
        }
    }

    // The line the parser is on when it hands over the first piece of a run
    // of character data starting at s: the first '<' or '&' or non-ASCII
    // byte after at least one character, or, for a run that starts with
    // non-ASCII text, the point where its buffer of such text fills.
    int firstPieceLine(const unsigned char* s, int line) const {
        const unsigned char* q = s;
        while (q < end_ && *q != '<' && *q != '&' && *q < 0x80) {
            if (*q == '\n') ++line;
            ++q;
        }
        if (q > s || q >= end_ || *q < 0x80) return line;
        int filled = 0;
        while (q < end_ && *q != '<' && *q != '&') {
            int len = 1;
            if (*q >= 0x80) {
                len = (*q >= 0xF0) ? 4 : (*q >= 0xE0) ? 3 : 2;
            }
            // The parser moves past the character (and its line end)
            // before it hands the full buffer over.
            filled += len;
            if (*q == '\n') ++line;
            if (filled >= kBigBuffer) return line;
            q += len;
        }
        return line;
    }

    // Character data up to the next '<'; the text joins what the parser
    // would join into one node.
    void readText(Level& level) {
        const unsigned char* start = cur_;
        const int startLine = line_;
        bool copied = false; // a reference was met: the characters are in text_
        bool ascii = true;
        const unsigned char* run = cur_;
        for (;;) {
            // A run of characters taken as they stand.
            while (cur_ < end_) {
                const unsigned char c = *cur_;
                if (c >= 0x20 && c < 0x80) {
                    if (c == '<' || c == '&') break;
                    // A literal "]]>" in character data is the parser's error.
                    if (c == '>' && cur_ - start >= 2 && cur_[-1] == ']' && cur_[-2] == ']') giveUp();
                    ++cur_;
                } else if (c == '\n') {
                    ++line_;
                    ++cur_;
                } else if (c == '\t')
                    ++cur_;
                else if (c >= 0x80) {
                    ascii = false;
                    cur_ += wideLength(cur_);
                } else
                    giveUp();
            }
            if (cur_ >= end_) giveUp();
            if (*cur_ == '<') break;
            if (!copied) {
                text_.clear();
                copied = true;
            }
            text_.append(reinterpret_cast<const char*>(run), size_t(cur_ - run));
            readReference(text_);
            run = cur_;
        }
        if (copied) text_.append(reinterpret_cast<const char*>(run), size_t(cur_ - run));
        const char* s = copied ? text_.data() : reinterpret_cast<const char*>(start);
        const size_t n = copied ? text_.size() : size_t(cur_ - start);
        level.cdata = nullptr;
        if (n == 0) return;
        if (!keepBlanks_ && isBlankText(s, n)) return;
        xmlNodePtr t = newNode(XML_TEXT_NODE, xmlStringText, level.node);
        // A plain run of ASCII text is handed over in one piece.
        t->content = content(reinterpret_cast<const unsigned char*>(s), n, !copied && ascii, '<', peek(1));
        setLine(t, firstPieceLine(start, startLine), true);
    }

    void readStartTag(std::vector<Level>& stack) {
        ++cur_; // '<'
        xmlNodePtr parent = stack.empty() ? reinterpret_cast<xmlNodePtr>(doc_) : stack.back().node;
        const xmlChar* name = readName();
        xmlNodePtr el = newNode(XML_ELEMENT_NODE, name, parent);
        if (!stack.empty()) stack.back().cdata = nullptr;
        attrs_.clear();
        scratch_.clear();
        bool empty = false;
        for (;;) {
            const int blanks = skipBlanks();
            const int c = peek();
            if (c == '>') {
                break;
            }
            if (c == '/') {
                if (peek(1) != '>') giveUp();
                empty = true;
                break;
            }
            if (blanks == 0) giveUp();
            const unsigned char* nameStart = cur_;
            const size_t index = attrs_.size();
            const xmlChar* attrName = readName(index < lastNames_.size() ? lastNames_[index] : nullptr);
            if (index < lastNames_.size())
                lastNames_[index] = attrName;
            else
                lastNames_.push_back(attrName);
            if (cur_ - nameStart == 5 && std::memcmp(nameStart, "xmlns", 5) == 0) giveUp();
            skipBlanks();
            if (peek() != '=') giveUp();
            ++cur_;
            skipBlanks();
            readAttrValue(attrName);
        }
        const int line = line_;
        cur_ += empty ? 2 : 1;
        setLine(el, line, false);
        checkUnique();
        // The attributes are made one after another and their text nodes
        // after them, so that the blocks of an element's attributes tend to
        // lie side by side: a walk along them (a lookup by name, writing,
        // freeing) then reads memory in order rather than all over the heap.
        xmlAttrPtr last = nullptr;
        for (const PendingAttr& a : attrs_) {
            auto* at = static_cast<xmlAttrPtr>(xmlMalloc(sizeof(xmlAttr)));
            if (!at) throw std::bad_alloc();
            std::memset(at, 0, sizeof(xmlAttr));
            at->type = XML_ATTRIBUTE_NODE;
            at->name = a.name;
            at->parent = el;
            at->doc = doc_;
            if (last) {
                last->next = at;
                at->prev = last;
            } else
                el->properties = at;
            last = at;
        }
        xmlAttrPtr at = el->properties;
        for (const PendingAttr& a : attrs_) {
            // A value the parser takes as it stands gets a text node with a
            // line; a value it rebuilt, one without.
            auto* t = static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode)));
            if (!t) throw std::bad_alloc();
            std::memset(t, 0, sizeof(xmlNode));
            t->type = XML_TEXT_NODE;
            t->name = xmlStringText;
            t->doc = doc_;
            t->parent = reinterpret_cast<xmlNodePtr>(at);
            at->children = at->last = t;
            if (a.plain) {
                t->content = content(a.value, a.length, true, a.value[a.length], 0);
                setLine(t, line, true);
            } else
                t->content = copyString(scratch_.data() + a.start, a.length);
            at = at->next;
        }
        if (!empty) {
            if (int(stack.size()) >= kMaxDepth) giveUp();
            stack.push_back(Level{el});
        }
    }

    // A repeated attribute is the parser's error. The names are the
    // dictionary's, so equal names are equal pointers.
    void checkUnique() {
        const size_t count = attrs_.size();
        if (count < 2) return;
        if (count > kSeen / 2) {
            std::vector<const xmlChar*> names;
            names.reserve(count);
            for (const PendingAttr& a : attrs_) names.push_back(a.name);
            std::sort(names.begin(), names.end());
            if (std::adjacent_find(names.begin(), names.end()) != names.end()) giveUp();
            return;
        }
        if (++seenRound_ == 0) {
            std::memset(seen_, 0, sizeof seen_);
            seenRound_ = 1;
        }
        for (const PendingAttr& a : attrs_) {
            size_t slot = (reinterpret_cast<uintptr_t>(a.name) >> 3) & (kSeen - 1);
            while (seen_[slot].round == seenRound_) {
                if (seen_[slot].name == a.name) giveUp();
                slot = (slot + 1) & (kSeen - 1);
            }
            seen_[slot] = {a.name, seenRound_};
        }
    }

    void readAttrValue(const xmlChar* name) {
        const int q = peek();
        if (q != '"' && q != '\'') giveUp();
        ++cur_;
        // Most values are plain ASCII, taken as they stand.
        const unsigned char* v = cur_;
        while (cur_ < end_ && *cur_ != q && *cur_ >= 0x20 && *cur_ < 0x80 && *cur_ != '&' && *cur_ != '<') ++cur_;
        if (cur_ < end_ && *cur_ == q) {
            attrs_.push_back(PendingAttr{name, v, 0, size_t(cur_ - v), true});
            ++cur_;
            return;
        }
        PendingAttr a{name, nullptr, scratch_.size(), 0, false};
        const unsigned char* run = v;
        for (;;) {
            // A run of characters taken as they stand.
            while (cur_ < end_) {
                const unsigned char c = *cur_;
                if (c >= 0x20 && c < 0x80) {
                    if (c == q || c == '&' || c == '<') break;
                    ++cur_;
                } else if (c >= 0x80)
                    cur_ += wideLength(cur_);
                else
                    break;
            }
            scratch_.append(reinterpret_cast<const char*>(run), size_t(cur_ - run));
            if (cur_ >= end_) giveUp();
            const unsigned char c = *cur_;
            if (c == q) break;
            if (c == '&')
                readReference(scratch_);
            else if (c == '\n' || c == '\t') {
                // Whitespace characters are normalised to spaces.
                if (c == '\n') ++line_;
                scratch_ += ' ';
                ++cur_;
            } else
                giveUp();
            run = cur_;
        }
        ++cur_;
        a.length = scratch_.size() - a.start;
        attrs_.push_back(a);
    }

    void readEndTag(std::vector<Level>& stack) {
        cur_ += 2;
        const xmlChar* name = readName();
        if (name != stack.back().node->name) giveUp();
        skipBlanks();
        if (peek() != '>') giveUp();
        ++cur_;
        stack.pop_back();
        if (!stack.empty()) stack.back().cdata = nullptr;
    }

    void readDocument(const DocTraits& traits, const QString& url) {
        doc_ = xmlNewDoc(BAD_CAST "1.0");
        if (!doc_) throw std::bad_alloc();
        if (shareDict_) {
            // a reply whose nodes move into a document at once: its names
            // go where they will stay, and no dictionary is made and freed
            doc_->dict = shareDict_;
            xmlDictReference(shareDict_);
        } else {
            doc_->dict = xmlDictCreate();
            if (!doc_->dict) throw std::bad_alloc();
            xmlDictSetLimit(doc_->dict, XML_MAX_DICTIONARY_LIMIT);
        }
        doc_->parseFlags = traits.parseFlags;
        doc_->properties = traits.properties;
        doc_->charset = traits.charset;
        doc_->compression = traits.compression;

        // The parser skips a byte order mark of UTF-8; bytes in any other
        // encoding do not start with '<' or a blank.
        if (startsWith("\xEF\xBB\xBF")) cur_ += 3;
        const int first = peek();
        if (first != '<' && first != ' ' && first != '\t' && first != '\n') giveUp();
        standalone_ = -1;
        if (startsWith("<?xml")) {
            const int c = peek(5);
            if (c != ' ' && c != '\t' && c != '\n') giveUp();
            readDeclaration();
        }
        readMisc(reinterpret_cast<xmlNodePtr>(doc_));
        if (peek() != '<' || peek(1) == '!' || peek(1) == '?' || peek(1) == '/') giveUp();

        std::vector<Level> stack;
        stack.reserve(16);
        readStartTag(stack);
        while (!stack.empty()) {
            if (cur_ >= end_) giveUp();
            if (*cur_ != '<') {
                readText(stack.back());
                continue;
            }
            const int next = peek(1);
            if (next == '/')
                readEndTag(stack);
            else if (next == '!') {
                if (startsWith("<!--")) {
                    readComment(stack.back().node);
                    stack.back().cdata = nullptr;
                } else if (startsWith("<![CDATA["))
                    readCData(stack.back());
                else
                    giveUp();
            } else if (next == '?')
                giveUp();
            else
                readStartTag(stack);
        }
        readMisc(reinterpret_cast<xmlNodePtr>(doc_));
        if (cur_ != end_) giveUp();

        doc_->standalone = standalone_;
        if (fromText_)
            doc_->encoding = xmlStrdup(BAD_CAST "UTF-8");
        else if (!declaredEncoding_.isNull())
            doc_->encoding = xmlStrdup(BAD_CAST declaredEncoding_.constData());
        if (!url.isEmpty()) {
            const QByteArray url8 = url.toUtf8();
            doc_->URL = xmlPathToURI(BAD_CAST url8.constData());
            if (!doc_->URL) throw std::bad_alloc();
        }
    }

    static constexpr unsigned kCache = 256;
    static constexpr size_t kSeen = 256;
    struct Seen {
        const xmlChar* name;
        unsigned round;
    };

    const unsigned char* cur_;
    const unsigned char* const end_;
    const bool fromText_;
    const bool keepBlanks_;
    const xmlDictPtr shareDict_;
    int line_ = 1;
    int standalone_ = -1;
    QByteArray declaredEncoding_;
    xmlDocPtr doc_ = nullptr;
    std::string text_;
    std::string scratch_;
    std::vector<PendingAttr> attrs_;
    std::vector<const xmlChar*> lastNames_; // the attribute names of the element before, in order
    const xmlChar* cache_[kCache] = {};
    Seen seen_[kSeen] = {};
    unsigned seenRound_ = 0;
};

} // namespace

xmlDocPtr readPlainDocument(const char* data, qsizetype size, bool fromText, const QString& url, bool keepBlanks,
                            xmlDictPtr shareDict) {
    if (!tEnabled || size <= 0) return nullptr;
    Reader reader(data, size, fromText, keepBlanks, shareDict);
    return reader.read(url);
}

void setPlainReaderEnabled(bool on) { tEnabled = on; }
bool plainReaderEnabled() { return tEnabled; }

} // namespace xmldom::detail
