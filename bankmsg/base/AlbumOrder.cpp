/*
 * Answers, for one element of a libxml2 tree, what the album in force lays down for it: the order
 * of its children, the choices among them, its attributes and their values, its content model, and
 * the types that may stand in for its own. The tables of the three included files are turned, on
 * first use, into maps keyed by element path. A query takes the path from pathOf and looks it up
 * in the 2017 or the 2021 map. pathOf itself consults the content models and the type rows,
 * because an accepted xsi:type moves an element to another type's entries. Below kAlbumFormat the
 * element queries give null or an empty result. The one state that changes between calls is the
 * thread's scopeRoot, which AlbumScopeOf holds for its lifetime.
 */
#include "AlbumOrder.h"
#include "EDBase.h"
#include "EDRows.h"
#include "EDXml.h"

#include <libxml/xmlregexp.h>
#include <libxml/xmlschemastypes.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace paxel {

namespace {

#include "AlbumOrderTable.inc"
#include "AlbumValueTable.inc"
#include "AlbumContentTable.inc"

using Orders = std::map<QByteArray, QList<QByteArray>>;

// (a child every instance of the element has is marked "!")
Orders ordersOf(const std::vector<AlbumOrderEntry>& table) {
    Orders m;
    // The marks go before the split, so "A! B" gives A and B. A second row for the same path would
    // replace the first.
    for (const auto& e : table) m[QByteArray(e.element)] = QByteArray(e.children).replace('!', "").split(' ');
    return m;
}

Orders requiredOf(const std::vector<AlbumOrderEntry>& table) {
    Orders m;
    for (const auto& e : table) {
        // The entry is made before its names are looked at, so a path with nothing required gets
        // an empty list, while a path absent from the table has no entry at all. With "A! B" only
        // A is kept.
        QList<QByteArray>& names = m[QByteArray(e.element)];
        for (const QByteArray& child : QByteArray(e.children).split(' '))
            if (child.endsWith('!')) names << child.chopped(1);
    }
    return m;
}

// The global elements (a message, a packet, an envelope) of one album: the
// paths of one step of both its tables.
std::set<QByteArray> globalsOf(const std::vector<AlbumOrderEntry>& orders,
                               const std::vector<AlbumOrderEntry>& attributes) {
    // Both tables are read because an element with attributes but no children, or the reverse, may
    // have a row in just one of them. pathOf stops climbing at these names.
    std::set<QByteArray> g;
    for (const auto* table : {&orders, &attributes})
        for (const auto& e : *table)
            if (!QByteArray(e.element).contains('/')) g.insert(QByteArray(e.element));
    return g;
}

// The element's path: up the elements it is written in until one that is
// global; from an element whose xsi:type names a type derived from the one it
// declares there, the path of that type's entries (ownType false: the path
// of what the element declares there).
QByteArray pathOf(bool y2021, const xmlNode* element, bool ownType = true);

// The entry of the element's path in one of the tables of the version in force.
const QList<QByteArray>* entryOf(const Orders& o, bool y2021, const xmlNode* element) {
    const auto found = o.find(pathOf(y2021, element));
    // The pointer leads into the map itself. Callers pass function statics that are not changed
    // once built, so it stays good for as long as the program runs.
    return found == o.end() ? nullptr : &found->second;
}

// Attribute rows have the same layout as child rows, the "!" mark included, so the same reading
// serves both.
Orders attributesOf(const std::vector<AlbumOrderEntry>& table) { return ordersOf(table); }

const std::set<QByteArray>& globals(bool album2021) {
    // Both sets are built at the first call, whichever album is asked for.
    static const std::set<QByteArray> g2017 = globalsOf(k2017, k2017Attributes),
                                      g2021 = globalsOf(k2021, k2021Attributes);
    return album2021 ? g2021 : g2017;
}

} // namespace

// A year between the albums gets the older one: 2020 gives the 2017 table, 2021 and later the 2021
// table. The other table getters draw the line at the same year.
const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear) { return albumYear >= 2021 ? k2021 : k2017; }

const std::vector<AlbumOrderEntry>& AlbumAttributeTable(int albumYear) {
    return albumYear >= 2021 ? k2021Attributes : k2017Attributes;
}

// Null and an empty list mean different things: null says that no album order applies to the
// format in force, an empty list says that the element takes no children.
const QList<QByteArray>* AlbumChildOrder(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders o2017 = ordersOf(k2017), o2021 = ordersOf(k2021);
    // (an element whose type has no children there, or that the album does
    // not place there, takes none)
    static const QList<QByteArray> none;
    // Asked on each call and not kept with the static maps, so the answer follows the format in
    // force.
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const QList<QByteArray>* found = entryOf(y2021 ? o2021 : o2017, y2021, element);
    return found ? found : &none;
}

const std::vector<AlbumOrderEntry>& AlbumChoiceTable(int albumYear) {
    return albumYear >= 2021 ? k2021Choices : k2017Choices;
}

