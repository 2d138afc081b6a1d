// Host objects: Qt objects by AddForm with their properties, sets for set parameters,
// late-bound dispatch objects and reflection.
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include "script/fsUI.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace fs;

namespace {
// A late-bound object like the ones the DOM and COM layers hand to scripts.
class Counter : public rtl::DispatchObject {
public:
    int value = 0;
    // Names are matched on an upper-case copy, so a script may spell them in either case. The
    // arguments come as a modifiable list, which lets a call hand values back through it.
    Variant Invoke(const QString& name, rtl::InvokeKind kind, VariantList& args) override {
        QString n = name.toUpper();
        if (n == u"VALUE") {
            // The assigned value is read from the end of the list. A kind other than PropertyPut
            // falls through to the read below.
            if (kind == rtl::InvokeKind::PropertyPut) {
                value = args.back().ToInteger();
                return Variant();
            }
            return Variant(value);
        }
        if (n == u"ADD") {
            value += args.at(0).ToInteger();
            return Variant(value);
        }
        // Only a read is served: Item[4] gives 400, while another kind with this name ends in the
        // exception at the bottom.
        if (n == u"ITEM" && kind == rtl::InvokeKind::PropertyGet) return Variant(args.at(0).ToInteger() * 100);
        // Writes the exchanged values into the argument list itself. The script's a and b change
        // only because the caller copies the list back to the variables after the call.
        if (n == u"SWAP") {
            Variant t = args[0];
            args[0] = args[1];
            args[1] = t;
            return Variant();
        }
        // Quotes the name as it was received, not the upper-case copy. The expected "Unknown name:
        // NOPE" for a script that wrote Nope therefore shows that names already arrive in upper
        // case.
        throw rtl::Exception(QStringLiteral("Unknown name: ") + name);
    }
};
} // namespace

TEST(Host, FormComponentsAndQtProperties) {
    QObject form;
    form.setObjectName(QStringLiteral("FmTest"));
    // The form is the parent, so it deletes the timer, and the parent link is also how the timer
    // becomes a component of the form.
    auto* timer = new QTimer(&form);
    timer->setObjectName(QStringLiteral("Timer1"));
    TfsScript scope(fsGlobalUnit());
    scope.AddForm(&form);
    // Names are looked up in s, then in scope with the form's items, then in the global unit.
    // scope is declared first so that it outlives the script that refers to it.
    TfsScript s(&scope);
    QStringList log;
    addLog(s, log);
    int owner = 0;
    // Only the address of owner matters: it tags what is registered while AddedBy is set, and
    // RemoveItems takes out the items with that tag. Resetting AddedBy keeps later registrations
    // out of the group.
    fsGlobalUnit()->AddedBy = &owner;
    fsGlobalUnit()->AddClass(QStringLiteral("QObject"), QStringLiteral("TComponent"));
    fsGlobalUnit()->AddedBy = nullptr;
    // Reaches the timer by its bare name, through the form and by FindComponent, with different
    // letter case, so these routes must all end at the same object.
    s.Lines = QStringList{QStringLiteral("var f: TComponent; begin Timer1.Interval := 250; Log(Timer1.interval); "
                                         "Log(FmTest.Timer1.SingleShot); Log(Self.Name);"),
                          QStringLiteral("f := FmTest; Log(f.ComponentCount); Log(f.Components[0].Name); "
                                         "Log(f.FindComponent('timer1').Interval); end.")};
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(timer->interval(), 250);
    EXPECT_EQ(log, (QStringList{QStringLiteral("250"), QStringLiteral("False"), QStringLiteral("FmTest"),
                                QStringLiteral("1"), QStringLiteral("Timer1"), QStringLiteral("250")}));
    fsGlobalUnit()->RemoveItems(&owner);
    EXPECT_GE(scope.ItemsCount(), 3);
    EXPECT_TRUE(scope.ItemsText().contains(QStringLiteral("Timer1")));
    // The form itself comes first among the items, and the reference leads back to the same
    // QObject rather than to a copy.
    EXPECT_EQ(ObjectQObject(scope.ItemObject(0)), &form);
}

