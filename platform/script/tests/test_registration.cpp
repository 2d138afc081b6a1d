// Registration API and the dispatcher contract.
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

using namespace fs;

namespace {

// Two kinds of failure come back differently: a compile error is returned at once as "COMPILE
// position: message" and leaves the log alone, while an exception during execution is appended to
// the log as "ERROR: ..." after whatever the script had logged by then. The log is not cleared
// here, so a test that runs twice with one log must clear it in between, or the first run's
// entries are joined into the second result.
QString run(TfsScript& s, const QString& src, QStringList* log) {
    s.Lines = src.split(QLatin1Char('\n'));
    if (!s.Compile()) return QStringLiteral("COMPILE %1: %2").arg(s.ErrorPos, s.ErrorMsg);
    try {
        s.Execute();
    } catch (const rtl::Exception& e) { *log << QStringLiteral("ERROR: ") + e.Message(); }
    return log->join(QLatin1Char('|'));
}

// One entry per dispatcher call in the form class/NAME/argument count/e or o, where "-" stands for
// no class, "e" for an empty instance and "o" for one that is set.
struct Calls {
    QStringList seen;
};

// A host object hierarchy: TBase <- TDerived
struct HostBase {
    // Virtual because CREATE below holds a HostDerived through a HostBase pointer.
    virtual ~HostBase() = default;
    virtual QString Who() const { return QStringLiteral("base"); }
    int Value = 0;
};
struct HostDerived : HostBase {
    QString Who() const override { return QStringLiteral("derived"); }
};

// An empty std::function means that no script handler is connected; the tests check just that
// before they fire an event and after Clear.
struct HostEvent {
    std::function<void(const QString& file, bool& cancel)> OnProgress;
    std::function<void()> OnDone;
};

// Joins a host callback to a script handler: Connect puts a lambda into the host object, and the
// lambda forwards its arguments to the handler and copies the var parameter back.
class ProgressAdapter : public TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    // The lambda captures this adapter, so it must not stay in the host object longer than the
    // adapter lives; Disconnect takes it out.
    void Connect() override {
        auto* h = ObjectOf<HostEvent>(Object());
        h->OnProgress = [this](const QString& file, bool& cancel) {
            // The order follows the script declaration (Sender, FileName, var Cancel), which makes
            // Cancel parameter 2. It must be read after the call: for the file "stop" the handler
            // sets it to True, and the host's cancel becomes true.
            CallHandler({Object(), Variant(file), Variant(cancel)});
            cancel = GetParam(2).ToBoolean();
        };
    }
    void Disconnect() override {
        // The null check covers a source that ObjectOf no longer resolves.
        if (auto* h = ObjectOf<HostEvent>(Object())) h->OnProgress = nullptr;
    }
};

