/*
 * Publishes the lookup windows to the script engine: their classes with constructors, methods,
 * properties and events, the enumeration of code kinds and one dataset function. Each unit does
 * its work in its constructor, between Begin and End, where script declarations are tied to
 * lambdas over the C++ windows. The script classes form a chain by parent name: TForm,
 * TFormCustom, TFormCustomReference, then the list and the tree windows side by side, with the
 * code picker under the tree. A single shared list holds the units from RegisterScriptUnits until
 * UnregisterScriptUnits clears it.
 */
#include "Hulvi/Un_HulviRtti.h"

#include "Hulvi/Form_Custom.h"
#include "Hulvi/Form_CustomList.h"
#include "Hulvi/Form_CustomReference.h"
#include "Hulvi/Form_CustomTree.h"
#include "Hulvi/Form_Kbk.h"
#include "Hulvi/Un_Hulvi.h"

#include "cds/ClientDataSet.h"
#include "rtl/Exception.h"
#include "script/fsBind.h"
#include "support/FsRttiUnit.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/FormReader.h"
#include "uikit/VirtualDBTree.h"

#include <QAction>
#include <QSet>

namespace hulvi {

namespace {
using fs::Variant;

using zembo::WindowPart;
// Hands a window's action to the script under the class name TAction. The action properties of
// TFormCustom that use it have a getter and no setter, so a script can work with an action but
// cannot put another in its place through them.
Variant action(QAction* a) { return WindowPart(a, QStringLiteral("TAction")); }

// A window made by a script; its owner (a form) frees it, or the script does.
template <class W> Variant create(fs::TfsClassVariable* k, const Variant& owner, const char* fallback) {
    // The script class variable gives the name when there is one, and fallback covers a null k.
    // The same name goes to the owner conversion and to the returned object, so both speak of the
    // class the script asked for.
    const QString name = k ? k->Name() : QString::fromLatin1(fallback);
    auto* w = new W(zembo::ControlOwnerArg(owner, name));
    return fs::MakeObject(w, name);
}

// The component classes a form description may create here: those registered with the script
// engine (which the reader can build); anything else fails with the file and line.
QSet<QString> registeredClasses() {
    // Without a global unit the set stays empty, and LoadDfm's test then refuses every class name.
    QSet<QString> names;
    if (fs::TfsScript* u = fs::fsGlobalUnit())
        u->EnumerateItems(
            [&names](const fs::TfsItemInfo& i) {
                // Functions, enumerations and other kinds of items are passed over. Names are kept
                // in upper case and LoadDfm raises its side too, so TButton and tbutton both
                // compare as TBUTTON.
                if (i.kind == fs::TfsItemInfo::Class) names.insert(i.Name.toUpper());
            },
            true);
    return names;
}

// Binds the base window that the other window classes here descend from, so the actions, LoadDfm,
// ShowModal and SimpleText declared once here belong to the shared ancestor.
class TFormCustomRtti : public zembo::TFsRttiUnit {
public:
    TFormCustomRtti() {
        fs::TfsScript* u = Begin();
        fs::Class<TFormCustom>(u, QStringLiteral("TFormCustom"), QStringLiteral("TForm"), "a lookup window")
            .constructor("constructor Create(AOwner: TComponent)",
                         [](fs::TfsClassVariable* k, const Variant& owner) {
                             return create<TFormCustom>(k, owner, "TFormCustom");
                         })
            .method("procedure LoadDfm(DfmFileName: String)",
                    [](TFormCustom& f, const QString& file) {
                        // Collected anew on each call, so classes registered since the previous
                        // load count as well. The test passed to the loader holds this local set
                        // by reference and is valid only until the method returns; it must not be
                        // stored for later use.
                        const QSet<QString> known = registeredClasses();
                        zembo::LoadScriptForm(file, &f,
                                              [&known](const QString& c) { return known.contains(c.toUpper()); });
                    })
            // the window shows through the dialog service, as every modal window of the client
            .method("function ShowModal: Integer", [](TFormCustom& f) { return uikit::dialogs().execDialog(f); })
            .property(QStringLiteral("actClose"), QStringLiteral("TAction"),
                      [](TFormCustom& f) { return action(f.actClose); })
            .property(QStringLiteral("actExecute"), QStringLiteral("TAction"),
                      [](TFormCustom& f) { return action(f.actExecute); })
            .property(QStringLiteral("actRefresh"), QStringLiteral("TAction"),
                      [](TFormCustom& f) { return action(f.actRefresh); })
            .property(QStringLiteral("actSelect"), QStringLiteral("TAction"),
                      [](TFormCustom& f) { return action(f.actSelect); })
            .property(QStringLiteral("actCancel"), QStringLiteral("TAction"),
                      [](TFormCustom& f) { return action(f.actCancel); })
            .property(QStringLiteral("AppEvents"), QStringLiteral("TApplicationEvents"),
                      [](TFormCustom& f) { return WindowPart(f.appEvents, QStringLiteral("TApplicationEvents")); })
            .property(
                QStringLiteral("SimpleText"), QStringLiteral("String"), [](TFormCustom& f) { return f.SimpleText(); },
                [](TFormCustom& f, const QString& s) { f.SetSimpleText(s); });
        End(u);
    }
};

// Adds the data side and the bound controls to the base window. The script can read cdsData but
// not assign it. SQLText, SQLTextParams and EditResFieldName are plain fields: setting them stores
// the value and runs no query by itself, whereas Edit and SpeedButton go through setters of the
// window.
class TFormCustomReferenceRtti : public zembo::TFsRttiUnit {
public:
    TFormCustomReferenceRtti() {
        fs::TfsScript* u = Begin();
        fs::Class<TFormCustomReference>(u, QStringLiteral("TFormCustomReference"), QStringLiteral("TFormCustom"),
                                        "a reference window")
            .constructor("constructor Create(AOwner: TComponent)",
                         [](fs::TfsClassVariable* k, const Variant& owner) {
                             return create<TFormCustomReference>(k, owner, "TFormCustomReference");
                         })
            .property(
                QStringLiteral("cdsData"), QStringLiteral("TClientDataSet"),
                [](TFormCustomReference& f) { return WindowPart(f.DoGetDataSet(), QStringLiteral("TClientDataSet")); })
            .property(
                QStringLiteral("SQLText"), QStringLiteral("String"), [](TFormCustomReference& f) { return f.SQLText; },
                [](TFormCustomReference& f, const QString& s) { f.SQLText = s; })
            .property(
                QStringLiteral("SQLTextParams"), QStringLiteral("Variant"),
                [](TFormCustomReference& f) { return f.SQLTextParams; },
                [](TFormCustomReference& f, const Variant& v) { f.SQLTextParams = v; })
            // published properties
            .property(
                QStringLiteral("Edit"), QStringLiteral("TEdit"),
                [](TFormCustomReference& f) { return WindowPart(f.Edit(), QStringLiteral("TEdit")); },
                [](TFormCustomReference& f, const Variant& v) {
                    // The script's TEdit stands for a QLineEdit on the C++ side, so the variant is
                    // converted to that type before the window gets it.
                    f.SetEdit(fs::ObjectArg<QLineEdit>(v, QStringLiteral("TEdit")));
                })
            .property(
                QStringLiteral("SpeedButton"), QStringLiteral("TSpeedButton"),
                [](TFormCustomReference& f) { return WindowPart(f.SpeedButton(), QStringLiteral("TSpeedButton")); },
                [](TFormCustomReference& f, const Variant& v) {
                    // QAbstractButton is the common Qt base of buttons, so the C++ side asks for
                    // less than the script name TSpeedButton suggests.
                    f.SetSpeedButton(fs::ObjectArg<QAbstractButton>(v, QStringLiteral("TSpeedButton")));
                })
            .property(
                QStringLiteral("EditResFieldName"), QStringLiteral("String"),
                [](TFormCustomReference& f) { return f.EditResFieldName; },
                [](TFormCustomReference& f, const QString& s) { f.EditResFieldName = s; });
        End(u);
    }
};

// MultiSelect goes straight to the grid, so DBGrid must already exist when a script touches it;
// Bookmark, KeyValue and ShowRefresh go through the window's own methods. The tree window declares
// properties with the same four names for itself, since their common parent has none of them: a
// change made here does not reach the tree.
class TFormCustomListRtti : public zembo::TFsRttiUnit {
public:
    TFormCustomListRtti() {
        fs::TfsScript* u = Begin();
        fs::Class<TFormCustomList>(u, QStringLiteral("TFormCustomList"), QStringLiteral("TFormCustomReference"),
                                   "a list lookup window")
            .constructor("constructor Create(AOwner: TComponent)",
                         [](fs::TfsClassVariable* k, const Variant& owner) {
                             return create<TFormCustomList>(k, owner, "TFormCustomList");
                         })
            .method("function DBGrid: TDBGridEh",
                    [](TFormCustomList& f) { return WindowPart(f.DBGrid, QStringLiteral("TDBGridEh")); })
            .property(
                QStringLiteral("MultiSelect"), QStringLiteral("Boolean"),
                [](TFormCustomList& f) { return f.DBGrid->MultiSelect(); },
                [](TFormCustomList& f, bool on) { f.DBGrid->SetMultiSelect(on); })
            .property(
                QStringLiteral("Bookmark"), QStringLiteral("String"),
                [](TFormCustomList& f) { return f.BookmarkText(); },
                [](TFormCustomList& f, const QString& s) { f.SetBookmarkText(s); })
            .property(
                QStringLiteral("ShowRefresh"), QStringLiteral("Boolean"),
                [](TFormCustomList& f) { return f.ShowRefresh(); },
                [](TFormCustomList& f, bool on) { f.SetShowRefresh(on); })
            .property(
                QStringLiteral("KeyValue"), QStringLiteral("Variant"), [](TFormCustomList& f) { return f.KeyValue(); },
                [](TFormCustomList& f, const Variant& v) { f.SetKeyValue(v); })
            .event(QStringLiteral("OnBeforRefresh"), zembo::SenderEventFactory(&TFormCustomList::OnBeforRefresh));
        End(u);
    }
};

// The tree's node-check query as a script call: Sender, the node's key, a second text and
// Checked; the handler's fourth argument goes back into Checked.
class TVirtualNodeForCheckedEvent : public fs::TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    // Puts a lambda into the window's single OnNodeIsChecked slot, replacing a handler already
    // there. The lambda captures this event object, so the object must live until Disconnect
    // empties the slot. If the object is not a TFormCustomTree, nothing is attached.
    void Connect() override {
        if (auto* f = fs::ObjectOf<TFormCustomTree>(Object()))
            f->OnNodeIsChecked = [this](QObject* sender, const QString& id, const QString& text2, bool& checked) {
                // The order of the list is the order of the script handler's parameters, counted
                // from zero: Sender 0, key 1, second text 2, Checked 3.
                CallHandler(fs::VariantList{fs::WrapQObject(sender), Variant(id), Variant(text2), Variant(checked)});
                // Index 3 must follow Checked if a parameter is ever inserted before it. A node
                // that comes in with true and whose handler sets Checked to False goes back to the
                // tree as false.
                checked = GetParam(3).ToBoolean();
            };
    }
    void Disconnect() override {
        // Emptying the slot also drops the captured pointer to this event, so the tree can no
        // longer call into it.
        if (auto* f = fs::ObjectOf<TFormCustomTree>(Object())) f->OnNodeIsChecked = nullptr;
    }
};

// RootSelect, ValueRoot, FilterFormatStr and MultiSelect reach directly into DBTree, which must
// therefore exist, while Columns, Bookmark, KeyValue and ShowRefresh go through the window.
// FilterFormatStr is a Variant for the script but is kept as a string, so a number assigned to it
// reads back as text.
class TFormCustomTreeRtti : public zembo::TFsRttiUnit {
public:
    TFormCustomTreeRtti() {
        fs::TfsScript* u = Begin();
        fs::Class<TFormCustomTree>(u, QStringLiteral("TFormCustomTree"), QStringLiteral("TFormCustomReference"),
                                   "a tree lookup window")
            .constructor("constructor Create(AOwner: TComponent)",
                         [](fs::TfsClassVariable* k, const Variant& owner) {
                             return create<TFormCustomTree>(k, owner, "TFormCustomTree");
                         })
            .property(
                QStringLiteral("RootSelect"), QStringLiteral("Boolean"),
                [](TFormCustomTree& f) { return f.DBTree->RootSelect; },
                [](TFormCustomTree& f, bool on) { f.DBTree->RootSelect = on; })
            .property(
                QStringLiteral("ValueRoot"), QStringLiteral("Variant"),
                [](TFormCustomTree& f) { return f.DBTree->ValueRoot; },
                [](TFormCustomTree& f, const Variant& v) { f.DBTree->ValueRoot = v; })
            .property(
                QStringLiteral("FilterFormatStr"), QStringLiteral("Variant"),
                [](TFormCustomTree& f) { return Variant(f.DBTree->FilterFormatStr); },
                [](TFormCustomTree& f, const Variant& v) { f.DBTree->FilterFormatStr = rtl::VarToStr(v); })
            .property(
                QStringLiteral("ShowRefresh"), QStringLiteral("Boolean"),
                [](TFormCustomTree& f) { return f.ShowRefresh(); },
                [](TFormCustomTree& f, bool on) { f.SetShowRefresh(on); })
            .property(
                QStringLiteral("Bookmark"), QStringLiteral("String"),
                [](TFormCustomTree& f) { return f.BookmarkText(); },
                [](TFormCustomTree& f, const QString& s) { f.SetBookmarkText(s); })
            .property(
                QStringLiteral("KeyValue"), QStringLiteral("Variant"), [](TFormCustomTree& f) { return f.KeyValue(); },
                [](TFormCustomTree& f, const Variant& v) { f.SetKeyValue(v); })
            .property(
                QStringLiteral("MultiSelect"), QStringLiteral("Boolean"),
                [](TFormCustomTree& f) { return f.DBTree->GetUseMultiSelect(); },
                [](TFormCustomTree& f, bool on) { f.DBTree->SetUseMultiSelect(on); })
            .property(
                QStringLiteral("Columns"), QStringLiteral("String"), [](TFormCustomTree& f) { return f.GetColumns(); },
                [](TFormCustomTree& f, const QString& s) { f.SetColumns(s); })
            // reads as Columns; writing has no effect (nothing in the system uses it)
            .property(
                QStringLiteral("BookmarkFieldName"), QStringLiteral("String"),
                [](TFormCustomTree& f) { return f.GetColumns(); }, [](TFormCustomTree&, const QString&) {})
            .event(QStringLiteral("ONNODEISCHECKED"),
                   [](const Variant& obj, const fs::TfsHandler& h) -> fs::TfsCustomEvent* {
                       // Each attached handler gets its own event object, made with plain new and
                       // returned to the caller, which takes over its lifetime.
                       return new TVirtualNodeForCheckedEvent(obj, h);
                   });
        End(u);
    }
};

class TFormKbkRtti : public zembo::TFsRttiUnit {
public:
    TFormKbkRtti() {
        fs::TfsScript* u = Begin();
        // The kind crosses the border as a number, so these names must stand in the same order as
        // in the C++ enum: KADMD_CODE is 0, KVR_CODE 5 and PURPFULGR_CODE 12 in both. A new kind
        // goes to the same place in the two lists. The enumeration is declared ahead of the class
        // because the Kbk_Code property names it as its type.
        u->AddEnum(QStringLiteral("TKbk_Code"),
                   QStringLiteral("KADMD_CODE, KD_CODE, KESD_CODE, KFSR_CODE, KCSR_CODE, KVR_CODE, KESR_CODE, "
                                  "KADMR_CODE, KDF_CODE, KDE_CODE, KDR_CODE, KADMI_CODE, PURPFULGR_CODE"));
        // Assigning Kbk_Code calls the setter, which prepares the window for the kind, while
        // FieldMask and AutoGroupByMaska are plain fields whose assignment recalculates nothing.
        // The cast from int keeps a number outside the list as it is, so 99 arrives in SetKbk_Code
        // as 99 and is not turned into some known kind here.
        fs::Class<TFormKbk>(u, QStringLiteral("TFormKbk"), QStringLiteral("TFormCustomTree"),
                            "a classification-code picker")
            .constructor(
                "constructor Create(AOwner: TComponent)",
                [](fs::TfsClassVariable* k, const Variant& owner) { return create<TFormKbk>(k, owner, "TFormKbk"); })
            .method("procedure UpdateKBKCodes( aSQL: string)", &TFormKbk::UpdateKBKCodes)
            // published properties
            .property(
                QStringLiteral("Kbk_Code"), QStringLiteral("TKbk_Code"), [](TFormKbk& f) { return int(f.Kbk_Code()); },
                [](TFormKbk& f, int kind) { f.SetKbk_Code(TKbk_Code(kind)); })
            .property(
                QStringLiteral("FieldMask"), QStringLiteral("String"), [](TFormKbk& f) { return f.FieldMask; },
                [](TFormKbk& f, const QString& s) { f.FieldMask = s; })
            .property(
                QStringLiteral("AutoGroupByMaska"), QStringLiteral("Boolean"),
                [](TFormKbk& f) { return f.AutoGroupByMaska; }, [](TFormKbk& f, bool on) { f.AutoGroupByMaska = on; });
        End(u);
    }
};

// Binds a free function instead of a window class, so it has no constructor and no parent among
// the other units.
class TUnHulviRtti : public zembo::TFsRttiUnit {
public:
    TUnHulviRtti() {
        fs::TfsScript* u = Begin();
        fs::Functions(u, QString())
            .add("function GetResField(cds: TClientDataSet; Bookmark, KeyFieldName, ResFiledName: String): String",
                 [](const Variant& ds, const QString& keys, const QString& keyField, const QString& resField) {
                     // GetResField takes the dataset by reference, so the script's variant has to
                     // become a real object first; the pointer is used below with no further test.
                     cds::TClientDataSet* d =
                         zembo::CheckedObject<cds::TClientDataSet>(ds, "TClientDataSet", "GetResField");
                     return GetResField(*d, keys, keyField, resField);
                 });
        End(u);
    }
};

// Being a local static, the list is built on first use and does not depend on the order in which
// global objects are initialised. Registration and clearing both come here and so work on the same
// list.
zembo::TFsRttiUnitList& units() {
    static zembo::TFsRttiUnitList list;
    return list;
}
} // namespace

// Parents stand before descendants: the reference window before the list and the tree, the tree
// before the code picker. A new window unit belongs after the unit of its parent class.
void RegisterScriptUnits() {
    units()
        .Register<TFormCustomRtti, TFormCustomReferenceRtti, TFormCustomListRtti, TFormCustomTreeRtti, TFormKbkRtti,
                  TUnHulviRtti>();
}

// Drops the units but not the list itself, so RegisterScriptUnits can fill it again.
void UnregisterScriptUnits() { units().Clear(); }

} // namespace hulvi
