// Members declared once with ClassMembers: dispatch by name, by position and
// by dispatch id, value conversion, overrides, levels, annotations and the
// reflection list all come from the one declaration.
#include "olecom/Members.h"

#include <gtest/gtest.h>

using namespace olecom;

namespace {

// Annotation payload for the member "No". The table keeps it beside the member and annotationAs
// gives it back by its type.
struct Row {
    QString xmlName;
};

class Part : public ComObject {
public:
    int FNo = 0;
    QString FName;
    rtl::TDateTime FWhen = 0;
    rtl::Currency FSum;
    bool FFlag = false;
    int FCalls = 0;
    ComPtr<Part> FChild;

    // Stores the sum in FNo as well as returning it, so a call also changes the property "No".
    int Add(int a, int b) { return FNo = a + b; }
    QString Label(const QString& prefix) const { return prefix + FName; }
    void Touch() { ++FCalls; }
    // Creates the child on the first call and keeps a reference in FChild, so later calls hand out
    // the same object.
    ComPtr<Part> Child() {
        if (!FChild) FChild = ComPtr<Part>(new Part);
        return FChild;
    }
    // Accepts 0 to 2 and returns ten times the index, so 2 gives 20. Index 3 throws, and the
    // failure test expects this text in the resulting EOleError.
    int Item(int i) const {
        if (i < 0 || i > 2) throw rtl::Exception(QStringLiteral("Индекс вне диапазона"));
        return i * 10;
    }

