// Every message class and packet, in every shape its album allows, read and
// written back whole. The instances are made here from the album's XSD (the
// schema files walked as XML): every optional part, the required parts only,
// each branch of every choice, repeats at their maximum (a large or unbounded
// maximum capped), packets with each child kind the album lets them hold.
// Each instance is checked against its album first (the generator's own
// check), then loaded, made and saved by the library at the album's format
// version; the file saved must validate at the album and equal its input
// element by element, or the load must be refused with the library's reason.
// Then what a script does to each instance, made from the instance and the
// album too: a value changed, each date and time copied into a new object (in
// every zone, also in the hour the clocks go back), each optional block
// added; each file written is checked the same way (ScriptRun).
#include "Albums.h"
#include "AlbumOrder.h"
#include "Packet.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlregexp.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

using namespace paxel;

namespace {

constexpr const char* kXs = "http://www.w3.org/2001/XMLSchema";

QByteArray attr(const xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    QByteArray r = v ? QByteArray(reinterpret_cast<const char*>(v)) : QByteArray();
    xmlFree(v);
    return r;
}
bool has(const xmlNode* n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)); }
bool isXs(const xmlNode* n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST kXs) &&
           xmlStrEqual(n->name, BAD_CAST local);
}
QByteArray nameOf(const xmlNode* n) { return QByteArray(reinterpret_cast<const char*>(n->name)); }

using QName = std::pair<QByteArray, QByteArray>; // namespace, local name

// The schema files of one message: the message's file and what it includes
// and imports, with their named definitions.
class Schemas {
public:
    ~Schemas() {
        for (xmlDoc* d : FDocs) xmlFreeDoc(d);
    }
    void Load(const QString& file) {
        const QString path = QFileInfo(file).canonicalFilePath();
        if (path.isEmpty() || !FLoaded.insert(path).second) return;
        xmlDoc* doc = xmlReadFile(path.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        if (!doc) throw std::runtime_error("schema not readable: " + path.toStdString());
        FDocs.push_back(doc);
        xmlNode* root = xmlDocGetRootElement(doc);
        const QByteArray tns = attr(root, "targetNamespace");
        for (xmlNode* c = root->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (isXs(c, "include") || isXs(c, "import")) {
                if (has(c, "schemaLocation")) {
                    const QString next = QFileInfo(path).dir().filePath(QString::fromUtf8(attr(c, "schemaLocation")));
                    includes[path].insert(QFileInfo(next).canonicalFilePath());
                    Load(next);
                }
                continue;
            }
            const QName key{tns, attr(c, "name")};
            if (isXs(c, "complexType")) {
                complexTypes[key] = c;
                fileOf.emplace(key, path);
            }
            if (isXs(c, "element")) fileOf.emplace(QName{tns, "<" + key.second}, path);
            if (isXs(c, "simpleType")) simpleTypes[key] = c;
            if (isXs(c, "element")) elements[key] = c;
            if (isXs(c, "attributeGroup")) attributeGroups[key] = c;
        }
    }
    // A QName written in the schema at node, with its namespace.
    static QName Resolve(xmlNode* at, const QByteArray& qname) {
        const qsizetype colon = qname.indexOf(':');
        const QByteArray prefix = colon < 0 ? QByteArray() : qname.left(colon);
        xmlNs* ns = xmlSearchNs(at->doc, at, prefix.isEmpty() ? nullptr : BAD_CAST prefix.constData());
        return {ns ? QByteArray(reinterpret_cast<const char*>(ns->href)) : QByteArray(), qname.mid(colon + 1)};
    }
    static QByteArray TargetNamespace(const xmlNode* n) {
        return attr(xmlDocGetRootElement(n->doc), "targetNamespace");
    }

    std::map<QName, xmlNode*> complexTypes, simpleTypes, elements, attributeGroups;
    // The file a complex type is defined in (a global element's: its name after "<").
    std::map<QName, QString> fileOf;
    std::map<QString, std::set<QString>> includes; // file: the files it includes and imports
    // The files a file sees: itself and what it includes and imports, and so on.
    std::set<QString> Seen(const QString& file) const {
        std::set<QString> seen;
        std::vector<QString> todo{file};
        while (!todo.empty()) {
            const QString f = todo.back();
            todo.pop_back();
            if (!seen.insert(f).second) continue;
            if (const auto found = includes.find(f); found != includes.end())
                todo.insert(todo.end(), found->second.begin(), found->second.end());
        }
        return seen;
    }

private:
    std::vector<xmlDoc*> FDocs;
    std::set<QString> FLoaded;
};

// ---- values of simple types ----------------------------------------------------

// What a simple type allows: its built-in base and the facets along its chain.
struct Facets {
    QByteArray builtin = "string";
    QList<QByteArray> enums;
    QList<QByteArray> patterns;
    int length = -1, minLength = -1, maxLength = -1, totalDigits = -1, fractionDigits = -1;
    QByteArray minInclusive, maxInclusive;
    // Whether it restricts its base at all.
    bool Restricts() const {
        return !enums.isEmpty() || !patterns.isEmpty() || length >= 0 || minLength >= 0 || maxLength >= 0 ||
               totalDigits >= 0 || fractionDigits >= 0 || !minInclusive.isEmpty() || !maxInclusive.isEmpty();
    }
};

// The facets of a simple type along its chain of restrictions (gap: what is
// not made out, a list or a union). The patterns of one step are one (any of
// them matches), each step's its own (all match).
void CollectFacets(Schemas& S, xmlNode* simpleType, Facets& f, std::string& gap) {
    for (xmlNode* r = simpleType->children; r; r = r->next) {
        if (!isXs(r, "restriction")) {
            if (isXs(r, "list") || isXs(r, "union")) gap = "a list or union type";
            continue;
        }
        if (has(r, "base")) {
            const QName base = Schemas::Resolve(r, attr(r, "base"));
            if (base.first == kXs)
                f.builtin = base.second;
            else if (S.simpleTypes.count(base))
                CollectFacets(S, S.simpleTypes.at(base), f, gap);
        }
        QList<QByteArray> enums, patterns;
        for (xmlNode* c = r->children; c; c = c->next) {
            if (isXs(c, "simpleType")) CollectFacets(S, c, f, gap);
            const QByteArray v = c->type == XML_ELEMENT_NODE ? attr(c, "value") : QByteArray();
            if (isXs(c, "enumeration")) enums << v;
            if (isXs(c, "pattern")) patterns << v;
            if (isXs(c, "length")) f.length = v.toInt();
            if (isXs(c, "minLength")) f.minLength = v.toInt();
            if (isXs(c, "maxLength")) f.maxLength = v.toInt();
            if (isXs(c, "totalDigits")) f.totalDigits = v.toInt();
            if (isXs(c, "fractionDigits")) f.fractionDigits = v.toInt();
            if (isXs(c, "minInclusive")) f.minInclusive = v;
            if (isXs(c, "maxInclusive")) f.maxInclusive = v;
        }
        if (!enums.isEmpty()) f.enums = enums;
        if (patterns.size() == 1) f.patterns << patterns[0];
        if (patterns.size() > 1) f.patterns << "(" + patterns.join(")|(") + ")";
    }
}
Facets FacetsOf(Schemas& S, xmlNode* simpleType, std::string& gap) {
    Facets f;
    CollectFacets(S, simpleType, f, gap);
    return f;
}

// A text that matches an XSD pattern: the first alternative, the first
// fitting character of a class, each repetition `stretch` times past its
// least (within its most).
class PatternText {
public:
    PatternText(const QString& pattern, int stretch) : p(pattern), s(stretch) {}
    QString Make() {
        QString out = alternatives();
        return out;
    }

private:
    QString p;
    int s;
    qsizetype i = 0;

    QString alternatives() {
        QString first = sequence();
        while (i < p.size() && p[i] == QLatin1Char('|')) {
            ++i;
            sequence(); // the others are read over
        }
        return first;
    }
    QString sequence() {
        QString out;
        while (i < p.size() && p[i] != QLatin1Char('|') && p[i] != QLatin1Char(')')) {
            const qsizetype atomStart = i;
            atom(); // read over once to find the quantifier
            const qsizetype atomEnd = i;
            int lo = 1, hi = 1;
            quantifier(lo, hi);
            const qsizetype after = i;
            const int count = std::min(lo + s, hi);
            for (int k = 0; k < count; ++k) {
                i = atomStart;
                out += atom();
            }
            (void)atomEnd;
            i = after;
        }
        return out;
    }
    void quantifier(int& lo, int& hi) {
        if (i >= p.size()) return;
        const QChar c = p[i];
        if (c == QLatin1Char('*'))
            lo = 0, hi = 1 << 20, ++i;
        else if (c == QLatin1Char('+'))
            lo = 1, hi = 1 << 20, ++i;
        else if (c == QLatin1Char('?'))
            lo = 0, hi = 1, ++i;
        else if (c == QLatin1Char('{')) {
            const qsizetype close = p.indexOf(QLatin1Char('}'), i);
            const QString body = p.mid(i + 1, close - i - 1);
            const qsizetype comma = body.indexOf(QLatin1Char(','));
            if (comma < 0) {
                lo = hi = body.toInt();
            } else {
                lo = body.left(comma).toInt();
                hi = body.mid(comma + 1).isEmpty() ? 1 << 20 : body.mid(comma + 1).toInt();
            }
            i = close + 1;
        }
    }
    QString atom() {
        const QChar c = p[i];
        if (c == QLatin1Char('(')) {
            ++i;
            QString inner = alternatives();
            ++i; // ')'
            return inner;
        }
        if (c == QLatin1Char('[')) return QString(charClass());
        if (c == QLatin1Char('\\')) {
            const QChar e = p[i + 1];
            i += 2;
            return QString(escaped(e));
        }
        ++i;
        return c == QLatin1Char('.') ? QStringLiteral("A") : QString(c);
    }
    static QChar escaped(QChar e) {
        switch (e.unicode()) {
        case 'd':
            return QLatin1Char('1');
        case 's':
            return QLatin1Char(' ');
        case 'S':
        case 'w':
        case 'D':
            return QLatin1Char('A');
        case 'n':
            return QLatin1Char('\n');
        case 'r':
            return QLatin1Char('\r');
        case 't':
            return QLatin1Char('\t');
        default:
            return e;
        }
    }
    // A character class: the first of A, 1, a, ! it holds, else its first
    // printable character.
    QChar charClass() {
        ++i; // '['
        bool negated = false;
        if (p[i] == QLatin1Char('^')) negated = true, ++i;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool digits = false, nonSpace = false, space = false;
        while (p[i] != QLatin1Char(']')) {
            char32_t from;
            if (p[i] == QLatin1Char('\\')) {
                const QChar e = p[i + 1];
                i += 2;
                if (e == QLatin1Char('d')) {
                    digits = true;
                    continue;
                }
                if (e == QLatin1Char('S')) {
                    nonSpace = true;
                    continue;
                }
                if (e == QLatin1Char('s')) {
                    space = true;
                    continue;
                }
                from = escaped(e).unicode();
            } else {
                from = p[i++].unicode();
            }
            char32_t to = from;
            if (p[i] == QLatin1Char('-') && p[i + 1] != QLatin1Char(']')) {
                ++i;
                if (p[i] == QLatin1Char('\\')) {
                    to = escaped(p[i + 1]).unicode();
                    i += 2;
                } else {
                    to = p[i++].unicode();
                }
            }
            ranges.push_back({from, to});
        }
        ++i; // ']'
        const auto in = [&](char32_t ch) {
            if (digits && ch >= '0' && ch <= '9') return true;
            if (nonSpace && ch > ' ') return true;
            if (space && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) return true;
            for (const auto& [a, b] : ranges)
                if (ch >= a && ch <= b) return true;
            return false;
        };
        for (char32_t ch : {U'A', U'1', U'a', U'!'})
            if (in(ch) != negated) return QChar(char16_t(ch));
        for (const auto& [a, b] : ranges)
            for (char32_t ch = std::max<char32_t>(a, 0x21); ch <= b; ++ch)
                if (in(ch) != negated) return QChar(char16_t(ch));
        return QLatin1Char(' ');
    }
};

bool matches(const QByteArray& pattern, const QByteArray& value) {
    static struct Compiled {
        std::map<QByteArray, xmlRegexpPtr> m;
        ~Compiled() {
            for (auto& [p, re] : m)
                if (re) xmlRegFreeRegexp(re);
        }
    } compiled;
    auto& re = compiled.m[pattern];
    if (!re) re = xmlRegexpCompile(BAD_CAST pattern.constData());
    return re && xmlRegexpExec(re, BAD_CAST value.constData()) == 1;
}

bool fits(const Facets& f, const QByteArray& value) {
    if (!f.enums.isEmpty() && !f.enums.contains(value)) return false;
    for (const QByteArray& p : f.patterns)
        if (!matches(p, value)) return false;
    const qsizetype n = QString::fromUtf8(value).size();
    if (f.length >= 0 && n != f.length) return false;
    if (f.minLength >= 0 && n < f.minLength) return false;
    if (f.maxLength >= 0 && n > f.maxLength) return false;
    if (f.totalDigits >= 0) {
        qsizetype digits = 0;
        for (char ch : value) digits += (ch >= '0' && ch <= '9') ? 1 : 0;
        if (digits > f.totalDigits) return false;
    }
    if (!f.minInclusive.isEmpty() && value.toDouble() < f.minInclusive.toDouble()) return false;
    if (!f.maxInclusive.isEmpty() && value.toDouble() > f.maxInclusive.toDouble()) return false;
    return true;
}

// ---- the instances -------------------------------------------------------------

enum class ShapeKind {
    Full,
    Required,
    Branch,
    Max,
    Zeros,
    // every optional element, with only the attributes it requires
    BareElements,
    // every optional part, each value at its low or high edge (0001-01-01,
    // 00:00:00, the shortest text; 9999-12-31, 23:59:59, the longest), or
    // with blanks around it where its type collapses them
    Low,
    High,
    Blanks,
    // every optional part, read with the prefix ed: and written without
    // it, and read without a prefix and written with it
    Prefixed,
    Unprefixed,
    // every optional part, the count the element states one too many
    // (refused), or the counts and totals it may leave out left out
    Disagree,
    FiguresAbsent,
    // every optional part, each date and time in the hour the clocks go
    // back (the first or the second 01:30 of that night in Moscow, in New
    // York)
    Fold,
    FoldLater,
};
struct ShapeOf {
    ShapeKind kind;
    int branch = 0;
    std::string Name() const {
        switch (kind) {
        case ShapeKind::Full:
            return "every optional part";
        case ShapeKind::Required:
            return "required parts only";
        case ShapeKind::Branch:
            return "choice branch " + std::to_string(branch);
        case ShapeKind::Max:
            return "repeats at their maximum";
        case ShapeKind::Zeros:
            return "every optional part, zero where a value may be 0";
        case ShapeKind::BareElements:
            return "every optional element with its required attributes only";
        case ShapeKind::Low:
            return "every value at its low edge";
        case ShapeKind::High:
            return "every value at its high edge";
        case ShapeKind::Blanks:
            return "blanks around every value whose type collapses them";
        case ShapeKind::Prefixed:
            return "read under the prefix ed:, written without it";
        case ShapeKind::Unprefixed:
            return "read without a prefix, written under ed:";
        case ShapeKind::Disagree:
            return "the count it states one too many";
        case ShapeKind::FiguresAbsent:
            return "the counts and totals it may leave out left out";
        case ShapeKind::Fold:
            return "every date and time in the hour the clocks go back, its first time";
        case ShapeKind::FoldLater:
            return "every date and time in the hour the clocks go back, its second time";
        }
        return {};
    }
};

// Repeats at most this often where the album allows more (or any number).
constexpr int kRepeatCap = 3;
// Below this depth of elements only what is required is made.
constexpr int kDepthCap = 10;

class Generator {
public:
    Generator(Schemas& s, ShapeOf shape) : S(s), FShape(shape) {}
    int widestChoice = 1; // the most branches a choice of the instance offered
    std::string gap;      // what the generator could not make (empty: nothing)
    // The attributes made whose type restricts its built-in one (a fixed
    // value: that value only): element, name, what the type allows.
    std::map<std::pair<xmlNode*, QByteArray>, Facets> restricted;
    // The text elements made whose declaration names a simple type of the
    // album, with that type.
    std::vector<std::pair<xmlNode*, QName>> typedTexts;

