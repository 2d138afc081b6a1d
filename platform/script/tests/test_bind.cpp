// The declarative bindings (fsBind.h): conversions both ways, var write-back, member accessor
// forms, constructors, indexed properties, registration checks, and the values an event
// handler's var parameters hand back to the host.
#include "script/fsBind.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fs;

namespace {

// Returns the logged entries joined with '|', so one string comparison checks a whole script. A
// compile failure comes back as "COMPILE position: message" and nothing runs. The caller must
// attach the log with addLog first; a script whose log is not attached returns an empty string on
// success.
QString run(TfsScript& s, const QString& src, QStringList& log) {
    s.Lines = src.split(QLatin1Char('\n'));
    if (!s.Compile()) return QStringLiteral("COMPILE %1: %2").arg(s.ErrorPos, s.ErrorMsg);
    // A run error becomes the last log entry rather than ending the test, so what the script
    // logged before it stays in the comparison.
    try {
        s.Execute();
    } catch (const rtl::Exception& e) { log << QStringLiteral("ERROR: ") + e.Message(); }
    return log.join(QLatin1Char('|'));
}

struct Account {
    QString Name;
    rtl::Currency Balance;
    QStringList Notes;
    QString name() const { return Name; }
    void setName(const QString& n) { Name = n; }
    // The result is the number of notes, not the new balance: after two Note calls the script logs
    // 2 here and reads the balance separately.
    int Deposit(rtl::Currency c) {
        Balance = Balance + c;
        return Notes.size();
    }
};
struct SavingsAccount : Account {};

// Registrations of one test, removed with it.
struct Bindings {
    TfsScript* u = fsGlobalUnit();
    // While AddedBy holds this address, registrations in the global unit are tagged with it, and
    // the destructor removes them by the same tag. Tests declare their Bindings first, so it is
    // destroyed after the scripts that use those registrations.
    Bindings() { u->AddedBy = this; }
    ~Bindings() { u->RemoveItems(this); }
    // Ends the tagging. Call it after the last registration; anything added later would not be
    // removed with this test's items.
    void done() { u->AddedBy = nullptr; }
};

// An event that hands a Currency and an Int64 to its handler as var parameters.
struct Meter {
    std::function<void(rtl::Currency&, int64_t&)> OnMeasure;
};
// Carries the host's two references into a script handler and back. Connect puts a lambda on the
// Meter, each firing passes copies as Variants, and the values the handler leaves are converted
// back into the references.
class MeasureAdapter : public TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Connect() override {
        // The lambda captures this adapter, so it must not stay on the Meter longer than the
        // adapter lives; Disconnect clears it.
        ObjectOf<Meter>(Object())->OnMeasure = [this](rtl::Currency& c, int64_t& i) {
            CallHandler({Object(), Variant(c), Variant((long long)i)});
            // Index 0 is the sender, so the var parameters are 1 and 2. They are kept as Variants
            // before the conversions below, which would hide a wrong type: a Double 2.5 converts
            // to the same Currency as a Currency 2.5.
            received = {GetParam(1), GetParam(2)};
            c = GetParam(1).ToCurrency();
            i = GetParam(2).ToInt64();
        };
    }
    void Disconnect() override {
        if (auto* m = ObjectOf<Meter>(Object())) m->OnMeasure = nullptr;
    }
    // Static because the event factory creates the adapter and the test holds no pointer to it.
    // Each firing overwrites the previous pair.
    static inline std::vector<Variant> received;
};

} // namespace