// Registers the test's methods, classes and events under its own address as owner, so the
// destructor can take them out of the global unit again and each test starts from a clean
// registry.
class Binding {
public:
    Calls calls;
    QStringList log;
    // Not owning: points at the newest element of events. The sources are separate heap objects,
    // so the pointer stays valid when the vector grows.
    HostEvent* lastEvent = nullptr;
    std::vector<std::unique_ptr<HostEvent>> events; // the event sources scripts made (host objects)
    explicit Binding(TfsScript* u) : u(u) {
        // The owner tag has to be set before the first registration, since RemoveItems finds the
        // items by it. The handlers below capture this, so they must be gone from the unit before
        // the binding is.
        u->AddedBy = this;
        addLog(*u, log, QStringLiteral("Test"));
        u->AddConst(QStringLiteral("DefaultSearchAttr"), QStringLiteral("integer"), Variant(10431));
        // One handler serves nearly all the methods and picks the case by name, which arrives in
        // upper case whatever the declaration's spelling; an accessor of an indexed property
        // arrives as "ITEMS.GET". Parameters are indexed in declaration order, and a name without
        // a case returns an empty Variant.
        auto disp = [this](const Variant& inst, TfsClassVariable* cls, const QString& name, TfsParams& p) -> Variant {
            calls.seen << QStringLiteral("%1/%2/%3/%4")
                              .arg(cls ? cls->Name() : QStringLiteral("-"), name)
                              .arg(p.Count())
                              .arg(inst.IsEmpty() ? QStringLiteral("e") : QStringLiteral("o"));
            // The odd 1000 makes the write-back of a var parameter visible: 2020/1/31 with the
            // default of one month becomes 3020/2/31, the day being left untouched.
            if (name == u"INCAMONTH") {
                p[1] = Variant(p[1].ToInteger() + p[3].ToInteger());
                p[0] = Variant(p[0].ToInteger() + 1000);
                return Variant();
            }
            if (name == u"DECODEDATE") {
                // Date is a value parameter, so this write must not reach the caller: the script
                // still logs 12345 for v afterwards.
                p[0] = Variant(0);
                p[1] = Variant(2024);
                p[2] = Variant(5);
                p[3] = Variant(17);
                return Variant();
            }
            // True means the default arrived as an empty string; the call with 'x.ini' gives
            // False.
            if (name == u"QIMLOGIN") return Variant(rtl::VarToStr(p[0]).isEmpty());
            // Returns SearchAttr, so a call with the mask alone shows that the default was
            // resolved through the constant: 10431.
            if (name == u"ADDFILES") return Variant(p[1].ToInteger());
            if (name == u"READBOOL") return Variant(true);
            if (name == u"STARTOFAYEAR") return Variant::FromDate(p[0].ToDouble());
            // Puts both Char parameters into one number: '"' is 34 and ';' is 59, giving 34 * 100
            // + 59 = 3459. Swapped or shifted parameters would change it.
            if (name == u"LOADCSV")
                return Variant(int(rtl::VarToStr(p[3])[0].unicode()) * 100 + int(rtl::VarToStr(p[4])[0].unicode()));
            // Too large for 32 bits, so the value has to travel as Int64; the script logs its
            // VarType, 20.
            if (name == u"BIG") return Variant((long long)5000000000LL);
            if (name == u"SERVERFAIL")
                throw rtl::Exception(QStringLiteral("<REPLY><ERROR CODE=\"QIM-0001\">Сбой</ERROR></REPLY>"));
            if (name == u"CREATE") {
                // The class to create comes from the instance argument, not from cls: TDerived
                // inherits the constructor, so cls is the ancestor that declares it. The object is
                // handed over as HostBase*, the same type that ObjectOf reads it back with.
                TfsClassVariable* k = ClassOf(inst);
                HostBase* o = k && k->Name() == u"TDerived" ? new HostDerived : new HostBase;
                return MakeObject(o, k ? k->Name() : QStringLiteral("TBase"));
            }
            if (name == u"WHO") return Variant(ObjectOf<HostBase>(inst)->Who());
            if (name == u"ITEMS.GET") return Variant(p[0].ToInteger() * 10);
            if (name == u"FIELDCOLUMNS.GET") return Variant(QStringLiteral("col:") + rtl::VarToStr(p[0]));
            // Ownership stays in events; the script gets just a reference, which the destructor
            // has to withdraw.
            if (name == u"MAKEEVENTSOURCE") {
                events.push_back(std::make_unique<HostEvent>());
                lastEvent = events.back().get();
                return MakeObject(lastEvent, QStringLiteral("TEventSource"));
            }
            return Variant();
        };
        u->AddMethod(QStringLiteral("procedure IncAMonth(var Year, Month, Day: Word; NumberOfMonths: Integer = 1)"),
                     disp, QStringLiteral("ctDate"));
        u->AddMethod(QStringLiteral("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)"), disp,
                     QStringLiteral("ctDate"));
        u->AddMethod(QStringLiteral("function QimLogin(IniFile: String = '): Boolean"), disp, QStringLiteral("QIM"));
        u->AddMethod(QStringLiteral("function AddFiles(const FileMask: string; SearchAttr: Integer = "
                                    "DefaultSearchAttr; const ExclusionMask: String = ''): Integer"),
                     disp);
        u->AddMethod(QStringLiteral("function ReadBool(const Section, Ident: string; Default: Boolean)"), disp);
        u->AddMethod(QStringLiteral("function StartOfAYear(const AYear): TDateTime"), disp);
        u->AddMethod(
            QStringLiteral(
                "function LoadCSV(SourceList, List: TStrings; SrcIndex: Integer; QuoteChar, Delimiter: Char): Integer"),
            disp);
        // The blank after the parenthesis and the closing semicolon are part of the check: if the
        // parser rejected them, the constructor would throw and the tests using a binding would
        // fail.
        u->AddMethod(
            QStringLiteral(
                "function ValidateFileFKbySchema( aFileNameFK, aFileNameSchema, aFileNameXSLT: String): string;"),
            disp);
        u->AddMethod(QStringLiteral("function AnsiToOem(const S : String ) : String"), disp);
        u->AddMethod(QStringLiteral("function Big: Int64"), disp);
        u->AddMethod(QStringLiteral("procedure ServerFail"), disp);
        u->AddMethod(QStringLiteral("function MakeEventSource: TEventSource"), disp);
        // descendant registered before its ancestor: resolved by name when needed
        TfsClassVariable* d = u->AddClass(QStringLiteral("TDerived"), QStringLiteral("TBase"));
        (void)d;
        TfsClassVariable* b = u->AddClass(QStringLiteral("TBase"), QStringLiteral("TObject"));
        b->AddConstructor(QStringLiteral("constructor Create"), disp);
        b->AddMethod(QStringLiteral("function Who: String"), disp);
        b->AddMethod(QStringLiteral("function Who: String"), disp); // the same declaration twice is one method
        // Getter and setter are lambdas of their own, so access to Value leaves no entry in
        // calls.seen.
        b->AddProperty(
            QStringLiteral("Value"), QStringLiteral("Integer"),
            [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(ObjectOf<HostBase>(o)->Value); },
            [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
                ObjectOf<HostBase>(o)->Value = v.ToInteger();
            });
        // Without a setter the property is read-only, and a script that assigns to it gets an
        // exception at run time.
        b->AddProperty(QStringLiteral("ReadOnlyThing"), QStringLiteral("String"),
                       [](const Variant&, TfsClassVariable*, const QString&) { return Variant(QStringLiteral("ro")); });
        // Being the default property, it is reached as b[3] without its name; the index arrives as
        // p[0] and the result is 30.
        b->AddDefaultProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("Integer"), disp,
                              true);
        b->AddIndexProperty(QStringLiteral("FieldColumns"), QStringLiteral("String"), QStringLiteral("String"), disp,
                            true);
        TfsClassVariable* ev = u->AddClass(QStringLiteral("TEventSource"), QStringLiteral("TObject"));
        ev->AddEvent(QStringLiteral("OnProgress"),
                     [](const Variant& o, const TfsHandler& h) { return new ProgressAdapter(o, h); });
        // The same lambda also disconnects: it is then given an empty function, which leaves
        // OnDone empty after the script's Clear.
        ev->AddEvent(QStringLiteral("OnDone"), NotifyEventFactory([](const Variant& o, std::function<void()> fire) {
                         if (auto* h = ObjectOf<HostEvent>(o)) h->OnDone = std::move(fire);
                     }));
        // Ordinals count from 0, so smUpEh and ppEnd both log as 2.
        u->AddEnum(QStringLiteral("TSortMarker"), QStringLiteral("smNoneEh, smDownEh, smUpEh"));
        u->AddEnumSet(QStringLiteral("TZFProgressPhase"), QStringLiteral("ppStart, ppProcess, ppEnd"));
        // Later registrations by others must not carry this owner, or they would vanish along with
        // the binding.
        u->AddedBy = nullptr;
    }
    ~Binding() {
        // Runs while the sources still exist, since the members are destroyed after this body; no
        // script reference is left to a freed object. RemoveItems works on the global unit, which
        // is the one the tests pass in as u.
        for (auto& e : events) ForgetObject(e.get());
        if (TfsScript* g = fsGlobalUnit()) g->RemoveItems(this);
    }
    TfsScript* u;
};

} // namespace