    xmlDocPtr Make(const QName& root) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNode* decl = S.elements.at(root);
        xmlNode* e = xmlNewDocNode(doc, nullptr, BAD_CAST root.second.constData(), nullptr);
        xmlDocSetRootElement(doc, e);
        FNs = xmlNewNs(e, BAD_CAST root.first.constData(), nullptr);
        xmlSetNs(e, FNs);
        fillElement(e, decl, 0);
        return doc;
    }

private:
    Schemas& S;
    ShapeOf FShape;
    xmlNs* FNs = nullptr;
    bool FNoZero = false;

    void fillElement(xmlNode* e, xmlNode* decl, int depth) {
        if (has(decl, "fixed")) {
            xmlNodeSetContent(e, BAD_CAST attr(decl, "fixed").constData());
            return;
        }
        if (has(decl, "type")) {
            const QName t = Schemas::Resolve(decl, attr(decl, "type"));
            if (t.first == kXs) {
                Facets f;
                f.builtin = t.second;
                setText(e, f);
            } else if (S.complexTypes.count(t)) {
                complexType(e, S.complexTypes.at(t), depth);
            } else if (S.simpleTypes.count(t)) {
                setText(e, facetsOf(S.simpleTypes.at(t)));
            } else {
                gap = "type " + t.second.toStdString() + " not found";
            }
            return;
        }
        for (xmlNode* c = decl->children; c; c = c->next) {
            if (isXs(c, "complexType")) complexType(e, c, depth);
            if (isXs(c, "simpleType")) setText(e, facetsOf(c));
        }
    }

    void complexType(xmlNode* e, xmlNode* type, int depth) {
        for (xmlNode* c = type->children; c; c = c->next) {
            if (isXs(c, "complexContent") || isXs(c, "simpleContent")) {
                for (xmlNode* d = c->children; d; d = d->next) {
                    if (!isXs(d, "extension") && !isXs(d, "restriction")) continue;
                    const QName base = Schemas::Resolve(d, attr(d, "base"));
                    if (isXs(c, "simpleContent")) {
                        Facets f;
                        if (base.first == kXs)
                            f.builtin = base.second;
                        else if (S.simpleTypes.count(base))
                            f = facetsOf(S.simpleTypes.at(base));
                        setText(e, f);
                    } else if (S.complexTypes.count(base)) {
                        complexType(e, S.complexTypes.at(base), depth);
                    }
                    content(e, d, depth);
                }
            }
        }
        content(e, type, depth);
    }

    // The particles and attributes directly in node (a type or its extension).
    void content(xmlNode* e, xmlNode* node, int depth) {
        for (xmlNode* c = node->children; c; c = c->next) {
            if (isXs(c, "sequence") || isXs(c, "choice") || isXs(c, "element") || isXs(c, "any"))
                particle(e, c, depth);
            else if (isXs(c, "attribute"))
                attribute(e, c);
            else if (isXs(c, "attributeGroup")) {
                const QName g = Schemas::Resolve(c, attr(c, "ref"));
                if (S.attributeGroups.count(g)) content(e, S.attributeGroups.at(g), depth);
            }
        }
    }

    void occurs(xmlNode* p, int& lo, int& hi) const {
        lo = has(p, "minOccurs") ? attr(p, "minOccurs").toInt() : 1;
        const QByteArray max = attr(p, "maxOccurs");
        hi = max.isEmpty() ? 1 : max == "unbounded" ? 1 << 20 : max.toInt();
    }
    int count(int lo, int hi, int depth) const {
        if (depth > kDepthCap || FShape.kind == ShapeKind::Required) return lo;
        if (FShape.kind == ShapeKind::Max) return std::max(lo, std::min(hi, kRepeatCap));
        if (FShape.kind == ShapeKind::Disagree || FShape.kind == ShapeKind::FiguresAbsent)
            return std::max(lo, std::min(hi, 2)); // (two of each item to count)
        return std::max(lo, 1);
    }

    void particle(xmlNode* e, xmlNode* p, int depth) {
        int lo, hi;
        occurs(p, lo, hi);
        if (isXs(p, "any")) {
            if (lo > 0) gap = "a required wildcard";
            return;
        }
        if (isXs(p, "choice")) {
            std::vector<xmlNode*> branches;
            for (xmlNode* c = p->children; c; c = c->next)
                if (isXs(c, "sequence") || isXs(c, "choice") || isXs(c, "element") || isXs(c, "any"))
                    branches.push_back(c);
            if (branches.empty()) return;
            widestChoice = std::max(widestChoice, int(branches.size()));
            const int n = count(lo, hi, depth);
            if (n == 0) return;
            const bool every = hi > 1 && FShape.kind != ShapeKind::Required && FShape.kind != ShapeKind::Branch &&
                               FShape.kind != ShapeKind::Zeros && depth <= kDepthCap;
            if (every) {
                // A repeated choice: each branch once (as far as it may repeat).
                for (size_t b = 0; b < branches.size() && int(b) < hi; ++b) particleOnce(e, branches[b], depth);
                return;
            }
            const size_t b =
                FShape.kind == ShapeKind::Branch ? std::min<size_t>(FShape.branch, branches.size() - 1) : 0;
            for (int k = 0; k < n; ++k) particleOnce(e, branches[b], depth);
            return;
        }
        const int n = count(lo, hi, depth);
        for (int k = 0; k < n; ++k) particleOnce(e, p, depth);
    }
    // One occurrence of a particle (its own repeats as the shape has them).
    void particleOnce(xmlNode* e, xmlNode* p, int depth) {
        if (isXs(p, "sequence")) {
            for (xmlNode* c = p->children; c; c = c->next)
                if (isXs(c, "sequence") || isXs(c, "choice") || isXs(c, "element") || isXs(c, "any"))
                    particle(e, c, depth);
            return;
        }
        if (isXs(p, "choice") || isXs(p, "any")) {
            particle(e, p, depth); // (its own occurrence counts)
            return;
        }
        // An element.
        xmlNode* decl = p;
        if (has(p, "ref")) {
            const QName r = Schemas::Resolve(p, attr(p, "ref"));
            if (!S.elements.count(r)) {
                gap = "element " + r.second.toStdString() + " not found";
                return;
            }
            decl = S.elements.at(r);
        }
        if (Schemas::TargetNamespace(decl) != reinterpret_cast<const char*>(FNs->href)) {
            gap = "an element of another namespace";
            return;
        }
        xmlNode* child = xmlNewChild(e, FNs, BAD_CAST attr(decl, "name").constData(), nullptr);
        fillElement(child, decl, depth + 1);
        if (has(decl, "type") && !has(decl, "fixed"))
            if (const QName t = Schemas::Resolve(decl, attr(decl, "type")); S.simpleTypes.count(t))
                typedTexts.push_back({child, t});
    }

    void attribute(xmlNode* e, xmlNode* a) {
        // (a payment's sum is above 0 by the library's rule: the zeros
        // shape leaves the sums as they are)
        FNoZero = attr(a, "name") == "Sum";
        const QByteArray use = attr(a, "use");
        if (use == "prohibited") return;
        if (use != "required" && (FShape.kind == ShapeKind::Required || FShape.kind == ShapeKind::BareElements)) return;
        if (has(a, "ref")) return; // (xml:lang and the like: none is required in the messages)
        Facets f;
        if (has(a, "type")) {
            const QName t = Schemas::Resolve(a, attr(a, "type"));
            if (t.first == kXs)
                f.builtin = t.second;
            else if (S.simpleTypes.count(t))
                f = facetsOf(S.simpleTypes.at(t));
        } else {
            for (xmlNode* c = a->children; c; c = c->next)
                if (isXs(c, "simpleType")) f = facetsOf(c);
        }
        const QByteArray value = has(a, "fixed") ? attr(a, "fixed") : valueOf(f);
        if (has(a, "fixed")) f.enums = {value}; // (the one value it takes)
        // (a restriction naming it again, made after its base, stands)
        if (f.Restricts()) restricted[{e, attr(a, "name")}] = f;
        else restricted.erase({e, attr(a, "name")});
        xmlSetProp(e, BAD_CAST attr(a, "name").constData(), BAD_CAST value.constData());
    }

    Facets facetsOf(xmlNode* simpleType) { return FacetsOf(S, simpleType, gap); }

    QByteArray valueOf(const Facets& f) {
        QList<QByteArray> tries;
        const QByteArray& b = f.builtin;
        const bool number = b == "integer" || b == "int" || b == "long" || b == "decimal" || b.endsWith("Integer");
        if (FShape.kind == ShapeKind::Zeros && !FNoZero && (number || (b == "string" && !f.patterns.isEmpty())))
            tries << "0";
        FNoZero = false;
        const bool low = FShape.kind == ShapeKind::Low, high = FShape.kind == ShapeKind::High;
        if (!f.enums.isEmpty()) tries << (high ? f.enums.last() : f.enums.first());
        if (b == "date" && (low || high)) tries << (low ? "0001-01-01" : "9999-12-31");
        if (b == "dateTime" && (low || high)) tries << (low ? "0001-01-01T00:00:00Z" : "9999-12-31T23:59:59Z");
        if (b == "time" && (low || high)) tries << (low ? "00:00:00" : "23:59:59");
        if (FShape.kind == ShapeKind::Fold || FShape.kind == ShapeKind::FoldLater) {
            const bool later = FShape.kind == ShapeKind::FoldLater;
            if (b == "dateTime" && qgetenv("TZ").contains("New_York"))
                tries << (later ? "2014-11-02T06:30:00Z" : "2014-11-02T05:30:00Z");
            if (b == "dateTime") tries << (later ? "2014-10-25T22:30:00Z" : "2014-10-25T21:30:00Z");
            if (b == "date") tries << "2014-10-26";
            if (b == "time") tries << "01:30:00";
        }
        if (high && !f.maxInclusive.isEmpty()) tries << f.maxInclusive;
        if (high) {
            // the longest text the type takes
            if (f.maxLength > 0 && f.patterns.isEmpty()) tries << QByteArray(f.maxLength, 'A');
            for (int stretch = 39; stretch >= 0; --stretch)
                for (const QByteArray& p : f.patterns)
                    tries << PatternText(QString::fromUtf8(p), stretch).Make().toUtf8();
        }
        if (b == "date") tries << "2017-05-17";
        if (b == "dateTime") tries << "2017-05-17T10:20:30Z";
        if (b == "time") tries << "10:20:30";
        if (b == "gYear") tries << "2017";
        if (b == "gYearMonth") tries << "2017-05";
        if (b == "boolean") tries << "true";
        if (b == "base64Binary") tries << "QUJD";
        if (!f.minInclusive.isEmpty()) tries << f.minInclusive;
        if (number) tries << "1";
        for (int stretch = 0; stretch < 40; ++stretch)
            for (const QByteArray& p : f.patterns) tries << PatternText(QString::fromUtf8(p), stretch).Make().toUtf8();
        const int n = std::max({f.length, f.minLength, 1});
        tries << QByteArray(n, 'A');
        for (const QByteArray& t : tries)
            if (fits(f, t)) return t;
        gap = "no value for a type of " + b.toStdString() + " with pattern " +
              (f.patterns.isEmpty() ? std::string("none") : f.patterns.first().toStdString());
        return "A";
    }
    void setText(xmlNode* e, const Facets& f) {
        const QByteArray v = valueOf(f);
        xmlNodeAddContent(e, BAD_CAST v.constData());
    }
};

// Figures the library computes from the content: a packet's number of EDs
// and their sum, the number and sum of a message's items or copies, made to
// agree with what the generator put in.
void agreeFigures(xmlNode* root) {
    // (a message in a packet states its own figures)
    for (xmlNode* c = root->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && has(c, "QuantityED")) agreeFigures(c);
    if (has(root, "QuantityED")) {
        int items = 0;
        qint64 sum = 0;
        for (xmlNode* c = root->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (nameOf(c) == "EDInfo") {
                ++items;
                sum += attr(c, "Sum").toLongLong();
            } else if (nameOf(c) == "EDCopy") {
                ++items;
                for (xmlNode* d = c->children; d; d = d->next)
                    if (d->type == XML_ELEMENT_NODE) sum += attr(d, "Sum").toLongLong();
            }
        }
        xmlSetProp(root, BAD_CAST "QuantityED", BAD_CAST QByteArray::number(items).constData());
        if (has(root, "Sum") && items > 0)
            xmlSetProp(root, BAD_CAST "Sum", BAD_CAST QByteArray::number(sum).constData());
        return;
    }
    int eds = 0;
    qint64 sum = 0;
    for (xmlNode* c = root->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const QByteArray n = nameOf(c);
        if (n.startsWith("ED") && n.size() == 5) {
            ++eds;
            sum += attr(c, "Sum").toLongLong();
        }
    }
    if (has(root, "EDQuantity")) xmlSetProp(root, BAD_CAST "EDQuantity", BAD_CAST QByteArray::number(eds).constData());
    if (has(root, "Sum") && nameOf(root) == "PacketEPD")
        xmlSetProp(root, BAD_CAST "Sum", BAD_CAST QByteArray::number(sum).constData());
}

// ---- checking ------------------------------------------------------------------

// The first place two elements differ (names, attributes, texts, children in
// order); empty when they are equal.
std::string difference(const xmlNode* a, const xmlNode* b, const std::string& path) {
    const std::string here = path + "/" + nameOf(a).toStdString();
    const QByteArray nsA = a->ns ? QByteArray(reinterpret_cast<const char*>(a->ns->href)) : QByteArray();
    const QByteArray nsB = b->ns ? QByteArray(reinterpret_cast<const char*>(b->ns->href)) : QByteArray();
    if (nameOf(a) != nameOf(b) || nsA != nsB)
        return here + ": element " + nameOf(b).toStdString() + " written in place of it";
    std::map<QByteArray, QByteArray> attrsA, attrsB;
    for (const xmlAttr* x = a->properties; x; x = x->next)
        attrsA[nameOf(reinterpret_cast<const xmlNode*>(x))] = attr(a, reinterpret_cast<const char*>(x->name));
    for (const xmlAttr* x = b->properties; x; x = x->next)
        attrsB[nameOf(reinterpret_cast<const xmlNode*>(x))] = attr(b, reinterpret_cast<const char*>(x->name));
    for (const auto& [k, v] : attrsA) {
        auto f = attrsB.find(k);
        if (f == attrsB.end()) return here + ": attribute " + k.toStdString() + "=\"" + v.toStdString() + "\" lost";
        if (f->second.trimmed() != v.trimmed()) // (blanks around a value the type collapses are none of it)
            return here + ": attribute " + k.toStdString() + "=\"" + v.toStdString() + "\" written as \"" +
                   f->second.toStdString() + "\"";
    }
    for (const auto& [k, v] : attrsB)
        if (!attrsA.count(k)) return here + ": attribute " + k.toStdString() + "=\"" + v.toStdString() + "\" added";
    std::vector<const xmlNode*> ca, cb;
    QByteArray ta, tb;
    for (const xmlNode* c = a->children; c; c = c->next)
        c->type == XML_ELEMENT_NODE ? ca.push_back(c)
                                    : void(ta += reinterpret_cast<const char*>(c->content ? c->content : BAD_CAST ""));
    for (const xmlNode* c = b->children; c; c = c->next)
        c->type == XML_ELEMENT_NODE ? cb.push_back(c)
                                    : void(tb += reinterpret_cast<const char*>(c->content ? c->content : BAD_CAST ""));
    if (ca.empty() && cb.empty() && ta.trimmed() != tb.trimmed())
        return here + ": text \"" + ta.toStdString() + "\" written as \"" + tb.toStdString() + "\"";
    for (size_t i = 0; i < std::min(ca.size(), cb.size()); ++i) {
        std::string d = difference(ca[i], cb[i], here);
        if (!d.empty()) return d;
    }
    if (ca.size() > cb.size()) return here + ": element " + nameOf(ca[cb.size()]).toStdString() + " lost";
    if (cb.size() > ca.size()) return here + ": element " + nameOf(cb[ca.size()]).toStdString() + " added";
    return {};
}

