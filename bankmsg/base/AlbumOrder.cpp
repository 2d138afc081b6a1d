#include "AlbumOrder.h"
#include "EDBase.h"
#include "EDRows.h"

#include <map>
#include <set>
#include <vector>

namespace paxel {

namespace {

#include "AlbumOrderTable.inc"

using Orders = std::map<QByteArray, QList<QByteArray>>;

// (a child every instance of the element has is marked "!")
Orders ordersOf(const std::vector<AlbumOrderEntry>& table) {
    Orders m;
    for (const auto& e : table) m[QByteArray(e.element)] = QByteArray(e.children).replace('!', "").split(' ');
    return m;
}

Orders requiredOf(const std::vector<AlbumOrderEntry>& table) {
    Orders m;
    for (const auto& e : table) {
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
    std::set<QByteArray> g;
    for (const auto* table : {&orders, &attributes})
        for (const auto& e : *table)
            if (!QByteArray(e.element).contains('/')) g.insert(QByteArray(e.element));
    return g;
}

// The element's path: up the elements it is written in until one that is
// global.
QByteArray pathOf(const std::set<QByteArray>& globals, const xmlNode* element) {
    // (an element the writing named with its prefix has no namespace of its own)
    const auto nameOf = [](const xmlNode* n) {
        const QByteArray name(reinterpret_cast<const char*>(n->name));
        return n->ns ? name : name.mid(name.indexOf(':') + 1);
    };
    QByteArray key = nameOf(element);
    for (const xmlNode* n = element; !globals.count(nameOf(n)) && n->parent && n->parent->type == XML_ELEMENT_NODE;
         n = n->parent)
        key = nameOf(n->parent) + '/' + key;
    return key;
}

// The entry of the element's path in one of the tables of the version in force.
const QList<QByteArray>* entryOf(const Orders& o, const std::set<QByteArray>& globals, const xmlNode* element) {
    const auto found = o.find(pathOf(globals, element));
    return found == o.end() ? nullptr : &found->second;
}

Orders attributesOf(const std::vector<AlbumOrderEntry>& table) { return ordersOf(table); }

const std::set<QByteArray>& globals(bool album2021) {
    static const std::set<QByteArray> g2017 = globalsOf(k2017, k2017Attributes),
                                      g2021 = globalsOf(k2021, k2021Attributes);
    return album2021 ? g2021 : g2017;
}

} // namespace

const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear) { return albumYear >= 2021 ? k2021 : k2017; }

const std::vector<AlbumOrderEntry>& AlbumAttributeTable(int albumYear) {
    return albumYear >= 2021 ? k2021Attributes : k2017Attributes;
}

const QList<QByteArray>* AlbumChildOrder(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders o2017 = ordersOf(k2017), o2021 = ordersOf(k2021);
    // (an element whose type has no children there, or that the album does
    // not place there, takes none)
    static const QList<QByteArray> none;
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const QList<QByteArray>* found = entryOf(y2021 ? o2021 : o2017, globals(y2021), element);
    return found ? found : &none;
}

const QList<QByteArray>* AlbumRequiredAttributes(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders r2017 = requiredOf(k2017Attributes), r2021 = requiredOf(k2021Attributes);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    return entryOf(y2021 ? r2021 : r2017, globals(y2021), element);
}

const QList<QByteArray>* AlbumAttributes(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders a2017 = attributesOf(k2017Attributes), a2021 = attributesOf(k2021Attributes);
    static const QList<QByteArray> none;
    const bool y2021 = FormatAtLeast(kAlbum2021);
    const QList<QByteArray>* found = entryOf(y2021 ? a2021 : a2017, globals(y2021), element);
    return found ? found : &none;
}

const QList<QByteArray>* AlbumRequiredChildren(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders r2017 = requiredOf(k2017), r2021 = requiredOf(k2021);
    const bool y2021 = FormatAtLeast(kAlbum2021);
    return entryOf(y2021 ? r2021 : r2017, globals(y2021), element);
}

} // namespace paxel