// Gives the first two children, in document order, that belong to different branches of the same
// choice, or a pair of empty names where there is no clash. It tells only of branches mixed, not
// of a choice left unmade or of the order of the children.
std::pair<QByteArray, QByteArray> AlbumChoiceClash(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return {};
    // path: choices: branches: names
    using Choices = std::map<QByteArray, std::vector<std::vector<QList<QByteArray>>>>;
    const auto choicesOf = [](const std::vector<AlbumOrderEntry>& table) {
        // Semicolons part the choices, bars the branches and spaces the names: "A B|C;D|E" gives
        // two choices, the first with the branches {A, B} and {C}, the second with {D} and {E}.
        Choices m;
        for (const auto& e : table)
            for (const QByteArray& choice : QByteArray(e.children).split(';')) {
                std::vector<QList<QByteArray>>& branches = m[QByteArray(e.element)].emplace_back();
                for (const QByteArray& branch : choice.split('|')) branches.push_back(branch.split(' '));
            }
        return m;
    };
    static const Choices c2017 = choicesOf(k2017Choices), c2021 = choicesOf(k2021Choices);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const Choices& c = y2021 ? c2021 : c2017;
    const auto found = c.find(pathOf(y2021, element));
    if (found == c.end()) return {};
    for (const auto& branches : found->second) {
        // (a name of one branch only tells the branch)
        const auto branchOf = [&](const QByteArray& name) {
            // The result is -1 both for a name in no branch and for one in several. With "A B|A C"
            // the name A tells nothing, B gives 0 and C gives 1, so the children A, C, B clash as
            // C and B.
            int at = -1;
            for (size_t b = 0; b < branches.size(); ++b)
                if (branches[b].contains(name)) {
                    if (at >= 0) return -1;
                    at = int(b);
                }
            return at;
        };
        int taken = -1;
        QByteArray first;
        for (const xmlNode* ch = element->children; ch; ch = ch->next) {
            if (ch->type != XML_ELEMENT_NODE) continue;
            QByteArray name(reinterpret_cast<const char*>(ch->name));
            // A node without a namespace pointer may hold its prefix inside the name, as "ed:Sum",
            // while the tables know only "Sum". Where there is no colon, indexOf gives -1 and
            // mid(0) keeps the whole name.
            if (!ch->ns) name = name.mid(name.indexOf(':') + 1);
            const int b = branchOf(name);
            if (b < 0) continue;
            // The first child that tells a branch settles it, and later children are measured
            // against it.
            if (taken < 0) {
                taken = b;
                first = name;
            } else if (b != taken) {
                return {first, name};
            }
        }
    }
    return {};
}

// Null comes back both below the album format and for a path without an attribute row; an empty
// list means a row in which nothing is marked as required.
const QList<QByteArray>* AlbumRequiredAttributes(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders r2017 = requiredOf(k2017Attributes), r2021 = requiredOf(k2021Attributes);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    return entryOf(y2021 ? r2021 : r2017, y2021, element);
}

const QList<QByteArray>* AlbumAttributes(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders a2017 = attributesOf(k2017Attributes), a2021 = attributesOf(k2021Attributes);
    // Stands for an element without an attribute row, so that the caller sees "takes no
    // attributes" and not the null of a format without an album.
    static const QList<QByteArray> none;
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const QList<QByteArray>* found = entryOf(y2021 ? a2021 : a2017, y2021, element);
    return found ? found : &none;
}

const std::vector<AlbumContentEntry>& AlbumContentTable(int albumYear) {
    return albumYear >= 2021 ? k2021Content : k2017Content;
}

