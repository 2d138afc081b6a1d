/*
 * Exercises COM-style objects end to end: calls by name on a live object, creation through a
 * factory registered in the process, and creation from a server library found through the registry
 * store. Probe supplies the first two parts with a hand-built dispatch table and a flag that tells
 * whether the object still exists. The library part registers the server, looks at the stored keys
 * directly, uses the class and unregisters it again. The order matters there, since creation has
 * to fail before registration and the keys have to be gone afterwards.
 */
#include "olecom/OleCom.h"
#include "registry/Registry.h"

#include <gtest/gtest.h>

using namespace olecom;

namespace {

// A class with a var parameter and a liveness flag.
class Probe : public ComObject {
public:
    // The destructor writes through this pointer too, so the flag must outlive the last reference
    // to the object.
    explicit Probe(bool* alive) : Alive(alive) { *Alive = true; }
    ~Probe() override { *Alive = false; }
    bool* Alive;
    QString Name;
    QString ProgID() const override { return QStringLiteral("Test.Probe"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IProbe"), QStringLiteral("IBase")}; }
    const DispatchTable& Table() const override {
        static const DispatchTable t = [] {
            DispatchTable base;
            base.property(
                QStringLiteral("Name"), 1,
                [](ComObject& o, VariantList&) { return Variant(static_cast<Probe&>(o).Name); },
                [](ComObject& o, VariantList& a) {
                    // In a put call the new value is the last argument, after any index arguments.
                    static_cast<Probe&>(o).Name = rtl::VarToStr(a.back());
                    return Variant();
                });
            base.method(QStringLiteral("Hello"), 2,
                        [](ComObject&, VariantList&) { return Variant(QStringLiteral("base")); });
            DispatchTable t(&base);
            // Overrides the parent's member and adds a var parameter.
            t.method(QStringLiteral("Hello"), 2,
                     [](ComObject&, VariantList&) { return Variant(QStringLiteral("derived")); });
            // The trailing 2 is the least number of arguments, so the handler may use a[0] and
            // a[1] without checking the size.
            t.method(
                QStringLiteral("Swap"), 3,
                [](ComObject&, VariantList& a) {
                    // Works on the caller's own list, which is how a var parameter hands a value
                    // back.
                    std::swap(a[0], a[1]);
                    return Variant();
                },
                2);
            // Throws a plain C++ exception, so the test can see how a failure that is not an
            // EOleError reaches the caller.
            t.method(QStringLiteral("Boom"), 4,
                     [](ComObject&, VariantList&) -> Variant { throw std::runtime_error("boom text"); });
            return t;
        }();
        return t;
    }
};

} // namespace

TEST(OleCom, MembersByNameCountsAndFailures) {
    bool alive = false;
    {
        ComPtr<Probe> p(new Probe(&alive));
        rtl::Variant v = p.toVariant(); // a second reference
        // One reference is held by p and one by the variant, which makes 2.
        EXPECT_EQ(p->RefCount(), 2);
        PutProperty(v.ToDispatch(), "name", Variant(QStringLiteral("x")));
        EXPECT_EQ(rtl::VarToStr(GetProperty(v.ToDispatch(), "NAME")), "x");
        EXPECT_EQ(rtl::VarToStr(CallMethod(p.get(), "hello")), "derived");

        VariantList args{Variant(1), Variant(QStringLiteral("two"))};
        // Invoke is called directly with a named list, so the swapped values can be read from args
        // afterwards.
        p->Invoke("Swap", rtl::InvokeKind::Method, args);
        EXPECT_EQ(rtl::VarToStr(args[0]), "two");
        EXPECT_EQ(args[1].ToInteger(), 1);

        try {
            CallMethod(p.get(), "Boom");
            FAIL();
        } catch (const EOleError& e) {
            EXPECT_EQ(e.Message(), "boom text");
            EXPECT_EQ(e.Source(), "Test.Probe");
            EXPECT_EQ(e.InterfaceName(), "IProbe");
            // An exception without a code of its own arrives as an EOleError with the general
            // code, keeping its text.
            EXPECT_EQ(e.HResult(), E_UNEXPECTED_);
        }
        try {
            CallMethod(p.get(), "Missing");
            FAIL();
        } catch (const EOleError& e) { EXPECT_EQ(e.HResult(), DISP_E_MEMBERNOTFOUND_); }
        // Swap needs two arguments, so its handler is not entered with one.
        EXPECT_THROW(CallMethod(p.get(), "Swap", {Variant(1)}), EOleError); // too few arguments
        EXPECT_THROW(PutProperty(p.get(), "Hello", Variant(1)), EOleError); // no put
        int id = p->GetIDOfName("SWAP");
        EXPECT_GE(id, 0);
        // The id from GetIDOfName serves as a position in the table here, and is not the dispatch
        // id 3 that the entry carries.
        EXPECT_EQ(p->Table().at(id).dispId, 3);
        EXPECT_TRUE(p->Supports("ibase"));
        EXPECT_FALSE(p->Supports("IOther"));
        EXPECT_TRUE(Query<Probe>(v.ToDispatch()));
        EXPECT_TRUE(alive);
    }
    // Both p and v have left the scope, so the last reference is gone and the destructor has
    // cleared the flag.
    EXPECT_FALSE(alive);
}

TEST(OleCom, ProcessClassTable) {
    bool alive = false;
    const QString clsid = ClassIdFromName("Test.Probe");
    EXPECT_EQ(clsid, ClassIdFromName("Test.Probe")); // fixed per name
    EXPECT_TRUE(clsid.startsWith('{'));
    // The factory lambda holds a reference to the local flag, so the class has to be revoked
    // before this test ends.
    RegisterClassObject(
        std::make_shared<ClassFactory>(clsid, "Test.Probe", [&] { return ComPtr<ComObject>(new Probe(&alive)); }));
    ComPtr<ComObject> o = CreateOleObject("test.probe");
    EXPECT_EQ(rtl::VarToStr(CallMethod(o.get(), "Hello")), "derived");
    // Revoking comes while o is still held: it removes the class from the table, and the object
    // itself is released on the next line.
    RevokeClassObject(clsid);
    o.reset();
    try {
        CreateOleObject("Test.Probe");
        FAIL();
    } catch (const EOleError& e) {
        EXPECT_EQ(e.HResult(), CO_E_CLASSSTRING_);
        // the class, in Russian, with the command that registers a server
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Класс Test.Probe не зарегистрирован. "))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("qim-regsvr"))) << e.what();
    }
}

TEST(OleCom, InProcessServerRegistration) {
    const QString path = QStringLiteral(OLECOM_TEST_SERVER);
    // Shows that the class is unknown beforehand, so the later success must come from the
    // registration.
    EXPECT_THROW(CreateOleObject("OleTest.Counter"), EOleError);
    ASSERT_EQ(RegisterServerLibrary(path), S_OK_);

    registry::TRegistry reg;
    const QString clsid = ClassIdFromName("OleTest.Counter");
    // Reads the store itself, because a successful creation alone would not show which path was
    // recorded.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32"));
    EXPECT_EQ(reg.ReadString(""), path);
    EXPECT_EQ(reg.ReadString("ThreadingModel"), "Apartment");
    reg.CloseKey();

    ComPtr<ComObject> c = CreateOleObject("OleTest.Counter");
    PutProperty(c.get(), "Value", Variant(40));
    // Value was set to 40, so adding 2 gives 42 only if the object keeps its state between calls.
    EXPECT_EQ(CallMethod(c.get(), "Add", {Variant(2)}).ToInteger(), 42);
    EXPECT_TRUE(c->Supports("ICounter"));
    try {
        CallMethod(c.get(), "Fail");
        FAIL();
    } catch (const EOleError& e) {
        EXPECT_EQ(e.Message(), "Сбой счётчика");
        EXPECT_EQ(e.Source(), "OleTest.Counter");
    }
    ASSERT_EQ(UnregisterServerLibrary(path), S_OK_);
    // A fresh TRegistry checks that the ProgID key went as well.
    EXPECT_FALSE(registry::TRegistry().KeyExists("Software\\Classes\\OleTest.Counter"));
    EXPECT_THROW(RegisterServerLibrary("/nonexistent/lib.so"), EOleError);
}