TEST(Bind, FunctionArgumentsAndResultsConvertByCxxType) {
    Bindings b;
    Functions f(b.u, QStringLiteral("ctTest"));
    f.add("function EchoInt(I: Integer): Integer", [](int i) { return i; })
        .add("function EchoInt64(I: Int64): Int64", [](int64_t i) { return i; })
        .add("function EchoCardinal(I: Cardinal): Cardinal", [](unsigned i) { return i; })
        .add("function EchoWord(I: Word): Word", [](uint16_t i) { return i; })
        .add("function EchoDouble(D: Double): Double", [](double d) { return d; })
        .add("function EchoCurr(C: Currency): Currency", [](rtl::Currency c) { return c; })
        .add("function EchoDate(D: TDateTime): TDateTime", [](DateValue d) { return d; })
        .add("function EchoStr(const S: String): String", [](const QString& s) { return s; })
        .add("function EchoChar(C: Char): Char", [](QChar c) { return c; })
        .add("function EchoBool(B: Boolean): Boolean", [](bool v) { return v; })
        .add("function EchoVar(V: Variant): Variant", [](const Variant& v) { return v; })
        .add("function Sum3(A: Integer; B: Integer = 10; C: Integer = 100): Integer",
             [](int a, int x, int y) { return a + x + y; })
        .add("function Count(Args: array of const): Integer", [](TfsParams& p) { return p.Count(); });
    b.done();
    // expression, then the logged text and VarType of the result as the script sees it
    const struct {
        const char* expr;
        // The number is the Variant type code: 1 Null, 3 Integer, 5 Double, 6 Currency, 7 Date, 11
        // Boolean, 20 Int64, 256 String. A Cardinal of 4000000000 does not fit a signed 32-bit
        // Integer, hence 20. Currency keeps four decimals, so 1.23456 gives 1.2346. Null has empty
        // text, which leaves " 1". Count sees the open array as one argument, so it gives 1, not
        // 3.
        const char* want;
    } cases[] = {
        {"EchoInt(-7)", "-7 3"},
        {"EchoInt64(5)", "5 20"},
        {"EchoInt64(9000000000)", "9000000000 20"},
        {"EchoCardinal(4000000000)", "4000000000 20"},
        {"EchoWord(65535)", "65535 3"},
        {"EchoDouble(2.5)", "2.5 5"},
        {"EchoCurr(1.23456)", "1.2346 6"},
        {"EchoDate(EncodeDate(2020, 2, 29))", "29.02.2020 7"},
        {"EchoStr('абв')", "абв 256"},
        {"EchoChar('xy')", "x 256"},
        {"EchoBool(1 = 1)", "True 11"},
        {"EchoVar(Null)", " 1"},
        {"Sum3(1)", "111 3"},
        {"Sum3(1, 2)", "103 3"},
        {"Count([1, 2, 3])", "1 3"},
    };
    for (const auto& c : cases) {
        TfsScript s(fsGlobalUnit());
        QStringList log;
        addLog(s, log);
        // The result goes into a Variant first, so VarType reports what the binding returned.
        QString src =
            QStringLiteral("var v: Variant; begin v := %1; Log(VarToStr(v) + ' ' + IntToStr(VarType(v))); end.")
                .arg(QString::fromUtf8(c.expr));
        EXPECT_EQ(run(s, src, log), QString::fromUtf8(c.want)) << c.expr;
    }
}

TEST(Bind, VarParametersAreWrittenBack) {
    Bindings b;
    Functions f(b.u, QString());
    f.add("procedure Swap(var A, B: Int64)", [](int64_t& a, int64_t& x) { std::swap(a, x); })
        .add("procedure AddCurr(var C: Currency; D: Currency)", [](rtl::Currency& c, rtl::Currency d) { c = c + d; })
        .add("procedure Untouched(A: Integer; const S: String)", [](int, const QString&) {})
        .add("function Split(const S: String; var Head, Tail: String): Boolean",
             [](const QString& s, QString& head, QString& tail) {
                 head = s.section(QLatin1Char(','), 0, 0);
                 // With no end index, section runs to the end of the text: 'a,b,c' gives head 'a'
                 // and tail 'b,c'. Without a comma the tail is empty and the function returns
                 // False.
                 tail = s.section(QLatin1Char(','), 1);
                 return s.contains(QLatin1Char(','));
             });
    b.done();
    TfsScript s(fsGlobalUnit());
    QStringList log;
    addLog(s, log);
    // 9000000000 exceeds 32 bits, so the swap also shows that no half of an Int64 is lost.
    // Untouched has no var parameters and must leave 3 and 'x' as they were. The last entry
    // contains a '|' of its own: "a|b,c" is one Log call.
    EXPECT_EQ(run(s,
                  QStringLiteral("var a, b: Int64; c: Currency; h, t: String; i: Integer; begin\n"
                                 "a := 1; b := 9000000000; Swap(a, b); Log(IntToStr(a) + ' ' + IntToStr(b));\n"
                                 "c := 0.5; AddCurr(c, 0.25); Log(CurrToStr(c));\n"
                                 "i := 3; h := 'x'; Untouched(i, h); Log(IntToStr(i) + h);\n"
                                 "Log(Split('a,b,c', h, t)); Log(h + '|' + t);\n"
                                 "end."),
                  log),
              QStringLiteral("9000000000 1|0.75|3x|True|a|b,c"));
}

