// The order the bank's albums give the child elements of the elements the
// classes write, for placing what a read kept (an element no row takes)
// where the album puts it.
#pragma once

#include <QByteArray>
#include <QList>

#include <vector>

namespace paxel {

// The local names of the child elements of an element of that local name,
// in the order of the album of the format version in force (2017 from the
// albums' first calendar version, 2021 from 2021.1); null below the albums'
// versions or for an element the albums do not describe. (Where an element
// of one name has other content in other messages, the orders agree and
// are merged into one.)
const QList<QByteArray>* AlbumChildOrder(const QByteArray& element);

// The whole table of one album ("2017" or "2021"): element, children.
struct AlbumOrderEntry {
    const char* element;
    const char* children; // separated by blanks
};
const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear);

} // namespace paxel