TEST(Host, SetsDispatchObjectsAndReflection) {
    TfsScript s(fsGlobalUnit());
    // Starts at a value the script's set cannot produce, so a TakeSet that was never called is
    // noticed.
    int mask = -1;
    VariantList arr;
    s.AddEnumSet(QStringLiteral("TPhases"), QStringLiteral("phStart, phWork, phEnd"));
    s.AddMethod(QStringLiteral("procedure TakeSet(P: TPhases; V: Variant)"),
                [&](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    // A set arrives as a bit mask with one bit for each name in declaration order:
                    // phStart is 1, phWork 2 and phEnd 4, so [phStart, phEnd] gives 5.
                    mask = p[0].ToInteger();
                    // The bracketed list for a Variant parameter arrives as a zero-based array.
                    // Its elements are copied out because p belongs to the call.
                    for (int k = 0; k < rtl::VarArrayLength(p[1]); ++k) arr.push_back(p[1].Item(k));
                    return Variant();
                });
    auto* counter = new Counter;
    // The script gets just the dispatch interface, so member names are resolved by Invoke at run
    // time. That is why Cnt.Nope compiles and fails only when executed, where the script can catch
    // it.
    s.AddObject(QStringLiteral("Cnt"), Variant(static_cast<rtl::IDispatchLike*>(counter)));
    QStringList log;
    addLog(s, log);
    s.Lines = QString::fromUtf8("var a, b: Variant; ph: TPhases;\n"
                                "begin\n"
                                "  ph := [phStart, phEnd]; TakeSet(ph, [1, 'x']);\n"
                                "  Cnt.Value := 5; Cnt.Add(3); Log(Cnt.Value);\n"
                                "  a := 1; b := 2; Cnt.Swap(a, b); Log(a); Log(b);\n"
                                "  try Cnt.Nope; except Log(LastException.Message); end;\n"
                                "  Log(Cnt.Item[4]);\n"
                                "  try StrToInt('z'); except on E: Exception do Log(E.ClassName); end;\n"
                                "end.")
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(mask, 5);
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(rtl::VarToStr(arr[1]), QStringLiteral("x"));
    // 8 is 5 + 3 through Value and Add, and 2 then 1 are the swapped variables. The last entry
    // shows that a handler for the base class Exception still sees the class actually raised.
    EXPECT_EQ(log, (QStringList{QStringLiteral("8"), QStringLiteral("2"), QStringLiteral("1"),
                                QStringLiteral("Unknown name: NOPE"), QStringLiteral("400"),
                                QStringLiteral("EConvertError")}));
    // statements and items
    EXPECT_GT(s.StatementsCount(), 5);
    const TfsStatement* st = s.Statement(0);
    ASSERT_NE(st, nullptr);
    // Positions are line:column counted from 1. The first statement is the assignment to ph, on
    // the third source line after two spaces.
    EXPECT_EQ(st->SourcePos, QStringLiteral("3:3"));
    EXPECT_EQ(st->Programm, &s);
    EXPECT_EQ(s.Statement(-1), nullptr);
    // ItemsCount() is one past the last valid index. Out-of-range indexes give an empty name here
    // and a null statement above, not an exception.
    EXPECT_EQ(s.ItemName(s.ItemsCount()), QString());
    bool sawGlobal = false;
    // IntToStr is not declared by this script, so it can only be seen when the enumeration goes on
    // into the parent unit, which the final true asks for.
    s.EnumerateItems(
        [&](const TfsItemInfo& i) {
            if (i.Name == u"IntToStr") sawGlobal = true;
        },
        true);
    EXPECT_TRUE(sawGlobal);
}

TEST(Host, VariablesAndIncludes) {
    Variant hostVar(5);
    TfsScript s(fsGlobalUnit());
    // The script works on the host's own Variant through this pointer, so hostVar must outlive the
    // runs. It logs 5, then stores 5 * 2 = 10 where the host reads it.
    s.AddVariable(QStringLiteral("Shared"), QStringLiteral("Integer"), &hostVar);
    QStringList log;
    addLog(s, log);
    QString dir = QStringLiteral(QIM_TEST_DATA);
    // The source still comes from Lines; this name supplies the folder in which include files are
    // found.
    s.MainFileName = dir + QStringLiteral("/main.pfs");
    s.Lines = QStringList{QStringLiteral("{$I inc.pfs}"),
                          QStringLiteral("begin Log(Shared); Shared := Shared * 2; Log(FromInclude); end.")};
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(hostVar.ToInteger(), 10);
    EXPECT_EQ(log, (QStringList{QStringLiteral("5"), QStringLiteral("included")}));
    // an error inside the include file names it and its line
    s.Lines = QStringList{QStringLiteral("{$I badinc.pfs}"), QStringLiteral("begin end.")};
    EXPECT_FALSE(s.Compile());
    EXPECT_EQ(s.ErrorUnit, QStringLiteral("badinc.pfs"));
    // The position counts lines within the include file. The main source has a second line too, so
    // ErrorPos is only meaningful together with ErrorUnit.
    EXPECT_EQ(s.ErrorPos, QStringLiteral("2:3"));
    s.Lines = QStringList{QStringLiteral("{$I nosuch.pfs}"), QStringLiteral("begin end.")};
    EXPECT_FALSE(s.Compile());
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("Cannot open include file: nosuch.pfs"));
}