TEST(Bind, ClassMembersConstructorsAndProperties) {
    Bindings b;
    Class<Account>(b.u, QStringLiteral("TAccount"), QStringLiteral("TObject"), "an account")
        .constructor("constructor Create(const Name: String)",
                     [](const QString& n) {
                         auto* a = new Account;
                         a->Name = n;
                         return a;
                     })
        .method("function Deposit(C: Currency): Integer", &Account::Deposit)
        .method("procedure Note(const S: String)", [](Account& a, const QString& s) { a.Notes << s; })
        .method("function Describe: String",
                [](const Variant& o) { return ObjectClass(o)->Name() + QLatin1Char(':') + ObjectOf<Account>(o)->Name; })
        .method("function Same(Other: TAccount): Boolean", [](Account* a, Account* other) { return a == other; })
        .property(QStringLiteral("Name"), QStringLiteral("String"), &Account::name, &Account::setName)
        .property(QStringLiteral("Balance"), QStringLiteral("Currency"), [](Account& a) { return a.Balance; })
        .defaultProperty(
            QStringLiteral("Notes"), QStringLiteral("Integer"), QStringLiteral("String"),
            [](Account& a, int i) { return a.Notes.value(i); },
            [](Account& a, int i, const QString& v) { a.Notes[i] = v; })
        .indexProperty(QStringLiteral("NoteCount"), QStringLiteral("String"), QStringLiteral("Integer"),
                       [](Account& a, const QString& prefix) {
                           return int(a.Notes.filter(QRegularExpression(QLatin1Char('^') + prefix)).size());
                       });
    // No constructor or member is registered here, so TSavings.Create('s') uses the one inherited
    // from TAccount. Describe must still report TSavings, the class the script named.
    Class<SavingsAccount>(b.u, QStringLiteral("TSavings"), QStringLiteral("TAccount"));
    Class<QTimer>(b.u, QStringLiteral("TTicker"), QStringLiteral("TObject"), "a timer")
        .method("function Interval: Integer", &QTimer::interval);
    // a plain QObject that claims the timer's class
    Functions(b.u, QString()).add("function MakeTicker: TTicker", [] {
        auto* q = new QObject;
        // The deleter receives a void pointer and must cast it back to QObject, the type allocated
        // above, not to the QTimer that the class name suggests.
        return MakeObjectRaw(q, q, QStringLiteral("TTicker"), [](void* x) { delete static_cast<QObject*>(x); });
    });
    b.done();
    TfsScript s(fsGlobalUnit());
    QStringList log;
    addLog(s, log);
    // Writing a[1] turns 'x2' into 'n3', so both notes now match the prefix 'n' and NoteCount
    // gives 2. Reading w.Interval must raise an error instead of calling QTimer::interval on a
    // plain QObject; finally still frees w, and the error ends the log.
    EXPECT_EQ(run(s,
                  QStringLiteral("var a, c: TAccount; w: TTicker; begin\n"
                                 "a := TAccount.Create('cash'); a.Note('n1'); a.Note('x2');\n"
                                 "Log(a.Deposit(10.5)); Log(CurrToStr(a.Balance)); a.Name := 'till'; Log(a.Name);\n"
                                 "a[1] := 'n3'; Log(a[1]); Log(a.NoteCount['n']); Log(a.Describe);\n"
                                 "c := TSavings.Create('s'); Log(c.Describe); Log(a.Same(a)); Log(a.Same(c));\n"
                                 "c.Free; a.Free; w := MakeTicker; try Log(w.Interval); finally w.Free; end;\n"
                                 "end."),
                  log),
              QStringLiteral("2|10.5|till|n3|2|TAccount:till|TSavings:s|True|False|"
                             "ERROR: Access violation: object is not a timer"));
}

