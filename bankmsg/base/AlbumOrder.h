// The order the bank's albums give the child elements of the elements the
// classes write, for placing what a read kept (an element no row takes)
// where the album puts it.
#pragma once

#include <QByteArray>
#include <QList>

#include <libxml/tree.h>

#include <vector>

namespace paxel {

// The local names of the child elements of an element, in the order of the
// album of the format version in force (2017 from the albums' first calendar
// version, 2021 from 2021.1), for the element's type where it stands: found
// by its path from the global element it is written in (a message, a packet,
// an envelope: "ED101/Payer", "ED238/Account"). Null below the albums'
// versions; empty at them for an element whose type has no child elements
// or that the album does not place there (it takes no child).
const QList<QByteArray>* AlbumChildOrder(const xmlNode* element);
// Of those, the ones every instance of the element has there (found alike).
const QList<QByteArray>* AlbumRequiredChildren(const xmlNode* element);

// The attributes (local names) the album gives the element's type there,
// found alike: null below the albums' versions, empty where it gives none.
const QList<QByteArray>* AlbumAttributes(const xmlNode* element);
// Of those, the ones every instance of the element has there (null: none).
const QList<QByteArray>* AlbumRequiredAttributes(const xmlNode* element);

// The whole table of one album ("2017" or "2021"): element path, children.
struct AlbumOrderEntry {
    const char* element;  // the path
    const char* children; // separated by blanks; one every instance has ends with "!"
};
const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear);
// Its attributes: element path, attributes separated by blanks (one every
// instance has ends with "!").
const std::vector<AlbumOrderEntry>& AlbumAttributeTable(int albumYear);

} // namespace paxel