TEST(Registration, DispatcherContract) {
    // Declared before the script so that it is destroyed after it: the script may still hold
    // adapters and references to the binding's events when it goes.
    Binding bind(fsGlobalUnit());
    TfsScript s(fsGlobalUnit());
    QStringList& log = bind.log;
    QString src = QStringLiteral("var y, m, d: Integer; w: Word; b: TBase; dd: TDerived; s: String; v: Variant;\n"
                                 "begin\n"
                                 "  y := 2020; m := 1; d := 31;\n"
                                 "  IncAMonth(y, m, d);\n" // var write-back, in/out, default filled
                                 "  Log(IntToStr(y) + '/' + IntToStr(m) + '/' + IntToStr(d));\n"
                                 "  v := 12345; DecodeDate(v, y, m, d); Log(IntToStr(y) + '-' + IntToStr(m) + '-' + "
                                 "IntToStr(d) + ' ' + VarToStr(v));\n"
                                 "  Log(QimLogin);\n" // lone-apostrophe default = ''
                                 "  Log(QimLogin('x.ini'));\n"
                                 "  Log(AddFiles('*.*'));\n"           // default naming a constant
                                 "  Log(ReadBool('a', 'b', False));\n" // no result type: Variant
                                 "  Log(LoadCSV(nil, nil, 0, '\"', ';'));\n"
                                 "  v := Big; Log(VarType(v));\n"
                                 "  b := TBase.Create; Log(b.Who); b.Value := 7; Log(b.Value); Log(b[3]); "
                                 "Log(b.FieldColumns['KBK']); Log(b.ReadOnlyThing);\n"
                                 "  dd := TDerived.Create; Log(dd.Who); Log(dd is TBase);\n"
                                 "  Log(smUpEh); Log(Ord(ppEnd));\n"
                                 "  b.Free; dd.Free;\n"
                                 "end.");
    EXPECT_EQ(run(s, src, &log),
              QStringLiteral(
                  "3020/2/31|2024-5-17 12345|True|False|10431|True|3459|20|base|7|30|col:KBK|ro|derived|True|2|2"));
    // IncAMonth got 4 arguments with the default, no instance and no class
    EXPECT_TRUE(bind.calls.seen.contains(QStringLiteral("-/INCAMONTH/4/e")));
    // a member reached through the ancestor's entry: ClassType is the ancestor
    EXPECT_TRUE(bind.calls.seen.contains(QStringLiteral("TBase/WHO/0/o")));
    // The index is the single argument, and the instance is set.
    EXPECT_TRUE(bind.calls.seen.contains(QStringLiteral("TBase/ITEMS.GET/1/o")));
}