// Mismatches must be reported while registering, before any script could call the accessor, so no
// script is run here.
TEST(Bind, AccessorArityMustMatchTheDeclaration) {
    Bindings b;
    Functions f(b.u, QString());
    EXPECT_THROW(f.add("function Two(A, B: Integer): Integer", [](int a) { return a; }), rtl::Exception);
    // An accessor taking TfsParams reads its arguments at run time, so its C++ signature has no
    // count to compare with the declaration.
    EXPECT_NO_THROW(f.add("function Any(A, B: Integer): Integer", [](TfsParams& p) { return p.Count(); }));
    Class<Account> c(b.u, QStringLiteral("TAccount2"), QStringLiteral("TObject"));
    // The leading Account& is the object itself and does not count as a parameter; the extra
    // QString is what the declaration lacks.
    EXPECT_THROW(c.method("procedure Note", [](Account&, const QString&) {}), rtl::Exception);
    EXPECT_THROW(c.constructor("constructor Create", [](int) { return new Account; }), rtl::Exception);
    b.done();
}

// A handler's var parameters come back to the host with their declared types, as function
// results do: a Currency as a Currency (not a Double), an Int64 as an Int64 (not an Integer).
TEST(Bind, EventVarParametersKeepTheirTypes) {
    Bindings b;
    Class<Meter>(b.u, QStringLiteral("TMeter"), QStringLiteral("TObject"))
        .event(QStringLiteral("OnMeasure"),
               [](const Variant& o, const TfsHandler& h) -> TfsCustomEvent* { return new MeasureAdapter(o, h); });
    Meter meter;
    // Added before done(), so Meter1 is tagged and removed with the class.
    b.u->AddObject(QStringLiteral("Meter1"), MakeObject(&meter, QStringLiteral("TMeter")));
    b.done();
    const struct {
        const char* body;
        // Expected values after one firing that starts from 1.25 and 7: C * 2 gives 2.5 and I + 1
        // gives 8. The other bodies assign literals, among them the plain integers -7 and -1,
        // which must still come back as Currency and Int64.
        rtl::Currency c;
        int64_t i;
    } cases[] = {
        {"C := C * 2; I := I + 1", rtl::Currency::FromDouble(2.5), 8},
        {"C := 0.0001; I := 9000000000", rtl::Currency::FromDouble(0.0001), 9000000000LL},
        {"C := -7; I := -1", rtl::Currency::FromDouble(-7), -1},
    };
    for (const auto& c : cases) {
        // The script must stay alive until the meter has fired, because the handler runs inside it
        // after the main program has ended.
        TfsScript s(fsGlobalUnit());
        QStringList log;
        QString src = QStringLiteral("procedure Measure(Sender: TObject; var C: Currency; var I: Int64);\n"
                                     "begin %1; end;\nbegin Meter1.OnMeasure := @Measure; end.")
                          .arg(QString::fromUtf8(c.body));
        // An empty result means it compiled and ran without an error. Stopping here matters, since
        // otherwise the handler may not be connected.
        ASSERT_EQ(run(s, src, log), QString());
        // Calling an empty std::function would throw, so the connection is checked first.
        ASSERT_TRUE(bool(meter.OnMeasure));
        rtl::Currency cur = rtl::Currency::FromDouble(1.25);
        int64_t i = 7;
        meter.OnMeasure(cur, i);
        ASSERT_EQ(MeasureAdapter::received.size(), 2u);
        EXPECT_EQ(MeasureAdapter::received[0].VarType(), rtl::varCurrency) << c.body;
        EXPECT_EQ(MeasureAdapter::received[1].VarType(), rtl::varInt64) << c.body;
        // Raw is compared so that the match is exact, with no conversion through floating point.
        EXPECT_EQ(cur.Raw, c.c.Raw) << c.body;
        EXPECT_EQ(i, c.i) << c.body;
    }
}