namespace {
// Stands in for real dialogs: it records each request as text and returns fixed answers, so the
// script runs without a user.
struct FakeUI : TfsUI {
    QStringList shown;
    void ShowMessage(const QString& t) override { shown << t; }
    int MessageDlg(const QString& t, int type, int buttons) override {
        shown << QStringLiteral("%1/%2/%3").arg(t).arg(type).arg(buttons);
        // The script sees this result as mrNo, which sends it into the branch that shows "no".
        return 7;
    }
    bool InputQuery(const QString& c, const QString& p, QString& v) override {
        // The incoming text is recorded before it is overwritten, so both directions of v can be
        // checked: "def" goes in and "typed" comes back. Returning true means the input was
        // accepted.
        shown << c + QLatin1Char('/') + p + QLatin1Char('/') + v;
        v = QStringLiteral("typed");
        return true;
    }
};
} // namespace

TEST(Host, DialogsThroughTheInjectedUI) {
    FakeUI ui;
    SetScriptUI(&ui);
    TfsScript s(fsGlobalUnit());
    s.Lines = QString::fromUtf8("var v: String; r: Integer;\n"
                                "begin\n"
                                "  ShowMessage('hello');\n"
                                "  r := MessageDlg('sure?', mtConfirmation, [mbYes, mbNo], 0);\n"
                                "  if r = mrNo then ShowMessage('no');\n"
                                "  v := 'def';\n"
                                "  if InputQuery('Cap', 'Prompt', v) then ShowMessage(v);\n"
                                "end.")
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    // The UI pointer is shared by all scripts and ui is a local, so it is withdrawn before ui is
    // destroyed.
    SetScriptUI(nullptr);
    // The set [mbYes, mbNo] reaches the dialog as the mask 3, and the script's fourth argument, 0,
    // is not passed on to the UI.
    EXPECT_EQ(ui.shown, (QStringList{QStringLiteral("hello"), QStringLiteral("sure?/3/3"), QStringLiteral("no"),
                                     QStringLiteral("Cap/Prompt/def"), QStringLiteral("typed")}));
}

// References are cached by address. Asking again for the same class or an ancestor returns the
// existing reference, but an unrelated class means the memory now holds another object, so the old
// reference is cut off and a new one made.
TEST(Host, ReusedAddressGetsAFreshReference) {
    struct A {
        int x = 1;
    };
    TfsScript g; // classes for the test
    int owner = 0;
    fsGlobalUnit()->AddedBy = &owner;
    fsGlobalUnit()->AddClass(QStringLiteral("TAlpha"), QStringLiteral("TObject"));
    fsGlobalUnit()->AddClass(QStringLiteral("TBeta"), QStringLiteral("TObject"));
    fsGlobalUnit()->AddedBy = nullptr;
    A obj;
    Variant a = MakeObjectRaw(&obj, nullptr, QStringLiteral("TAlpha"), nullptr);
    Variant a2 = MakeObjectRaw(&obj, nullptr, QStringLiteral("TObject"), nullptr); // an ancestor: same reference
    EXPECT_EQ(a.ToDispatch(), a2.ToDispatch());
    Variant b = MakeObjectRaw(&obj, nullptr, QStringLiteral("TBeta"), nullptr); // unrelated: a new object there
    EXPECT_NE(a.ToDispatch(), b.ToDispatch());
    // The old reference must not lead to the new occupant: a script still holding a would
    // otherwise treat a TBeta as a TAlpha.
    EXPECT_EQ(ObjectPtr(a), nullptr);
    EXPECT_EQ(ObjectClass(b)->Name(), QStringLiteral("TBeta"));
    fsGlobalUnit()->RemoveItems(&owner);
}

