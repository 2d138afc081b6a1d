/*
 * Turns a list of keys into a list of field values by moving the dataset's own cursor from key to
 * key, with the controls disabled meanwhile and the starting record bookmarked.
 */
#include "Hulvi/Un_Hulvi.h"

#include "cds/ClientDataSet.h"
#include "rtl/StringList.h"

namespace hulvi {

QString GetResField(cds::TClientDataSet& cds, const QString& Bookmark, const QString& KeyFieldName,
                    const QString& ResFiledName) {
    rtl::TStringList keys;
    keys.SetCommaText(Bookmark);
    QString result;
    if (keys.Count() == 0 || !cds.Active()) return result;
    const cds::TBookmark keep = cds.IsEmpty() ? -1 : cds.Bookmark();
    cds.DisableControls();
    try {
        for (int i = 0; i < keys.Count(); ++i) {
            // For keys 5,9,7 where 9 is missing and the values are A and C, the result is A,C.
            if (!cds.Locate(KeyFieldName, rtl::Variant(keys.Strings(i)))) continue;
            if (!result.isEmpty()) result += u',';
            result += cds.FieldByName(ResFiledName)->AsString();
        }
    } catch (...) {
        if (keep >= 0 && cds.BookmarkValid(keep)) cds.GotoBookmark(keep);
        cds.EnableControls();
        throw;
    }
    if (keep >= 0 && cds.BookmarkValid(keep)) cds.GotoBookmark(keep);
    cds.EnableControls();
    return result;
}

} // namespace hulvi
