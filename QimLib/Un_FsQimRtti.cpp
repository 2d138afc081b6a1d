// The script function library of the server access: session, queries, document access,
// server versions and errors, MD5, budget classification codes and the treasury data files.
#include "QimLib/Un_FsQimRtti.h"

#include "QimLib/FK_ScriptState.h"
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "QimLib/Un_KBK.h"
#include "QimLib/md5.h"

#include "cds/ClientDataSet.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "script/fsBind.h"
#include "support/FsRttiUnit.h"
#include "support/Un_Exception.h"
#include "support/Un_FsRtti.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"

#include <memory>
#include <optional>

namespace qimlib {

namespace {
using fs::Variant;

const QString kQim = QStringLiteral("QIM");

// Query objects belong to the library: scripts use them without owning them.
Variant queryObject(TRunQuery* q) {
    return fs::MakeObjectRaw(q, nullptr, QStringLiteral("TRunQuery"), nullptr, fs::ObjectTypeOf<TRunQuery>());
}

// The script function's name goes along for the error text. The result is dereferenced at once, so
// CheckedObject must never hand back a null.
cds::TClientDataSet& dataSet(const Variant& v, const char* function) {
    return *zembo::CheckedObject<cds::TClientDataSet>(v, "TClientDataSet", function);
}

// Unwraps a script value into a DOM node of the one type the caller can work with. An element
// passed to FormatKBKAttribute, for example, ends in "FormatKBKAttribute: Interface not
// supported".
xmldom::Node domNode(const Variant& v, xmldom::NodeType type, const char* function) {
    const xmldom::Node n = xmldom::NodeFromVariant(v);
    if (n.isNull() || n.nodeType() != type)
        throw rtl::Exception(QStringLiteral("%1: Interface not supported").arg(QString::fromLatin1(function)));
    return n;
}

// The first child of the first element of that name in the last exception's message, when the
// message is a server error reply and that child is a CDATA section.
QString serverErrorPart(const QString& element) {
    xmldom::Document doc;
    // An ordinary exception text is not XML, fails to load and gives an empty string, so scripts
    // may ask after any exception.
    if (!doc.loadXML(fs::LastExceptionMessage())) return QString();
    const xmldom::Node first = doc.getElementsByTagName(element).item(0);
    const xmldom::Node child = first.isNull() ? xmldom::Node() : first.firstChild();
    // Only CDATA counts: <MESSAGE><![CDATA[x]]></MESSAGE> gives "x", whereas <MESSAGE>x</MESSAGE>
    // gives an empty string. A missing element leaves child null and ends the same way.
    return !child.isNull() && child.nodeType() == xmldom::NODE_CDATA_SECTION ? child.text() : QString();
}

// Typed parameter texts: character 5, the kind, the value written with fixed invariant settings
// (a separator a script set never reaches the server).
QString typedParam(int kind, const QString& text) { return QString(QChar(5)) + QChar(kind) + text; }
// One constant instance, shared by the currency and float parameters, so both write numbers by the
// same rules.
const rtl::TFormatSettings& invariant() {
    static const rtl::TFormatSettings fs;
    return fs;
}

// Scripts see a failed load as Null and can test for it, rather than get an object with no
// document inside.
Variant documentOrNull(const xmldom::Document& doc) {
    return doc.isNull() ? Variant::Null() : xmldom::DocumentToVariant(doc);
}

// A script adds values to the shared query inside the build of its caller when one is open (a
// window that added values and runs a script); otherwise its first add opens a build of its own,
// which ends when the script runs the query, or when the script call ends without running it,
// so a script's values never reach a later query.
std::optional<TQueryBuild>& scriptBuild() {
    // Holds a value only while a build opened by a script is pending. It stays empty when the
    // caller's build is in use, so resetting it never closes a build that the script did not open.
    static std::optional<TQueryBuild> build;
    return build;
}
TRunQuery& adding(TRunQuery& q) {
    // Only the shared query takes part; any other TRunQuery passes straight through. After the
    // first add the script's own build is the open one, so addStr followed by addInt fills a
    // single build.
    if (&q == &Query() && !TQueryBuild::Open()) scriptBuild().emplace();
    return q;
}
// Runs a query and ends the script's own build of it, also when the run fails.
template <class F> auto running(TRunQuery& q, F&& run) {
    // The destructor of this local does the closing, so it runs after run() has produced its
    // result and equally while an exception passes through. For a query other than the shared one
    // it does nothing.
    struct End {
        bool shared;
        ~End() {
            if (shared) scriptBuild().reset();
        }
    } end{&q == &Query()};
    return run();
}

class TFunctions : public zembo::TFsRttiUnit {
public:
    TFunctions();
    ~TFunctions() override {
        // The handler was registered with this object as its key and must be gone before the
        // object is. The pending build is then dropped too, since no run end will do it any more.
        fs::RemoveRunEndHandlers(this);
        scriptBuild().reset();
    }
};

TFunctions::TFunctions() {
    // The unit from Begin collects all the declarations below until End takes it back, so new ones
    // belong between the two calls.
    fs::TfsScript* u = Begin();
    // The declaration text is what scripts see, and the lambda's parameters must follow it in
    // number, order and type. Methods that add values go through adding and those that execute go
    // through running; a new method has to keep to that pairing, or script values stay in the
    // build too long. addLong takes a Variant and converts it to 64 bits, where addInt is limited
    // to int.
    fs::Class<TRunQuery>(u, QStringLiteral("TRunQuery"), QStringLiteral("TObject"), "a query")
        .method("procedure addDate(Value: TDate)", [](TRunQuery& q, fs::DateValue d) { adding(q).addDate(d); })
        .method("procedure addStr(Value: String)", [](TRunQuery& q, const QString& s) { adding(q).addStr(s); })
        .method("procedure addLong(Value: Variant)",
                [](TRunQuery& q, const Variant& v) { adding(q).addLong(v.ToInt64()); })
        .method("procedure addInt(Value: Integer)", [](TRunQuery& q, int v) { adding(q).addInt(v); })
        .method("procedure addCurr(Value: Currency)", [](TRunQuery& q, rtl::Currency v) { adding(q).addCurr(v); })
        .method("function Run(const SQLText: String): String",
                [](TRunQuery& q, const QString& sql) { return running(q, [&] { return q.Run(sql); }); })
        .method("procedure RunCds(ClientDataSet: TClientDataSet; SQLText: String; EmptyDataSet: Boolean = True)",
                [](TRunQuery& q, const Variant& ds, const QString& sql, bool empty) {
                    // The data set is checked inside the run, so an exception from that check ends
                    // the script's build as well and its added values are not left waiting.
                    running(q, [&] { q.Run(dataSet(ds, "RunCds"), sql, empty, true, false); });
                });
    // Must be the very object Query() returns: adding and running recognise the shared query by
    // its address.
    u->AddObject(QStringLiteral("Query"), queryObject(&Query()));
    // Catches the script that added values but never ran the query. The key is this object, which
    // lets the destructor take the handler away again.
    fs::AddRunEndHandler(this, [] { scriptBuild().reset(); });

    // A job's failure after which what the server did is not known (see
    // EQimUnknownOutcome): the server's refusal is a plain Exception.
    u->AddClass(QStringLiteral("EQimUnknownOutcome"), QStringLiteral("Exception"));
    fs::Functions f(u, kQim);
    // Reads the global when the script calls, not at registration, so the answer follows a login
    // or logout made in between. The budget, date, user and version functions below work in the
    // same way.
    f.add("function QimIsLogin: Boolean", [] { return Initialized; });
    f.add("function QimLogin(IniFile: String = '): Boolean", [](const QString& ini) { return QimLogin(ini); });
    f.add("procedure QimLogout", [] { FinalizeServer(); });
    // Only the first entry spells out std::pair: the list's element type is deduced from it, and
    // the brace-only entries convert to that type.
    for (auto [n, v] : {std::pair{"ACCESS_NONE", 0}, {"ACCESS_READONLY", 1}, {"ACCESS_CUSTOM", 2}, {"ACCESS_FULL", 3}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));
    f.add("function DocumentAccessMode(const class_id: Integer): Integer",
          [](int classId) { return DocumentAccessMode(classId); });
    f.add("function DocumentAction(const class_id, status: Integer; const action: String): Boolean",
          [](int classId, int status, const QString& action) { return DocumentAction(classId, status, action); });
    f.add("function ExecXML(const XMLTask: String; BudgetID: String = ') : String",
          [](const QString& job, const QString& budget) { return ExecXML(job, budget); });
    f.add("function ExecProc(const ProcessName: String; const Params: Variant; BudgetID: String = '): String",
          [](const QString& proc, const Variant& params, const QString& budget) {
              return ExecProc(proc, params, budget);
          });
    f.add("function Budget_Id: String", [] { return Budget_Id; });
    f.add("function Budget_Name: String", [] { return Budget_Name; });
    f.add("function Budget_Year: String", [] { return Budget_Year; });
    // This and the other plain query functions do not pass through running, so values a script has
    // added to the Query object stay pending across them until Query runs or the script ends.
    f.add("function RunQuery(const SQLText: String): WideString", [](const QString& sql) { return RunQuery(sql); });
    f.add("function RunQueryParams(const SQLText: String; const Params: Variant): String",
          [](const QString& sql, const Variant& params) { return RunQueryParams(sql, params); });
    f.add("procedure CdsQuery(ClientDataSet: TClientDataSet; const SQLText: String; EmptyDataSet: Boolean = True)",
          [](const Variant& ds, const QString& sql, bool empty) {
              // Scripts choose only the flag declared as EmptyDataSet; the remaining arguments are
              // fixed here. The data set is resolved first, so a wrong object is reported under
              // the name CdsQuery.
              RunQuery(dataSet(ds, "CdsQuery"), sql, empty, true, nullptr, false);
          });
    f.add("procedure CdsQueryParams(ClientDataSet: TClientDataSet; const SQLText: String; const Params: Variant; "
          "EmptyDataSet: Boolean = True)",
          [](const Variant& ds, const QString& sql, const Variant& params, bool empty) {
              RunQuery(dataSet(ds, "CdsQueryParams"), sql, params, empty, true, nullptr, false);
          });
    f.add("procedure ShowException(E: Exception)", [](const Variant& e) {
        zembo::ShowException(*zembo::CheckedObject<rtl::Exception>(e, "Exception", "ShowException"));
    });
    f.add("procedure ReadKBK", [] { ReadKBK(); });
    f.add("procedure FormatKBKAttribute(Attr: IXMLDOMAttribute; FormatPoint: Boolean = False)",
          [](const Variant& a, bool point) {
              FormatKBKAttribute(domNode(a, xmldom::NODE_ATTRIBUTE, "FormatKBKAttribute"), point);
          });
    f.add("procedure FormatKBKElement(Elem: IXMLDOMElement; FormatPoint: Boolean = False)",
          [](const Variant& e, bool point) {
              FormatKBKElement(domNode(e, xmldom::NODE_ELEMENT, "FormatKBKElement"), point);
          });
    // A literal built into the library, unlike the two functions that follow, which return
    // variables.
    f.add("function AppVersion: String", [] { return QStringLiteral("2.52.0.8"); });
    f.add("function QimVersion: String", [] { return zembo::Qim_Version; });
    f.add("function QimDb: String", [] { return zembo::Qim_Db; });
    f.add("function QimCompareVersion(CompareVersion: String): Integer",
          [](const QString& v) { return QimCompareVersion(v); });
    f.add("function DateTimeToXML(DateTime: TDateTime): string", [](fs::DateValue d) { return DateTimeToXML(d); });
    f.add("function XMLToDateTime(const XMLDateTime: string) : TDateTime",
          [](const QString& s) { return fs::DateValue(XMLToDateTime(s)); });
    // True as soon as the last exception's message parses as XML, whatever its elements are.
    // GetExceptionMsg and GetExceptionAltMsg may therefore still return an empty string after a
    // True here.
    f.add("function IsServException: Boolean", [] {
        xmldom::Document doc;
        return doc.loadXML(fs::LastExceptionMessage());
    });
    f.add("function GetExceptionMsg: String", [] { return serverErrorPart(QStringLiteral("MESSAGE")); });
    f.add("function GetExceptionAltMsg: String", [] { return serverErrorPart(QStringLiteral("ALTERMSG")); });
    f.add("function Work_Date: TDateTime", [] { return fs::DateValue(Work_Date); });
    // The numeric id is handed to scripts as decimal text.
    f.add("function UserID: string", [] { return QString::number(User_Id); });
    f.add("function MD5String(const S: String): String", [](const QString& s) { return MD5DigestToStr(MD5String(s)); });
    // Kind 1: "ab" becomes character 5, character 1, then "ab". The two leading characters are
    // control codes, not the digits 5 and 1.
    f.add("function QueryParamStr(const aValue: String): String", [](const QString& s) { return typedParam(1, s); });
    f.add("function QueryParamCurr(const aValue: Currency): String",
          [](rtl::Currency c) { return typedParam(2, rtl::CurrToStr(c, invariant())); });
    // Kind 3 carries eight digits, year, month and day, so a time of day in the value is not
    // passed on; QueryParamDateTime keeps it.
    f.add("function QueryParamDate(const aValue: TDateTime): String",
          [](fs::DateValue d) { return typedParam(3, rtl::FormatDateTime(QStringLiteral("yyyymmdd"), d)); });
    // Kind 6 has fourteen digits. Minutes are written "nn" because "mm" already stands for the
    // month in this format language.
    f.add("function QueryParamDateTime(const aValue: TDateTime): String",
          [](fs::DateValue d) { return typedParam(6, rtl::FormatDateTime(QStringLiteral("yyyymmddhhnnss"), d)); });
    // The query layer sends a float as currency text (the protocol has no float kind).
    f.add("function QueryParamFloat(const aValue: Extended): String",
          [](double v) { return typedParam(5, rtl::FloatToStr(v, invariant())); });
    // Kind 4: -7 becomes character 5, character 4, then "-7". QString::number ignores the locale,
    // so no format settings are needed.
    f.add("function QueryParamInt(const aValue: integer): String",
          [](int v) { return typedParam(4, QString::number(v)); });
    // Passes Null where RunQueryParamsCach passes the script's parameters; otherwise the two calls
    // are the same. Caching is off unless the script asks for it.
    f.add("function RunQueryCach(const aSQLText: String; aCach: boolean = FALSE): WideString",
          [](const QString& sql, bool cach) { return RunQueryCach(sql, Variant::Null(), cach, 1, QString()); });
    f.add("function RunQueryParamsCach(const aSQLText: String; const aParams: Variant; aCach: boolean = FALSE): String",
          [](const QString& sql, const Variant& params, bool cach) {
              return RunQueryCach(sql, params, cach, 1, QString());
          });
    // Sets a global of the library, so the choice outlasts the script that made it. Switching it
    // off empties nothing here; that is the job of ClearExchangeServerCach.
    f.add("procedure UseExchangeServerCach( aValue: boolean)", [](bool on) { vProcessTransactJobCach = on; });
    f.add("procedure ClearExchangeServerCach", [] { ProcessTransactJobCachClear(); });
    f.add(
        "function LoadFKFileToXmlRTTI(const aFileNameFK, aFileNameSchema: String): Variant",
        [](const QString& data, const QString& schema) { return documentOrNull(DoLoadFKFileToXmlRTTI(data, schema)); });
    f.add("function ValidateFileFKbySchema( aFileNameFK, aFileNameSchema, aFileNameXSLT: String): string;",
          [](const QString& data, const QString& schema, const QString& xslt) {
              return DoValidateFileFKbySchemaRTTI(data, schema, xslt);
          });
    f.add("function LoadFKFileExToXmlRTTI(const aFileName: String): Variant",
          [](const QString& file) { return documentOrNull(DoLoadFKFileExToXmlRTTI(file)); });
    f.add("function LoadTextFKFileExRTTI(const aFileName, aText: String): Variant",
          [](const QString& file, const QString& text) { return Variant(DoLoadTextFKFileExRTTI(file, text)); });
    f.add("function LoadXmlFKFileExRTTI(const aFileName: String; aXml: Variant; aSaveTo: boolean = FALSE): boolean",
          [](const QString& file, const Variant& xml, bool saveTo) {
              // Starts as a null document. A script passing Null or an unassigned variable gets
              // that far without an error, and the loader is called with the null document.
              xmldom::Document doc(nullptr);
              if (!xml.IsNull() && !xml.IsEmpty()) {
                  // Any other value has to be a document: one that does not convert raises here
                  // instead of being taken for an omitted argument.
                  doc = xmldom::DocumentFromVariant(xml);
                  if (doc.isNull())
                      throw rtl::Exception(QStringLiteral("LoadXmlFKFileExRTTI: Interface not supported"));
              }
              return DoLoadXmlFKFileExRTTI(file, doc, saveTo);
          });
    f.add("function LoadFKSchemaExToXmlRTTI(const aFileName: String): boolean",
          [](const QString& file) { return DoLoadFKSchemaExToXmlRTTI(file); });
    f.add("procedure ClearDataRTTI(const aCmd: string)", [](const QString& cmd) { DoClearDataRTTI(cmd); });
    f.add("function ValidateFKFileExRTTI( const aFileNameXSLT: String): string",
          [](const QString& xslt) { return DoValidateFKFileExRTTI(xslt); });
    f.add("function GetErrorTextRTTI: string", [] { return GetErrorTextRTTI(); });
    f.add("function GetIgnoreQimErrors: string", [] { return vIgnoreQimErrors; });
    // Replaces the whole text, nothing is appended. The variable is global, so a script that wants
    // the old value back must read it with GetIgnoreQimErrors first and set it again.
    f.add("procedure SetIgnoreQimErrors( aStr: string)", [](const QString& s) { vIgnoreQimErrors = s; });
    End(u);
}

struct FsQimState {
    // Non-null exactly while the script functions are registered; creating the object registers
    // them and destroying it takes them back.
    std::unique_ptr<TFunctions> functions;
    // Kept apart from functions because RegisterScriptFunctions may also be called alone, without
    // the general script units.
    bool clientLibraries = false;
    // A process that ends without an unload: the registration ends with it (the engine's own
    // statics may already be gone).
    ~FsQimState() { (void)functions.release(); }
};
FsQimState& state() {
    static FsQimState s;
    return s;
}
} // namespace

void RegisterScriptFunctions() {
    // A second call changes nothing. If the constructor throws, the pointer stays null and a later
    // call starts afresh.
    if (!state().functions) state().functions = std::make_unique<TFunctions>();
}

void UnregisterScriptFunctions() {
    // The functions go before the state is freed. FKScriptStateFree runs even when nothing was
    // registered.
    state().functions.reset();
    FKScriptStateFree();
}

void LoadClientScriptLibraries() {
    if (state().clientLibraries) return;
    RegisterScriptFunctions();
    zembo::RegisterScriptUnits();
    // Set last: if either registration throws, the flag stays false and the next call tries again,
    // with RegisterScriptFunctions skipping what is already there.
    state().clientLibraries = true;
}

void UnloadClientScriptLibraries() {
    // Functions registered only through RegisterScriptFunctions are left alone here and need
    // UnregisterScriptFunctions.
    if (!state().clientLibraries) return;
    // Undoes the load in reverse order. The functions go even if they had been registered
    // separately before the load, since no count of users is kept.
    zembo::UnregisterScriptUnits();
    UnregisterScriptFunctions();
    state().clientLibraries = false;
}

} // namespace qimlib