namespace {

// A particle of a content model: an element, an element of a namespace, or
// a sequence or choice of particles, with its occurrences.
struct Particle {
    enum Kind { Element, Any, Sequence, Choice } kind = Sequence;
    QByteArray name; // the element's local name; the namespace an Any takes
    int min = 1, max = 1; // (max -1: unbounded)
    // Filled for a Sequence or a Choice only; the tree owns its parts by value.
    std::vector<Particle> items;
};

// How one path may be filled. The type is empty where the element's type has no name. A simple
// model has no particle tree, so its top stays an empty sequence and must not be matched against
// children.
struct ContentModel {
    QByteArray type;
    bool mixed = false, simple = false;
    Particle top;
};

// A recursive descent over the table's notation, one call of particle() for each name or group.
// "(A B? (C|D)*)" becomes a sequence of A once, B up to once, and a choice of C or D any number of
// times.
class ModelParser {
public:
    explicit ModelParser(const QByteArray& text) : s(text) {}
    Particle Parse() { return particle(); }

private:
    // Only a reference is held, so the text must outlive the parser; modelsOf keeps it in a local
    // variable across Parse().
    const QByteArray& s;
    qsizetype at = 0;
    // The zero byte past the end matches no case of the occurrence switch, so a name that ends the
    // text needs no check of its own.
    char peek() const { return at < s.size() ? s[at] : '\0'; }
    Particle particle() {
        Particle p;
        if (peek() == '(') {
            ++at;
            // One bar at this level makes the whole group a choice; a group of one item, or with
            // blanks only, stays a sequence. Bars inside a nested group are read by the nested
            // call and do not count here.
            bool choice = false;
            while (at < s.size() && peek() != ')') {
                if (peek() == ' ' || peek() == '|') {
                    choice = choice || peek() == '|';
                    ++at;
                    continue;
                }
                p.items.push_back(particle());
            }
            // The closing bracket is passed before the switch below, so that an occurrence mark
            // after it applies to the whole group.
            ++at;
            p.kind = choice ? Particle::Choice : Particle::Sequence;
        } else {
            const qsizetype from = at;
            while (at < s.size() && !QByteArray(" ()|?*+{").contains(s[at])) ++at;
            p.name = s.mid(from, at - from);
            // A leading "~" marks a wildcard: "~##other" becomes an Any with the name "##other",
            // which ContentMatch compares as a namespace.
            p.kind = p.name.startsWith('~') ? Particle::Any : Particle::Element;
            if (p.kind == Particle::Any) p.name = p.name.mid(1);
        }
        switch (peek()) {
        case '?': p.min = 0, p.max = 1, ++at; break;
        case '*': p.min = 0, p.max = -1, ++at; break;
        case '+': p.min = 1, p.max = -1, ++at; break;
        case '{': {
            // "{2,5}" gives min 2 and max 5; "{2,u}" gives min 2 and no upper limit.
            const qsizetype close = s.indexOf('}', at);
            const QList<QByteArray> bounds = s.mid(at + 1, close - at - 1).split(',');
            p.min = bounds.value(0).toInt();
            p.max = bounds.value(1) == "u" ? -1 : bounds.value(1).toInt();
            at = close + 1;
            break;
        }
        default: break;
        }
        return p;
    }
};

using Models = std::map<QByteArray, ContentModel>;

Models modelsOf(const std::vector<AlbumContentEntry>& table) {
    Models m;
    for (const auto& e : table) {
        ContentModel& c = m[QByteArray(e.element)];
        c.type = e.type;
        QByteArray text(e.model);
        // "#" alone stands for a simple type, which has nothing to parse. A leading "%" allows
        // text among the children and is cut off first, since the parser would take it for part of
        // a name.
        c.simple = text == "#";
        c.mixed = text.startsWith('%');
        if (c.mixed) text = text.mid(1);
        if (!c.simple) c.top = ModelParser(text).Parse();
    }
    return m;
}

const Models& models(bool y2021) {
    static const Models m2017 = modelsOf(k2017Content), m2021 = modelsOf(k2021Content);
    return y2021 ? m2021 : m2017;
}

// With ownType the model is that of the type xsi:type puts in place, without it that of the type
// declared at this spot. Null means no album in force or a path the album does not have.
const ContentModel* modelOf(const xmlNode* element, bool ownType = true) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const Models& m = models(y2021);
    const auto found = m.find(pathOf(y2021, element, ownType));
    return found == m.end() ? nullptr : &found->second;
}

// The named complex types of one album and the schema files its messages,
// packets and envelopes see.
struct TypeRow {
    // The type it derives from and the way it does so (empty where it derives from none), the
    // schema file it belongs to, and the path under which its own entries stand in the tables.
    QByteArray base, method, file, home;
    bool abstract = false;
    QList<QByteArray> blocked; // the ways of deriving the type forbids of what stands in for it
};
struct Types {
    std::map<QByteArray, TypeRow> rows;
    std::map<QByteArray, QList<QByteArray>> seen; // a message's name: the files it sees
    Types(const std::vector<AlbumTypeEntry>& types, const std::vector<AlbumOrderEntry>& scopes) {
        for (const AlbumTypeEntry& e : types) {
            TypeRow& r = rows[QByteArray(e.type)];
            r.base = e.base, r.method = e.method, r.file = e.file, r.home = e.home;
            // The flags "abstract block:extension" set abstract and add "extension" to the blocked
            // ways.
            for (const QByteArray& flag : QByteArray(e.flags).split(' ')) {
                if (flag == "abstract") r.abstract = true;
                if (flag.startsWith("block:")) r.blocked << flag.mid(6);
            }
        }
        for (const AlbumOrderEntry& e : scopes) seen[QByteArray(e.element)] = QByteArray(e.children).split(' ');
    }
};

const Types& typesOf(bool y2021) {
    static const Types t2017(k2017Types, k2017Scopes), t2021(k2021Types, k2021Scopes);
    return y2021 ? t2021 : t2017;
}

QByteArray localOf(const xmlNode* n) {
    const QByteArray name(reinterpret_cast<const char*>(n->name));
    // With a namespace pointer the name is already the local one; otherwise the prefix is cut off.
    return n->ns ? name : name.mid(name.indexOf(':') + 1);
}

constexpr const char* kInstance = "http://www.w3.org/2001/XMLSchema-instance";

