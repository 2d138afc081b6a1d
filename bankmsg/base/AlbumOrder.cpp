#include "AlbumOrder.h"
#include "EDBase.h"
#include "EDRows.h"

#include <map>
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

// The entry of the element's path in one of the tables of the version in
// force: up the elements it is written in until one that is global (a
// message, a packet, an envelope).
const QList<QByteArray>* entryOf(const Orders& o, const xmlNode* element) {
    // (an element the writing named with its prefix has no namespace of its own)
    const auto nameOf = [](const xmlNode* n) {
        const QByteArray name(reinterpret_cast<const char*>(n->name));
        return n->ns ? name : name.mid(name.indexOf(':') + 1);
    };
    QByteArray key = nameOf(element);
    for (const xmlNode* n = element; !o.count(nameOf(n)) && n->parent && n->parent->type == XML_ELEMENT_NODE;
         n = n->parent)
        key = nameOf(n->parent) + '/' + key;
    const auto found = o.find(key);
    return found == o.end() ? nullptr : &found->second;
}

} // namespace

const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear) { return albumYear >= 2021 ? k2021 : k2017; }

const QList<QByteArray>* AlbumChildOrder(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders o2017 = ordersOf(k2017), o2021 = ordersOf(k2021);
    return entryOf(FormatAtLeast(kAlbum2021) ? o2021 : o2017, element);
}

const QList<QByteArray>* AlbumRequiredChildren(const xmlNode* element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders r2017 = requiredOf(k2017), r2021 = requiredOf(k2021);
    return entryOf(FormatAtLeast(kAlbum2021) ? r2021 : r2017, element);
}

} // namespace paxel
