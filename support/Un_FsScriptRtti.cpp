// The script engine for scripts: script objects that load compiled modules, look names up, call
// functions, and the engine's call stack, main module and termination state.
//
// A failing Load, Exec or CallFunction raises into the calling script (which may catch it) with
// the callee's own text; nothing is shown to the user and no call ends with an empty result as
// if it had worked, so unattended runs never wait on a message box.
#include "support/FsRttiUnits.h"

#include "script/fsBind.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "support/Un_Tools.h"

namespace zembo {

namespace {
using fs::TfsScript;
using fs::Variant;

// Scripts see engine-owned objects (the global unit, parents, statements) without owning them.
template <class T> Variant engineObject(T* p, const char* className) {
    // A null pointer becomes an empty Variant, so a script that reads the Parent of a script
    // without one gets an empty value and not an object around null.
    return p ? fs::MakeObjectRaw(p, nullptr, QString::fromLatin1(className), nullptr, fs::ObjectTypeOf<T>()) : Variant();
}

// The text is made to follow a function name directly: Foo in module Bar reads "Foo в модуле:
// Bar". Without a module name the suffix is empty and the message ends at the function name.
QString moduleSuffix(const TfsScript& s) {
    return s.ModuleName.isEmpty() ? QString() : QStringLiteral(" в модуле: ") + s.ModuleName;
}

// The engine's main module name for the time of a call, restored however the call ends.
struct MainUnitScope {
    // Read when the scope is created, so the scope has to be declared before fs::MainUnitName is
    // assigned. Each nested call keeps its own copy on the stack, and the names come back in
    // reverse order.
    QString saved = fs::MainUnitName;
    ~MainUnitScope() { fs::MainUnitName = saved; }
};

void load(TfsScript& s, const QString& fileName, const QString& moduleName) {
    // A folder fails this test as a missing file does, so both end in the same message.
    if (!QFileInfo(fileName).isFile())
        throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + fileName);
    // SetILCode reports refused code by returning false and leaving the reason in ErrorMsg; the
    // throw turns that into the error the calling script sees.
    if (!s.SetILCode(rtl::ReadCodeFile(fileName, QStringLiteral("Исполняемый модуль"))))
        throw rtl::Exception(s.ErrorMsg);
    // Reached only once the code was accepted. The name matters later: exec makes it the main
    // module name and puts it into its error texts.
    s.ModuleName = moduleName;
}

// Runs a function of a loaded script under that script's own module name. An error text grows by
// one heading per level: if A in M1 calls B in M2 through Exec and B fails, the text names A, then
// B on the next line, then the original reason.
Variant exec(TfsScript& s, const QString& name, const Variant& params) {
    MainUnitScope scope;
    // A script without a module name keeps running under the caller's main module name.
    if (!s.ModuleName.isEmpty()) fs::MainUnitName = s.ModuleName;
    // Looked up before the try block, so that a missing name is reported as such and does not get
    // the heading for a failed run.
    if (!s.FindLocal(name))
        throw rtl::Exception(QStringLiteral("Не найдена функция/процедура: ") + name + moduleSuffix(s));
    try {
        return s.CallFunction(name, params);
    } catch (const std::exception& e) {
        // The new exception is a plain rtl::Exception: the callee's text survives, its type does
        // not.
        throw rtl::Exception(QStringLiteral("Ошибка при исполнении функции/процедуры: ") + name + moduleSuffix(s) +
                             QStringLiteral("\r\n") + rtl::ExceptionText(e));
    }
}
} // namespace