// The type an element's xsi:type names: false where it has none; typeName
// "{namespace}local", or empty where its prefix is declared nowhere (value:
// as written).
bool xsiTypeOf(const xmlNode* e, QByteArray& value, QByteArray& typeName) {
    for (const xmlAttr* a = e->properties; a; a = a->next) {
        const QByteArray name(reinterpret_cast<const char*>(a->name));
        if (a->ns) {
            if (name != "type" || !a->ns->href || qstrcmp(reinterpret_cast<const char*>(a->ns->href), kInstance) != 0)
                continue;
        } else {
            // An attribute not bound to a namespace keeps its name as written, so its prefix is
            // resolved from where the element stands. A plain "type" has no colon and is passed
            // over; "xmlns:type" also ends in "type" but only declares a prefix.
            const qsizetype colon = name.indexOf(':');
            if (colon <= 0 || name.mid(colon + 1) != "type" || name.startsWith("xmlns") ||
                UriOfPrefixWhereItStands(e, name.left(colon)) != kInstance)
                continue;
        }
        // libxml2 joins the attribute's text nodes into a new string that the caller must free. It
        // gives null for an empty attribute, hence the check.
        xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
        value = QByteArray(v ? reinterpret_cast<const char*>(v) : "").trimmed();
        xmlFree(v);
        const qsizetype colon = value.indexOf(':');
        const QByteArray prefix = colon > 0 ? value.left(colon) : QByteArray();
        const QByteArray uri = UriOfPrefixWhereItStands(e, prefix);
        // "a:TSum" with a bound to urn:x gives "{urn:x}TSum". A name without a prefix for which no
        // URI is found still gives "{}TSum"; only a prefix that leads nowhere leaves typeName
        // empty.
        typeName = !prefix.isEmpty() && uri.isEmpty() ? QByteArray() : "{" + uri + "}" + value.mid(colon + 1);
        return true;
    }
    return false;
}

// Empty while no AlbumScopeOf is in force. Each thread has its own, so documents checked side by
// side do not disturb one another.
thread_local QByteArray scopeRoot; // (AlbumScopeOf's)

QString typeText(const QByteArray& type) { return QString::fromUtf8(type.mid(type.indexOf('}') + 1)); }

