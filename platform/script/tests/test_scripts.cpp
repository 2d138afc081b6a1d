// The .pfs suites, each script with a golden trace (<name>.txt) run three ways: compiled from
// source, from its module bytes in a fresh script object, and from the module bytes with a line
// hook attached. All three must write the golden trace, errors with their unit and position
// included, and every line the hook reports must be executable.
//   tests/data/scripts    every statement kind and the host registrations, one Execute each;
//   tests/data/shapes     every declaration shape the bindings register;
//   tests/data/scenarios  host-driven runs: parents, re-entrant calls, termination, exceptions
//                         and units (the host side of each is a Scenario below).
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

using namespace fs;

namespace {
QString readText(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
QString tf(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// The trace of one way: what the script logs and what the host saw (errors with their unit,
// position, the last exception and the call stack; results of calls into the script).
struct Runner {
    QStringList log;
    void prepare(TfsScript& s, const QString& folder) {
        addLog(s, log);
        s.MainFileName = folder + QStringLiteral("/main.pfs");
        s.OnGetUnit = [folder](TfsScript*, const QString& unit, QString& base, QString& text) {
            QString fn =
                QDir(folder).filePath(QFileInfo(unit).suffix().isEmpty() ? unit + QStringLiteral(".pfs") : unit);
            if (!QFile::exists(fn)) throw rtl::Exception(QStringLiteral("Не найден файл: ") + fn);
            base = fn.left(fn.size() - 4);
            text = readText(fn);
        };
    }
    void error(TfsScript& s, const rtl::Exception& e) {
        log << QStringLiteral("ERROR %1 %2: %3").arg(s.ErrorUnit, s.ErrorPos, e.Message());
        if (LastExceptionMessage() != e.Message()) log << QStringLiteral("  LastException: ") + LastExceptionMessage();
        log << QStringLiteral("  stack: ") + ListStack().join(QLatin1Char(' '));
    }
    bool execute(TfsScript& s) {
        MainUnitName = QStringLiteral("main");
        try {
            return s.Execute();
        } catch (const rtl::Exception& e) {
            error(s, e);
            return false;
        }
    }
    // Execute, then the state the host sees afterwards
    void run(TfsScript& s) {
        bool ok = execute(s);
        log << QStringLiteral("Execute %1, Terminated %2, Running %3").arg(tf(ok), tf(s.Terminated()), tf(s.Running()));
    }
    // a call of the host into the script: its result, or its error
    void call(TfsScript& s, const QString& name, const Variant& args = Variant(), bool ex = false) {
        try {
            Variant v = ex ? s.CallFunctionEx(name, args) : s.CallFunction(name, args);
            log << name + QStringLiteral(" = ") + rtl::VarToStr(v);
        } catch (const rtl::Exception& e) {
            log << name + QStringLiteral(" failed");
            error(s, e);
        }
    }
    QString trace() const { return log.join(QLatin1Char('\n')) + QLatin1Char('\n'); }
};

// The host side of a script: the parent it runs under, the host items it sees, the scenario's
// own line hook and the calls the host makes (one Execute unless the scenario drives it).
class Scenario {
public:
    virtual ~Scenario() = default;
    TfsScript* parent = fsGlobalUnit();
    std::function<void(TfsScript* Sender, const QString& Unit, const QString& Pos)> onLine;
    int minHooks = 21; // statements the hooked way must at least report
    // once per way, on a fresh script object, before its program is compiled or loaded
    virtual void setup(TfsScript&, Runner&) {}
    virtual void drive(TfsScript& s, Runner& r) { r.execute(s); }
};

// A binding of the kind the client's units register (declaration texts as they write them).
struct FileSearch {
    QString root;
    QStringList files;
    std::function<void(const QString&, bool&)> OnFileProgress;
};

class ScanAdapter : public TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Connect() override {
        ObjectOf<FileSearch>(Object())->OnFileProgress = [this](const QString& f, bool& cancel) {
            CallHandler({Object(), Variant(f), Variant(cancel)});
            cancel = GetParam(2).ToBoolean();
        };
    }
    void Disconnect() override {
        if (auto* fs = ObjectOf<FileSearch>(Object())) fs->OnFileProgress = nullptr;
    }
};

class TestBinding {
public:
    TestBinding() {
        TfsScript* u = fsGlobalUnit();
        u->AddedBy = this;
        auto disp = [](const Variant& inst, TfsClassVariable*, const QString& name, TfsParams& p) -> Variant {
            if (name == u"INCAMONTH") {
                int y = p[0].ToInteger(), m = p[1].ToInteger() + p[3].ToInteger();
                while (m > 12) {
                    m -= 12;
                    ++y;
                }
                p[0] = Variant(y);
                p[1] = Variant(m);
                return Variant();
            }
            if (name == u"QIMLOGIN") return Variant(rtl::VarToStr(p[0]).isEmpty());
            if (name == u"READBOOL") return p[2];
            if (name == u"SERVERCALL")
                throw rtl::Exception(QStringLiteral("<REPLY><ERROR>Сбой сервера</ERROR></REPLY>"));
            if (name == u"CREATE") {
                auto* f = new FileSearch;
                f->root = rtl::VarToStr(p[0]);
                return MakeObject(f, ClassOf(inst)->Name());
            }
            auto* fs = ObjectOf<FileSearch>(inst);
            if (name == u"ADDFILES") return p[1];
            if (name == u"SCAN") {
                bool cancel = false;
                for (const QString& f : rtl::VarToStr(p[0]).split(QLatin1Char(','))) {
                    fs->files << f;
                    if (fs->OnFileProgress) fs->OnFileProgress(f, cancel);
                    if (cancel) break;
                }
                return Variant(cancel);
            }
            if (name == u"FILES.GET") return Variant(fs->files.value(p[0].ToInteger()));
            return Variant();
        };
        u->AddConst(QStringLiteral("DefaultSearchAttr"), QStringLiteral("integer"), Variant(10431));
        u->AddMethod(QStringLiteral("procedure IncAMonth(var Year, Month, Day: Word; NumberOfMonths: Integer = 1)"),
                     disp, QStringLiteral("ctDate"));
        u->AddMethod(QStringLiteral("function QimLogin(IniFile: String = '): Boolean"), disp, QStringLiteral("QIM"));
        u->AddMethod(QStringLiteral("function ReadBool(const Section, Ident: string; Default: Boolean)"), disp);
        u->AddMethod(QStringLiteral("procedure ServerCall(const XML: String)"), disp);
        // the descendant first; its ancestor comes later
        TfsClassVariable* c = u->AddClass(QStringLiteral("TFileSearch"), QStringLiteral("TSearchBase"));
        c->AddConstructor(QStringLiteral("constructor Create(const Root: string)"), disp);
        c->AddMethod(QStringLiteral("function Scan(const Names: String): Boolean"), disp);
        c->AddEvent(QStringLiteral("OnFileProgress"),
                    [](const Variant& o, const TfsHandler& h) { return new ScanAdapter(o, h); });
        c->AddIndexProperty(QStringLiteral("Files"), QStringLiteral("Integer"), QStringLiteral("String"), disp, true);
        TfsClassVariable* b = u->AddClass(QStringLiteral("TSearchBase"), QStringLiteral("TObject"));
        b->AddMethod(QStringLiteral("function AddFiles(const FileMask: string; SearchAttr: Integer = "
                                    "DefaultSearchAttr; const ExclusionMask: String = ''): Integer"),
                     disp);
        b->AddProperty(
            QStringLiteral("Root"), QStringLiteral("String"),
            [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(ObjectOf<FileSearch>(o)->root); });
        u->AddEnum(QStringLiteral("TSortMarker"), QStringLiteral("smNoneEh, smDownEh, smUpEh"));
        u->AddedBy = nullptr;
    }
    ~TestBinding() {
        if (TfsScript* u = fsGlobalUnit()) u->RemoveItems(this);
    }
};

// Runs <folder>/<name>.pfs three ways under the scenario and compares each trace with <name>.txt.
void runThreeWays(const QString& folder, const QString& name, Scenario& sc) {
    SCOPED_TRACE(name.toStdString());
    const QString expected = readText(QDir(folder).filePath(name + QStringLiteral(".txt")));
    ASSERT_FALSE(expected.isEmpty());
    QByteArray code;
    {
        Runner r;
        TfsScript s(sc.parent);
        r.prepare(s, folder);
        sc.setup(s, r);
        s.Lines = readText(QDir(folder).filePath(name + QStringLiteral(".pfs"))).split(QLatin1Char('\n'));
        ASSERT_TRUE(s.Compile()) << s.ErrorUnit.toStdString() << " " << s.ErrorPos.toStdString() << " "
                                 << s.ErrorMsg.toStdString();
        code = s.GetILCode();
        s.OnRunLine = sc.onLine;
        sc.drive(s, r);
        EXPECT_EQ(r.trace(), expected) << "compiled from source";
    }
    for (bool hooked : {false, true}) {
        Runner r;
        TfsScript s(sc.parent);
        r.prepare(s, QString());
        s.OnGetUnit = nullptr; // everything must come from the module
        sc.setup(s, r);
        ASSERT_TRUE(s.SetILCode(code)) << s.ErrorMsg.toStdString();
        int hooks = 0;
        if (hooked) {
            s.OnRunLine = [&](TfsScript* sender, const QString& unit, const QString& pos) {
                ++hooks;
                int row = fsPosToPoint(pos).y();
                EXPECT_TRUE(sender->IsExecutableLine(row, unit)) << unit.toStdString() << " " << row;
                if (sc.onLine) sc.onLine(sender, unit, pos);
            };
        } else {
            s.OnRunLine = sc.onLine;
        }
        sc.drive(s, r);
        EXPECT_EQ(r.trace(), expected) << (hooked ? "with a line hook" : "from module bytes");
        if (hooked) { EXPECT_GE(hooks, sc.minHooks); }
    }
}

// Every declaration shape the bindings register, with an echoing dispatcher: the script sees what
// the host received (name, arguments with their VarType) and what it wrote back.
class ShapesBinding {
public:
    QString lastCall;
    TfsScript* u;
    explicit ShapesBinding(TfsScript* unit) : u(unit) {
        u->AddedBy = this;
        auto echo = [this](const Variant& inst, TfsClassVariable*, const QString& name, TfsParams& p) -> Variant {
            QStringList args;
            for (int i = 0; i < p.Count(); ++i) {
                const Variant& a = p[i];
                QString text = a.IsNull()         ? QStringLiteral("null")
                               : a.IsArray()      ? QStringLiteral("array")
                               : ObjectOf<int>(a) ? QStringLiteral("obj")
                                                  : rtl::VarToStr(a);
                args << QStringLiteral("%1:%2").arg(text).arg(int(rtl::VarType(a)));
            }
            lastCall = name + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
            if (name == u"NOW") return Variant::FromDate(45000.5);
            if (name == u"ENCODEDATE" || name == u"ENCODEDATEWEEK" || name == u"ENCODEDATETIME" ||
                name == u"STARTOFAYEAR")
                return Variant::FromDate(45351);
            if (name == u"COMPAREDATE") return Variant(-1);
            if (name == u"READINTEGER") return p[2];
            if (name == u"COPYFILE" || name == u"READBOOL") return p[p.Count() - 1];
            if (name == u"EXECXML" || name == u"EXECPROC" || name == u"RUNQUERY" || name == u"VALIDATEFILEFKBYSCHEMA" ||
                name == u"ANSITOOEM")
                return Variant(QStringLiteral("<REPLY/>"));
            if (name == u"IFTHEN") return p[0].ToBoolean() ? p[1] : p[2];
            if (name == u"SHOWREFERENCEFORM") {
                p[3] = Variant(QStringLiteral("k1"));
                p[4] = Variant(QStringLiteral("r1"));
                return Variant(true);
            }
            if (name == u"LOADFORM") {
                p[1] = MakeObject(new int(0), QStringLiteral("TForm"));
                return Variant();
            }
            if (name == u"PROCESSSPECIALSERVEREXCEPTION") {
                p[1] = Variant(QStringLiteral("<ERROR/>"));
                p[0] = Variant(QStringLiteral("not var"));
                return Variant(2);
            }
            if (name == u"DISABLECONTROLS") return Variant(); // var Variant the host leaves alone
            if (name == u"DATETIMETOSTRING") {
                p[0] = Variant(QStringLiteral("2024"));
                return Variant();
            }
            if (name == u"LOADCSV")
                return Variant(int(rtl::VarToStr(p[3])[0].unicode()) * 100 + int(rtl::VarToStr(p[4])[0].unicode()));
            if (name == u"CREATE") return MakeObject(new int(0), ClassOf(inst)->Name());
            return Variant();
        };
        u->AddMethod(
            QStringLiteral("function LastCall: String"),
            [this](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(lastCall); });
        // types and classes live in the global unit, as the bindings register them
        TfsScript* g = fsGlobalUnit();
        g->AddedBy = this;
        g->AddType(QStringLiteral("IXMLDOMElement"), QStringLiteral("Variant"));
        g->AddEnum(QStringLiteral("TSpecialServerExceptionTypes"), QStringLiteral("seNone, seWarning, seError"));
        g->AddClass(QStringLiteral("TForm"), QStringLiteral("TComponent"));
        g->AddClass(QStringLiteral("TTable"), QStringLiteral("TComponent"));
        g->AddClass(QStringLiteral("TFmStdDataForm"), QStringLiteral("TForm"));
        TfsClassVariable* cds = g->AddClass(QStringLiteral("TClientDataSet"), QStringLiteral("TComponent"));
        cds->AddConstructor(QStringLiteral("constructor Create(const FileName: string)"), echo);
        g->AddedBy = nullptr;
        for (const char* d : kBindingDeclShapes) u->AddMethod(QString::fromUtf8(d), echo);
        u->AddedBy = nullptr;
    }
    ~ShapesBinding() {
        u->RemoveItems(this);
        if (TfsScript* g = fsGlobalUnit()) g->RemoveItems(this);
    }
};

// --- scenarios ---------------------------------------------------------------------------------

Variant text(const QString& s) { return Variant(s); }
TfsCallMethod returns(const QString& value) {
    return [value](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(value); };
}

// Parent A offers WindowName and Marker itself; parent B offers WindowName and hides the global
// Greeting, and its own parent W offers Marker. The module is compiled under A.
class TwoParents : public Scenario {
public:
    TfsScript w{fsGlobalUnit()};
    TfsScript a{fsGlobalUnit()}, b{&w};
    Variant aMarker = text(QStringLiteral("a-marker")), wMarker = text(QStringLiteral("w-marker"));
    int owner = 0;
    TwoParents() {
        parent = &a;
        minHooks = 15;
        TfsScript* g = fsGlobalUnit();
        g->AddedBy = &owner;
        g->AddMethod(QStringLiteral("function Greeting: String"), returns(QStringLiteral("global-greeting")));
        g->AddedBy = nullptr;
        a.AddMethod(QStringLiteral("function WindowName: String"), returns(QStringLiteral("A")));
        a.AddVariable(QStringLiteral("Marker"), QStringLiteral("String"), &aMarker);
        a.AddConst(QStringLiteral("Compiled"), QStringLiteral("String"), text(QStringLiteral("compiled under A")));
        b.AddMethod(QStringLiteral("function WindowName: String"), returns(QStringLiteral("B")));
        b.AddMethod(QStringLiteral("function Greeting: String"), returns(QStringLiteral("b-greeting")));
        w.AddVariable(QStringLiteral("Marker"), QStringLiteral("String"), &wMarker);
    }
    ~TwoParents() override { fsGlobalUnit()->RemoveItems(&owner); }
    void drive(TfsScript& s, Runner& r) override {
        s.SetParent(&a);
        r.execute(s);
        r.call(s, QStringLiteral("Who"));
        s.SetParent(&b);
        r.execute(s);
        r.call(s, QStringLiteral("who"));
        wMarker = text(QStringLiteral("w-marker changed"));
        r.call(s, QStringLiteral("WHO"));
        r.log << QStringLiteral("FindLocal Who %1, WindowName %2; FindLocalEx WindowName %3, Marker %4, Greeting %5")
                     .arg(tf(s.FindLocal(QStringLiteral("Who"))), tf(s.FindLocal(QStringLiteral("WindowName"))),
                          tf(s.FindLocalEx(QStringLiteral("WindowName"))), tf(s.FindLocalEx(QStringLiteral("Marker"))),
                          tf(s.FindLocalEx(QStringLiteral("Greeting"))));
        r.call(s, QStringLiteral("WindowName"), Variant(), true);
        r.call(s, QStringLiteral("Greeting"), Variant(), true);
        // a name missing under the new parent fails at its first use, with the name and position
        s.SetParent(fsGlobalUnit());
        r.execute(s);
        r.call(s, QStringLiteral("Who"));
        r.log << QStringLiteral("Calls = ") + rtl::VarToStr(s.Evaluate(QStringLiteral("Calls")));
        wMarker = text(QStringLiteral("w-marker"));
    }
};

// The host calls back into the running script from a registered procedure.
class Reentrant : public Scenario {
public:
    Reentrant() { minHooks = 15; }
    void setup(TfsScript& s, Runner& r) override {
        s.AddMethod(QStringLiteral("procedure HostCallsBack(N: Integer)"), [&s, &r](const Variant&, TfsClassVariable*,
                                                                                    const QString&, TfsParams& p) {
            r.log << QStringLiteral("host: running %1, depth %2").arg(s.Running() ? 1 : 0).arg(s.CallDepth());
            for (int k = 0; k < p[0].ToInteger(); ++k)
                r.call(s, QStringLiteral("Packet"), rtl::VarArrayOf({Variant(k)}));
            r.call(s, QStringLiteral("Sum"), rtl::VarArrayOf({Variant(1), Variant(2)}));
            return Variant();
        });
        s.AddMethod(QStringLiteral("procedure RunFailingPacket"),
                    [&s, &r](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                        r.call(s, QStringLiteral("FailingPacket"));
                        return Variant();
                    });
        // the live stack again once the script has gone on
        s.AddMethod(QStringLiteral("procedure LogStack"),
                    [&r](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                        r.log << QStringLiteral("live stack: ") + ListStack().join(QLatin1Char(' '));
                        return Variant();
                    });
    }
    void drive(TfsScript& s, Runner& r) override {
        r.run(s);
        r.call(s, QStringLiteral("Current")); // the globals of the run stay for later calls
        r.call(s, QStringLiteral("Sum"), rtl::VarArrayOf({Variant(1), Variant(2)}));
    }
};

// The hook terminates the run when the loop reaches I = 3; a second run goes through.
class TerminateFromHook : public Scenario {
public:
    bool armed = true;
    int stops = 0;
    TerminateFromHook() {
        minHooks = 15;
        onLine = [this](TfsScript* sender, const QString&, const QString& pos) {
            if (armed && fsPosToPoint(pos).y() == 9 /* Log(I) */ &&
                sender->Evaluate(QStringLiteral("I")).ToInteger() == 3) {
                ++stops;
                sender->Terminate();
            }
        };
    }
    void setup(TfsScript&, Runner&) override {
        armed = true;
        stops = 0;
    }
    void drive(TfsScript& s, Runner& r) override {
        r.run(s);
        r.log << QStringLiteral("FsTerminated %1, hook stops %2").arg(FsTerminated ? 1 : 0).arg(stops);
        armed = false;
        r.run(s); // the next run starts clean
        r.log << QStringLiteral("FsTerminated %1").arg(FsTerminated ? 1 : 0);
    }
};

// Host calls terminate the run: on the script, on the global unit, inside a nested call.
class TerminateFromHost : public Scenario {
public:
    Variant mode = Variant(0);
    int owner = 0;
    Runner* runner = nullptr;
    TerminateFromHost() {
        TfsScript* g = fsGlobalUnit();
        g->AddedBy = &owner;
        g->AddMethod(
            QStringLiteral("procedure HaltAll"), [this](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                runner->log << QStringLiteral("HaltAll: global unit lead %1").arg(fsGlobalUnit()->ParentLead() ? 1 : 0);
                fsGlobalUnit()->Terminate();
                return Variant();
            });
        g->AddedBy = nullptr;
    }
    ~TerminateFromHost() override { fsGlobalUnit()->RemoveItems(&owner); }
    void setup(TfsScript& s, Runner& r) override {
        runner = &r;
        s.AddVariable(QStringLiteral("Mode"), QStringLiteral("Integer"), &mode);
        s.AddMethod(QStringLiteral("procedure StopMe"),
                    [&s](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                        s.Terminate();
                        return Variant();
                    });
        s.AddMethod(QStringLiteral("procedure CallBackFromHost"),
                    [&s, &r](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                        r.call(s, QStringLiteral("Callback"));
                        r.log << QStringLiteral("host after Callback: Terminated %1").arg(s.Terminated() ? 1 : 0);
                        return Variant();
                    });
    }
    void drive(TfsScript& s, Runner& r) override {
        for (int m : {1, 0, 2, 3, 0}) {
            mode = Variant(m);
            r.run(s);
            r.log << QStringLiteral("FsTerminated %1, global unit lead %2")
                         .arg(FsTerminated ? 1 : 0)
                         .arg(fsGlobalUnit()->ParentLead() ? 1 : 0);
        }
    }
};

// A host routine that fails with a server reply: the text reaches the script unchanged.
void addServerCall(TfsScript& s) {
    s.AddMethod(QStringLiteral("procedure ServerCall(const XML: String)"),
                [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) -> Variant {
                    throw rtl::Exception(
                        QStringLiteral("<REPLY><ERROR>Сбой сервера: %1</ERROR></REPLY>").arg(rtl::VarToStr(p[0])));
                });
}

class Exceptions : public Scenario {
public:
    void setup(TfsScript& s, Runner&) override { addServerCall(s); }
    void drive(TfsScript& s, Runner& r) override {
        r.execute(s);
        // a call that handles its own exception leaves no last exception behind
        r.call(s, QStringLiteral("Handled"));
        r.log << QStringLiteral("LastException after Handled: [%1]").arg(LastExceptionMessage());
        r.call(s, QStringLiteral("Outer"));
    }
};

// Errors inside a used unit: handled in the program, unhandled from Execute, from a host call.
class UnitErrors : public Scenario {
public:
    Variant mode = Variant(0);
    void setup(TfsScript& s, Runner&) override {
        addServerCall(s);
        s.AddVariable(QStringLiteral("Mode"), QStringLiteral("Integer"), &mode);
    }
    void drive(TfsScript& s, Runner& r) override {
        for (int m : {1, 2, 3}) {
            mode = Variant(m);
            r.execute(s);
        }
        r.call(s, QStringLiteral("Ratio"), rtl::VarArrayOf({Variant(7), Variant(0)}));
        r.call(s, QStringLiteral("Ratio"), rtl::VarArrayOf({Variant(7), Variant(2)}));
    }
};

struct ScenarioCase {
    const char* name;
    std::function<std::unique_ptr<Scenario>()> make;
};
template <class T> std::function<std::unique_ptr<Scenario>()> make() {
    return [] { return std::make_unique<T>(); };
}
const ScenarioCase kScenarios[] = {
    {"scopes", make<TwoParents>()},
    {"reentrant", make<Reentrant>()},
    {"terminate_hook", make<TerminateFromHook>()},
    {"terminate_host", make<TerminateFromHost>()},
    {"exceptions", make<Exceptions>()},
    {"units", make<UnitErrors>()},
};

class ScenarioThreeWays : public ::testing::TestWithParam<ScenarioCase> {};

} // namespace

TEST_P(ScenarioThreeWays, SameTraceEachWay) {
    std::unique_ptr<Scenario> sc = GetParam().make();
    runThreeWays(QStringLiteral(QIM_TEST_DATA "/scenarios"), QString::fromUtf8(GetParam().name), *sc);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScenarioThreeWays, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scripts, GoldenTracesThreeWays) {
    TestBinding binding;
    Scenario plain;
    QString folder = QStringLiteral(QIM_TEST_DATA "/scripts");
    QStringList scripts = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(scripts.isEmpty());
    for (const QString& golden : scripts) runThreeWays(folder, golden.left(golden.size() - 4), plain);
}

TEST(Scripts, DeclarationShapesDispatch) {
    // a scope of its own: some names (Now, EncodeDate) hide the core routines only here
    TfsScript scope(fsGlobalUnit());
    ShapesBinding binding(&scope);
    Scenario underScope;
    underScope.parent = &scope;
    runThreeWays(QStringLiteral(QIM_TEST_DATA "/shapes"), QStringLiteral("shapes"), underScope);
}