// A compiled schema per file, and the complaints of a document against it.
class Validator {
public:
    ~Validator() {
        for (auto& [k, s] : FSchemas) xmlSchemaFree(s);
    }
    std::string Errors(const QString& xsd, xmlDocPtr doc) {
        xmlSchemaPtr& schema = FSchemas[xsd];
        std::string errors;
        const xmlStructuredErrorFunc collect = [](void* sink, auto* e) {
            *static_cast<std::string*>(sink) += QByteArray(e->message).trimmed().toStdString() + "; ";
        };
        if (!schema) {
            xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(xsd.toLocal8Bit().constData());
            xmlSchemaSetParserStructuredErrors(pc, collect, &errors);
            schema = xmlSchemaParse(pc);
            xmlSchemaFreeParserCtxt(pc);
            if (!schema) return "schema not readable: " + errors;
        }
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(vc, collect, &errors);
        if (xmlSchemaValidateDoc(vc, doc) != 0 && errors.empty()) errors = "invalid";
        xmlSchemaFreeValidCtxt(vc);
        return errors;
    }

private:
    std::map<QString, xmlSchemaPtr> FSchemas;
};

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Refusals that are the library's rule, not a loss: the kinds a packet does
// not take (the message named), and a message of an album the library reads
// as another document.
// Refusals that are the library's rules, not losses: the kinds a packet does
// not take, the documents a copy (EDCopy of ED215) may hold, and the
// messages whose album document of the same number is another one than the
// library's class (ED107, ED111, ED245: refused where the album's lacks
// what the class requires).
bool refusedByRule(const QString& message, const QString& read) {
    QString reason = read;
    reason.replace(QStringLiteral("ed:"), QString()); // (the same rules under a prefix)
    static const QStringList rules = {QStringLiteral("Атрибут Priority элемента ED111 отсутствует"),
                                      // a control time is a date and time on the local clock,
                                      // which has no day of the years 0001-9999 for every instant
                                      QStringLiteral("на местных часах день вне годов 0001-9999"),
                                      // the album's sums reach 18 digits, the library's 17
                                      QStringLiteral("сумма больше наибольшей возможной (92233720368547757 коп.)")};
    for (const QString& r : rules)
        if (reason.contains(r)) return true;
    // (the album's ED245 has no OriginalEPD of the class's kind)
    // (nor a count of its groups, which the class has no member for: an
    // ED245 a script builds has none)
    return (message == QLatin1String("ED245") || reason.contains(QLatin1String("(ED245)"))) &&
           (reason.contains(QStringLiteral("элемента OriginalEPD отсутствует")) ||
            reason.contains(QStringLiteral("Атрибут IMQuantity элемента ED245 отсутствует")));
}

// ---- what a script does to an instance -----------------------------------------

// The block or the list a member of o gives (made on first use, as a
// script's call makes it).
TEDBase* blockOf(TEDBase& o, const olecom::DispatchTable::Member& m) {
    VariantList none;
    return EDFromVariant(m.method ? m.method(o, none) : m.get(o, none));
}

// The name a row writes at the format version in force.
QByteArray rowName(const Row& r) {
    return (!r.nameSince.isEmpty() && FormatAtLeast(r.nameFrom) ? r.nameSince : r.name).toUtf8();
}

std::vector<const xmlNode*> childrenNamed(const xmlNode* e, const QByteArray& name) {
    std::vector<const xmlNode*> found;
    for (const xmlNode* c = e->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nameOf(c) == name) found.push_back(c);
    return found;
}