TEST(Host, QtSignalsAsEvents) {
    int owner = 0;
    fsGlobalUnit()->AddedBy = &owner;
    TfsClassVariable* c = fsGlobalUnit()->AddClass(QStringLiteral("QObject"), QStringLiteral("TComponent"));
    // The signal's QString argument becomes the handler's NewName, after the Sender that the event
    // supplies first.
    c->AddEvent(QStringLiteral("OnNameChanged"), SignalEventFactory("objectNameChanged(QString)"));
    fsGlobalUnit()->AddedBy = nullptr;
    QObject obj;
    obj.setObjectName(QStringLiteral("Source"));
    TfsScript s(fsGlobalUnit());
    s.AddObject(QStringLiteral("Src"), MakeObject(&obj, QStringLiteral("QObject")));
    QStringList log;
    addLog(s, log);
    s.Lines =
        QStringList{QStringLiteral("procedure Changed(Sender: TObject; NewName: String); begin Log(NewName); end;"),
                    QStringLiteral("begin Src.OnNameChanged := @Changed; end.")};
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    // Running the script only connects the handler. It is called later, when the host renames obj,
    // so s has to stay alive after Execute returns.
    s.Execute();
    obj.setObjectName(QStringLiteral("Renamed"));
    EXPECT_EQ(log, QStringList{QStringLiteral("Renamed")});
    // a failing handler reports through the event error handler, not through Qt
    QString reported;
    SetEventErrorHandler([&](const QString& m) { reported = m; });
    // Compiling new source in the same script also drops the first handler: renaming to "X"
    // reaches only the raising one, and the log stays unchanged.
    s.Lines = QStringList{QStringLiteral("procedure Changed(Sender: TObject; NewName: String); begin raise "
                                         "Exception.Create('bad ' + NewName); end;"),
                          QStringLiteral("begin Src.OnNameChanged := @Changed; end.")};
    ASSERT_TRUE(s.Compile());
    s.Execute();
    obj.setObjectName(QStringLiteral("X"));
    EXPECT_EQ(reported, QStringLiteral("bad X"));
    // The error handler captures the local reported by reference, so it is removed before that
    // variable goes out of scope.
    SetEventErrorHandler(nullptr);
    s.Clear(); // disconnected
    obj.setObjectName(QStringLiteral("Again"));
    EXPECT_EQ(log, QStringList{QStringLiteral("Renamed")});
    // obj lives on the stack and its address may be used again, so the reference kept for it is
    // dropped first.
    ForgetObject(&obj);
    fsGlobalUnit()->RemoveItems(&owner);
}

// An object comes back only as its own C++ type or a public base of it (a second base at its own
// address); anything else is no object for ObjectOf and a script error naming both classes for
// ObjectArg. A part dies with its owner; a Free of what the script does not own deletes nothing.
TEST(Host, ObjectsComeBackOnlyAsWhatTheyAre) {
    struct First {
        virtual ~First() = default;
        int a = 1;
    };
    struct Second {
        virtual ~Second() = default;
        int b = 2;
    };
    // Second lies behind First, at a different address from the whole object. Handing out the
    // unadjusted pointer as a Second would read the wrong part of the object.
    struct Both : First, Second {};
    struct Other {
        int c = 3;
    };
    int owner = 0;
    fsGlobalUnit()->AddedBy = &owner;
    fsGlobalUnit()->AddClass(QStringLiteral("TBoth"), QStringLiteral("TObject"));
    fsGlobalUnit()->AddClass(QStringLiteral("TOther"), QStringLiteral("TObject"));
    fsGlobalUnit()->AddedBy = nullptr;
    // Ties the C++ type to its script name, which is how the error below can say TOther was
    // expected when given only the template type.
    RegisterObjectClassName(typeid(Other), QStringLiteral("TOther"));
    // Allocated on the heap because the script reference takes ownership: FreeObject(v) below
    // deletes it.
    auto* both = new Both;
    Variant v = MakeObject(both, QStringLiteral("TBoth"));
    EXPECT_EQ(ObjectOf<Both>(v), both);
    EXPECT_EQ(ObjectOf<Second>(v), static_cast<Second*>(both));
    EXPECT_EQ(ObjectOf<Second>(v)->b, 2) << "the base's own address, found again from the cache";
    EXPECT_EQ(ObjectOf<Other>(v), nullptr);
    // An empty Variant counts as a null object and passes without an error, unlike an object of
    // the wrong class or a freed one.
    EXPECT_EQ(ObjectArg<Other>(Variant()), nullptr);
    try {
        ObjectArg<Other>(v);
        ADD_FAILURE() << "an object of another class taken";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid class: an object of class TOther expected, TBoth given"));
    }
    Other part;
    Variant p = MakePart(&part, QStringLiteral("TOther"), v);
    EXPECT_EQ(ObjectOf<Other>(p), &part);
    FreeObject(p); // not the script's: let go, not deleted (a delete of a stack object would fail)
    // Letting go of the part ended its earlier reference, so a new one is made for the same
    // address before the owner is freed.
    p = MakePart(&part, QStringLiteral("TOther"), v);
    FreeObject(v);
    EXPECT_EQ(ObjectOf<Other>(p), nullptr) << "the part died with its owner";
    try {
        // ObjectOf gives null for a dead part, but ObjectArg throws, so a freed object is not
        // mistaken for an argument deliberately left empty.
        ObjectArg<Other>(p);
        ADD_FAILURE() << "a dead part taken";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Access to a freed object of class TOther"));
    }
    fsGlobalUnit()->RemoveItems(&owner);
}
