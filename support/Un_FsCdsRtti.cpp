// The client dataset for scripts: the dataset members scripts walk records with (TDataSet,
// TField) and the client dataset's own members (TClientDataSet).
#include "support/FsRttiUnits.h"

#include "cds/ClientDataSet.h"
#include "script/fsBind.h"

#include <QHash>
#include <array>

namespace zembo {

namespace {
using cds::TClientDataSet;
using cds::TField;
using fs::Variant;

// FieldByName and FindField of a walk ask for the same few names on every record: the last
// names asked of each dataset are remembered with their field and its reference. An entry
// serves only while its field is still at its place in that dataset under exactly that name;
// otherwise the dataset is asked again.
struct NamedField {
    const TClientDataSet* ds = nullptr;
    QString name;
    int index = -1; // the field's place, checked against the live dataset before the field is used
    TField* field = nullptr;
    Variant ref;
};

// What the unit remembers of the fields scripts reached. refs: the script reference of each
// field; a walk that takes its fields by name on every record would otherwise make and drop a
// field's reference each time, and a reference the engine has since found stale (the address
// now holds another object) is made anew. Emptied when the unit unregisters, so no reference
// outlives the engine.
struct FieldCache {
    QHash<const TField*, Variant> refs;
    std::array<NamedField, 8> named;
    size_t next = 0; // the entry of named the next new name replaces
    void clear() {
        refs.clear();
        named.fill(NamedField());
        next = 0;
    }
};

FieldCache& fieldCache() {
    static FieldCache cache;
    return cache;
}

// Fields belong to their dataset: scripts hold them without owning them, and they die with it.
Variant fieldObject(TField* f) {
    if (!f) return Variant();
    auto& refs = fieldCache().refs;
    if (auto it = refs.constFind(f); it != refs.cend() && fs::ObjectPtr(*it) == f) return *it;
    if (refs.size() >= 4096) refs.clear(); // fields of datasets long gone
    Variant ref = fs::MakePart(f, QStringLiteral("TField"), static_cast<QObject*>(f->DataSet()));
    refs.insert(f, ref);
    return ref;
}

TField* findField(TClientDataSet& ds, const QString& name, Variant& ref) {
    auto& entries = fieldCache().named;
    for (NamedField& e : entries) {
        if (e.ds != &ds || e.name != name) continue;
        if (e.index >= 0 && e.index < ds.FieldCount() && ds.Fields().Fields(e.index) == e.field &&
            e.field->FieldName() == name && fs::ObjectPtr(e.ref) == e.field) {
            ref = e.ref;
            return e.field;
        }
        e = NamedField();
    }
    TField* f = ds.FindField(name);
    if (!f) return nullptr;
    ref = fieldObject(f);
    size_t& next = fieldCache().next;
    entries[next++ % entries.size()] = NamedField{&ds, name, f->Index(), f, ref};
    return f;
}

// FindKey with the key values taken from the array from its low bound on; a failed search of
// any kind leaves the dataset browsing, never in key-editing state.
bool findKey(TClientDataSet& ds, const Variant& v) {
    if (v.IsNull()) return false;
    if (!v.IsArray()) throw rtl::EVariantError(QStringLiteral("Invalid variant type conversion"));
    ds.CheckBrowseMode();
    return ds.FindKeyArray(v);
}
} // namespace

TFsCdsRtti::~TFsCdsRtti() { fieldCache().clear(); }

TFsCdsRtti::TFsCdsRtti() {
    fs::TfsScript* u = Begin();
    fs::Class<TField>(u, QStringLiteral("TField"), QStringLiteral("TComponent"), "a field")
        .property(QStringLiteral("FieldName"), QStringLiteral("String"), [](TField& f) { return f.FieldName(); })
        .property(QStringLiteral("Value"), QStringLiteral("Variant"), &TField::Value, &TField::SetValue)
        .property(QStringLiteral("AsString"), QStringLiteral("String"), &TField::AsString, &TField::SetAsString)
        .property(QStringLiteral("AsInteger"), QStringLiteral("Integer"), &TField::AsInteger, &TField::SetAsInteger)
        .property(QStringLiteral("AsFloat"), QStringLiteral("Double"), &TField::AsFloat, &TField::SetAsFloat)
        .property(QStringLiteral("AsCurrency"), QStringLiteral("Currency"), &TField::AsCurrency, &TField::SetAsCurrency)
        .property(
            QStringLiteral("AsDateTime"), QStringLiteral("TDateTime"),
            [](TField& f) { return fs::DateValue(f.AsDateTime()); },
            [](TField& f, fs::DateValue d) { f.SetAsDateTime(d); })
        .property(QStringLiteral("AsBoolean"), QStringLiteral("Boolean"), &TField::AsBoolean, &TField::SetAsBoolean)
        .property(QStringLiteral("IsNull"), QStringLiteral("Boolean"), &TField::IsNull)
        .property(QStringLiteral("DisplayText"), QStringLiteral("String"), &TField::DisplayText);

    fs::Class<TClientDataSet>(u, QStringLiteral("TDataSet"), QStringLiteral("TComponent"), "a dataset")
        .method("procedure Open", &TClientDataSet::Open)
        .method("procedure Close", &TClientDataSet::Close)
        .method("procedure First", &TClientDataSet::First)
        .method("procedure Last", &TClientDataSet::Last)
        .method("procedure Next", &TClientDataSet::Next)
        .method("procedure Prior", &TClientDataSet::Prior)
        .method("procedure Append", &TClientDataSet::Append)
        .method("procedure Insert", &TClientDataSet::Insert)
        .method("procedure Edit", &TClientDataSet::Edit)
        .method("procedure Post", &TClientDataSet::Post)
        .method("procedure Cancel", &TClientDataSet::Cancel)
        .method("procedure Delete", &TClientDataSet::Delete)
        .method("function Locate(const KeyFields: String; const KeyValues: Variant; Options: TLocateOptions): Boolean",
                [](TClientDataSet& ds, const QString& fields, const Variant& values, const Variant& options) {
                    return ds.Locate(fields, values, options.IsEmpty() ? 0 : options.ToInteger());
                })
        .method("function FieldByName(const FieldName: String): TField",
                [](TClientDataSet& ds, const QString& name) {
                    Variant ref;
                    if (!findField(ds, name, ref)) return fieldObject(ds.FieldByName(name)); // raises
                    return ref;
                })
        .method("function FindField(const FieldName: String): TField",
                [](TClientDataSet& ds, const QString& name) {
                    Variant ref;
                    findField(ds, name, ref);
                    return ref;
                })
        .indexProperty(QStringLiteral("Fields"), QStringLiteral("Integer"), QStringLiteral("TField"),
                       [](TClientDataSet& ds, int i) {
                           if (i < 0 || i >= ds.FieldCount())
                               throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
                           return fieldObject(ds.Fields().Fields(i));
                       })
        .property(QStringLiteral("Eof"), QStringLiteral("Boolean"), &TClientDataSet::Eof)
        .property(QStringLiteral("Bof"), QStringLiteral("Boolean"), &TClientDataSet::Bof)
        .property(QStringLiteral("RecordCount"), QStringLiteral("Integer"), &TClientDataSet::RecordCount)
        .property(QStringLiteral("FieldCount"), QStringLiteral("Integer"), &TClientDataSet::FieldCount)
        .property(QStringLiteral("Active"), QStringLiteral("Boolean"), &TClientDataSet::Active,
                  &TClientDataSet::SetActive)
        .property(QStringLiteral("RecNo"), QStringLiteral("Integer"), &TClientDataSet::RecNo, &TClientDataSet::SetRecNo)
        .property(QStringLiteral("Filter"), QStringLiteral("String"), &TClientDataSet::Filter,
                  &TClientDataSet::SetFilter)
        .property(QStringLiteral("Filtered"), QStringLiteral("Boolean"), &TClientDataSet::Filtered,
                  &TClientDataSet::SetFiltered)
        .property(QStringLiteral("IndexFieldNames"), QStringLiteral("String"), &TClientDataSet::IndexFieldNames,
                  &TClientDataSet::SetIndexFieldNames);
    u->AddEnumSet(QStringLiteral("TLocateOptions"), QStringLiteral("loCaseInsensitive, loPartialKey"));

    fs::Class<TClientDataSet>(u, QStringLiteral("TClientDataSet"), QStringLiteral("TDataSet"), "a client dataset")
        .constructor("constructor Create(AOwner: TComponent)",
                     [](const Variant& owner) { return new TClientDataSet(OwnerArg(owner)); })
        .method("procedure DisableControls", &TClientDataSet::DisableControls)
        .method("procedure EnableControls", &TClientDataSet::EnableControls)
        .method("procedure CreateDataSet", &TClientDataSet::CreateDataSet)
        .method("procedure EmptyDataSet", &TClientDataSet::EmptyDataSet)
        .method("procedure SaveToFile(const FileName: string)",
                [](TClientDataSet& ds, const QString& file) { ds.SaveToFile(file); })
        .method("procedure LoadFromFile(const FileName: string)", &TClientDataSet::LoadFromFile)
        .method("function isEdit: Boolean", &TClientDataSet::isEdit)
        .method("function FindKey(V: Variant): Boolean", findKey);
    End(u);
}

} // namespace zembo