QByteArray textOf(const xmlNode* e) {
    xmlChar* t = xmlNodeGetContent(e);
    const QByteArray r(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return r;
}

// Fills o from element e as a script that builds it does: each attribute and
// child text a row of o takes, through its property; each block and list
// item made by its member and filled from its element.
// Whether the member named is written at the version in force by a row
// that writes it again in another place.
bool writtenAgain(TEDBase& o, const QString& name) {
    for (const auto& m : o.Table().members())
        if (const Row* r = m.annotationAs<Row>(); r && r->node == Node::Hook && r->again == name && r->gate.Passes())
            return true;
    return false;
}

// (only: the names of the attributes and children to fill, all if null;
// with it, also a member written again elsewhere at the version in force)
void fillFrom(TEDBase& o, const xmlNode* e, const QList<QByteArray>* only = nullptr) {
    for (const auto& m : o.Table().members()) {
        const Row* r = m.annotationAs<Row>();
        if (!r || r->node == Node::Hook || r->value || !(r->gate.Passes() || (only && writtenAgain(o, m.name))))
            continue;
        const QByteArray name = rowName(*r);
        if (only && !only->contains(name)) continue;
        if (r->node == Node::Attr && m.put && has(e, name.constData()))
            olecom::PutProperty(&o, m.name, ParseValue(r->form, QString::fromUtf8(attr(e, name.constData()))));
        else if (r->node == Node::Child && m.put && !childrenNamed(e, name).empty())
            olecom::PutProperty(&o, m.name, ParseValue(r->form, QString::fromUtf8(textOf(childrenNamed(e, name)[0]))));
        else if (r->node == Node::Block && !childrenNamed(e, name).empty())
            fillFrom(*blockOf(o, m), childrenNamed(e, name)[0]);
        else if (r->node == Node::List)
            for (const xmlNode* c : childrenNamed(e, name)) fillFrom(*r->add(o), c);
    }
    // A copy holds the document a script makes and puts into it.
    if (o.FEDType == edtEDCopy && !only)
        for (const xmlNode* c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            // (a document of no class here, as ED109, a script cannot make)
            if (EDTypeByNodeName(QString::fromUtf8(nameOf(c))) == 0) break;
            EDPtr doc = CreateByCoClass(QString::fromUtf8(nameOf(c)));
            fillFrom(*doc, c);
            olecom::PutProperty(&o, "ED", olecom::Conv<EDPtr>::to(doc));
            break;
        }
}

// Element e as o writes it once filled from it: without the attributes and
// elements no row of o takes (what a read keeps, and a script cannot set).
void project(TEDBase& o, xmlNode* e) {
    std::map<QByteArray, const olecom::DispatchTable::Member*> rows;
    for (const auto& m : o.Table().members())
        if (const Row* r = m.annotationAs<Row>(); r && r->node != Node::Hook && !r->value && r->gate.Passes())
            rows[rowName(*r)] = &m;
    for (xmlAttr* a = e->properties; a;) {
        xmlAttr* next = a->next;
        const auto found = rows.find(nameOf(reinterpret_cast<xmlNode*>(a)));
        if (found == rows.end() || found->second->annotationAs<Row>()->node != Node::Attr) xmlRemoveProp(a);
        a = next;
    }
    std::map<QByteArray, int> seen;
    for (xmlNode* c = e->children; c;) {
        xmlNode* next = c->next;
        if (c->type == XML_ELEMENT_NODE) {
            const auto found = rows.find(nameOf(c));
            const Row* r = found == rows.end() ? nullptr : found->second->annotationAs<Row>();
            if (o.FEDType == edtEDCopy) {
                if (TEDBase* doc = EDFromVariant(olecom::GetProperty(&o, "ED"))) project(*doc, c);
            } else if (r && r->node == Node::Block) {
                project(*blockOf(o, *found->second), c);
            } else if (r && r->node == Node::List) {
                const auto items = r->items(o);
                const size_t i = size_t(seen[nameOf(c)]++);
                if (i < items.size()) project(*items[i], c);
            } else if (!r || r->node != Node::Child) {
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
        }
        c = next;
    }
}

bool isTimeForm(Form f) {
    return f == Form::Date || f == Form::Time || f == Form::LocalTime || f == Form::UtcDateTime ||
           f == Form::LocalStamp || f == Form::DateTimeZ;
}

// The figures an element states of what it holds (checked against it).
bool isFigure(const xmlNode* root, const QByteArray& name) {
    return name == "EDQuantity" || name == "QuantityED" ||
           (name == "Sum" && (has(root, "EDQuantity") || has(root, "QuantityED")));
}

// What a script does to each instance, made from the instance and the
// album: it changes one value of the message (each attribute in turn, to
// the value the album's high edge gives it, taken from another object);
// copies each date and time into a new object; adds each optional block and
// list item the class takes (in a file without it), filled from the
// instance. Every file written is validated at its album and compared with
// the instance as the script makes it, or refused by a listed rule.
struct ScriptRun {
    const QString& name;
    const QString& xsd;
    const QString& dir;
    Validator& validator;
    QStringList& failures;
    int runs = 0, refused = 0;

    // Loads the document saved as a file; null with the reason on refusal.
    EDPtr load(xmlDocPtr doc, QString& reason) {
        const QString in = dir + QStringLiteral("/script-in.xml");
        xmlSaveFormatFileEnc(in.toLocal8Bit().constData(), doc, "windows-1251", 0);
        try {
            return CreateByCoClass(name)->LoadFromFile(in);
        } catch (const std::exception& e) { reason = QString::fromUtf8(e.what()); }
        return EDPtr();
    }
    // Writes ed and checks the file against the album and against expected.
    void check(TEDBase& ed, xmlDocPtr expected, const std::string& where) {
        ++runs;
        const QString out = dir + QStringLiteral("/script-out.xml");
        QFile::remove(out);
        try {
            ed.makeXML();
            ed.SaveToFile(out);
        } catch (const std::exception& e) {
            const QString reason = QString::fromUtf8(e.what());
            if (refusedByRule(name, reason))
                ++refused;
            else
                failures << QString::fromStdString(where) + QStringLiteral(": refused: ") + reason;
            return;
        }
        DocPtr written(xmlReadFile(out.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET));
        if (!written) {
            failures << QString::fromStdString(where + ": the file saved does not parse");
            return;
        }
        if (const std::string errors = validator.Errors(xsd, written.get()); !errors.empty()) {
            failures << QString::fromStdString(where + ": not valid at its album: " + errors);
            return;
        }
        const std::string diff = difference(xmlDocGetRootElement(expected), xmlDocGetRootElement(written.get()), "");
        if (!diff.empty()) failures << QString::fromStdString(where + ": " + diff);
    }

    void changeEachValue(xmlDocPtr input, xmlDocPtr high, const std::string& where) {
        QString reason;
        EDPtr other = load(high, reason);
        if (!other) return; // (refused by its own rule in the sweep)
        xmlNode* root = xmlDocGetRootElement(input);
        for (const auto& m : other->Table().members()) {
            const Row* r = m.annotationAs<Row>();
            if (!r || r->node != Node::Attr || r->value || !m.put || !r->gate.Passes()) continue;
            const QByteArray n = rowName(*r);
            const QByteArray was = attr(root, n.constData()), to = attr(xmlDocGetRootElement(high), n.constData());
            if (was.isEmpty() || to.isEmpty() || was.trimmed() == to.trimmed() || isFigure(root, n)) continue;
            EDPtr ed = load(input, reason);
            if (!ed) return;
            olecom::PutProperty(ed.get(), m.name, olecom::GetProperty(other.get(), m.name));
            DocPtr expected(xmlCopyDoc(input, 1));
            xmlSetProp(xmlDocGetRootElement(expected.get()), BAD_CAST n.constData(), BAD_CAST to.constData());
            check(*ed, expected.get(), where + ", a script changing " + n.toStdString());
        }
    }

    // Each date and time of the message copied by a script into a new
    // object (with the other values of the message's own attributes and the
    // elements its album requires): the new object writes the text the file
    // had.
    // (foldFirst: the instance's times are the first of the hour the clocks
    // go back; a time a script sees on the local clock there names the
    // second as well, and the later is written)
    void copyEachTime(xmlDocPtr input, bool foldFirst, const std::string& where) {
        QString reason;
        EDPtr read = load(input, reason);
        if (!read) return;
        const xmlNode* root = xmlDocGetRootElement(input);
        EDPtr made = CreateByCoClass(name);
        bool any = false, midnight = false;
        for (const auto& m : read->Table().members()) {
            const Row* r = m.annotationAs<Row>();
            if (!r || r->node != Node::Attr || r->value || !m.put || !r->gate.Passes()) continue;
            if (!has(root, rowName(*r).constData())) continue;
            const Variant v = olecom::GetProperty(read.get(), m.name);
            olecom::PutProperty(made.get(), m.name, v);
            any = any || isTimeForm(r->form);
            midnight = midnight || (isTimeForm(r->form) && v.ToDate() == 0);
        }
        // With the elements the album requires of the message, filled from
        // the file as a script does (a message without them is not written;
        // one the class has no member for a script cannot add).
        QList<QByteArray> unbuildable;
        if (const QList<QByteArray>* required = AlbumRequiredChildren(root)) {
            fillFrom(*made, root, required);
            for (const QByteArray& child : *required) {
                bool member = false;
                for (const auto& m : made->Table().members())
                    if (const Row* r = m.annotationAs<Row>(); r && r->node != Node::Hook && rowName(*r) == child)
                        member = true;
                if (!member) unbuildable << child;
            }
        }
        if (!any) return;
        ++runs;
        try {
            made->makeXML();
        } catch (const std::exception& e) {
            // (a midnight the file gave is no time in an object a script
            // builds: a required one is missing there)
            const QString why = QString::fromUtf8(e.what());
            const bool noMember = std::any_of(unbuildable.begin(), unbuildable.end(), [&](const QByteArray& child) {
                return why.contains(QStringLiteral("Элемент ") + QString::fromUtf8(child) + QStringLiteral(" элемента ") +
                                    name + QStringLiteral(" отсутствует"));
            });
            if (!refusedByRule(name, why) && !noMember && !(midnight && why.contains(QStringLiteral(" отсутствует"))))
                failures << QString::fromStdString(where) + QStringLiteral(": a copy refused: ") + why;
            ++refused;
            return;
        }
        DocPtr written(xmlReadMemory(made->FXMLText.toUtf8().constData(), int(made->FXMLText.toUtf8().size()), nullptr,
                                     "UTF-8", XML_PARSE_NONET));
        const xmlNode* out = written ? xmlDocGetRootElement(written.get()) : nullptr;
        for (const auto& m : read->Table().members()) {
            const Row* r = m.annotationAs<Row>();
            if (!r || r->node != Node::Attr || !isTimeForm(r->form) || !m.put || !r->gate.Passes()) continue;
            const QByteArray n = rowName(*r);
            if (!has(root, n.constData())) continue;
            // (a time of day of 00:00:00 with no date is the value 0, which
            // an object a script builds holds as no time: not written)
            if (olecom::GetProperty(read.get(), m.name).ToDate() == 0) continue;
            const QByteArray got = out ? attr(out, n.constData()) : QByteArray();
            QByteArray want = attr(root, n.constData()).trimmed();
            if (foldFirst && (r->form == Form::LocalTime || r->form == Form::LocalStamp)) {
                const QDateTime at = QDateTime::fromString(QString::fromLatin1(want), Qt::ISODate);
                const QDateTime later = at.addSecs(3600);
                if (at.isValid() && at.toLocalTime().time() == later.toLocalTime().time())
                    want = later.toUTC().toString(Qt::ISODate).toLatin1();
            }
            if (got.trimmed() != want)
                failures << QString::fromStdString(where + ", a script copying " + n.toStdString() +
                                                   " into a new object: \"" + attr(root, n.constData()).toStdString() +
                                                   "\" written as \"" + got.toStdString() + "\"");
        }
    }

    // Each optional block or list the class takes, taken out of the file and
    // added by a script: it lands where the album puts it, as the file had it.
    void addEachBlock(xmlDocPtr input, xmlDocPtr required, const std::string& where) {
        QString reason;
        EDPtr probe = load(input, reason);
        if (!probe) return;
        const xmlNode* root = xmlDocGetRootElement(input);
        for (const auto& m : probe->Table().members()) {
            const Row* r = m.annotationAs<Row>();
            if (!r || (r->node != Node::Block && r->node != Node::List) || !r->gate.Passes()) continue;
            const QByteArray n = rowName(*r);
            if (childrenNamed(root, n).empty() || !childrenNamed(xmlDocGetRootElement(required), n).empty()) continue;
            DocPtr without(xmlCopyDoc(input, 1));
            for (const xmlNode* c : childrenNamed(xmlDocGetRootElement(without.get()), n)) {
                xmlUnlinkNode(const_cast<xmlNode*>(c));
                xmlFreeNode(const_cast<xmlNode*>(c));
            }
            EDPtr ed = load(without.get(), reason);
            if (!ed) {
                failures << QString::fromStdString(where + ", without " + n.toStdString()) +
                                QStringLiteral(": refused: ") + reason;
                continue;
            }
            DocPtr expected(xmlCopyDoc(input, 1));
            const auto places = childrenNamed(xmlDocGetRootElement(expected.get()), n);
            const auto from = childrenNamed(root, n);
            for (size_t i = 0; i < from.size(); ++i) {
                TEDBase& added = r->node == Node::Block ? *blockOf(*ed, m) : *r->add(*ed);
                fillFrom(added, from[i]);
                project(added, const_cast<xmlNode*>(places[i]));
            }
            check(*ed, expected.get(), where + ", a script adding " + n.toStdString());
        }
    }
};

class AlbumSweep : public test::ZoneEastFixture {};

// The file of a message's schema in an album ("ED101" -> ed/cbr_ed101_v2017.4.2.xsd).
QString schemaFile(const QString& folder, const QString& album, const QString& name) {
    return QStringLiteral("%1/%2/ed/cbr_%3_v%2.xsd").arg(folder, album, name.toLower());
}

// Where an element of the instance has an order in the library's table of
// the album's orders (by its path from the global element it stands in), its
// children follow it (the table checked against every shape the album
// allows); empty when they do.
std::string orderFault(const xmlNode* e, const std::map<QByteArray, QList<QByteArray>>& table, const QByteArray& key,
                       const std::string& path) {
    const std::string here = path + "/" + nameOf(e).toStdString();
    const auto found = table.find(key);
    qsizetype last = -1;
    QByteArray lastName;
    for (const xmlNode* c = e->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (found != table.end()) {
            const qsizetype at = found->second.indexOf(nameOf(c));
            if (at < 0) return here + ": the table has no place for " + nameOf(c).toStdString();
            if (at < last)
                return here + ": the table puts " + nameOf(c).toStdString() + " before " + lastName.toStdString();
            last = at;
            lastName = nameOf(c);
        }
        const QByteArray inner = table.count(nameOf(c)) ? nameOf(c) : key + '/' + nameOf(c);
        std::string fault = orderFault(c, table, inner, here);
        if (!fault.empty()) return fault;
    }
    return {};
}

// ---- the albums' orders ---------------------------------------------------------

// The album's order of the child elements of every element of a message:
// each entry keyed by the element's path from the global element it stands
// in ("ED101", "ED101/Payer", "ED238/.../Account"), its children in the
// order of the type's content (branches of a choice in their order). An
// element declared by reference starts a path of its own, walked once.
class OrderWalk {
public:
    explicit OrderWalk(Schemas& s) : S(s) {}
    std::map<QByteArray, QByteArray> orders;
    std::map<QByteArray, QByteArray> attributes; // path: the type's attributes, sorted (required ones end with "!")
    // path: the choices of two or more branches among its children, each its
    // branches' names ("A B|C"; choices separated by ";")
    std::map<QByteArray, QByteArray> choices;
    // path: attribute: the name of its simple type where it restricts its
    // base ("path@attribute" for a type of its own), and its facets
    std::map<QByteArray, std::map<QByteArray, std::pair<QByteArray, Facets>>> values;
    // path: the content model of its complex type ("(A B? (C|D)+)"; "%": mixed,
    // "#": simple content, "~ns": an element of namespace ns), a tab, the
    // type's name ("{namespace}local"; empty: a type of its own)
    std::map<QByteArray, QByteArray> models;
    std::string gap; // a type whose values are not made out
    QStringList conflicts; // one path with two orders

    void Global(const QName& name) {
        if (!FWalked.insert(name).second || !S.elements.count(name)) return;
        element(S.elements.at(name), name.second, 0);
    }
    // A named complex type no element walked has, walked as an element of it
    // standing at key.
    void TypeRoot(const QName& name, const QByteArray& key) {
        xmlNode* t = S.complexTypes.at(name);
        element(t, key, 0, t, '{' + name.first + '}' + name.second);
    }

private:
    Schemas& S;
    std::set<QName> FWalked;
    static QByteArray occurrences(xmlNode* p) {
        const int lo = has(p, "minOccurs") ? attr(p, "minOccurs").toInt() : 1;
        const QByteArray hi = has(p, "maxOccurs") ? attr(p, "maxOccurs") : QByteArray("1");
        if (lo == 1 && hi == "1") return {};
        if (lo == 0 && hi == "1") return "?";
        if (lo == 0 && hi == "unbounded") return "*";
        if (lo == 1 && hi == "unbounded") return "+";
        return '{' + QByteArray::number(lo) + ',' + (hi == "unbounded" ? QByteArray("u") : hi) + '}';
    }
    QByteArray particleOf(xmlNode* p) {
        if (isXs(p, "element"))
            return (has(p, "ref") ? Schemas::Resolve(p, attr(p, "ref")).second : attr(p, "name")) + occurrences(p);
        if (isXs(p, "any")) return '~' + (has(p, "namespace") ? attr(p, "namespace") : QByteArray("##any")) + occurrences(p);
        if (isXs(p, "sequence") || isXs(p, "choice") || isXs(p, "all")) {
            QList<QByteArray> items;
            for (xmlNode* c = p->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && !isXs(c, "annotation")) items << particleOf(c);
            return '(' + items.join(isXs(p, "choice") ? '|' : ' ') + ')' + occurrences(p);
        }
        if (p->type == XML_ELEMENT_NODE && !isXs(p, "annotation") && !isXs(p, "attribute") &&
            !isXs(p, "attributeGroup") && !isXs(p, "anyAttribute"))
            gap += "content particle " + nameOf(p).toStdString() + "; ";
        return {};
    }
    QByteArray particleIn(xmlNode* holder) {
        for (xmlNode* c = holder->children; c; c = c->next)
            if (isXs(c, "sequence") || isXs(c, "choice") || isXs(c, "all") || isXs(c, "group"))
                return particleOf(c);
        return {};
    }
    // The content model of complex type t (its base's first where it extends it).
    QByteArray modelOf(xmlNode* t) {
        bool mixed = attr(t, "mixed") == "true";
        QByteArray particle = particleIn(t);
        for (xmlNode* c = t->children; c; c = c->next) {
            if (isXs(c, "simpleContent")) return "#";
            if (!isXs(c, "complexContent")) continue;
            mixed = mixed || attr(c, "mixed") == "true";
            for (xmlNode* d = c->children; d; d = d->next) {
                if (isXs(d, "restriction")) particle = particleIn(d);
                if (!isXs(d, "extension")) continue;
                const QByteArray own = particleIn(d);
                const QName base = Schemas::Resolve(d, attr(d, "base"));
                QByteArray inherited = S.complexTypes.count(base) ? modelOf(S.complexTypes.at(base)) : QByteArray();
                if (inherited.startsWith('%')) {
                    mixed = true;
                    inherited = inherited.mid(1);
                }
                if (inherited == "()") inherited.clear();
                particle = inherited.isEmpty() ? own : own.isEmpty() ? inherited : '(' + inherited + ' ' + own + ')';
            }
        }
        if (particle.isEmpty()) particle = "()";
        return (mixed ? "%" : "") + particle;
    }

    std::map<QByteArray, xmlNode*>* FDecls = nullptr; // the attributes of the element walked
    QList<QByteArray>* FChoices = nullptr;             // its choices
    int FRepeat = 0;                                   // particles around that repeat
    // The names of the elements a particle puts there.
    QList<QByteArray> namesBelow(xmlNode* particle) {
        QList<QByteArray> names;
        if (isXs(particle, "element")) {
            names << (has(particle, "ref") ? Schemas::Resolve(particle, attr(particle, "ref")).second : attr(particle, "name"));
        } else if (isXs(particle, "sequence") || isXs(particle, "choice") || isXs(particle, "all")) {
            for (xmlNode* c = particle->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) names << namesBelow(c);
        }
        return names;
    }

    // The simple type of attribute a of the element at path, where it
    // restricts its base.
    void valueOf(const QByteArray& path, const QByteArray& name, xmlNode* a) {
        QByteArray typeName, typeNs;
        Facets f;
        if (has(a, "type")) {
            const QName t = Schemas::Resolve(a, attr(a, "type"));
            typeNs = t.first;
            if (t.first == kXs)
                f.builtin = t.second;
            else if (S.simpleTypes.count(t))
                f = FacetsOf(S, S.simpleTypes.at(t), gap);
            typeName = t.second;
        } else {
            for (xmlNode* c = a->children; c; c = c->next)
                if (isXs(c, "simpleType")) f = FacetsOf(S, c, gap);
            typeName = path + '@' + name;
        }
        if (has(a, "fixed")) {
            f.enums = {attr(a, "fixed")}; // (the one value it takes)
            typeName = path + '@' + name;
        }
        // (a type that is its built-in one but a string's still has that one's values to keep to)
        // (named as that one: two albums' types of one name may differ so)
        if (f.Restricts())
            values[path][name] = {typeName, f};
        else if (!f.builtin.isEmpty() && f.builtin != "string")
            // (an element's text keeps the name of a leaf type of the album's
            // that restricts nothing of it: what a schema instance's type names)
            values[path][name] = {name.isEmpty() && typeNs == "urn:cbr-ru:ed:leaftypes:v2.0" ? typeName : f.builtin, f};
    }

    // (typeNode: the complex type walked in place of decl's)
    void element(xmlNode* decl, const QByteArray& path, int depth, xmlNode* typeNode = nullptr,
                 const QByteArray& typeNodeName = {}) {
        // (a declaration blocking what its type's may stand in for it is not made out)
        if (!typeNode && (has(decl, "block") || has(xmlDocGetRootElement(decl->doc), "blockDefault")))
            gap += "the block of element " + path.toStdString() + "; ";
        QList<QByteArray> children;
        std::vector<std::pair<xmlNode*, QByteArray>> locals;
        std::set<QByteArray> required;
        std::set<QByteArray> attrs;
        std::map<QByteArray, xmlNode*> decls;
        std::map<QByteArray, xmlNode*>* const outer = FDecls;
        FDecls = &decls;
        QList<QByteArray> choiceGroups;
        QList<QByteArray>* const outerChoices = FChoices;
        FChoices = &choiceGroups;
        const int outerRepeat = FRepeat;
        FRepeat = 0;
        if (typeNode) type(typeNode, children, locals, required, attrs);
        if (!typeNode && has(decl, "type")) {
            const QName t = Schemas::Resolve(decl, attr(decl, "type"));
            if (S.complexTypes.count(t)) type(S.complexTypes.at(t), children, locals, required, attrs);
        }
        for (xmlNode* c = decl->children; c && !typeNode; c = c->next)
            if (isXs(c, "complexType")) type(c, children, locals, required, attrs);
        FDecls = outer;
        FChoices = outerChoices;
        FRepeat = outerRepeat;
        {
            xmlNode* complex = typeNode;
            QByteArray typeName = typeNodeName;
            if (!typeNode && has(decl, "type")) {
                const QName t = Schemas::Resolve(decl, attr(decl, "type"));
                if (S.complexTypes.count(t)) {
                    complex = S.complexTypes.at(t);
                    typeName = '{' + t.first + '}' + t.second;
                }
            }
            for (xmlNode* c = decl->children; c && !typeNode; c = c->next)
                if (isXs(c, "complexType")) complex = c;
            if (complex) {
                const QByteArray model = modelOf(complex) + '\t' + typeName;
                auto [at, added] = models.emplace(path, model);
                if (!added && at->second != model)
                    conflicts << QString::fromUtf8(path + ": models " + at->second + " | " + model);
            }
        }
        if (!choiceGroups.isEmpty()) {
            const QByteArray list = choiceGroups.join(';');
            auto [at, added] = choices.emplace(path, list);
            if (!added && at->second != list)
                conflicts << QString::fromUtf8(path + ": choices " + at->second + " | " + list);
        }
        for (const auto& [name, a] : decls) valueOf(path, name, a);
        valueOf(path, QByteArray(), decl); // (the text of an element of a simple type: attribute "")
        if (!attrs.empty()) {
            QList<QByteArray> names(attrs.begin(), attrs.end());
            const QByteArray list = names.join(' ');
            auto [at, added] = attributes.emplace(path, list);
            if (!added && at->second != list)
                conflicts << QString::fromUtf8(path + ": " + at->second + " | " + list);
        }
        // (a child every instance has is marked "!")
        for (QByteArray& child : children)
            if (required.count(child)) child += '!';
        if (children.isEmpty()) return;
        const QByteArray order = children.join(' ');
        auto [at, added] = orders.emplace(path, order);
        if (!added && at->second != order) conflicts << QString::fromUtf8(path + ": " + at->second + " | " + order);
        if (depth > 20) return;
        for (auto& [local, name] : locals) element(local, path + '/' + name, depth + 1);
    }
    void type(xmlNode* t, QList<QByteArray>& children, std::vector<std::pair<xmlNode*, QByteArray>>& locals,
              std::set<QByteArray>& required, std::set<QByteArray>& attrs) {
        // (the attributes of the type, of its extension or restriction, and of its base)
        const auto attributesOf = [&attrs, this](xmlNode* holder) {
            for (xmlNode* a = holder->children; a; a = a->next)
                if (isXs(a, "attribute") && has(a, "name")) {
                    attrs.insert(attr(a, "name") + (attr(a, "use") == "required" ? "!" : ""));
                    // (the derived type's, walked before its base's, stands)
                    if (FDecls) FDecls->emplace(attr(a, "name"), a);
                }
        };
        attributesOf(t);
        for (xmlNode* c = t->children; c; c = c->next) {
            if (isXs(c, "complexContent") || isXs(c, "simpleContent"))
                for (xmlNode* d = c->children; d; d = d->next) {
                    if (!isXs(d, "extension") && !isXs(d, "restriction")) continue;
                    attributesOf(d);
                    const QName base = Schemas::Resolve(d, attr(d, "base"));
                    if (S.complexTypes.count(base)) {
                        // (a restriction names its attributes again; its base's children are not its own)
                        QList<QByteArray> baseChildren;
                        std::vector<std::pair<xmlNode*, QByteArray>> baseLocals;
                        std::set<QByteArray> baseRequired;
                        if (isXs(d, "extension") && isXs(c, "complexContent"))
                            type(S.complexTypes.at(base), children, locals, required, attrs);
                        else {
                            QList<QByteArray>* const own = FChoices; // (nor its base's choices)
                            FChoices = nullptr;
                            type(S.complexTypes.at(base), baseChildren, baseLocals, baseRequired, attrs);
                            FChoices = own;
                        }
                    }
                    if (isXs(c, "complexContent")) particles(d, children, locals, required, true);
                }
        }
        particles(t, children, locals, required, true);
    }
    // (required: every instance of node has its particles; a branch of a
    // choice of two or more, or a particle that may be left out, is not)
    void particles(xmlNode* node, QList<QByteArray>& children, std::vector<std::pair<xmlNode*, QByteArray>>& locals,
                   std::set<QByteArray>& required, bool all) {
        int branches = 0;
        if (isXs(node, "choice"))
            for (xmlNode* c = node->children; c; c = c->next) branches += c->type == XML_ELEMENT_NODE && !isXs(c, "annotation");
        // (a choice that repeats, or stands in what repeats, takes each branch in turn)
        const bool repeats = has(node, "maxOccurs") && attr(node, "maxOccurs") != "1";
        FRepeat += repeats;
        if (branches >= 2 && FChoices && FRepeat == 0) {
            QList<QByteArray> names;
            for (xmlNode* c = node->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && !isXs(c, "annotation")) names << namesBelow(c).join(' ');
            *FChoices << names.join('|');
        }
        for (xmlNode* c = node->children; c; c = c->next) {
            const bool always = all && branches < 2 && attr(c, "minOccurs") != "0";
            if (isXs(c, "sequence") || isXs(c, "choice") || isXs(c, "all")) {
                particles(c, children, locals, required, always);
            } else if (isXs(c, "element")) {
                QByteArray name;
                if (has(c, "ref")) {
                    const QName r = Schemas::Resolve(c, attr(c, "ref"));
                    name = r.second;
                    Global(r);
                } else {
                    name = attr(c, "name");
                    locals.push_back({c, name});
                }
                if (!children.contains(name)) children << name;
                if (always) required.insert(name);
            }
        }
        FRepeat -= repeats;
    }
};

// The table of one album as the library holds it, and as its XSDs give it for
// the messages the library has classes for, the packets and the envelopes.
std::map<QByteArray, QByteArray> libraryOrders(int albumYear) {
    std::map<QByteArray, QByteArray> m;
    for (const auto& e : AlbumOrderTable(albumYear)) m[QByteArray(e.element)] = QByteArray(e.children);
    return m;
}

std::map<QByteArray, QByteArray> libraryAttributes(int albumYear) {
    std::map<QByteArray, QByteArray> m;
    for (const auto& e : AlbumAttributeTable(albumYear)) m[QByteArray(e.element)] = QByteArray(e.children);
    return m;
}

// Other forms of an album-valid instance, each loaded at its album and saved:
// its messages' namespace under two prefixes in one message or packet (read
// whole, written valid and equal); written at the other album (valid there,
// or refused with nothing written); an attribute of another namespace, an
// attribute the element has not, an element of another namespace (refused,
// nothing written); each time of day the album takes as 24:00:00 (read and
// written back so); a packet without its messages (refused, nothing written).
class Variants {
public:
    Variants(QString folder, QString tmp, Validator& v) : FFolder(std::move(folder)), FTmp(std::move(tmp)), V(v) {}
    int mixed = 0, otherAlbum = 0, otherRefused = 0, misfits = 0, misfitsDropped = 0, endOfDay = 0,
        emptyPackets = 0;

    void Run(const QString& name, const QString& album, const QString& xsd, xmlDoc* input, const std::string& where,
             QStringList& failures) {
        const QString other = album == QLatin1String(test::kAlbum2017Folder) ? QLatin1String(test::kAlbum2021Folder)
                                                                                : QLatin1String(test::kAlbum2017Folder);
        // Two prefixes: every second element below the root under "e2".
        {
            DocPtr d(xmlCopyDoc(input, 1));
            xmlNode* root = xmlDocGetRootElement(d.get());
            xmlNs* e2 = xmlNewNs(root, BAD_CAST "urn:cbr-ru:ed:v2.0", BAD_CAST "e2");
            int i = 0;
            std::function<void(xmlNode*)> walk = [&](xmlNode* e) {
                for (xmlNode* c = e->children; c; c = c->next) {
                    if (c->type != XML_ELEMENT_NODE || !c->ns ||
                        qstrcmp(reinterpret_cast<const char*>(c->ns->href), "urn:cbr-ru:ed:v2.0") != 0)
                        continue;
                    if (i++ % 2 == 0) c->ns = e2;
                    walk(c);
                }
            };
            walk(root);
            if (i > 0) {
                ++mixed;
                if (const QString f = roundTrip(name, album, album, xsd, d.get(), true); !f.isEmpty())
                    failures << QString::fromStdString(where) + QStringLiteral(", two prefixes: ") + f;
            }
        }
        // At the other album.
        {
            ++otherAlbum;
            const QString otherXsd = schemaFile(FFolder, other, name);
            QString reason;
            const QString out = save(name, album, other, input, reason);
            if (!reason.isEmpty()) {
                ++otherRefused;
                if (QFile::exists(out))
                    failures << QString::fromStdString(where) + QStringLiteral(", at ") + other +
                                    QStringLiteral(": refused, but written");
            } else if (QFile::exists(otherXsd)) {
                DocPtr written(xmlReadFile(out.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET));
                const std::string errors = written ? V.Errors(otherXsd, written.get()) : "does not parse";
                // (a value the other album restricts otherwise, as its
                // SystemCode, is refused on save as any other)
                if (!errors.empty())
                    failures << QString::fromStdString(where) + QStringLiteral(", at ") + other +
                                    QStringLiteral(": not valid there: ") + QString::fromStdString(errors);
            }
        }
        // What the album has no place for: refused, nothing written.
        for (int spoil = 0; spoil < 3; ++spoil) {
            DocPtr d(xmlCopyDoc(input, 1));
            xmlNode* root = xmlDocGetRootElement(d.get());
            xmlNode* target = root;
            for (xmlNode* c = root->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) {
                    target = c;
                    break;
                }
            if (spoil == 0) {
                xmlNs* x = xmlNewNs(target, BAD_CAST "urn:x", BAD_CAST "x");
                xmlNewNsProp(target, x, BAD_CAST "p", BAD_CAST "1");
            } else if (spoil == 1) {
                xmlNewProp(target, BAD_CAST "NoSuchAttribute", BAD_CAST "1");
            } else {
                xmlNs* x = xmlNewNs(root, BAD_CAST "urn:x", BAD_CAST "x");
                xmlNewChild(root, x, BAD_CAST "Foreign", BAD_CAST "1");
            }
            ++misfits;
            QString reason;
            const QString out = save(name, album, album, d.get(), reason);
            if (!reason.isEmpty()) {
                if (QFile::exists(out))
                    failures << QString::fromStdString(where) + QStringLiteral(", spoiled ") +
                                    QString::number(spoil) + QStringLiteral(": refused, but written");
                continue;
            }
            // (written: then without what was added, valid at its album)
            ++misfitsDropped;
            DocPtr written(xmlReadFile(out.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET));
            const std::string errors = written ? V.Errors(xsd, written.get()) : "does not parse";
            if (!errors.empty())
                failures << QString::fromStdString(where) + QStringLiteral(", spoiled ") + QString::number(spoil) +
                                QStringLiteral(": written, not valid: ") + QString::fromStdString(errors);
        }
        // 24:00:00 wherever the album takes it.
        {
            DocPtr d(xmlCopyDoc(input, 1));
            static const QRegularExpression time(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T)?\\d{2}:\\d{2}:\\d{2}$"));
            int changed = 0;
            std::function<void(xmlNode*)> walk = [&](xmlNode* e) {
                for (xmlAttr* a = e->properties; a; a = a->next) {
                    const QByteArray v = attr(e, reinterpret_cast<const char*>(a->name));
                    const QRegularExpressionMatch m = time.match(QString::fromLatin1(v));
                    if (!m.hasMatch()) continue;
                    const QByteArray end = m.captured(1).toLatin1() + "24:00:00";
                    xmlSetProp(e, a->name, BAD_CAST end.constData());
                    if (V.Errors(xsd, d.get()).empty())
                        ++changed;
                    else
                        xmlSetProp(e, a->name, BAD_CAST v.constData());
                }
                for (xmlNode* c = e->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE) walk(c);
            };
            walk(xmlDocGetRootElement(d.get()));
            if (changed > 0) {
                ++endOfDay;
                if (const QString f = roundTrip(name, album, album, xsd, d.get(), false); !f.isEmpty())
                    failures << QString::fromStdString(where) + QStringLiteral(", 24:00:00: ") + f;
            }
        }
        // A packet without its messages (once per packet and album).
        if (name.startsWith(QLatin1String("Packet")) && FEmptied.insert((name + album).toStdString()).second) {
            DocPtr d(xmlCopyDoc(input, 1));
            xmlNode* root = xmlDocGetRootElement(d.get());
            for (xmlNode* c = root->children; c;) {
                xmlNode* next = c->next;
                if (c->type == XML_ELEMENT_NODE && nameOf(c).startsWith("ED")) {
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                }
                c = next;
            }
            xmlUnsetProp(root, BAD_CAST "EDQuantity");
            xmlUnsetProp(root, BAD_CAST "Sum");
            ++emptyPackets;
            QString reason;
            const QString out = save(name, album, album, d.get(), reason);
            if (!reason.contains(QStringLiteral("пустой пакет не сохраняется")) || QFile::exists(out))
                failures << QString::fromStdString(where) + QStringLiteral(", emptied: not refused, or written (") +
                                reason + QLatin1Char(')');
        }
    }

    // Each attribute whose album type restricts its value (restricted: the
    // generator's, in input), once per path in a message of each album: a
    // value the album refuses there, found from the type and confirmed by
    // the album, put in its place; loaded and saved at the album, it is
    // refused, the file saved to kept as it was. A value reading takes
    // reaches the save, whose refusal names the attribute, the value and
    // the album.
    int valueRuns = 0, valuesRefusedOnSave = 0, valuesRefusedOnRead = 0, valuesWrittenAsTaken = 0;
    void RefuseValues(const QString& name, const QString& album, const QString& xsd, xmlDoc* input,
                      const std::map<std::pair<xmlNode*, QByteArray>, Facets>& restricted, const std::string& where,
                      QStringList& failures) {
        for (const auto& [key, f] : restricted) {
            const auto& [e, attribute] = key;
            QByteArray path = attribute;
            for (const xmlNode* n = e; n && n->type == XML_ELEMENT_NODE; n = n->parent) path = nameOf(n) + '/' + path;
            if (!FValuesTried.insert((album + QLatin1Char(' ') + QString::fromUtf8(path)).toStdString()).second)
                continue;
            const QByteArray was = attr(e, attribute.constData());
            const std::string here = where + ", " + path.toStdString() + " given a value the album refuses";
            ++valueRuns;
            bool found = false, saved = false;
            QString readRefusal;
            for (const QByteArray& v : refusedValues(f)) {
                xmlSetProp(e, BAD_CAST attribute.constData(), BAD_CAST v.constData());
                if (V.Errors(xsd, input).empty()) continue; // (the album takes it after all)
                found = true;
                const QByteArray before = "<untouched/>\n";
                QString reason;
                const QString out = save(name, album, album, input, reason, &before);
                QFile file(out);
                const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                if (reason.isEmpty()) {
                    // (read as a value the album takes, as "00" of a number
                    // is 0: written so, valid)
                    DocPtr written(xmlReadMemory(after.constData(), int(after.size()), nullptr, nullptr, XML_PARSE_NONET));
                    const std::string errors = written ? V.Errors(xsd, written.get()) : "does not parse";
                    if (!errors.empty()) {
                        failures << QString::fromStdString(here) + QStringLiteral(": \"") + QString::fromUtf8(v) +
                                        QStringLiteral("\" written: ") + QString::fromStdString(errors);
                        saved = true;
                        break;
                    }
                    ++valuesWrittenAsTaken;
                    continue;
                }
                if (after != before) {
                    failures << QString::fromStdString(here) + QStringLiteral(": refused, the file changed: ") + reason;
                    saved = true;
                    break;
                }
                if (reason.contains(QStringLiteral(" не допускается альбомом формата "))) {
                    // (refused on save: the value, the attribute, the album named)
                    if (!reason.contains(QStringLiteral("Значение \"") + QString::fromUtf8(v).simplified()) ||
                        !reason.contains(QStringLiteral("атрибута ") + QString::fromUtf8(attribute)) ||
                        !reason.contains(album))
                        failures << QString::fromStdString(here) + QStringLiteral(": refused as ") + reason;
                    ++valuesRefusedOnSave;
                    saved = true;
                    break;
                }
                readRefusal = reason; // (reading refused it: another value may reach the save)
            }
            xmlSetProp(e, BAD_CAST attribute.constData(), BAD_CAST was.constData());
            if (!found)
                failures << QString::fromStdString(here) + QStringLiteral(": none found");
            else if (!saved)
                ++valuesRefusedOnRead;
        }
    }

    // Each text element of input whose declaration names a simple type
    // (typed: the generator's, in input) given that type by a schema
    // instance's type, as the album allows, under a prefix of the file's:
    // read and written back so, valid.
    int typedTexts = 0;
    void TypeTexts(const QString& name, const QString& album, const QString& xsd, xmlDoc* input,
                   const std::vector<std::pair<xmlNode*, QName>>& typed, const std::string& where,
                   QStringList& failures) {
        if (typed.empty()) return;
        DocPtr d(xmlCopyDoc(input, 1));
        xmlNode* root = xmlDocGetRootElement(d.get());
        xmlNs* xsi = xmlNewNs(root, BAD_CAST "http://www.w3.org/2001/XMLSchema-instance", BAD_CAST "xsi");
        std::map<QByteArray, xmlNs*> prefixes;
        for (const auto& [e, type] : typed) {
            // (the same element in the copy: by the places of its elements from the root)
            std::vector<int> places;
            for (const xmlNode* n = e; n->parent && n->parent->type == XML_ELEMENT_NODE; n = n->parent) {
                int at = 0;
                for (const xmlNode* c = n->parent->children; c != n; c = c->next) at += c->type == XML_ELEMENT_NODE;
                places.insert(places.begin(), at);
            }
            xmlNode* there = root;
            for (int at : places) {
                there = there->children;
                while (there->type != XML_ELEMENT_NODE || at-- > 0) there = there->next;
            }
            xmlNs*& ns = prefixes[type.first];
            if (!ns)
                ns = xmlNewNs(root, BAD_CAST type.first.constData(),
                              BAD_CAST("t" + QByteArray::number(int(prefixes.size()))).constData());
            xmlNewNsProp(there, xsi, BAD_CAST "type",
                         BAD_CAST(QByteArray(reinterpret_cast<const char*>(ns->prefix)) + ':' + type.second).constData());
        }
        if (const std::string e = V.Errors(xsd, d.get()); !e.empty()) {
            failures << QString::fromStdString(where + ", its texts typed: not valid at the album: " + e);
            return;
        }
        ++typedTexts;
        if (const QString f = roundTrip(name, album, album, xsd, d.get(), false); !f.isEmpty())
            failures << QString::fromStdString(where) + QStringLiteral(", its texts typed: ") + f;
    }

    // Faults of the album's content model, each once per element path, kind
    // and child in a message or packet of each album, each one confirmed
    // invalid by the album: a child repeated, two neighbours swapped, a child
    // left out, an element emptied (a required choice among them), text put
    // in front of an element's children. Loaded and saved at the album, and
    // set as a script's XMLText and saved: refused, the file saved to as it
    // was. (Swapped children the classes write in the album's order may be
    // written so: then valid and equal to the instance.)
    int contentFaults = 0, contentRefused = 0, contentReordered = 0;
    std::map<QString, int> contentKinds;
    void ContentFaults(const QString& name, const QString& album, const QString& xsd, xmlDoc* input,
                       const std::string& where, QStringList& failures) {
        const auto ownElements = [](xmlDoc* d) {
            std::vector<xmlNode*> out;
            std::function<void(xmlNode*)> walk = [&](xmlNode* e) {
                out.push_back(e);
                for (xmlNode* c = e->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && c->ns &&
                        qstrcmp(reinterpret_cast<const char*>(c->ns->href), "urn:cbr-ru:ed:v2.0") == 0)
                        walk(c);
            };
            walk(xmlDocGetRootElement(d));
            return out;
        };
        const auto childrenOf = [](xmlNode* e) {
            std::vector<xmlNode*> out;
            for (xmlNode* c = e->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) out.push_back(c);
            return out;
        };
        const size_t count = ownElements(input).size();
        for (size_t k = 0; k < count; ++k) {
            QByteArray path;
            for (const xmlNode* n = ownElements(input)[k]; n && n->type == XML_ELEMENT_NODE; n = n->parent)
                path = nameOf(n) + (path.isEmpty() ? QByteArray() : '/' + path);
            const size_t children = childrenOf(ownElements(input)[k]).size();
            // kind, child: 0 repeated, 1 swapped with the next, 2 left out, 3 emptied, 4 text in front
            for (int kind = 0; kind < 5; ++kind)
                for (size_t i = 0; i < (kind >= 3 ? 1 : children); ++i) {
                    DocPtr d(xmlCopyDoc(input, 1));
                    xmlNode* e = ownElements(d.get())[k];
                    const std::vector<xmlNode*> kids = childrenOf(e);
                    if (kind == 1 && (i + 1 >= kids.size() || nameOf(kids[i]) == nameOf(kids[i + 1]))) continue;
                    if (kind == 3 && kids.empty()) continue;
                    const QByteArray child = kind >= 3 ? QByteArray() : nameOf(kids[i]);
                    static const char* const kinds[] = {"repeated", "swapped with the next", "left out", "emptied",
                                                        "given text"};
                    const QString label = QString::fromUtf8(path) + QLatin1Char(' ') +
                                          (child.isEmpty() ? QString() : QString::fromUtf8(child) + QLatin1Char(' ')) +
                                          QLatin1String(kinds[kind]);
                    if (!FContentTried.insert((album + QLatin1Char(' ') + label).toStdString()).second) continue;
                    if (kind == 0) xmlAddNextSibling(kids[i], xmlCopyNode(kids[i], 1));
                    if (kind == 1) {
                        xmlUnlinkNode(kids[i]);
                        xmlAddNextSibling(kids[i + 1], kids[i]);
                    }
                    if (kind == 2 || kind == 3)
                        for (size_t j = 0; j < kids.size(); ++j)
                            if (kind == 3 || j == i) {
                                xmlUnlinkNode(kids[j]);
                                xmlFreeNode(kids[j]);
                            }
                    if (kind == 4) {
                        xmlNode* text = xmlNewDocText(d.get(), BAD_CAST " x1 ");
                        if (e->children)
                            xmlAddPrevSibling(e->children, text);
                        else
                            xmlAddChild(e, text);
                    }
                    if (V.Errors(xsd, d.get()).empty()) continue; // (the album takes it)
                    ++contentFaults;
                    ++contentKinds[QLatin1String(kinds[kind])];
                    const std::string here = where + ", " + label.toStdString();
                    const QByteArray before = "<untouched/>\n";
                    QString reason;
                    const QString out = save(name, album, album, d.get(), reason, &before);
                    QFile file(out);
                    const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    file.close();
                    if (reason.isEmpty()) {
                        DocPtr written(xmlReadMemory(after.constData(), int(after.size()), nullptr, nullptr, XML_PARSE_NONET));
                        const std::string errors = written ? V.Errors(xsd, written.get()) : "does not parse";
                        const std::string diff =
                            written ? difference(xmlDocGetRootElement(input), xmlDocGetRootElement(written.get()), "")
                                    : std::string();
                        if (kind != 1 || !errors.empty() || !diff.empty())
                            failures << QString::fromStdString(here + ": written (" + errors + diff + ")");
                        else
                            ++contentReordered;
                    } else if (after != before) {
                        failures << QString::fromStdString(here) + QStringLiteral(": refused, the file changed: ") + reason;
                    } else {
                        ++contentRefused;
                    }
                    // The same text as a script's XMLText.
                    xmlBufferPtr buffer = xmlBufferCreate();
                    xmlNodeDump(buffer, d.get(), xmlDocGetRootElement(d.get()), 0, 0);
                    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
                    xmlBufferFree(buffer);
                    QString byText;
                    {
                        QFile f(out);
                        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(before) != before.size())
                            byText = QStringLiteral("not made");
                    }
                    try {
                        SetFormatVer(album);
                        EDPtr ed = CreateByCoClass(name);
                        olecom::PutProperty(ed.get(), "XMLText", Variant(text));
                        ed->SaveToFile(out);
                    } catch (const std::exception& x) { byText = QString::fromUtf8(x.what()); }
                    QFile again(out);
                    const QByteArray afterText = again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
                    if (byText.isEmpty())
                        failures << QString::fromStdString(here + ": written from its XMLText");
                    else if (afterText != before)
                        failures << QString::fromStdString(here) + QStringLiteral(": refused from its XMLText, the file changed");
                }
        }
    }

    // Each element of a complex type (once per path in each message and
    // packet of each album) given a schema instance's type naming each
    // complex type of the message's or packet's schema files, each type of
    // the album derived from its own that those have not, a type of no such
    // name, and one under a prefix declared nowhere. The album judges: what
    // it takes is written valid and equal, what it refuses is refused, the
    // file saved to as it was.
    int substitutes = 0, substitutesTaken = 0, substitutesDerived = 0;
    void TypeSubstitutes(const QString& name, const QString& album, const QString& xsd, xmlDoc* input,
                         const Schemas& schemas, const std::string& where, QStringList& failures) {
        const int year = album.left(4).toInt();
        std::map<QByteArray, QByteArray> declared; // path: the name of its complex type
        for (const auto& e : AlbumContentTable(year)) declared[e.element] = e.type;
        std::map<QByteArray, QByteArray> baseOf;
        for (const auto& e : AlbumTypeTable(year)) baseOf[e.type] = e.base;
        const auto derives = [&](QByteArray t, const QByteArray& from) {
            while (!t.isEmpty() && t != from) t = baseOf.count(t) ? baseOf.at(t) : QByteArray();
            return !t.isEmpty();
        };
        std::vector<QByteArray> seen;
        for (const auto& [qname, t] : schemas.complexTypes) seen.push_back('{' + qname.first + '}' + qname.second);
        const auto ownElements = [](xmlDoc* d) {
            std::vector<xmlNode*> out;
            std::function<void(xmlNode*)> walk = [&](xmlNode* e) {
                out.push_back(e);
                for (xmlNode* c = e->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && c->ns &&
                        qstrcmp(reinterpret_cast<const char*>(c->ns->href), "urn:cbr-ru:ed:v2.0") == 0)
                        walk(c);
            };
            walk(xmlDocGetRootElement(d));
            return out;
        };
        const std::vector<xmlNode*> elements = ownElements(input);
        for (size_t k = 0; k < elements.size(); ++k) {
            // (its path in the tables: up to the first global element)
            QByteArray key;
            for (const xmlNode* n = elements[k]; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
                key = key.isEmpty() ? nameOf(n) : nameOf(n) + '/' + key;
                if (declared.count(nameOf(n))) break;
            }
            const auto own = declared.find(key);
            if (own == declared.end()) continue;
            if (!FTypesTried.insert((name + album + QLatin1Char(' ') + QString::fromUtf8(key)).toStdString()).second)
                continue;
            // Its own type and those derived from it that the message's or
            // packet's schema files have, in each message and packet; those
            // derived from it in other files once in the album; each type
            // derived from nothing of its, its own base (the other way), a
            // type of no such name and a prefix declared nowhere, once.
            const QByteArray& declaredType = own->second;
            const QString at = album + QLatin1Char(' ') + QString::fromUtf8(declaredType) + QLatin1Char(' ');
            const auto once = [&](const QString& what) { return FTypesTried.insert(what.toStdString()).second; };
            std::vector<QByteArray> types;
            for (const QByteArray& type : seen)
                if (derives(type, declaredType) ? once(name + QLatin1Char(' ') + at + QString::fromUtf8(type))
                                                : once(album + QStringLiteral(" other ") + QString::fromUtf8(type)))
                    types.push_back(type);
            for (const auto& [type, base] : baseOf)
                if (derives(type, declaredType) && std::find(seen.begin(), seen.end(), type) == seen.end() &&
                    once(at + QString::fromUtf8(type)))
                    types.push_back(type);
            if (once(at)) {
                if (baseOf.count(declaredType) && !baseOf.at(declaredType).isEmpty() &&
                    std::find(types.begin(), types.end(), baseOf.at(declaredType)) == types.end())
                    types.push_back(baseOf.at(declaredType));
                types.push_back("{urn:cbr-ru:ed:v2.0}NoSuchType");
                types.push_back(QByteArray()); // (under a prefix declared nowhere)
            }
            for (const QByteArray& type : types) {
                DocPtr d(xmlCopyDoc(input, 1));
                xmlNode* root = xmlDocGetRootElement(d.get());
                xmlNode* e = ownElements(d.get())[k];
                xmlNs* xsi = xmlNewNs(root, BAD_CAST "http://www.w3.org/2001/XMLSchema-instance", BAD_CAST "xsi");
                QByteArray value = "zz:" + own->second.mid(own->second.indexOf('}') + 1);
                if (!type.isEmpty()) {
                    xmlNewNs(root, BAD_CAST type.mid(1, type.indexOf('}') - 1).constData(), BAD_CAST "qt");
                    value = "qt:" + type.mid(type.indexOf('}') + 1);
                }
                xmlNewNsProp(e, xsi, BAD_CAST "type", BAD_CAST value.constData());
                const bool valid = V.Errors(xsd, d.get()).empty();
                const bool derived = !type.isEmpty() && type != own->second && derives(type, own->second);
                ++substitutes;
                substitutesTaken += valid;
                substitutesDerived += valid && derived;
                const std::string here = where + ", " + key.toStdString() + " typed " + value.toStdString() +
                                         (valid ? " (the album takes it)" : " (the album refuses it)");
                const QByteArray before = "<untouched/>\n";
                QString reason;
                const QString out = save(name, album, album, d.get(), reason, &before);
                QFile file(out);
                const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                if (valid) {
                    if (!reason.isEmpty()) {
                        if (!refusedByRule(name, reason)) failures << QString::fromStdString(here + ": refused: ") + reason;
                        continue;
                    }
                    DocPtr written(xmlReadMemory(after.constData(), int(after.size()), nullptr, nullptr, XML_PARSE_NONET));
                    const std::string errors = written ? V.Errors(xsd, written.get()) : "does not parse";
                    const std::string diff =
                        written ? difference(root, xmlDocGetRootElement(written.get()), "") : std::string();
                    if (!errors.empty() || !diff.empty()) failures << QString::fromStdString(here + ": " + errors + diff);
                } else if (reason.isEmpty()) {
                    failures << QString::fromStdString(here + ": written");
                } else if (after != before) {
                    failures << QString::fromStdString(here) + QStringLiteral(": refused, the file changed: ") + reason;
                }
            }
        }
    }

private:
    std::set<std::string> FTypesTried;
    QString FFolder, FTmp;
    Validator& V;
    std::set<std::string> FValuesTried;
    std::set<std::string> FContentTried;

    // Values a type does not allow, those the library reads as numbers first.
    static QList<QByteArray> refusedValues(const Facets& f) {
        QList<QByteArray> tries = {"99", "0", "-1", "00", "ZZ", "!"};
        if (!f.enums.isEmpty()) tries << f.enums.first() + "9" << f.enums.first() + "Z";
        if (f.totalDigits >= 0) tries << "1" + QByteArray(f.totalDigits, '0');
        if (f.fractionDigits >= 0) tries << "1." + QByteArray(f.fractionDigits + 1, '1');
        if (!f.minInclusive.isEmpty()) tries << QByteArray::number(f.minInclusive.toLongLong() - 1);
        if (!f.maxInclusive.isEmpty()) tries << f.maxInclusive + "0";
        for (const int n : {f.length + 1, f.maxLength + 1, f.minLength - 1, f.length - 1})
            if (n > 0) tries << QByteArray(n, '1') << QByteArray(n, 'A');
        QList<QByteArray> refused;
        for (const QByteArray& t : tries)
            if (!fits(f, t) && !refused.contains(t)) refused << t;
        return refused;
    }
    std::set<std::string> FEmptied;

    // Loads the instance at one album, saves it at another: the file written
    // (removed first), or the refusal in reason.
    // (there: what the file holds before, else it is removed first)
    QString save(const QString& name, const QString& readAt, const QString& writeAt, xmlDoc* d, QString& reason,
                 const QByteArray* there = nullptr) {
        const QString in = FTmp + QStringLiteral("/variant-in.xml"), out = FTmp + QStringLiteral("/variant-out.xml");
        QFile::remove(out);
        if (there) {
            QFile f(out);
            if (!f.open(QIODevice::WriteOnly) || f.write(*there) != there->size()) reason = QStringLiteral("not made");
        }
        xmlSaveFormatFileEnc(in.toLocal8Bit().constData(), d, "windows-1251", 0);
        try {
            SetFormatVer(readAt);
            EDPtr ed = CreateByCoClass(name)->LoadFromFile(in);
            SetFormatVer(writeAt);
            ed->makeXML();
            ed->SaveToFile(out);
        } catch (const std::exception& e) { reason = QString::fromUtf8(e.what()); }
        SetFormatVer(readAt);
        return out;
    }

    // Saved valid at its album and equal to what was read (the refusals of
    // the library's rules pass); the fault, else empty.
    QString roundTrip(const QString& name, const QString& readAt, const QString& writeAt, const QString& xsd,
                      xmlDoc* d, bool anyPrefix) {
        QString reason;
        const QString out = save(name, readAt, writeAt, d, reason);
        if (!reason.isEmpty()) return refusedByRule(name, reason) ? QString() : QStringLiteral("refused: ") + reason;
        DocPtr written(xmlReadFile(out.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET));
        if (!written) return QStringLiteral("the file saved does not parse");
        if (const std::string e = V.Errors(xsd, written.get()); !e.empty())
            return QStringLiteral("not valid: ") + QString::fromStdString(e);
        (void)anyPrefix; // (the comparison is by namespace and local name)
        const std::string diff = difference(xmlDocGetRootElement(d), xmlDocGetRootElement(written.get()), "");
        return QString::fromStdString(diff);
    }
};

// The zones the instances are made in: three hours east of UTC for every
// shape; the others for the shapes whose dates and times are at their edges.
const char* const kZones[] = {"UTC-3", "Europe/Moscow", "UTC", "America/New_York", "Asia/Kathmandu"};

} // namespace

