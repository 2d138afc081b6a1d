// The data grid pack for scripts: the grid with its columns, marks (bookmarks), positions and
// layouts, the footer sums, the property storage and two enumerations.
#include "support/FsRttiUnits.h"

#include "rtl/StringList.h"
#include "script/fsBind.h"
#include "uikit/DBGridEh.h"
#include "uikit/PropStorage.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace zembo {

namespace {
// The grid's marks as the one string list scripts see for that grid (owned by the grid, never
// freed by a script): filled from the grid on each read, and every change a script makes to it
// goes back to the grid's own marks.
rtl::TStringList* gridMarks(uikit::TDBGridEh& g) {
    // Keyed by the grid's address, so repeated reads for one grid give the same list object and a
    // script's earlier reference stays the current one.
    static QHash<const uikit::TDBGridEh*, std::shared_ptr<rtl::TStringList>> lists;
    auto& list = lists[&g];
    if (!list) {
        list = std::make_shared<rtl::TStringList>();
        // Connected only when the list is made, so a grid has one such connection however often
        // its marks are read. The entry must go with the grid: a later grid allocated at the same
        // address would otherwise inherit the old list. Only the address is used, since the grid
        // is already being torn down when destroyed is emitted.
        QObject::connect(&g, &QObject::destroyed, [key = &g] { lists.remove(key); });
    }
    rtl::TStringList* l = list.get();
    // The handler comes off before the refill, which changes the list too. Left in place, it could
    // write the emptied list into the grid's marks before AddStrings has read them.
    l->OnChange = nullptr;
    l->Clear();
    l->AddStrings(g.Bookmark());
    // The list keeps this handler, so it holds the list as a raw pointer; capturing the shared_ptr
    // would make a cycle that never frees it. The grid is held weakly, and a change made after it
    // is gone does nothing.
    QPointer<uikit::TDBGridEh> grid(&g);
    l->OnChange = [grid, l] {
        if (!grid) return;
        // The whole list replaces the grid's marks, not just the changed line.
        grid->Bookmark() = l->ToQStringList();
        grid->update();
    };
    return l;
}

using fs::Variant;
using uikit::TColumnEh;
using uikit::TDBGridColumnsEh;
using uikit::TDBGridEh;

// Parts of a grid belong to it: scripts hold them without owning them, and they die with it.
template <class T, class O> Variant partObject(T* p, const char* className, const O& owner) {
    // The owner is either the script's Variant of the containing object or a plain QObject
    // pointer, whichever the caller has at hand.
    return fs::MakePart(p, QString::fromLatin1(className), owner);
}

TDBGridColumnsEh& columnsOf(const Variant& self) {
    return *CheckedObject<TDBGridColumnsEh>(self, "TDBGridColumnsEh", "Columns");
}

// The grid's event fired when a row is about to be marked; the handler gets no arguments and
// the mark goes ahead.
class TfsDBGridEhBookmarkCheckEvents : public fs::TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Connect() override {
        // The grid holds one handler, so connecting replaces the one set before. The lambda
        // captures this event object, which therefore has to stay alive until Disconnect has run.
        if (auto* grid = fs::ObjectOf<TDBGridEh>(Object()))
            grid->OnBookmarkCheckEvents = [this](TDBGridEh&) {
                CallHandler();
                return true;
            };
    }
    void Disconnect() override {
        // Dropping the handler also drops the captured pointer to this event object.
        if (auto* grid = fs::ObjectOf<TDBGridEh>(Object())) grid->OnBookmarkCheckEvents = nullptr;
    }
};
} // namespace