TFsScriptRtti::TFsScriptRtti() {
    TfsScript* u = Begin();
    fs::Class<TfsScript>(u, QStringLiteral("TfsScript"), QStringLiteral("TComponent"), "a script object")
        .method("procedure Clear", &TfsScript::Clear)
        .method("procedure Halt", &TfsScript::Terminate)
        .method("procedure Load(ModuleName: String)", [](TfsScript& s, const QString& name) { load(s, name, name); })
        .method("procedure LoadEx(FileName, ModuleName: String)",
                [](TfsScript& s, const QString& file, const QString& name) { load(s, file, name); })
        .method("procedure Evaluate(Expression: String)", [](TfsScript& s, const QString& e) { s.Evaluate(e); })
        .method("function SetILCode(Stream: TStream): Boolean",
                [](TfsScript& s, const Variant& v) {
                    auto* dev = fs::ObjectArg<QIODevice>(v, QStringLiteral("TStream"));
                    if (!dev) throw rtl::Exception(QStringLiteral("SetILCode: the argument is not a stream"));
                    // a stream of a file is code from that file
                    const auto* file = qobject_cast<QFileDevice*>(dev);
                    const QString from = file ? file->fileName() : dev->property(fs::kLoadedFromFile).toString();
                    if (!from.isEmpty()) rtl::CheckCodeFileTrusted(from, QStringLiteral("Исполняемый модуль"));
                    // Refused code comes back as False here, where Load and LoadEx raise; the
                    // reason is then in ErrorMsg. This way of loading does not assign ModuleName
                    // either.
                    return s.SetILCode(*dev);
                })
        .method("function Find(const Name: String): Boolean",
                [](TfsScript& s, const QString& n) { return s.FindLocal(n); })
        .method("function FindEx(const Name: String): Boolean",
                [](TfsScript& s, const QString& n) { return s.FindLocalEx(n); })
        .method("function CallFunction(const UnitName, FunctionName: String; const Params: Variant): Variant",
                [](TfsScript& s, const QString& unit, const QString& name, const Variant& params) {
                    MainUnitScope scope;
                    // The given unit name is used as it stands, even an empty one, and errors pass
                    // on without the heading exec adds.
                    fs::MainUnitName = unit;
                    return s.CallFunction(name, params);
                })
        .method("function CallFunctionEx(const FunctionName: String; const Params: Variant): Variant",
                [](TfsScript& s, const QString& name, const Variant& params) { return s.CallFunctionEx(name, params); })
        .method("function Exec(const FunctionName: String; const Params: Variant): Variant", exec)
        .method("function ItemName(const Index: integer): String",
                [](TfsScript& s, int i) { return i >= 0 && i < s.ItemsCount() ? s.ItemName(i) : QString(); })
        .method("function ItemObject(const Index: integer): TObject",
                [](TfsScript& s, int i) {
                    // The two ends differ: with three items, index -1 gives an empty string and
                    // index 3 gives the number 0.
                    if (i < 0) return Variant(QString());
                    return i < s.ItemsCount() ? s.ItemObject(i) : Variant(0);
                })
        .method("function Statement(const Index: integer): TFsStatement",
                [](TfsScript& s, int i) {
                    // Here an index off either end gives an empty string, so a script has to check
                    // the index before it treats the result as an object.
                    if (i < 0 || i >= s.StatementsCount()) return Variant(QString());
                    return engineObject(const_cast<fs::TfsStatement*>(s.Statement(i)), "TfsStatement");
                })
        .property(QStringLiteral("ErrorMsg"), QStringLiteral("String"), [](TfsScript& s) { return s.ErrorMsg; })
        .property(
            QStringLiteral("Parent"), QStringLiteral("TFsScript"),
            [](TfsScript& s) { return engineObject(s.Parent(), "TfsScript"); },
            [](TfsScript& s, const Variant& p) {
                s.SetParent(fs::ObjectArg<TfsScript>(p, QStringLiteral("TfsScript")));
            })
        .property(
            QStringLiteral("ParentLead"), QStringLiteral("TFsScript"),
            [](TfsScript& s) { return engineObject(s.ParentLead(), "TfsScript"); },
            [](TfsScript&, const Variant& p) { fs::ObjectArg<TfsScript>(p, QStringLiteral("TfsScript")); }) // set by runs only
        .property(QStringLiteral("ModuleName"), QStringLiteral("String"), [](TfsScript& s) { return s.ModuleName; })
        .property(QStringLiteral("MainModuleName"), QStringLiteral("String"),
                  [](TfsScript&) { return fs::MainUnitName; })
        .property(QStringLiteral("MainModuleFileName"), QStringLiteral("String"),
                  [](TfsScript&) { return fs::vMainUnitFileName; })
        .property(QStringLiteral("ListStack"), QStringLiteral("String"),
                  [](TfsScript&) { return fs::ListStack().join(QStringLiteral("\r\n")); })
        .property(QStringLiteral("Terminated"), QStringLiteral("Boolean"),
                  [](TfsScript&) {
                      // Tested first, so that a halted engine answers True without touching
                      // LoadStopTold.
                      if (fs::FsTerminated) return true;
                      // the session ends under an unattended load: its script stops after the file it is on
                      if (!zembo::UnattendedLoadUnderWay || !zembo::StopAfterPacket) return false;
                      // Reading the property leaves a mark: the flag records that the script was
                      // told to stop. It is set only when an unattended load is under way and a
                      // stop after the packet was asked for.
                      zembo::LoadStopTold = true;
                      return true;
                  })
        .property(QStringLiteral("ItemsCount"), QStringLiteral("integer"), [](TfsScript& s) { return s.ItemsCount(); })
        .property(QStringLiteral("Items"), QStringLiteral("String"), [](TfsScript& s) { return s.ItemsText(); })
        .property(QStringLiteral("StatementsCount"), QStringLiteral("integer"),
                  [](TfsScript& s) { return s.StatementsCount(); })
        .property(QStringLiteral("LinesText"), QStringLiteral("String"), [](TfsScript& s) { return s.LinesText(); })
        .property(QStringLiteral("MacrosText"), QStringLiteral("String"), [](TfsScript& s) { return s.MacrosText(); });

    fs::Class<fs::TfsStatement>(u, QStringLiteral("TfsStatement"), QStringLiteral("TComponent"), "a statement")
        .property(QStringLiteral("Programm"), QStringLiteral("TComponent"),
                  [](fs::TfsStatement& st) { return engineObject(st.Programm, "TfsScript"); })
        .property(QStringLiteral("SourcePos"), QStringLiteral("String"),
                  [](fs::TfsStatement& st) { return st.SourcePos; })
        .property(QStringLiteral("UnitName"), QStringLiteral("String"),
                  [](fs::TfsStatement& st) { return st.UnitName; });
    u->AddObject(QStringLiteral("fsGlobalUnit"), engineObject(u, "TfsScript"));
    End(u);
}

} // namespace zembo