TEST_F(AlbumSweep, EveryShapeOfEveryMessageComesBackWhole) {
    const QString folder = test::albumsFolder();
    if (test::skipWithoutAlbums(folder)) GTEST_SKIP() << test::albumsMissingText(folder);
    ASSERT_TRUE(test::albumsThere(folder)) << test::albumsMissingText(folder);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Validator validator;
    Variants variants{folder, tmp.path(), validator};
    int instances = 0, refused = 0, disagreeing = 0, ordered = 0, scriptRuns = 0, scriptRefused = 0;
    QStringList failures;
    for (const char* zone : kZones) {
        qputenv("TZ", zone);
        tzset();
        const bool firstZone = zone == kZones[0];
        for (const char* album : {test::kAlbum2017Folder, test::kAlbum2021Folder}) {
            std::map<QByteArray, QList<QByteArray>> table;
            for (const auto& e : AlbumOrderTable(QByteArray(album).left(4).toInt()))
                table[QByteArray(e.element)] = QByteArray(e.children).replace('!', "").split(' ');
            for (int kind = 1; kind < kEDTypeCount; ++kind) {
                const QString name = StandaloneCoClass(kind);
                if (name.isEmpty()) continue;
                const QString xsd = schemaFile(folder, QLatin1String(album), name);
                if (!QFile::exists(xsd)) continue;
                Schemas schemas;
                schemas.Load(xsd);
                const QName root{"urn:cbr-ru:ed:v2.0", name.toUtf8()};
                ASSERT_TRUE(schemas.elements.count(root)) << xsd.toStdString();
                std::vector<ShapeOf> shapes = {
                    {ShapeKind::Low}, {ShapeKind::High}, {ShapeKind::Fold}, {ShapeKind::FoldLater}};
                if (firstZone)
                    shapes.insert(shapes.begin(), {{ShapeKind::Full},
                                                   {ShapeKind::Required},
                                                   {ShapeKind::Max},
                                                   {ShapeKind::Zeros},
                                                   {ShapeKind::BareElements},
                                                   {ShapeKind::Blanks},
                                                   {ShapeKind::Prefixed},
                                                   {ShapeKind::Unprefixed},
                                                   {ShapeKind::Disagree},
                                                   {ShapeKind::FiguresAbsent}});
                for (size_t s = 0; s < shapes.size(); ++s) {
                    const ShapeOf shape = shapes[s];
                    const std::string where = name.toStdString() + " at " + album + ", " + shape.Name() +
                                              (firstZone ? "" : std::string(", TZ=") + zone);
                    Generator gen(schemas, shape);
                    DocPtr input(gen.Make(root));
                    if (shape.kind == ShapeKind::Full)
                        for (int b = 1; b < gen.widestChoice; ++b) shapes.push_back({ShapeKind::Branch, b});
                    xmlNode* in0 = xmlDocGetRootElement(input.get());
                    agreeFigures(in0);
                    ASSERT_EQ(gen.gap, std::string()) << where;
                    if (shape.kind == ShapeKind::Disagree) {
                        // (a message or packet that states no count has none to disagree)
                        const char* figure = has(in0, "EDQuantity")   ? "EDQuantity"
                                             : has(in0, "QuantityED") ? "QuantityED"
                                                                      : nullptr;
                        if (!figure) continue;
                        const QByteArray n = QByteArray::number(attr(in0, figure).toInt() + 1);
                        xmlSetProp(in0, BAD_CAST figure, BAD_CAST n.constData());
                    }
                    if (shape.kind == ShapeKind::FiguresAbsent) {
                        bool any = false;
                        for (const char* figure : {"EDQuantity", "QuantityED", "Sum"}) {
                            if (!has(in0, figure)) continue;
                            const QByteArray was = attr(in0, figure);
                            xmlUnsetProp(in0, BAD_CAST figure);
                            if (validator.Errors(xsd, input.get()).empty())
                                any = true;
                            else
                                xmlSetProp(in0, BAD_CAST figure, BAD_CAST was.constData()); // required: stays
                        }
                        if (!any) continue;
                    }
                    if (shape.kind == ShapeKind::Blanks) {
                        // Blanks around each date, time and number the album
                        // takes so (its type collapses them).
                        static const QRegularExpression figure(QStringLiteral("^[0-9][0-9:TZ.+-]*$"));
                        std::function<void(xmlNode*)> pad = [&](xmlNode* e) {
                            for (xmlAttr* a = e->properties; a; a = a->next) {
                                const QByteArray v = attr(e, reinterpret_cast<const char*>(a->name));
                                if (!figure.match(QString::fromLatin1(v)).hasMatch()) continue;
                                xmlSetProp(e, a->name, BAD_CAST("  " + v + "  ").constData());
                                if (!validator.Errors(xsd, input.get()).empty())
                                    xmlSetProp(e, a->name, BAD_CAST v.constData());
                            }
                            for (xmlNode* c = e->children; c; c = c->next)
                                if (c->type == XML_ELEMENT_NODE) pad(c);
                        };
                        pad(in0);
                    }
                    if (shape.kind == ShapeKind::Prefixed) {
                        xmlNs* ns = in0->nsDef;
                        xmlFree(const_cast<xmlChar*>(ns->prefix));
                        ns->prefix = xmlStrdup(BAD_CAST "ed");
                    }
                    // The generator's own check: the instance is valid at its album.
                    ASSERT_EQ(validator.Errors(xsd, input.get()), std::string()) << where;
                    // The library's table of the album's orders agrees with the album.
                    if (const std::string fault = orderFault(in0, table, nameOf(in0), ""); !fault.empty())
                        failures << QString::fromStdString(where + ": album order: " + fault);
                    ++ordered;
                    ++instances;
                    const QString in = tmp.filePath(QStringLiteral("in.xml")),
                                  out = tmp.filePath(QStringLiteral("out.xml"));
                    ASSERT_GE(xmlSaveFormatFileEnc(in.toLocal8Bit().constData(), input.get(), "windows-1251", 0), 0);
                    SetFormatVer(QLatin1String(album));
                    SetNSType(nstEd, shape.kind == ShapeKind::Prefixed ? "ed" : "");
                    QFile::remove(out);
                    QString reason;
                    try {
                        EDPtr ed = CreateByCoClass(name)->LoadFromFile(in);
                        SetNSType(nstEd, shape.kind == ShapeKind::Unprefixed ? "ed" : "");
                        ed->makeXML();
                        ed->SaveToFile(out);
                    } catch (const std::exception& e) { reason = QString::fromUtf8(e.what()); }
                    SetNSType(nstEd, "");
                    if (shape.kind == ShapeKind::Disagree) {
                        // Refused, naming the figure with both numbers; nothing saved.
                        if (reason.contains(QStringLiteral("Атрибут EDQuantity элемента")) ||
                            reason.contains(QStringLiteral("Атрибут QuantityED элемента")))
                            ++disagreeing;
                        else if (!refusedByRule(name, reason))
                            failures << QString::fromStdString(where) + QStringLiteral(": not refused: ") + reason;
                        EXPECT_FALSE(QFile::exists(out)) << where;
                        continue;
                    }
                    if (!reason.isEmpty()) {
                        if (refusedByRule(name, reason)) {
                            ++refused;
                            EXPECT_FALSE(QFile::exists(out)) << where;
                        } else {
                            failures << QString::fromStdString(where) + QStringLiteral(": refused: ") + reason;
                        }
                        continue;
                    }
                    DocPtr written(xmlReadFile(out.toLocal8Bit().constData(), nullptr, XML_PARSE_NONET));
                    if (!written) {
                        failures << QString::fromStdString(where) + QStringLiteral(": the file saved does not parse");
                        continue;
                    }
                    const std::string errors = validator.Errors(xsd, written.get());
                    if (!errors.empty()) {
                        failures << QString::fromStdString(where + ": not valid at its album: " + errors);
                        continue;
                    }
                    const std::string diff =
                        difference(xmlDocGetRootElement(input.get()), xmlDocGetRootElement(written.get()), "");
                    if (!diff.empty()) {
                        failures << QString::fromStdString(where + ": " + diff);
                        continue;
                    }
                    // The same instance read in other forms the album takes,
                    // written at the other album, spoiled where the album has
                    // no place for what is added, and emptied (a packet).
                    if (firstZone && (shape.kind == ShapeKind::Full || shape.kind == ShapeKind::Required ||
                                      shape.kind == ShapeKind::Branch || shape.kind == ShapeKind::Max))
                        variants.Run(name, QLatin1String(album), xsd, input.get(), where, failures);
                    if (firstZone && (shape.kind == ShapeKind::Full || shape.kind == ShapeKind::Branch))
                        variants.RefuseValues(name, QLatin1String(album), xsd, input.get(), gen.restricted, where,
                                              failures);
                    if (firstZone && (shape.kind == ShapeKind::Full || shape.kind == ShapeKind::Required ||
                                      shape.kind == ShapeKind::Branch))
                        variants.ContentFaults(name, QLatin1String(album), xsd, input.get(), where, failures);
                    if (firstZone && (shape.kind == ShapeKind::Full || shape.kind == ShapeKind::Branch))
                        variants.TypeSubstitutes(name, QLatin1String(album), xsd, input.get(), schemas, where, failures);
                    if (firstZone && shape.kind == ShapeKind::Full)
                        variants.TypeTexts(name, QLatin1String(album), xsd, input.get(), gen.typedTexts, where,
                                           failures);
                    // What a script does to it (the values of the edges and
                    // of the hour the clocks go back copied in every zone).
                    ScriptRun run{name, xsd, tmp.path(), validator, failures};
                    SetFormatVer(QLatin1String(album));
                    const auto made = [&](ShapeKind kind) {
                        Generator g(schemas, {kind});
                        xmlDocPtr d = g.Make(root);
                        agreeFigures(xmlDocGetRootElement(d));
                        return DocPtr(d);
                    };
                    if (shape.kind == ShapeKind::Full && firstZone) {
                        run.changeEachValue(input.get(), made(ShapeKind::High).get(), where);
                        run.addEachBlock(input.get(), made(ShapeKind::Required).get(), where);
                    }
                    if ((shape.kind == ShapeKind::Full && firstZone) || shape.kind == ShapeKind::Low ||
                        shape.kind == ShapeKind::High || shape.kind == ShapeKind::Fold ||
                        shape.kind == ShapeKind::FoldLater)
                        run.copyEachTime(input.get(), shape.kind == ShapeKind::Fold, where);
                    scriptRuns += run.runs;
                    scriptRefused += run.refused;
                }
            }
        }
    }
    qputenv("TZ", "UTC-3");
    tzset();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    std::printf("%d instances, %d refused by the library's rules, %d disagreeing counts refused; %d script runs, %d "
                "refused by the rules\n",
                instances, refused, disagreeing, scriptRuns, scriptRefused);
    std::printf("variants: %d mixed prefixes, %d at the other album (%d refused), %d with what the album has no "
                "place for (%d written without it), %d with 24:00:00, %d empty packets (refused)\n",
                variants.mixed, variants.otherAlbum, variants.otherRefused, variants.misfits,
                variants.misfitsDropped, variants.endOfDay, variants.emptyPackets);
    std::printf("values an album refuses: %d attributes, refused on save %d, on reading %d (%d values read as one "
                "it takes)\n",
                variants.valueRuns, variants.valuesRefusedOnSave, variants.valuesRefusedOnRead,
                variants.valuesWrittenAsTaken);
    EXPECT_GT(variants.valuesRefusedOnSave, variants.valuesRefusedOnRead);
    std::printf("content faults: %d, refused %d, swapped ones written in the album's order %d;",
                variants.contentFaults, variants.contentRefused, variants.contentReordered);
    for (const auto& [kind, n] : variants.contentKinds) std::printf(" %s %d", kind.toUtf8().constData(), n);
    std::printf("\n");
    for (const char* kind : {"repeated", "swapped with the next", "left out", "emptied", "given text"})
        EXPECT_GT(variants.contentKinds[QLatin1String(kind)], 0) << kind;
    std::printf("%d elements of complex types typed by an instance's type, %d taken by the album (%d of a type "
                "derived from their own)\n",
                variants.substitutes, variants.substitutesTaken, variants.substitutesDerived);
    EXPECT_GT(variants.substitutesDerived, 0);
    std::printf("%d messages with their texts typed\n", variants.typedTexts);
    EXPECT_GT(variants.typedTexts, 0);
    EXPECT_GT(variants.mixed, 0);
    EXPECT_GT(variants.otherAlbum, variants.otherRefused); // (most messages are in both albums)
    EXPECT_GT(variants.misfits, 0);
    EXPECT_GT(variants.endOfDay, 0);
    EXPECT_EQ(variants.emptyPackets, 3 * 2); // (three packets, two albums)
    EXPECT_GT(refused, 0);       // the rules were met
    EXPECT_GT(disagreeing, 0);   // and the counts
    EXPECT_GT(scriptRuns, 1000); // (what a script does was done)
}