TFsEhLibRtti::TFsEhLibRtti() {
    fs::TfsScript* u = Begin();
    // Registered by name and ancestor alone, with no members added here.
    u->AddClass(QStringLiteral("TDateTimeEh"), QStringLiteral("TDateTimePicker"));
    fs::Class<uikit::TPropStorageEh>(u, QStringLiteral("TPropStorageEh"), QStringLiteral("TWinControl"),
                                     "a property storage")
        .method("procedure LoadProperties", &uikit::TPropStorageEh::LoadProperties)
        .method("procedure SaveProperties", &uikit::TPropStorageEh::SaveProperties);
    fs::Class<TDBGridColumnsEh>(u, QStringLiteral("TDBGridColumnsEh"), QStringLiteral("TCollection"),
                                "a grid column list")
        .defaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("TColumnEh"),
                         [](const Variant& self, int i) {
                             TDBGridColumnsEh& c = columnsOf(self);
                             // With 3 columns, indexes 0 to 2 pass, while -1 and 3 raise
                             // EListError before Items is reached.
                             if (i < 0 || i >= c.Count())
                                 throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
                             // The owner is the column list's own Variant, because the accessor is
                             // given the list and not the grid. That is why it takes self as a
                             // Variant instead of a plain reference.
                             return partObject(&c.Items(i), "TColumnEh", self);
                         })
        .method("function Add: TColumnEh",
                [](const Variant& self) { return partObject(&columnsOf(self).Add(), "TColumnEh", self); })
        .method("procedure RebuildColumns", &TDBGridColumnsEh::RebuildColumns)
        .method("procedure RestoreDefaults", &TDBGridColumnsEh::RestoreDefaults);
    fs::Class<uikit::TDBGridEhSumList>(u, QStringLiteral("TDBGridEhSumList"), QStringLiteral("TWinControl"),
                                       "a footer sum list")
        .method("procedure RecalcAll", &uikit::TDBGridEhSumList::RecalcAll);
    fs::Class<TColumnEh>(u, QStringLiteral("TColumnEh"), QStringLiteral("TCollectionItem"), "a grid column")
        .property(
            QStringLiteral("Title"), QStringLiteral("TColumnTitleEh"),
            [](const Variant& self) {
                // The title is a member inside the column, so its address is valid only as long as
                // the column; naming the column as owner ties the two together.
                return partObject(&CheckedObject<TColumnEh>(self, "TColumnEh", "Title")->Title, "TColumnTitleEh", self);
            },
            [](TColumnEh& c, const Variant& v) {
                // Assigns into the column's own title object instead of replacing it, so a title a
                // script fetched earlier still belongs to this column.
                c.Title = *CheckedObject<uikit::TColumnTitleEh>(v, "TColumnTitleEh", "Title");
            })
        .property(QStringLiteral("FieldName"), QStringLiteral("String"), [](TColumnEh& c) { return c.FieldName; });
    fs::Class<TDBGridEh>(u, QStringLiteral("TDBGridEh"), QStringLiteral("TWinControl"), "a data grid")
        .property(QStringLiteral("Bookmark"), QStringLiteral("TStrings"),
                  [](TDBGridEh& g) { return partObject(gridMarks(g), "TStringList", static_cast<QObject*>(&g)); })
        // the published column list through which scripts reach the columns
        .property(QStringLiteral("Columns"), QStringLiteral("TDBGridColumnsEh"),
                  [](TDBGridEh& g) { return partObject(&g.Columns(), "TDBGridColumnsEh", static_cast<QObject*>(&g)); })
        .indexProperty(
            QStringLiteral("FieldColumns"), QStringLiteral("String"), QStringLiteral("TColumnEh"),
            [](TDBGridEh& g, const QString& field) {
                // FieldColumns returns a pointer, passed on as it comes; unlike the indexed Items
                // there is no range test here.
                return partObject(g.FieldColumns(field), "TColumnEh", static_cast<QObject*>(&g));
            })
        .method("procedure SavePosition", &TDBGridEh::SavePosition)
        .method("procedure RestorePosition", &TDBGridEh::RestorePosition)
        .method("procedure DefaultApplySorting", &TDBGridEh::DefaultApplySorting)
        .method("procedure SaveRestoreLayout",
                [](TDBGridEh& g) {
                    // Saving has to come first: restoring first would put the stored layout over
                    // the current one before it was kept. The key is the grid's objectName, as in
                    // the separate SaveLayout and RestoreLayout, so each finds what the other
                    // stored.
                    g.SaveLayout(g.objectName());
                    g.RestoreLayout(g.objectName());
                })
        .method("procedure SaveLayout", [](TDBGridEh& g) { g.SaveLayout(g.objectName()); })
        .method("procedure RestoreLayout", [](TDBGridEh& g) { g.RestoreLayout(g.objectName()); })
        .method("procedure BookmarkUnCheck", &TDBGridEh::BookmarkUnCheck)
        .method("procedure BookmarkUnCheckAll", &TDBGridEh::BookmarkUnCheckAll)
        .method("procedure BookmarkCheck", &TDBGridEh::BookmarkCheck)
        .method("procedure BookmarkCheckAll", &TDBGridEh::BookmarkCheckAll)
        .method("procedure BookmarkUnCheck", &TDBGridEh::BookmarkUnCheck)
        .method("procedure BookmarkRefresh", &TDBGridEh::BookmarkRefresh)
        .event(QStringLiteral("OnBookmarkCheckEvents"),
               [](const Variant& obj, const fs::TfsHandler& h) -> fs::TfsCustomEvent* {
                   // Only builds the event object; the grid's handler is not set until Connect
                   // runs.
                   return new TfsDBGridEhBookmarkCheckEvents(obj, h);
               });
    u->AddClass(QStringLiteral("TDBNumberEditEh"), QStringLiteral("TWinControl"));
    u->AddClass(QStringLiteral("TColumnTitleEh"), QStringLiteral("TPersistent"));
    // A set, since a cell can be in several of these states at once, such as selected and focused;
    // the sort marker below is a plain enumeration with one value at a time.
    u->AddEnumSet(QStringLiteral("TGridDrawState"), QStringLiteral("gdSelected, gdFocused, gdFixed"));
    u->AddEnum(QStringLiteral("TSortMarkerEh"), QStringLiteral("smNoneEh, smDownEh, smUpEh"));
    End(u);
}

} // namespace zembo
