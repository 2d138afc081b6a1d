// Routines of the lookup windows' package that scripts call directly.
#pragma once

#include <QString>

namespace cds {
class TClientDataSet;
}

namespace hulvi {

// The ResFiledName values of the records whose KeyFieldName field equals
// each key of Bookmark (comma text), in the keys' order, joined by ",";
// keys not found add nothing. Never quoted. The dataset's position stays.
QString GetResField(cds::TClientDataSet& cds, const QString& Bookmark, const QString& KeyFieldName,
                    const QString& ResFiledName);

} // namespace hulvi