// A value type as one line, to compare the library's with the album's.
QByteArray facetsText(const Facets& f) {
    return f.builtin + " values=" + f.enums.join('|') + " patterns=" + f.patterns.join("\x1f") +
           QByteArray(" ") + QByteArray::number(f.length) + ' ' + QByteArray::number(f.minLength) + ' ' +
           QByteArray::number(f.maxLength) + ' ' + QByteArray::number(f.totalDigits) + ' ' +
           QByteArray::number(f.fractionDigits) + " min=" + f.minInclusive + " max=" + f.maxInclusive;
}
Facets facetsOfType(const AlbumValueType& t) {
    Facets f;
    f.builtin = t.base;
    if (*t.values) f.enums = QByteArray(t.values).split('|');
    for (const char* p : t.patterns) f.patterns << QByteArray(p);
    f.length = t.length, f.minLength = t.minLength, f.maxLength = t.maxLength, f.totalDigits = t.totalDigits;
    f.fractionDigits = t.fractionDigits, f.minInclusive = t.minInclusive, f.maxInclusive = t.maxInclusive;
    return f;
}

// Text as a C string literal in pieces of lines under 120 columns (indent:
// of the lines after the first).
QString literal(const QByteArray& text, int room, const QString& indent) {
    QStringList pieces;
    QString piece;
    const QString utf = QString::fromUtf8(text);
    for (QChar c : utf) {
        QString e;
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            e = QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            e = QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            e = QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            e = QStringLiteral("\\t");
        else
            e = QString(c);
        if (piece.size() + e.size() > room) pieces << piece, piece.clear(), room = 100;
        piece += e;
    }
    pieces << piece;
    return QLatin1Char('"') + pieces.join(QStringLiteral("\"\n") + indent + QLatin1Char('"')) + QLatin1Char('"');
}

