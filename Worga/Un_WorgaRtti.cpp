/*
 * Publishes the plan-exchange helpers, the 65N import, the window classes and the reference dialog
 * to the script engine. Each unit class does its registration in its constructor, between Begin
 * and End, by pairing Pascal declarations with small adapters that turn script values into C++
 * arguments. RegisterScriptUnits sets the order of the units and UnregisterScriptUnits drops them.
 * Planning terms change owner on the way: a TTermRec is released from its unique_ptr, wrapped as a
 * script object and put into a script list, and from then on fillTerms or ReleaseTerms has to free
 * it.
 */
#include "Worga/Un_WorgaRtti.h"

#include "Worga/CompressionUtils.h"
#include "Worga/Fm_CustomForm.h"
#include "Worga/Fm_StdDataForm.h"
#include "Worga/Un_Import65NUtils.h"
#include "Worga/Un_PlanExchUtils.h"
#include "Worga/Un_Worga.h"

#include "cds/ClientDataSet.h"
#include "localdb/LocalTable.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "script/fsBind.h"
#include "support/FsRttiUnit.h"
#include "uikit/PropStorage.h"
#include "xmldom/XmlDispatch.h"

#include <QAction>

#include <algorithm>

namespace worga {

namespace {
using fs::Variant;

using zembo::WindowPart;

// A script list (TList) through its own members, so any list object of the engine works.
rtl::IDispatchLike* listOf(const Variant& v, const char* function) {
    // An engine object is checked to be a live TList before its dispatch pointer is taken; objects
    // the engine has no class for go straight to ToDispatch.
    if (fs::ObjectClass(v)) fs::CheckObjectArg(v, QStringLiteral("TList")); // an engine object: a live TList
    rtl::IDispatchLike* d = v.IsEmpty() || v.IsNull() ? nullptr : v.ToDispatch();
    // Integer 0 is the script's nil and comes back as a null pointer, which each caller handles in
    // its own way. An empty or Null variant also gives no pointer but is refused here.
    if (!d && !(v.IsInteger() && v.ToInt64() == 0))
        throw rtl::Exception(QStringLiteral("%1: the argument is not a list").arg(QString::fromLatin1(function)));
    return d;
}
// Members are reached by name at run time, so a misspelt name shows up only when the call is made.
Variant call(rtl::IDispatchLike* d, const char* name, rtl::InvokeKind kind, fs::VariantList args = {}) {
    return d->Invoke(QString::fromLatin1(name), kind, args);
}

// The widgets a script passes to DisableControls / EnableControls: Null none, an array one per
// element, anything else one.
QList<QWidget*> controlsOf(const Variant& v) {
    QList<QWidget*> out;
    if (v.IsNull() || v.IsEmpty()) return out;
    auto add = [&out](const Variant& x) {
        // a control is a control by what it is, whatever script class its reference was given
        // (the window's own buttons reached by name are handed out as the nearest class known)
        fs::TfsClassVariable* k = fs::ObjectClass(x);
        // Only references whose script class is not a TControl need the detour through QObject;
        // the others go straight to the checked conversion below.
        if (k && !k->InheritsFrom(QStringLiteral("TControl"))) {
            QObject* o = nullptr;
            try {
                o = fs::ObjectArg<QObject>(x, QStringLiteral("TObject"));
            } catch (const std::exception&) {} // no object of Qt's: refused below as no control
            // If this cast fails, control falls through to the TControl check, which then decides
            // about the value.
            if (auto* w = qobject_cast<QWidget*>(o)) {
                out << w;
                return;
            }
        }
        if (auto* w = fs::ObjectArg<QWidget>(x, QStringLiteral("TControl"))) out << w;
    };
    if (v.IsArray()) {
        // The array's own bounds are used, since a script array need not start at 0.
        for (int i = rtl::VarArrayLowBound(v, 1); i <= rtl::VarArrayHighBound(v, 1); ++i) add(v.Item(i));
    } else {
        add(v);
    }
    return out;
}

// Frees the terms a script list holds, empties it and hands it the new ones.
void fillTerms(rtl::IDispatchLike* list, TTermList& terms) {
    // This loop frees the terms but leaves their entries in the list, so CLEAR has to follow
    // before anything reads the items again. Items that are not TTermRec are not freed here; they
    // only leave the list.
    for (int i = call(list, "COUNT", rtl::InvokeKind::PropertyGet).ToInteger() - 1; i >= 0; --i) {
        const Variant item = call(list, "ITEMS", rtl::InvokeKind::PropertyGet, {Variant(i)});
        fs::TfsClassVariable* k = fs::ObjectClass(item);
        if (k && k->InheritsFrom(QStringLiteral("TTermRec"))) fs::FreeObject(item);
    }
    call(list, "CLEAR", rtl::InvokeKind::Method);
    for (auto& t : terms)
        call(list, "ADD", rtl::InvokeKind::Method, {fs::MakeObject(t.release(), QStringLiteral("TTermRec"))});
    // After the release calls the vector holds nothing but null pointers; clearing it keeps the
    // caller from taking them for terms.
    terms.clear();
}

rtl::TStringList* strings(const Variant& v, const char* function) {
    return zembo::CheckedObject<rtl::TStringList>(v, "TStrings", function);
}

// The script's 65N import: its table, window and datasets checked, its list of terms refilled
// with the terms the run loaded last (the terms it held are freed first).
Variant processFile65N(fs::TfsParams& p) {
    const char* fn = "ProcessFile65N";
    // Parameters count from 0 here and from 1 in the messages, so p[1] is reported as argument 2.
    TLocalTable65N documents(*zembo::CheckedObject<localdb::TTable>(p[1], "TTable", fn, "2 (Documents)"));
    TFmStdDataForm& form = *zembo::CheckedObject<TFmStdDataForm>(p[2], "TFmStdDataForm", fn, "3 (Form)");
    rtl::IDispatchLike* terms = listOf(p[3], fn);
    // listOf lets nil through as a null pointer, but the import needs a list to hand its terms to,
    // so nil is refused before any work starts.
    if (!terms) throw rtl::Exception(QStringLiteral("ProcessFile65N: аргумент 4 (Terms) не является списком TList"));
    TImport65NRefs refs;
    // This array, the names below and p[4] to p[12] run in parallel, in the order of the script
    // declaration. Adding, removing or moving a dataset means changing the declaration, both
    // arrays, the loop's limit and the indexes after it.
    cds::TClientDataSet** sets[] = {&refs.cdsKADMD,          &refs.cdsKD,     &refs.cdsKESD,    &refs.cdsTerritoryOKATO,
                                    &refs.cdsTerritoryOKTMO, &refs.cdsCatTax, &refs.cdsStatTax, &refs.cdsPlanInRefKind,
                                    &refs.cdsOKVED};
    // named as the script's declaration names them, with their places
    static const char* const names[] = {"5 (cdsKADMD)",          "6 (cdsKD)",       "7 (cdsKESD)",
                                        "8 (cdsTerritoryOKATO)", "9 (cdsTerritoryOKTMO)", "10 (cdsCatTax)",
                                        "11 (cdsStatTax)",       "12 (cdsPlanInRefKind)", "13 (cdsOKVED)"};
    // For i = 0 this reads p[4], named "5 (cdsKADMD)"; for i = 8 it reads p[12], named "13
    // (cdsOKVED)".
    for (int i = 0; i < 9; ++i)
        *sets[i] = zembo::CheckedObject<cds::TClientDataSet>(p[4 + i], "TClientDataSet", fn, names[i]);
    TImport65NOptions o;
    // The remaining arguments are three exclusion texts in p[13] to p[15] and six switches in
    // p[16] to p[21]. Nothing but the position ties them to their options, so the order must match
    // the declaration.
    o.FExcludeRefKind = rtl::VarToStr(p[13]);
    o.FExcludeKD = rtl::VarToStr(p[14]);
    o.FExcludeKADMD = rtl::VarToStr(p[15]);
    o.chkExcludeRefKind = p[16].ToBoolean();
    o.chkExcludeKD = p[17].ToBoolean();
    o.chkExcludeKADMD = p[18].ToBoolean();
    o.chkGroupByKADMD = p[19].ToBoolean();
    o.chkNoOKVED = p[20].ToBoolean();
    o.cbCollectedLog = p[21].ToBoolean();
    // The import loads into a list of its own, so the script's list keeps its terms while the
    // import runs.
    TTermList loaded;
    try {
        ProcessFile65N(rtl::VarToStr(p[0]), documents, form, loaded, refs, o);
    } catch (...) {
        // Terms loaded before a failure still reach the script, and only then does the exception
        // go on to it.
        if (!loaded.empty()) fillTerms(terms, loaded);
        throw;
    }
    // When the run loaded no terms, the script's list is left alone and its old terms stay valid.
    if (!loaded.empty()) fillTerms(terms, loaded);
    return Variant();
}

// Registers the functions of the helper unit, the server error kinds, the TTermRec class and the
// 65N import in one script unit. The order inside matters where a declaration names a type: the
// enumeration is added before the function that returns it. The adapters hold the script-side
// rules, such as what nil means for each list argument, while the work is done by the plain
// functions of the same names.
class TPlanExchUtilsRtti : public zembo::TFsRttiUnit {
public:
    TPlanExchUtilsRtti() {
        fs::TfsScript* u = Begin();
        fs::Functions f(u, QStringLiteral("PlanExchUtils"));
        f.add("function GetFiles(SourceDir: string): string", [](const QString& d) { return GetFiles(d); })
            .add("function BoolTo01Str(B: Boolean): string", [](bool b) { return BoolTo01Str(b); })
            .add("function GetUniqueFileName(const AFileName: string): string",
                 [](const QString& n) { return GetUniqueFileName(n); })
            .add("function GetTermsByYear(TermKind, Year: Integer; List: TList): Integer",
                 [](int kind, int year, const Variant& list) {
                     // With nil as the list the result is 0 and the server is not asked at all.
                     rtl::IDispatchLike* d = listOf(list, "GetTermsByYear");
                     if (!d) return 0;
                     // Terms are collected here first, so an exception from the query or from a
                     // conversion leaves the script's list unchanged.
                     TTermList terms;
                     const int n = GetTermsByYear(kind, year, terms);
                     // New terms are added after those already in the list. Nothing is freed,
                     // unlike in fillTerms, so a script that wants a fresh list calls ReleaseTerms
                     // first.
                     for (auto& t : terms)
                         call(d, "ADD", rtl::InvokeKind::Method,
                              {fs::MakeObject(t.release(), QStringLiteral("TTermRec"))});
                     return n;
                 })
            .add("procedure ReleaseTerms(List: TList)",
                 [](const Variant& list) {
                     // from the last item to the first: terms are freed, nested lists released and freed when
                     // empty; a list met again inside itself is left as it is (a cycle ends the walk there)
                     std::vector<rtl::IDispatchLike*> path;
                     // A std::function is used because the lambda has to call itself. It captures
                     // path by reference, so all levels of the recursion share one record of the
                     // lists being walked.
                     std::function<void(rtl::IDispatchLike*)> release = [&release, &path](rtl::IDispatchLike* d) {
                         // path holds only the lists open at this moment, from the outermost to
                         // the current one. It is not a record of everything visited, so a list
                         // that appears twice side by side is not taken for a cycle.
                         if (std::find(path.begin(), path.end(), d) != path.end()) return;
                         // lists nested deeper than any list of terms are refused, before the stack ends
                         if (path.size() >= 1000)
                             throw rtl::Exception(QStringLiteral("ReleaseTerms: списки вложены глубже 1000 уровней"));
                         path.push_back(d);
                         // The guard removes the entry on every way out, also when a nested call
                         // throws, so path matches the depth of the recursion.
                         struct Pop {
                             std::vector<rtl::IDispatchLike*>& p;
                             ~Pop() { p.pop_back(); }
                         } pop{path};
                         // Walking backwards keeps the indexes valid: deleting item i moves only
                         // items that were already handled.
                         for (int i = call(d, "COUNT", rtl::InvokeKind::PropertyGet).ToInteger() - 1; i >= 0; --i) {
                             const Variant item = call(d, "ITEMS", rtl::InvokeKind::PropertyGet, {Variant(i)});
                             fs::TfsClassVariable* k = fs::ObjectClass(item);
                             if (k && k->InheritsFrom(QStringLiteral("TTermRec"))) {
                                 fs::FreeObject(item);
                                 call(d, "DELETE", rtl::InvokeKind::Method, {Variant(i)});
                             } else if (k && k->InheritsFrom(QStringLiteral("TList"))) {
                                 rtl::IDispatchLike* inner = item.ToDispatch();
                                 // A list that contains one of its own outer lists keeps that
                                 // entry, so it does not become empty and is not freed below.
                                 // Without this check the code would go on to judge, and perhaps
                                 // free, a list still being walked.
                                 if (std::find(path.begin(), path.end(), inner) != path.end()) continue;
                                 release(inner);
                                 // A nested list is freed only once it is empty. For [term, [term,
                                 // 5]] the inner term is freed and 5 stays, so the inner list
                                 // survives; then the outer term is freed and [[5]] is left.
                                 if (call(inner, "COUNT", rtl::InvokeKind::PropertyGet).ToInteger() == 0) {
                                     fs::FreeObject(item);
                                     call(d, "DELETE", rtl::InvokeKind::Method, {Variant(i)});
                                 }
                             }
                         }
                     };
                     // Nil is accepted and does nothing. The list passed in is emptied of its
                     // terms but is not freed itself.
                     if (rtl::IDispatchLike* d = listOf(list, "ReleaseTerms")) release(d);
                 })
            .add("function VarIsClear(const V: Variant): Boolean",
                 [](const Variant& v) {
                     // Wider than VarIsEmpty below: an interface or object reference that holds
                     // nil counts as clear too.
                     return v.IsEmpty() || (v.IsDispatch() && v.ToDispatch() == nullptr) ||
                            (v.IsObject() && v.ToObject() == nullptr);
                 })
            .add("function VarIsEmpty(const V: Variant): Boolean", [](const Variant& v) { return v.IsEmpty(); })
            .add("function LoadCSV(SourceList, List: TStrings; SrcIndex: Integer; QuoteChar, Delimiter: Char): Integer",
                 [](const Variant& src, const Variant& list, int index, QChar quote, QChar delimiter) {
                     rtl::TStringList* s = fs::IsNilObject(src) ? nullptr : strings(src, "LoadCSV");
                     // Both arguments are converted before the nil test, so a List of a wrong type
                     // is reported even when SourceList is nil. Nil for either one gives 0, with
                     // nothing read.
                     rtl::TStringList* l = fs::IsNilObject(list) ? nullptr : strings(list, "LoadCSV");
                     if (!s || !l) return 0;
                     return LoadCSV(*s, *l, index, quote, delimiter);
                 })
            .add("procedure CorrectCSVList(CSVSourceList: TStrings; QuoteChar, Delimiter: Char; DeltaList: TStrings)",
                 [](const Variant& src, QChar quote, QChar delimiter, const Variant& delta) {
                     // DeltaList is checked first, but a nil source ends the call quietly even if
                     // DeltaList is nil as well. With a real source, a nil DeltaList reaches
                     // CorrectCSVList as a null pointer and raises its exception.
                     rtl::TStringList* d = fs::IsNilObject(delta) ? nullptr : strings(delta, "CorrectCSVList");
                     if (fs::IsNilObject(src)) return;
                     CorrectCSVList(*strings(src, "CorrectCSVList"), quote, delimiter, d);
                 })
            .add("function CreateGUID: string", [] { return CreateGUID(); });
        // The names must stand in the order of the C++ enumeration, because
        // ProcessSpecialServerException hands its result to the script as a plain number.
        u->AddEnum(QStringLiteral("TSpecialServerExceptionTypes"),
                   QStringLiteral("sseUnknown, sseRefValueNotExists, sseNameFieldsValuesNotExists, "
                                  "sseRecordAlreadyExists"));
        f.add("function ProcessSpecialServerException(const ErrorMsg: String; var ErrorXML: IXMLDOMElement): "
              "TSpecialServerExceptionTypes",
              [](const QString& msg, Variant& xml) {
                  xmldom::Node node = xmldom::NodeFromVariant(xml);
                  const TSpecialServerExceptionTypes kind = ProcessSpecialServerException(msg, node);
                  // The script's variable is written when the error was recognised or when no node
                  // is left, as after a known code followed by text that is not XML. For other
                  // messages an element already held by the variable stays there.
                  if (kind != sseUnknown || node.isNull()) xml = xmldom::NodeToVariant(node);
                  return int(kind);
              });
        // The properties have getters only, so a script can read a term but not change it. Start
        // goes out through DateValue to arrive as a date and not as a bare number.
        fs::Class<TTermRec>(u, QStringLiteral("TTermRec"), QStringLiteral("TObject"), "a planning term")
            .property(QStringLiteral("Caption"), QStringLiteral("string"), [](TTermRec& t) { return t.Caption; })
            .property(QStringLiteral("Start"), QStringLiteral("TDate"),
                      [](TTermRec& t) { return fs::DateValue(t.Start); })
            .property(QStringLiteral("Term"), QStringLiteral("Integer"), [](TTermRec& t) { return t.Term; })
            .property(QStringLiteral("Term_Kind"), QStringLiteral("Integer"), [](TTermRec& t) { return t.Term_Kind; })
            .property(QStringLiteral("Utilize"), QStringLiteral("Boolean"), [](TTermRec& t) { return t.Utilize; });
        // The import is listed under a name of its own but belongs to the same script unit u. Its
        // adapter takes the raw parameter array, which processFile65N reads by position.
        fs::Functions(u, QStringLiteral("Import65NUtils"))
            .add("procedure ProcessFile65N(const FileName: String; Documents: TTable; Form: TFmStdDataForm; Terms: "
                 "TList; "
                 "cdsKADMD, cdsKD, cdsKESD, cdsTerritoryOKATO, cdsTerritoryOKTMO, cdsCatTax, cdsStatTax, "
                 "cdsPlanInRefKind, cdsOKVED: TClientDataSet; FExcludeRefKind, FExcludeKD, FExcludeKADMD: String; "
                 "chkExcludeRefKind, chkExcludeKD, chkExcludeKADMD: Boolean; chkGroupByKADMD, chkNoOKVED, "
                 "cbCollectedLog: Boolean)",
                 [](fs::TfsParams& p) { return processFile65N(p); });
        // f still stands for the PlanExchUtils group, so these functions join the ones registered
        // at the top.
        f.add("function EncodeFileToBase64(FileName: string): string",
              [](const QString& n) { return EncodeFileToBase64(n); })
            .add("procedure DecodeBase64ToFile(FileName, Base64String: string)",
                 [](const QString& n, const QString& b) { DecodeBase64ToFile(n, b); })
            .add("function Base64DecodeAndUnZipString(const inData: String): String",
                 [](const QString& s) { return Base64DecodeAndUnZipString(s); })
            .add("function Base64EncodeAndZipString(Data: String): String",
                 [](const QString& s) { return Base64EncodeAndZipString(s); });
        End(u);
    }
};

class TFmCustomFormRtti : public zembo::TFsRttiUnit {
public:
    TFmCustomFormRtti() {
        fs::TfsScript* u = Begin();
        // Refresh uses repaint, which draws at once instead of queueing an update, so a script
        // sees its change on screen while it is still running. ApplicationEvents and ActionList
        // can be named by a script but give 0, which it sees as nil.
        fs::Class<TFmCustomForm>(u, QStringLiteral("TFmCustomForm"), QStringLiteral("TForm"), "a reference window")
            .method("procedure Refresh", [](TFmCustomForm& f) { f.repaint(); })
            .property(QStringLiteral("PropStorageEh"), QStringLiteral("TPropStorageEh"),
                      [](TFmCustomForm& f) { return WindowPart(f.PropStorageEh, QStringLiteral("TPropStorageEh")); })
            .property(QStringLiteral("RegPropStorageManEh"), QStringLiteral("TRegPropStorageManEh"),
                      [](TFmCustomForm& f) { return WindowPart(f.PropStorageEh, QStringLiteral("TPropStorageEh")); })
            .property(QStringLiteral("ApplicationEvents"), QStringLiteral("TApplicationEvents"),
                      [](TFmCustomForm&) { return Variant(0); })
            .property(QStringLiteral("ActionList"), QStringLiteral("TActionList"),
                      [](TFmCustomForm&) { return Variant(0); });
        End(u);
    }
};

// Gives scripts the data-processing window: creating it, progress, logs, status texts and the
// switching of its controls. Its base class is given by name, so the unit that registers
// TFmCustomForm has to come first.
class TFmStdDataFormRtti : public zembo::TFsRttiUnit {
public:
    TFmStdDataFormRtti() {
        fs::TfsScript* u = Begin();
        // WorkDir, StatusText, InfoText and Ver go through the window's own accessors. SystemLog,
        // UserLog and InProcess are plain fields, so a script that assigns them runs no code of
        // the window.
        fs::Class<TFmStdDataForm>(u, QStringLiteral("TFmStdDataForm"), QStringLiteral("TFmCustomForm"),
                                  "a data-processing window")
            .constructor("constructor Create(AOwner: TComponent)",
                         [](const Variant& owner) {
                             return new TFmStdDataForm(
                                 zembo::ControlOwnerArg(owner, QStringLiteral("TFmStdDataForm")));
                         })
            .method("procedure SetProgressPos(Value: Integer)", &TFmStdDataForm::SetProgressPos)
            .method("procedure SetProgressMinMax(MinValue, MaxValue: Integer)", &TFmStdDataForm::SetProgressMinMax)
            .method("procedure WriteSysLog(const S: string)", &TFmStdDataForm::WriteSysLog)
            .method("procedure WriteUserLog(const S: string)", &TFmStdDataForm::WriteUserLog)
            .method("function CheckInProcess: Boolean", &TFmStdDataForm::CheckInProcess)
            // SkipControls is taken as it is; the script's value does not change
            .method("procedure DisableControls(var SkipControls: Variant)",
                    [](TFmStdDataForm& f, fs::TfsParams& p) {
                        // The argument is converted in full before the call, so a value that is no
                        // control raises its error before anything has been disabled.
                        f.DisableControls(controlsOf(p[0]));
                        return Variant();
                    })
            .method("procedure EnableControls(SkipControls: Variant)",
                    [](TFmStdDataForm& f, const Variant& skip) { f.EnableControls(controlsOf(skip)); })
            .property(
                QStringLiteral("WorkDir"), QStringLiteral("string"), [](TFmStdDataForm& f) { return f.WorkDir(); },
                [](TFmStdDataForm& f, const QString& s) { f.SetWorkDir(s); })
            .property(
                QStringLiteral("SystemLog"), QStringLiteral("string"), [](TFmStdDataForm& f) { return f.SystemLog; },
                [](TFmStdDataForm& f, const QString& s) { f.SystemLog = s; })
            .property(
                QStringLiteral("UserLog"), QStringLiteral("string"), [](TFmStdDataForm& f) { return f.UserLog; },
                [](TFmStdDataForm& f, const QString& s) { f.UserLog = s; })
            .property(
                QStringLiteral("StatusText"), QStringLiteral("string"),
                [](TFmStdDataForm& f) { return f.StatusText(); },
                [](TFmStdDataForm& f, const QString& s) { f.SetStatusText(s); })
            .property(
                QStringLiteral("InfoText"), QStringLiteral("string"), [](TFmStdDataForm& f) { return f.InfoText(); },
                [](TFmStdDataForm& f, const QString& s) { f.SetInfoText(s); })
            .property(
                QStringLiteral("Ver"), QStringLiteral("string"), [](TFmStdDataForm& f) { return f.Ver(); },
                [](TFmStdDataForm& f, const QString& s) { f.SetVer(s); })
            .property(
                QStringLiteral("InProcess"), QStringLiteral("Boolean"), [](TFmStdDataForm& f) { return f.InProcess; },
                [](TFmStdDataForm& f, bool on) { f.InProcess = on; })
            .event(QStringLiteral("OnInitFields"), zembo::SenderEventFactory(&TFmStdDataForm::OnInitFields));
        End(u);
    }
};

// The reference windows' registry and ShowReferenceForm. The data-processing window is
// named here once more without members (its own unit, registered after this one, adds them).
class TUnWorgaRtti : public zembo::TFsRttiUnit {
public:
    TUnWorgaRtti() {
        // The registry is filled before ShowReferenceForm becomes callable. Building the unit
        // again is harmless, since InitializeReferences does nothing while entries exist.
        InitializeReferences();
        fs::TfsScript* u = Begin();
        fs::Functions(u, QStringLiteral("ReferenceUtils"))
            .add("function ShowReferenceForm(const AReferenceName, AParams: string; AMultiSelect: Boolean; var "
                 "AKeyValues, AResultValues: string; AsStringKeyValues: boolean = false): Boolean",
                 [](const QString& name, const QString& params, bool multi, QString& keys, QString& values,
                    bool asStrings) { return ShowReferenceForm(name, params, multi, keys, values, asStrings); });
        u->AddClass(QStringLiteral("TFmStdDataForm"), QStringLiteral("TFmCustomForm"));
        End(u);
    }
    // Ties the registry to the life of this unit: when it goes, the entries are cleared and the
    // windows without an owner are deleted.
    ~TUnWorgaRtti() override { FinalizeReferences(); }
};

zembo::TFsRttiUnitList& units() {
    // Built on first use, so the order in which static objects are initialised does not matter.
    static zembo::TFsRttiUnitList list;
    return list;
}
} // namespace

void RegisterScriptUnits() {
    // TFmCustomFormRtti comes first because the units for the data-processing window name
    // TFmCustomForm as its base. TUnWorgaRtti precedes TFmStdDataFormRtti, which adds the members
    // to the class that TUnWorgaRtti only names.
    units().Register<TFmCustomFormRtti, TPlanExchUtilsRtti, TUnWorgaRtti, TFmStdDataFormRtti>();
}

// Call this while the QApplication still exists: ending TUnWorgaRtti can delete widgets, and Qt
// does not allow widgets to outlive the application object.
void UnregisterScriptUnits() { units().Clear(); }

} // namespace worga