// A host exception must keep its exact text on both ways out: caught by the script's own except,
// and thrown through CallFunction to the host.
TEST(Registration, HostErrorsPassUnchanged) {
    Binding bind(fsGlobalUnit());
    TfsScript s(fsGlobalUnit());
    const QString xml = QStringLiteral("<REPLY><ERROR CODE=\"QIM-0001\">Сбой</ERROR></REPLY>");
    EXPECT_EQ(run(s, QStringLiteral("begin try ServerFail; except Log(LastException.Message); end; end."), &bind.log),
              xml);
    bind.log.clear();
    s.Lines = QStringList{QStringLiteral("procedure Go; begin ServerFail; end; begin end.")};
    ASSERT_TRUE(s.Compile());
    try {
        s.CallFunction(QStringLiteral("Go"), Variant());
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), xml); }
    EXPECT_EQ(s.ErrorMsg, xml);
    // ServerFail starts at column 21: "procedure Go; " takes 14 characters and "begin " another 6.
    EXPECT_EQ(s.ErrorPos, QStringLiteral("1:21"));
    EXPECT_EQ(LastExceptionMessage(), xml);
}

TEST(Registration, ReadOnlyPropertyWriteFails) {
    Binding bind(fsGlobalUnit());
    TfsScript s(fsGlobalUnit());
    EXPECT_EQ(run(s,
                  QStringLiteral("var b: TBase; begin b := TBase.Create; try b.ReadOnlyThing := 'x'; finally b.Free; "
                                 "end; end."),
                  &bind.log),
              QStringLiteral("ERROR: Cannot assign to a read-only property: ReadOnlyThing"));
}

