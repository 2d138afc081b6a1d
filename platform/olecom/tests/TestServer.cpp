// An in-process server for the runtime's tests: one class "OleTest.Counter".
#include "olecom/OleCom.h"

namespace {

using namespace olecom;

// Keeps one integer between calls and offers one member of each sort the tests need: a writable
// property, a method with an argument, and a method that fails.
class Counter : public ComObject {
public:
    int Value = 0;
    QString ProgID() const override { return QStringLiteral("OleTest.Counter"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("ICounter"), QStringLiteral("IBase")}; }
    const DispatchTable& Table() const override {
        // Built once on first use and shared by all Counter objects, so the handlers take the
        // object as a parameter and hold no state.
        static const DispatchTable t = [] {
            DispatchTable t;
            t.property(
                QStringLiteral("Value"), 1,
                [](ComObject& o, VariantList&) { return Variant(static_cast<Counter&>(o).Value); },
                [](ComObject& o, VariantList& a) {
                    static_cast<Counter&>(o).Value = a.back().ToInteger();
                    return Variant();
                });
            t.method(
                QStringLiteral("Add"), 2,
                [](ComObject& o, VariantList& a) {
                    auto& c = static_cast<Counter&>(o);
                    // Adds to the stored value and returns the new total: 40 and an argument of 2
                    // give 42. The least count of 1 below makes a[0] present.
                    c.Value += a[0].ToInteger();
                    return Variant(c.Value);
                },
                1);
            t.method(QStringLiteral("Fail"), 3, [](ComObject&, VariantList&) -> Variant {
                // An ordinary exception, not an EOleError, so the test can check what crosses the
                // library boundary.
                throw rtl::Exception(QStringLiteral("Сбой счётчика"));
            });
            return t;
        }();
        return t;
    }
};

// The module is made on first use and then shared, so the entry points below all work with one
// list of classes.
ServerModule& module() {
    static ServerModule m = [] {
        ServerModule m(QStringLiteral("OleTest"));
        m.Add(std::make_shared<ClassFactory>(ClassIdFromName(QStringLiteral("OleTest.Counter")),
                                             QStringLiteral("OleTest.Counter"),
                                             [] { return ComPtr<ComObject>(new Counter); }));
        return m;
    }();
    return m;
}

} // namespace

QIM_OLECOM_SERVER_ENTRY_POINTS(module())