// Why a type named does not stand in for the one declared at an element
// (empty: it does, or is that one).
QString substitutionFault(bool y2021, const xmlNode* element, const QByteArray& declared, const QByteArray& named) {
    if (named == declared) return QString();
    const Types& t = typesOf(y2021);
    const auto found = t.rows.find(named);
    if (found == t.rows.end()) return QStringLiteral("типа ") + typeText(named) + QStringLiteral(" в альбоме нет");
    const auto own = t.rows.find(declared);
    const QList<QByteArray> blocked = own == t.rows.end() ? QList<QByteArray>() : own->second.blocked;
    // Climbs from the named type through its bases, testing each step against what the declared
    // type blocks. If A blocks "extension" and B extends A, then B is refused, and so is every
    // type derived from B, since its climb passes the same step.
    for (QByteArray at = named; at != declared;) {
        const auto row = t.rows.find(at);
        if (row == t.rows.end() || row->second.method.isEmpty())
            return QStringLiteral("тип ") + typeText(named) + QStringLiteral(" не выведен из него");
        if (blocked.contains(row->second.method))
            return QStringLiteral("тип ") + typeText(declared) + QStringLiteral(" не допускает вместо себя типов, ") +
                   (row->second.method == "extension" ? QStringLiteral("расширяющих") : QStringLiteral("сужающих")) +
                   QStringLiteral(" его, как ") + typeText(named);
        at = row->second.base;
    }
    // Only the named type is tested; an abstract type met on the way up is no obstacle.
    if (found->second.abstract) return QStringLiteral("тип ") + typeText(named) + QStringLiteral(" абстрактный");
    // (the message or packet the element stands in, the outermost one: its schema's files)
    const QList<QByteArray>* files = nullptr;
    QByteArray root;
    // The walk goes on past a match and each later one replaces it, so the outermost known name is
    // left.
    for (const xmlNode* n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        if (const auto s = t.seen.find(localOf(n)); s != t.seen.end()) files = &s->second, root = s->first;
    // A scope set by AlbumScopeOf goes before what the tree shows, which matters for a packet
    // examined apart from its envelope.
    if (const auto s = t.seen.find(scopeRoot); s != t.seen.end()) files = &s->second, root = s->first;
    if (!files || !files->contains(found->second.file))
        return QStringLiteral("тип ") + typeText(named) + QStringLiteral(" не входит в схему ") +
               (root.isEmpty() ? QStringLiteral("сообщения") : QString::fromUtf8(root));
    return QString();
}

QByteArray pathOf(bool y2021, const xmlNode* element, bool ownType) {
    const std::set<QByteArray>& g = globals(y2021);
    std::vector<const xmlNode*> chain;
    // Collects the element and its ancestors up to the nearest global element, that one included,
    // or to the top of the tree where none is global.
    for (const xmlNode* n = element;; n = n->parent) {
        chain.push_back(n);
        if (g.count(localOf(n)) || !n->parent || n->parent->type != XML_ELEMENT_NODE) break;
    }
    QByteArray key;
    // Built from the top down, because a type put in place higher up changes the path of all below
    // it. If Item in Packet names a type with the home "Other/Item", the key runs Packet,
    // Packet/Item, Other/Item, Other/Item/Sum.
    for (auto n = chain.rbegin(); n != chain.rend(); ++n) {
        key = key.isEmpty() ? localOf(*n) : key + '/' + localOf(*n);
        // Leaves out only the element's own xsi:type; those of its ancestors have been applied by
        // now.
        if (*n == element && !ownType) break;
        QByteArray value, named;
        if (!xsiTypeOf(*n, value, named) || named.isEmpty()) continue;
        // Taken from models() directly, since modelOf would call back into pathOf.
        const Models& m = models(y2021);
        const auto declared = m.find(key);
        if (declared == m.end() || declared->second.type.isEmpty() || declared->second.type == named) continue;
        // A type that may not stand in is passed over and the declared path stays. The at() below
        // finds its row: substitutionFault gives an empty text for a type other than the declared
        // one only if the album has it.
        if (substitutionFault(y2021, *n, declared->second.type, named).isEmpty())
            key = typesOf(y2021).rows.at(named).home;
    }
    return key;
}

// The positions among the children a particle may end at, from each
// position it may start at (sets of positions, sorted): what the album's
// content takes is the children of which the whole model ends at their end.
class ContentMatch {
public:
    // Both vectors are kept by reference and must outlive the matcher; own runs parallel to
    // children, one flag for each.
    ContentMatch(const std::vector<AlbumChild>& children, const std::vector<bool>& own)
        : C(children), Own(own), n(int(children.size())) {}
    using Positions = std::vector<int>;
    int reached = 0;     // the furthest position an element was taken to
    int wantedAt = -1;   // the furthest position an element was looked for at
    QList<QByteArray> wanted; // what was looked for there

    // Handles the repetitions and leaves a single occurrence to once(), which calls back here for
    // the parts of a group. All possible ends are followed together, so nothing is retried. "A*"
    // over A A B from position 0 gives 0, 1 and 2.
    Positions Occurs(const Particle& p, const Positions& starts) {
        if (p.min == 1 && p.max == 1) return once(p, starts);
        Positions result = p.min == 0 ? starts : Positions();
        Positions frontier = starts;
        std::vector<char> seen;
        // Positions run from 0 to n, so n + 1 marks are needed. Without them "(A?)*" would never
        // stop, since each round can end where it began; with them such a round brings nothing new
        // and the frontier runs empty.
        if (p.max < 0) seen.assign(size_t(n) + 1, 0);
        for (int i = 1; !frontier.empty() && (p.max < 0 || i <= p.max); ++i) {
            Positions next = once(p, frontier);
            if (i >= p.min) {
                // (a position reached again after as many as it needs ends alike)
                if (p.max < 0)
                    next.erase(std::remove_if(next.begin(), next.end(),
                                              [&](int at) { return std::exchange(seen[size_t(at)], 1) != 0; }),
                               next.end());
                result.insert(result.end(), next.begin(), next.end());
            }
            frontier = std::move(next);
        }
        // Rounds can end at the same positions, and AlbumContentMisfit searches the result by
        // halving, which needs it sorted.
        normalize(result);
        return result;
    }

private:
    const std::vector<AlbumChild>& C;
    const std::vector<bool>& Own;
    const int n;
    static void normalize(Positions& p) {
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
    }
    // Only the names sought at the furthest position are kept, since that is where the content
    // went wrong. After A at 1 and then B and C at 2, the list holds B and C.
    void lookedFor(int at, const QByteArray& what) {
        if (at > wantedAt) {
            wantedAt = at;
            wanted.clear();
        }
        if (at == wantedAt && !wanted.contains(what)) wanted << what;
    }
    bool takes(const Particle& p, int at) const {
        if (at >= n) return false;
        // An element is matched by local name and only in one of the accepted namespaces, so a
        // foreign element of the same name does not pass for it.
        if (p.kind == Particle::Element) return Own[size_t(at)] && C[size_t(at)].local == p.name;
        if (p.name == "##any") return true;
        if (p.name == "##other") return !Own[size_t(at)];
        return C[size_t(at)].uri == p.name;
    }
    Positions once(const Particle& p, const Positions& starts) {
        Positions out;
        switch (p.kind) {
        case Particle::Element:
        case Particle::Any:
            for (int at : starts) {
                // Noted before the test, and also at the end of the children, where nothing can be
                // taken. That is how a missing element becomes known.
                lookedFor(at, p.kind == Particle::Element ? p.name : "{" + p.name + "}*");
                if (takes(p, at)) {
                    out.push_back(at + 1);
                    reached = std::max(reached, at + 1);
                }
            }
            return out;
        case Particle::Sequence:
            // Where one part ends the next may start. An empty sequence ends where it starts, so
            // "()" fits only an element without child elements.
            out = starts;
            for (const Particle& item : p.items) {
                out = Occurs(item, out);
                if (out.empty()) break;
            }
            return out;
        case Particle::Choice:
            // Every branch starts from the same positions and all their ends are kept. "(A|(A B))"
            // over A B gives 1 and 2, and what follows the choice decides which of them holds.
            for (const Particle& item : p.items) {
                const Positions ends = Occurs(item, starts);
                out.insert(out.end(), ends.begin(), ends.end());
            }
            normalize(out);
            return out;
        }
        return out;
    }
};

QString albumTail() {
    return QStringLiteral(", такой файл банк не примет");
}

QString wantedText(const QList<QByteArray>& wanted) {
    QStringList names;
    for (const QByteArray& w : wanted) names << QString::fromUtf8(w);
    return names.join(QStringLiteral(" или "));
}

} // namespace