TEST(Registration, EventsWithVarReadBack) {
    Binding bind(fsGlobalUnit());
    TfsScript s(fsGlobalUnit());
    QString src = QStringLiteral("var E: TEventSource;\n"
                                 "procedure OnProg(Sender: TObject; FileName: String; var Cancel: Boolean);\n"
                                 "begin Log('progress ' + FileName); Cancel := FileName = 'stop'; end;\n"
                                 "procedure Done(Sender: TObject); begin if Sender = E then Log('done'); end;\n"
                                 "begin E := MakeEventSource; E.OnProgress := @OnProg; E.OnDone := Done; end.");
    // The script just connects the handlers, so the log is still empty; the events are fired below
    // by the host, after Execute has returned.
    EXPECT_EQ(run(s, src, &bind.log), QString());
    ASSERT_NE(bind.lastEvent, nullptr);
    ASSERT_TRUE(bool(bind.lastEvent->OnProgress));
    bool cancel = false;
    bind.lastEvent->OnProgress(QStringLiteral("a.txt"), cancel);
    EXPECT_FALSE(cancel);
    bind.lastEvent->OnProgress(QStringLiteral("stop"), cancel);
    EXPECT_TRUE(cancel);
    ASSERT_TRUE(bool(bind.lastEvent->OnDone));
    // Done logs only if Sender equals E, so the entry also proves that the notification passes the
    // source object as Sender.
    bind.lastEvent->OnDone();
    EXPECT_EQ(bind.log,
              (QStringList{QStringLiteral("progress a.txt"), QStringLiteral("progress stop"), QStringLiteral("done")}));
    // the same through a Variant (the event is found at run time)
    bind.log.clear();
    // This run makes a second event source, and lastEvent points to that one from here on.
    EXPECT_EQ(run(s,
                  QStringLiteral("var V: Variant;\n"
                                 "procedure Done2(Sender: TObject); begin Log('done2'); end;\n"
                                 "begin V := MakeEventSource; V.OnDone := @Done2; end."),
                  &bind.log),
              QString());
    ASSERT_TRUE(bool(bind.lastEvent->OnDone));
    bind.lastEvent->OnDone();
    EXPECT_EQ(bind.log, QStringList{QStringLiteral("done2")});
    s.Clear(); // disconnects the adapters
    EXPECT_FALSE(bool(bind.lastEvent->OnProgress));
    EXPECT_FALSE(bool(bind.lastEvent->OnDone));
}

TEST(Registration, LaterRegistrationWinsUntilRemoved) {
    Binding bind(fsGlobalUnit());
    TfsScript* g = fsGlobalUnit();
    // Only the address serves as the owner key; the value has no meaning.
    int owner2 = 0;
    g->AddedBy = &owner2;
    g->AddMethod(QStringLiteral("function CreateGUID: String"),
                 [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                     return Variant(QStringLiteral("second"));
                 });
    g->AddedBy = nullptr;
    int owner1 = 0;
    // registered in the other order: the later one (owner1) wins
    g->AddedBy = &owner1;
    // Differs from the first declaration in case alone, which makes it the same name to the script
    // and hides the earlier one.
    g->AddMethod(
        QStringLiteral("function CreateGuid: String"),
        [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(QStringLiteral("first")); });
    g->AddedBy = nullptr;
    TfsScript s(g);
    EXPECT_EQ(run(s, QStringLiteral("begin Log(CreateGuid); end."), &bind.log), QStringLiteral("first"));
    // Removing the later owner uncovers the earlier registration instead of dropping the name; run
    // compiles again, so the script binds to what is registered now.
    g->RemoveItems(&owner1);
    bind.log.clear();
    EXPECT_EQ(run(s, QStringLiteral("begin Log(createguid); end."), &bind.log), QStringLiteral("second"));
    g->RemoveItems(&owner2);
    bind.log.clear();
    s.Lines = QStringList{QStringLiteral("begin Log(CreateGuid); end.")};
    // With both owners gone the name is unknown at compile time, and the message keeps the
    // spelling used in the script.
    EXPECT_FALSE(s.Compile());
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("Undeclared identifier: 'CreateGuid'"));
}

TEST(Registration, DeclarationShapes) {
    // every shape the bindings use must register
    TfsScript scope(fsGlobalUnit());
    int owner = 0;
    scope.AddedBy = &owner;
    for (const char* d : kBindingDeclShapes) EXPECT_NO_THROW(scope.AddMethod(QString::fromUtf8(d), nullptr)) << d;
    TfsClassVariable* c = scope.AddClass(QStringLiteral("TX"), QStringLiteral("TObject"));
    EXPECT_NO_THROW(c->AddConstructor(QStringLiteral("constructor Create(const FileName: string)"), nullptr));
    // A parameter without a default may not follow one that has a default.
    EXPECT_THROW(scope.AddMethod(QStringLiteral("function Broken(A: Integer = 1; B: Integer): Integer"), nullptr),
                 rtl::Exception);
    // Neither a name nor a closing parenthesis: malformed text has to throw as well.
    EXPECT_THROW(scope.AddMethod(QStringLiteral("function (A"), nullptr), rtl::Exception);
}