    // Static, so SubPart can name this table as its parent and a test can read it without an
    // instance. The local static is built once and keeps its address for the rest of the process.
    static const DispatchTable& PartTable() {
        // The order of these calls fixes the positions: No is 0, Name is 1, and so on to Deny at
        // 10. The reflection test compares by position, so a new member belongs at the same place
        // in its cases list.
        static const DispatchTable t =
            ClassMembers<Part>()
                .field(u"No", 11, &Part::FNo)
                .annotate(Row{QStringLiteral("Number")})
                .field(u"Name", 12, &Part::FName)
                .dateField(u"When", 13, &Part::FWhen)
                .field(u"Sum", 14, &Part::FSum)
                .readOnlyField(u"Flag", 15, &Part::FFlag)
                .method(u"Add", 16, &Part::Add)
                .method(u"Label", 17, &Part::Label)
                .method(u"Touch", 18, &Part::Touch)
                .object(u"Child", 19, &Part::Child)
                .readOnly(u"Item", 20, &Part::Item)
                .method(u"Deny", 21,
                        [](Part&) { throw EOleError(QStringLiteral("Interface not supported"), E_NOINTERFACE_); })
                .table();
        return t;
    }
    const DispatchTable& Table() const override { return PartTable(); }
    QString ProgID() const override { return QStringLiteral("Test.Part"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IPart")}; }
};

class SubPart : public Part {
public:
    QString FExtra;
    const DispatchTable& Table() const override {
        // Extra is new and is added after the parent's members. Name repeats the parent's name and
        // id 12, so it takes over position 1 and turns from a writable property into a read-only
        // one.
        static const DispatchTable t = ClassMembers<SubPart>(&PartTable())
                                           .field(u"Extra", 101, &SubPart::FExtra)
                                           .readOnly(u"Name", 12, [](SubPart& p) { return p.FName.toUpper(); })
                                           .table();
        return t;
    }
    QString ProgID() const override { return QStringLiteral("Test.SubPart"); }
};

} // namespace

TEST(Members, OneDeclarationServesEveryCaller) {
    ComPtr<Part> p(new Part);
    // The lower-case name is deliberate: lookup by name ignores case.
    PutProperty(p.get(), "no", Variant(7));
    PutProperty(p.get(), "Name", Variant(QStringLiteral("Иван")));
    PutProperty(p.get(), "When", Variant::FromDate(45000.5));
    PutProperty(p.get(), "Sum", Variant(12.5));
    EXPECT_EQ(p->FNo, 7);
    EXPECT_EQ(p->FName, QStringLiteral("Иван"));
    EXPECT_EQ(p->FWhen, 45000.5);
    // Currency counts in ten-thousandths, so 12.5 is held as 125000.
    EXPECT_EQ(p->FSum.Raw, 125000);
    EXPECT_TRUE(GetProperty(p.get(), "When").ToDate() == 45000.5);

    // Arguments converted by the declared types; results likewise.
    EXPECT_EQ(CallMethod(p.get(), "Add", {Variant(QStringLiteral("2")), Variant(3)}).ToInteger(), 5);
    EXPECT_EQ(rtl::VarToStr(CallMethod(p.get(), "Label", {Variant(QStringLiteral("г-н "))})), "г-н Иван");
    CallMethod(p.get(), "Touch");
    EXPECT_EQ(p->FCalls, 1);
    // Item takes an index and is declared read-only, so it is read as a property with an argument.
    EXPECT_EQ(GetProperty(p.get(), "Item", {Variant(2)}).ToInteger(), 20);

    // A sub-object accessor: the same object each time, as method or property.
    Variant c1 = CallMethod(p.get(), "Child");
    // The child was created by the method call above. Equal pointers below show that the property
    // route reaches the stored object instead of making another.
    Variant c2 = GetProperty(p.get(), "child");
    EXPECT_TRUE(c1.ToDispatch() != nullptr);
    EXPECT_EQ(c1.ToDispatch(), c2.ToDispatch());

    // Empty values convert to the type's zero value.
    PutProperty(p.get(), "No", Variant());
    EXPECT_EQ(p->FNo, 0);
}

TEST(Members, FailuresAndShapes) {
    ComPtr<Part> p(new Part);
    // Runs f and returns the message of the EOleError it raises, checking the source on the way. A
    // null string means nothing was thrown; another exception type would escape and fail the test.
    auto text = [&](const std::function<void()>& f) -> QString {
        try {
            f();
        } catch (const EOleError& e) {
            EXPECT_EQ(e.Source(), "Test.Part");
            return e.Message();
        }
        return QString();
    };
    // Add declares two parameters, so one argument is refused before the method runs.
    EXPECT_EQ(text([&] { CallMethod(p.get(), "Add", {Variant(1)}); }), "Invalid number of parameters: Add");
    // Writing a read-only member is reported as if the name did not exist, not as a separate
    // error.
    EXPECT_EQ(text([&] { PutProperty(p.get(), "Flag", Variant(true)); }), "Member not found: Flag");
    EXPECT_EQ(text([&] { GetProperty(p.get(), "Item", {Variant(3)}); }), "Индекс вне диапазона");
    // Only the presence of a message is checked, because the conversion chooses its wording.
    EXPECT_EQ(text([&] { PutProperty(p.get(), "No", Variant(QStringLiteral("abc"))); }).isEmpty(), false);
    // An OLE error from inside keeps its text and code, with the called
    // object as its source.
    try {
        CallMethod(p.get(), "Deny");
        // Reached only when the call returns normally, which would otherwise let the test pass
        // without checking anything.
        FAIL();
    } catch (const EOleError& e) {
        EXPECT_EQ(e.Message(), "Interface not supported");
        // The code thrown inside Deny must come through unchanged; an ordinary exception would get
        // a general one instead.
        EXPECT_EQ(e.HResult(), E_NOINTERFACE_);
        EXPECT_EQ(e.Source(), "Test.Part");
        EXPECT_EQ(e.InterfaceName(), "IPart");
    }
}

TEST(Members, ReflectionLevelsOverridesAndAnnotations) {
    const DispatchTable& t = Part::PartTable();
    struct Case {
        const char* name;
        int dispId;
        MemberKind kind;
        ValueType type;
    };
    const Case cases[] = {
        {"No", 11, MemberKind::Property, ValueType::Integer},   {"Name", 12, MemberKind::Property, ValueType::Text},
        {"When", 13, MemberKind::Property, ValueType::Date},    {"Sum", 14, MemberKind::Property, ValueType::Currency},
        {"Flag", 15, MemberKind::ReadOnly, ValueType::Boolean}, {"Add", 16, MemberKind::Method, ValueType::Integer},
        {"Label", 17, MemberKind::Method, ValueType::Text},     {"Touch", 18, MemberKind::Method, ValueType::None},
        {"Child", 19, MemberKind::Method, ValueType::Object},   {"Item", 20, MemberKind::ReadOnly, ValueType::Integer},
        {"Deny", 21, MemberKind::Method, ValueType::None},
    };
    // Stops the test on a mismatch, because the loop below indexes members() by the size of cases.
    ASSERT_EQ(t.count(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& m = t.members()[i];
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(m.name, QString::fromLatin1(cases[i].name));
        EXPECT_EQ(m.dispId, cases[i].dispId);
        EXPECT_EQ(m.kind(), cases[i].kind);
        EXPECT_EQ(m.type, cases[i].type);
        EXPECT_EQ(m.level, 0);
        // The result is a position, not an id: dispatch id 11 is found at 0, and 21 at 10.
        EXPECT_EQ(t.findDispId(cases[i].dispId), int(i));
    }
    EXPECT_EQ(t.at(0).annotationAs<Row>()->xmlName, "Number");
    // A member declared without an annotation answers with a null pointer.
    EXPECT_EQ(t.at(1).annotationAs<Row>(), nullptr);
    // The minimum comes from the signature of Add, which has two parameters; the declaration
    // states no count.
    EXPECT_EQ(t.at(t.find("add")).minArgs, 2);

    // A derived list: the parent's members first, an override in its place.
    ComPtr<SubPart> s(new SubPart);
    const DispatchTable& st = s->Table();
    EXPECT_EQ(st.level(), 1);
    // The override stays where the parent had Name, so positions known from the parent table
    // remain valid for SubPart.
    EXPECT_EQ(st.find("Name"), 1);
    EXPECT_EQ(st.at(1).level, 1);
    EXPECT_EQ(st.at(1).kind(), MemberKind::ReadOnly);
    EXPECT_EQ(st.at(st.find("Extra")).level, 1);
    // An inherited member keeps the level of the class that declared it, while new and overriding
    // members carry level 1.
    EXPECT_EQ(st.at(st.find("No")).level, 0);
    s->FName = QStringLiteral("abc");
    // The field still holds "abc"; the upper case comes from the overriding getter, which shows
    // that the derived entry is the one called.
    EXPECT_EQ(rtl::VarToStr(GetProperty(s.get(), "Name")), "ABC");
    PutProperty(s.get(), "Extra", Variant(QStringLiteral("x")));
    EXPECT_EQ(s->FExtra, "x");
    EXPECT_EQ(ValueTypeName(ValueType::Date), "TDateTime");
    EXPECT_EQ(MemberKindName(MemberKind::ReadOnly), "read-only property");
}