// An empty string means that the content fits, or that there is no model to hold it against. A
// simple type is passed over too, as it has no particle tree.
QString AlbumContentMisfit(const xmlNode* element, const std::vector<AlbumChild>& children, bool textInside) {
    const ContentModel* model = modelOf(element);
    if (!model || model->simple) return QString();
    const QString album = QStringLiteral("альбом формата ") + Names().FormatVer;
    if (textInside && !model->mixed)
        return QStringLiteral("Элемент ") + xml::QName(element) + QStringLiteral(" не может содержать текст: ") + album +
               QStringLiteral(" отводит ему только элементы") + albumTail();
    // (the albums' own elements, and those of the element's own namespace:
    // a signature envelope's children are the envelope schema's)
    const QByteArray here = element->ns && element->ns->href
                                ? QByteArray(reinterpret_cast<const char*>(element->ns->href))
                                : QByteArray();
    std::vector<bool> own;
    own.reserve(children.size());
    for (const AlbumChild& c : children)
        own.push_back(c.uri.isEmpty() || c.uri == "urn:cbr-ru:ed:v2.0" || c.uri == "urn:cbr-ru:ed:v1.1" ||
                      c.uri == Names().NSURIs[nstEd].toUtf8() || (!here.isEmpty() && c.uri == here));
    ContentMatch match(children, own);
    const ContentMatch::Positions ends = match.Occurs(model->top, {0});
    const int n = int(children.size());
    // The content fits if one of the ends lies after the last child. For A B against "(A B?)" the
    // ends are 1 and 2, and 2 is the number of children.
    if (std::binary_search(ends.begin(), ends.end(), n)) return QString();
    const auto nameAt = [&](int at) {
        const AlbumChild& c = children[size_t(at)];
        return own[size_t(at)] ? QString::fromUtf8(c.local) : QString::fromUtf8("{" + c.uri + "}" + c.local);
    };
    const QString after = [&](int at) {
        return at > 0 ? QStringLiteral(" после ") + nameAt(at - 1) : QStringLiteral(" первым");
    }(std::max(match.reached, match.wantedAt));
    // The model ended before the children did and looked for nothing further: A B against "(A)"
    // reaches 1 but last looked at 0, so B is one too many.
    if (match.reached > match.wantedAt && match.reached < n)
        return QStringLiteral("Элемент ") + nameAt(match.reached) + QStringLiteral(" лишний в элементе ") +
               xml::QName(element) + QStringLiteral(": ") + album + QStringLiteral(" не берёт в нём элементов") +
               after + albumTail();
    // Something else was expected where a child stands: A C against "(A B)" stops at 1, and C is
    // named as out of place with B as the one awaited.
    if (match.wantedAt >= 0 && match.wantedAt < n)
        return QStringLiteral("Элемент ") + nameAt(match.wantedAt) + QStringLiteral(" не может стоять") + after +
               QStringLiteral(" в элементе ") + xml::QName(element) + QStringLiteral(": ") + album +
               QStringLiteral(" ждёт там ") + wantedText(match.wanted) + albumTail();
    // The children ran out while the model still wanted more: A alone against "(A B)" looks for B
    // at 1, which is past the last child.
    return QStringLiteral("В элементе ") + xml::QName(element) + QStringLiteral(" не хватает элемента: ") + album +
           QStringLiteral(" ждёт в нём") + after + QLatin1Char(' ') + wantedText(match.wanted) + albumTail();
}

// Null means that there is no model for the element; a pointer to an empty name means that its
// type has none.
const QByteArray* AlbumComplexTypeName(const xmlNode* element) {
    const ContentModel* model = modelOf(element);
    return model ? &model->type : nullptr;
}

QString AlbumTypeSubstitutionMisfit(const xmlNode* element, const QByteArray& typeName) {
    // Asked without the element's own xsi:type, as the typeName given is to be weighed against the
    // type declared there.
    const ContentModel* model = modelOf(element, false);
    if (!model) return QString();
    const QString wants = model->type.isEmpty()
                              ? QStringLiteral("у элемента тип свой, без имени")
                              : QStringLiteral("тип элемента ") + typeText(model->type) +
                                    QStringLiteral(" или выведенный из него");
    // A type without a name has no row to derive from, so whatever type is named in its place is
    // refused.
    if (model->type.isEmpty()) return wants;
    const QString fault = substitutionFault(FormatAtLeast(kAlbum2021), element, model->type, typeName);
    return fault.isEmpty() ? QString() : wants + QStringLiteral(", а ") + fault;
}

