// Cached rows of client datasets: a list of chunk files, each belonging to
// one dataset, whose rows are appended to that dataset (or to a grid's
// dataset) on demand. A chunk file is a sequence of chunks, each a 64-bit
// little-endian length followed by that many bytes of a data packet (the
// dataset's XML packet, UTF-8), closed by a length of zero or less.
#pragma once

#include "rtl/StringList.h"

#include <QString>

class QProgressBar;

namespace cds {
class TClientDataSet;
}
namespace uikit {
class TDBGridEh;
}

namespace qimlib {

class TClientDataSetCaches : public rtl::TStringList {
public:
    TClientDataSetCaches() = default;
    // Deletes the listed files.
    ~TClientDataSetCaches() override;

    // Lists fileName with ds as its object.
    void AddCach(cds::TClientDataSet* ds, const QString& fileName);
    // Replaces ds's rows by the rows of its chunk file, then deletes the file
    // and forgets the item; nothing when ds has no item. A damaged file
    // raises rtl::Exception and stays listed (Clear removes it).
    void LoadDataSet(cds::TClientDataSet* ds, QProgressBar* bar);
    // LoadDataSet for the grid's dataset with its filter off meanwhile, then
    // footers, marks and position of the grid brought up to date.
    void LoadGrid(uikit::TDBGridEh* grid, QProgressBar* bar);
    // Deletes every listed file (errors ignored) and empties the list.
    void Clear();
};

// The unit's list (made at library load, its files deleted at exit).
TClientDataSetCaches& vClientDataSetCaches();

} // namespace qimlib