// The library's table of the albums' orders is the one their XSDs give, path
// by path, for every message the library has a class for, the packets, and
// the envelopes (QIM_WRITE_ALBUM_ORDER names a file to write the table the
// XSDs give into, in the form of the library's source).
TEST_F(AlbumSweep, TheOrderTableIsTheAlbums) {
    const QString folder = test::albumsFolder();
    if (test::skipWithoutAlbums(folder)) GTEST_SKIP() << test::albumsMissingText(folder);
    ASSERT_TRUE(test::albumsThere(folder)) << test::albumsMissingText(folder);
    QString source = QStringLiteral("// The bank's albums' orders of child elements (made from their XSDs by\n"
                                    "// AlbumSweep.TheOrderTableIsTheAlbums, which checks them): element path,\n"
                                    "// children.\n");
    QStringList faults;
    QString attributeSource;
    QString contentSource = QStringLiteral(
        "// The content models the bank's albums give the elements of complex types\n"
        "// where they stand (made from their XSDs by AlbumSweep.TheOrderTableIsTheAlbums,\n"
        "// which checks them): element path, the type's name (\"{namespace}local\"; empty:\n"
        "// a type of the element's own), its content: a sequence \"(A B)\", a choice\n"
        "// \"(A|B)\", occurrences \"?\" \"*\" \"+\" \"{min,max}\" (\"u\": unbounded), \"~ns\" an\n"
        "// element of namespace ns, \"%\" in front: text allowed between the elements,\n"
        "// \"#\": text only.\n");
    QString choiceSource;
    QString typeSource = QStringLiteral(
        "// The named complex types of the albums, of which an element's type may be\n"
        "// one derived from its own, named by its schema instance's type: the type's\n"
        "// name, its base (\"{namespace}local\"), how it derives from it (\"extension\",\n"
        "// \"restriction\"; empty: of anyType), its flags (\"abstract\", \"block:extension\",\n"
        "// \"final:restriction\", ...), the schema file it is in, and the element path whose\n"
        "// entries in these tables are its content and attributes (\"^name\": the type's\n"
        "// own, where no element of the albums' messages has it). Then the schema files\n"
        "// each message, packet and envelope sees (without their versions): the types an\n"
        "// instance's type may name in a file of it are those files'.\n");
    const auto writeScopes = [](QString& out, int year, const std::map<QByteArray, QByteArray>& scopes) {
        out += QStringLiteral("const std::vector<AlbumOrderEntry> k%1Scopes = {\n").arg(year);
        for (const auto& [root, files] : scopes) {
            QString line = QStringLiteral("    {\"%1\", \"").arg(QString::fromUtf8(root));
            QString rest = QString::fromUtf8(files);
            while (line.size() + rest.size() + 3 > 118) {
                const qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), 118 - 3 - line.size());
                if (cut <= 0) break;
                out += line + rest.left(cut + 1) + QStringLiteral("\"\n");
                line = QStringLiteral("     \"");
                rest = rest.mid(cut + 1);
            }
            out += line + rest + QStringLiteral("\"},\n");
        }
        out += QStringLiteral("};\n");
    };
    QString valueSource = QStringLiteral(
        "// The simple types the bank's albums give the attributes where they restrict\n"
        "// their built-in types, and which attribute has which (made from their XSDs\n"
        "// by AlbumSweep.TheOrderTableIsTheAlbums, which checks them): name, built-in\n"
        "// type, values, patterns, length, minLength, maxLength, totalDigits,\n"
        "// fractionDigits, minInclusive, maxInclusive (-1, empty: none; a type that\n"
        "// restricts nothing of a built-in type other than a string is there too); element path,\n"
        "// attribute (empty: the element's own text, its type a simple one), type.\n");
    for (const char* album : {test::kAlbum2017Folder, test::kAlbum2021Folder}) {
        Schemas schemas;
        for (const QFileInfo& top : QDir(folder + "/" + album).entryInfoList({QStringLiteral("*.xsd")}, QDir::Files))
            schemas.Load(top.filePath());
        std::vector<QName> roots;
        for (int kind = 1; kind < kEDTypeCount; ++kind) {
            const QString name = StandaloneCoClass(kind);
            const QString xsd = schemaFile(folder, QLatin1String(album), name);
            if (name.isEmpty() || !QFile::exists(xsd)) continue;
            schemas.Load(xsd);
            roots.push_back({"urn:cbr-ru:ed:v2.0", name.toUtf8()});
        }
        for (const auto& [qname, decl] : schemas.elements)
            if (qname.second == "Envelope" || qname.second == "MessageInfo" || qname.second == "SigEnvelope")
                roots.push_back(qname);
        OrderWalk walk(schemas);
        for (const QName& r : roots) walk.Global(r);
        const int year = QByteArray(album).left(4).toInt();
        // The named complex types: each one's base and how it derives from
        // it, its flags, its file, and the path whose entries in the tables
        // are its content and attributes: the shortest one an element of it
        // stands at, else the type walked as an element at "^name".
        std::map<QByteArray, QByteArray> homes;
        for (const auto& [path, both] : walk.models) {
            const QByteArray type = both.mid(both.indexOf('\t') + 1);
            if (type.isEmpty()) continue;
            const auto rank = [](const QByteArray& p) { return std::make_tuple(p.count('/'), p.size(), p); };
            auto [at, added] = homes.emplace(type, path);
            if (!added && rank(path) < rank(at->second)) at->second = path;
        }
        const auto fileTag = [](const QString& file) {
            static const QRegularExpression version(QStringLiteral("_v[0-9.]+$"));
            return QFileInfo(file).completeBaseName().remove(version).toUtf8();
        };
        // The schema files each message, packet and envelope sees (the types
        // an instance's type may name there are theirs).
        std::map<QByteArray, QByteArray> scopes;
        std::set<QString> seenSomewhere;
        for (const QName& r : roots) {
            std::set<QByteArray> tags;
            for (const QString& f : schemas.Seen(schemas.fileOf.at({r.first, '<' + r.second}))) {
                tags.insert(fileTag(f));
                seenSomewhere.insert(f);
            }
            scopes[r.second] = QList<QByteArray>(tags.begin(), tags.end()).join(' ');
        }
        std::map<QByteArray, std::array<QByteArray, 5>> complexTypes; // name: base, method, flags, file, home
        for (const auto& [qname, t] : schemas.complexTypes) {
            const QByteArray full = '{' + qname.first + '}' + qname.second;
            QByteArray base, method;
            bool derived = false; // (from a complex type: it may stand in for one)
            for (xmlNode* c = t->children; c; c = c->next)
                if (isXs(c, "complexContent") || isXs(c, "simpleContent"))
                    for (xmlNode* d = c->children; d; d = d->next)
                        if (isXs(d, "extension") || isXs(d, "restriction")) {
                            const QName b = Schemas::Resolve(d, attr(d, "base"));
                            base = '{' + b.first + '}' + b.second;
                            method = nameOf(d);
                            derived = schemas.complexTypes.count(b) != 0;
                        }
            // (one no message, packet or envelope sees stands in for nothing)
            if (!homes.count(full) && derived && seenSomewhere.count(schemas.fileOf.at(qname))) {
                const QByteArray key = '^' + qname.second;
                for (const auto& [other, home] : homes)
                    if (home == key) faults << QString::fromUtf8(album + QByteArray(": two types at ") + key);
                walk.TypeRoot(qname, key);
                homes[full] = key;
            }
            // (what the type blocks and what it is final to, its schema's defaults where it names none)
            const auto methods = [&](const char* own, const char* byDefault) {
                const QByteArray words = has(t, own) ? attr(t, own) : attr(xmlDocGetRootElement(t->doc), byDefault);
                QList<QByteArray> out;
                for (const char* m : {"extension", "restriction"})
                    if (words.split(' ').contains(m) || words.trimmed() == "#all") out << QByteArray(own) + ':' + m;
                return out;
            };
            QList<QByteArray> flags;
            if (attr(t, "abstract") == "true" || attr(t, "abstract") == "1") flags << "abstract";
            flags << methods("block", "blockDefault") << methods("final", "finalDefault");
            complexTypes[full] = {base, method, flags.join(' '), fileTag(schemas.fileOf.at(qname)), homes[full]};
        }
        {
            std::map<QByteArray, std::array<QByteArray, 5>> held;
            for (const AlbumTypeEntry& e : AlbumTypeTable(year))
                held[e.type] = {e.base, e.method, e.flags, e.file, e.home};
            const auto row = [](const std::array<QByteArray, 5>& r) {
                return r[0] + ' ' + r[1] + " [" + r[2] + "] " + r[3] + " at " + r[4];
            };
            for (const auto& [name, r] : complexTypes)
                if (const auto found = held.find(name); found == held.end() || found->second != r)
                    faults << QString::fromUtf8(album + QByteArray(": type ") + name + " is " +
                                                (found == held.end() ? QByteArray("missing") : row(found->second)) +
                                                ", the album's " + row(r));
            for (const auto& [name, r] : held)
                if (!complexTypes.count(name))
                    faults << QString::fromUtf8(album + QByteArray(": type ") + name + " not the album's");
            std::map<QByteArray, QByteArray> heldScopes;
            for (const auto& e : AlbumScopeTable(year)) heldScopes[e.element] = e.children;
            if (heldScopes != scopes) faults << QString::fromUtf8(album + QByteArray(": the schema files seen differ"));
        }
        typeSource += QStringLiteral("const std::vector<AlbumTypeEntry> k%1Types = {\n").arg(year);
        for (const auto& [name, r] : complexTypes) {
            QStringList cells;
            for (const QByteArray& cell : r) cells << QLatin1Char('"') + QString::fromUtf8(cell) + QLatin1Char('"');
            typeSource += QStringLiteral("    {\"%1\", %2,\n     %3},\n")
                              .arg(QString::fromUtf8(name), cells.mid(0, 2).join(QStringLiteral(", ")),
                                   cells.mid(2).join(QStringLiteral(", ")));
        }
        typeSource += QStringLiteral("};\n");
        writeScopes(typeSource, year, scopes);
        EXPECT_TRUE(walk.conflicts.isEmpty()) << album << ": " << walk.conflicts.join('\n').toStdString();
        // (a path is found by going up from the element to the first global
        // one: no element on a path may bear a global element's name)
        for (const auto& [path, order] : walk.orders)
            for (const QByteArray& step : path.split('/').mid(1))
                if (walk.orders.count(step))
                    faults << QString::fromUtf8(album + QByteArray(": ") + path + " passes a global name");
        const auto held = libraryOrders(year);
        for (const auto& [path, order] : walk.orders) {
            const auto found = held.find(path);
            if (found == held.end())
                faults << QString::fromUtf8(album + QByteArray(": ") + path + " missing (" + order + ")");
            else if (found->second != order)
                faults << QString::fromUtf8(album + QByteArray(": ") + path + " is " + found->second +
                                            ", the album's " + order);
        }
        for (const auto& [path, order] : held)
            if (!walk.orders.count(path))
                faults << QString::fromUtf8(album + QByteArray(": ") + path + " not the album's");
        std::map<QByteArray, QByteArray> heldChoices;
        for (const auto& e : AlbumChoiceTable(year)) heldChoices[QByteArray(e.element)] = QByteArray(e.children);
        for (const auto& [path, list] : walk.choices)
            if (!heldChoices.count(path) || heldChoices.at(path) != list)
                faults << QString::fromUtf8(album + QByteArray(": choices of ") + path + " are not the album's " + list);
        for (const auto& [path, list] : heldChoices)
            if (!walk.choices.count(path))
                faults << QString::fromUtf8(album + QByteArray(": choices of ") + path + " not the album's");
        const auto heldAttributes = libraryAttributes(year);
        for (const auto& [path, list] : walk.attributes) {
            const auto found = heldAttributes.find(path);
            if (found == heldAttributes.end())
                faults << QString::fromUtf8(album + QByteArray(": attributes of ") + path + " missing (" + list + ")");
            else if (found->second != list)
                faults << QString::fromUtf8(album + QByteArray(": attributes of ") + path + " are " + found->second +
                                            ", the album's " + list);
        }
        for (const auto& [path, list] : heldAttributes)
            if (!walk.attributes.count(path))
                faults << QString::fromUtf8(album + QByteArray(": attributes of ") + path + " not the album's");
        // The content models: the library's are the album's.
        std::map<QByteArray, QByteArray> heldModels;
        for (const auto& e : AlbumContentTable(year))
            heldModels[QByteArray(e.element)] = QByteArray(e.model) + '\t' + QByteArray(e.type);
        for (const auto& [path, model] : walk.models)
            if (const auto found = heldModels.find(path); found == heldModels.end() || found->second != model)
                faults << QString::fromUtf8(album + QByteArray(": the content of ") + path + " is " +
                                            (found == heldModels.end() ? QByteArray("missing") : found->second) +
                                            ", the album's " + model);
        for (const auto& [path, model] : heldModels)
            if (!walk.models.count(path))
                faults << QString::fromUtf8(album + QByteArray(": the content of ") + path + " not the album's");
        contentSource += QStringLiteral("const std::vector<AlbumContentEntry> k%1Content = {\n").arg(year);
        for (const auto& [path, both] : walk.models) {
            const QByteArray model = both.left(both.indexOf('\t')), type = both.mid(both.indexOf('\t') + 1);
            contentSource += QStringLiteral("    {\"%1\", \"%2\",").arg(QString::fromUtf8(path), QString::fromUtf8(type));
            // (the model in pieces of lines under 120 columns)
            QString rest = QString::fromUtf8(model);
            while (rest.size() > 100) {
                qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), 100);
                if (cut <= 0) cut = 100;
                contentSource += QStringLiteral("\n     \"") + rest.left(cut) + QLatin1Char('"');
                rest = rest.mid(cut);
            }
            contentSource += QStringLiteral("\n     \"") + rest + QStringLiteral("\"},\n");
        }
        contentSource += QStringLiteral("};\n");
        const auto writeTable = [](QString& out, const QString& name, const std::map<QByteArray, QByteArray>& rows) {
            out += QStringLiteral("const std::vector<AlbumOrderEntry> %1 = {\n").arg(name);
            for (const auto& [path, order] : rows) {
                QString line = QStringLiteral("    {\"%1\", ").arg(QString::fromUtf8(path));
                QString rest = QString::fromUtf8(order);
                // (the names in pieces of lines under 120 columns)
                while (line.size() + rest.size() + 4 > 118) {
                    qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), 118 - 4 - line.size());
                    if (cut <= 0) cut = rest.indexOf(QLatin1Char(' '));
                    if (cut <= 0) break;
                    out += line + QLatin1Char('"') + rest.left(cut + 1) + QStringLiteral("\"\n");
                    line = QStringLiteral("     ");
                    rest = rest.mid(cut + 1);
                }
                out += line + QLatin1Char('"') + rest + QStringLiteral("\"},\n");
            }
            out += QStringLiteral("};\n");
        };
        // The attributes' value types: the library's are the album's.
        EXPECT_EQ(walk.gap, std::string()) << album;
        std::map<QByteArray, QByteArray> heldTypes;
        for (const AlbumValueType& t : AlbumValueTypes(year)) heldTypes[t.name] = facetsText(facetsOfType(t));
        std::map<std::pair<QByteArray, QByteArray>, QByteArray> heldValues;
        for (const AlbumValueEntry& e : AlbumValueTable(year)) heldValues[{e.element, e.attribute}] = e.type;
        std::map<QByteArray, Facets> types;
        std::map<std::pair<QByteArray, QByteArray>, QByteArray> values;
        for (const auto& [path, attrs] : walk.values)
            for (const auto& [name, typed] : attrs) {
                const auto& [typeName, f] = typed;
                auto [at, added] = types.emplace(typeName, f);
                if (!added && facetsText(at->second) != facetsText(f))
                    faults << QString::fromUtf8(album + QByteArray(": type ") + typeName + " is two types");
                values[{path, name}] = typeName;
                const auto held = heldValues.find({path, name});
                const QByteArray want = facetsText(f);
                if (held == heldValues.end())
                    faults << QString::fromUtf8(album + QByteArray(": the value of ") + path + "@" + name +
                                                " not restricted (" + want + ")");
                else if (heldTypes[held->second] != want)
                    faults << QString::fromUtf8(album + QByteArray(": the value of ") + path + "@" + name + " is " +
                                                heldTypes[held->second] + ", the album's " + want);
            }
        for (const auto& [key, type] : heldValues)
            if (!values.count(key))
                faults << QString::fromUtf8(album + QByteArray(": the value of ") + key.first + "@" + key.second +
                                            " not restricted by the album");
        valueSource += QStringLiteral("const std::vector<AlbumValueType> k%1ValueTypes = {\n").arg(year);
        for (const auto& [typeName, f] : types) {
            // (on one line where it fits, else its values and its patterns each on lines of their own)
            const auto entry = [&](const QString& cut, int room) {
                QStringList patterns;
                for (const QByteArray& p : f.patterns) patterns << literal(p, room, QStringLiteral("      "));
                return QStringLiteral("    {") + literal(typeName, room, QStringLiteral("     ")) +
                       QStringLiteral(", \"%1\",").arg(QString::fromUtf8(f.builtin)) + cut +
                       literal(f.enums.join('|'), room, QStringLiteral("     ")) + QLatin1Char(',') + cut +
                       QLatin1Char('{') + patterns.join(QStringLiteral(", ")) +
                       QStringLiteral("}, %1, %2, %3, %4, %5, \"%6\", \"%7\"},\n")
                        .arg(f.length)
                        .arg(f.minLength)
                        .arg(f.maxLength)
                        .arg(f.totalDigits)
                        .arg(f.fractionDigits)
                        .arg(QString::fromUtf8(f.minInclusive), QString::fromUtf8(f.maxInclusive));
            };
            const QString line = entry(QStringLiteral(" "), 1000);
            valueSource += line.size() <= 119 && !line.contains(QLatin1Char('\n') + QStringLiteral("     "))
                               ? line
                               : entry(QStringLiteral("\n     "), 100);
        }
        valueSource += QStringLiteral("};\nconst std::vector<AlbumValueEntry> k%1Values = {\n").arg(year);
        for (const auto& [key, type] : values) {
            const QString head =
                QStringLiteral("    {\"%1\", \"%2\",").arg(QString::fromUtf8(key.first), QString::fromUtf8(key.second));
            const QString tail = literal(type, 100, QStringLiteral("     ")) + QStringLiteral("},\n");
            valueSource += head + (head.size() + tail.size() <= 119 ? QStringLiteral(" ") : QStringLiteral("\n     ")) + tail;
        }
        valueSource += QStringLiteral("};\n");
        writeTable(source, QStringLiteral("k%1").arg(year), walk.orders);
        writeTable(attributeSource, QStringLiteral("k%1Attributes").arg(year), walk.attributes);
        writeTable(choiceSource, QStringLiteral("k%1Choices").arg(year), walk.choices);
    }
    source += QStringLiteral("// The attributes the albums give the elements' types where they stand: element\n"
                             "// path, attributes (in the order of their names).\n") +
              attributeSource;
    source += QStringLiteral("// The choices of two or more branches the albums give the elements' children\n"
                             "// where they stand (of which one element has children of one branch only):\n"
                             "// element path, each choice's branches separated by \"|\" (the names of one\n"
                             "// branch by blanks), choices by \";\".\n") +
              choiceSource;
    if (const QString out = qEnvironmentVariable("QIM_WRITE_ALBUM_ORDER"); !out.isEmpty()) {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(source.toUtf8());
    }
    contentSource += typeSource;
    if (const QString out = qEnvironmentVariable("QIM_WRITE_ALBUM_CONTENT"); !out.isEmpty()) {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contentSource.toUtf8());
    }
    if (const QString out = qEnvironmentVariable("QIM_WRITE_ALBUM_VALUES"); !out.isEmpty()) {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(valueSource.toUtf8());
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " differences:\n" << faults.join('\n').toStdString();
}