AlbumScopeOf::AlbumScopeOf(const QByteArray& root) : FOuter(scopeRoot) {
    // (a packet in an envelope, the outermost one stands)
    if (FOuter.isEmpty()) scopeRoot = root;
}

AlbumScopeOf::~AlbumScopeOf() { scopeRoot = FOuter; }

const std::vector<AlbumTypeEntry>& AlbumTypeTable(int albumYear) { return albumYear >= 2021 ? k2021Types : k2017Types; }

const std::vector<AlbumOrderEntry>& AlbumScopeTable(int albumYear) {
    return albumYear >= 2021 ? k2021Scopes : k2017Scopes;
}

const std::vector<AlbumValueType>& AlbumValueTypes(int albumYear) {
    return albumYear >= 2021 ? k2021ValueTypes : k2017ValueTypes;
}

const std::vector<AlbumValueEntry>& AlbumValueTable(int albumYear) {
    return albumYear >= 2021 ? k2021Values : k2017Values;
}

// One value type made ready for repeated tests: its list of values is split and its patterns
// compiled once. It keeps a reference to the table row, which must outlive it.
class AlbumValueRule {
public:
    explicit AlbumValueRule(const AlbumValueType& t) : T(t), FBase(t.base) {
        if (*t.values)
            for (const QByteArray& v : QByteArray(t.values).split('|')) FValues.insert(v);
        for (const char* p : t.patterns) {
            xmlRegexpPtr re = xmlRegexpCompile(reinterpret_cast<const xmlChar*>(p));
            if (re) FPatterns.push_back(re);
            else FBroken = true; // (a pattern not made out takes nothing: the table's fault, shown at once)
        }
        static const std::set<QByteArray> integers = {
            "integer", "int", "long", "short", "byte", "nonNegativeInteger", "positiveInteger", "negativeInteger",
            "nonPositiveInteger", "unsignedLong", "unsignedInt", "unsignedShort", "unsignedByte"};
        // Integer types also count as numbers, but Decimal::Parse refuses them a decimal point.
        FInteger = integers.count(FBase) != 0;
        FNumber = FInteger || FBase == "decimal";
        // (the built-in type's own values: the pattern \d{4}-\d{2}-\d{2} takes
        // "2024-02-30", which no date is)
        FBuiltin = xmlSchemaGetPredefinedType(reinterpret_cast<const xmlChar*>(FBase.constData()),
                                              reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema"));
        if (!FBuiltin) FBroken = true;
    }
    // The object owns its compiled patterns and frees them when it ends, so a copy would free them
    // a second time.
    AlbumValueRule(const AlbumValueRule&) = delete;
    AlbumValueRule& operator=(const AlbumValueRule&) = delete;
    ~AlbumValueRule() {
        for (xmlRegexpPtr re : FPatterns) xmlRegFreeRegexp(re);
    }

    // (null for a built-in type taken as it is: the album's name of it is not kept)
    const char* Name() const { return qstrcmp(T.name, T.base) == 0 ? nullptr : T.name; }
    const char* Base() const { return T.base; }

    bool Fits(QByteArray value) const {
        if (FBroken) return false;
        // (a string's blanks are its own; every other type's are collapsed)
        if (FBase != "string") value = value.simplified();
        // Compared after the blanks are collapsed, so " A " passes for the listed value A except
        // where the base is string.
        if (!FValues.empty() && !FValues.count(value)) return false;
        if (xmlSchemaValidatePredefinedType(FBuiltin, reinterpret_cast<const xmlChar*>(value.constData()), nullptr) != 0)
            return false;
        for (xmlRegexpPtr re : FPatterns)
            if (xmlRegexpExec(re, reinterpret_cast<const xmlChar*>(value.constData())) != 1) return false;
        // XML Schema measures these two types in bytes of the decoded data, so the count of
        // characters below would not suit them.
        if (FBase != "base64Binary" && FBase != "hexBinary") {
            // Counted in code points: in UTF-8 a Cyrillic letter takes two bytes, and in a QString
            // a character beyond the basic plane takes two units. A facet below zero is not set.
            const qsizetype chars = QString::fromUtf8(value).toUcs4().size();
            if (T.length >= 0 && chars != T.length) return false;
            if (T.minLength >= 0 && chars < T.minLength) return false;
            if (T.maxLength >= 0 && chars > T.maxLength) return false;
        }
        if (!FNumber) return true;
        Decimal d;
        if (!Decimal::Parse(value, FInteger, d)) return false;
        // Counted on the trimmed digits: "007.50" is kept as 7 and 5, which makes two digits in
        // all and one in the fraction.
        if (T.totalDigits >= 0 && d.whole.size() + d.fraction.size() > T.totalDigits) return false;
        if (T.fractionDigits >= 0 && d.fraction.size() > T.fractionDigits) return false;
        Decimal edge;
        // An empty limit is not set. Limits are read as decimals even for integer types, so one
        // written with a point is understood.
        if (*T.minInclusive && Decimal::Parse(T.minInclusive, false, edge) && Decimal::Compare(d, edge) < 0)
            return false;
        if (*T.maxInclusive && Decimal::Parse(T.maxInclusive, false, edge) && Decimal::Compare(d, edge) > 0)
            return false;
        return true;
    }

private:
    // A decimal number as its sign and its significant digits.
    struct Decimal {
        bool negative = false;
        QByteArray whole, fraction; // (no leading zeros; no trailing zeros)
        static bool Parse(const QByteArray& text, bool integer, Decimal& d) {
            qsizetype i = 0;
            d = Decimal();
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
            const qsizetype dot = text.indexOf('.', i);
            if (integer && dot >= 0) return false;
            const QByteArray whole = text.mid(i, dot < 0 ? -1 : dot - i);
            const QByteArray fraction = dot < 0 ? QByteArray() : text.mid(dot + 1);
            // A sign or a point alone is no number, while "5." and ".5" are. In "1.2.3" the second
            // point falls into the fraction and the digit test below refuses it.
            if (whole.isEmpty() && fraction.isEmpty()) return false;
            for (const QByteArray* part : {&whole, &fraction})
                for (char c : *part)
                    if (c < '0' || c > '9') return false;
            qsizetype lead = 0;
            while (lead < whole.size() && whole[lead] == '0') ++lead;
            d.whole = whole.mid(lead);
            qsizetype end = fraction.size();
            while (end > 0 && fraction[end - 1] == '0') --end;
            d.fraction = fraction.left(end);
            if (d.whole.isEmpty() && d.fraction.isEmpty()) d.negative = false; // (-0 is 0)
            return true;
        }
        static int Compare(const Decimal& a, const Decimal& b) {
            if (a.negative != b.negative) return a.negative ? -1 : 1;
            const int sign = a.negative ? -1 : 1;
            // With the leading zeros gone, the longer whole part is the larger number, 100 against
            // 99; at equal length the byte order of the digits is their numeric order. For
            // negative numbers sign turns the result round.
            if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -sign : sign;
            if (const int c = qstrcmp(a.whole, b.whole); c != 0) return c < 0 ? -sign : sign;
            const qsizetype n = std::max(a.fraction.size(), b.fraction.size());
            // Filled up to the same width, so that digits of the same place meet: 0.5 against 0.45
            // compares "50" with "45".
            const QByteArray fa = a.fraction.leftJustified(n, '0'), fb = b.fraction.leftJustified(n, '0');
            if (const int c = qstrcmp(fa, fb); c != 0) return c < 0 ? -sign : sign;
            return 0;
        }
    };

    const AlbumValueType& T;
    QByteArray FBase;
    std::set<QByteArray> FValues;
    std::vector<xmlRegexpPtr> FPatterns;
    xmlSchemaTypePtr FBuiltin = nullptr;
    bool FInteger = false, FNumber = false, FBroken = false;
};

namespace {

// The rules of one album: path: attribute: rule.
struct ValueRules {
    // A deque does not move its elements as it grows at the end, so the pointers in byPath stay
    // good; the rules can be neither copied nor moved.
    std::deque<AlbumValueRule> rules;
    std::map<QByteArray, std::map<QByteArray, const AlbumValueRule*>> byPath;
    explicit ValueRules(int year) {
        std::map<QByteArray, const AlbumValueRule*> byName;
        for (const AlbumValueType& t : AlbumValueTypes(year)) byName[QByteArray(t.name)] = &rules.emplace_back(t);
        for (const AlbumValueEntry& e : AlbumValueTable(year))
            if (const auto found = byName.find(QByteArray(e.type)); found != byName.end())
                byPath[QByteArray(e.element)][QByteArray(e.attribute)] = found->second;
    }
};

} // namespace

// Null below the album format or where no attribute of the path has a rule. The map and its rules
// live in statics, so callers may keep the pointers but do not own them.
const std::map<QByteArray, const AlbumValueRule*>* AlbumValueRules(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const ValueRules r2017(2017), r2021(2021);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const ValueRules& r = y2021 ? r2021 : r2017;
    const auto found = r.byPath.find(pathOf(y2021, element));
    return found == r.byPath.end() ? nullptr : &found->second;
}

bool AlbumValueFits(const AlbumValueRule& rule, const QByteArray& value) { return rule.Fits(value); }

const char* AlbumValueTypeName(const AlbumValueRule& rule) { return rule.Name(); }

const char* AlbumValueTypeBase(const AlbumValueRule& rule) { return rule.Base(); }

const QList<QByteArray>* AlbumRequiredChildren(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    // Read from the same tables as AlbumChildOrder, which drops the marks used here. A path
    // without a row gives null and not an empty list.
    static const Orders r2017 = requiredOf(k2017), r2021 = requiredOf(k2021);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    return entryOf(y2021 ? r2021 : r2017, y2021, element);
}

} // namespace paxel
