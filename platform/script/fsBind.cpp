// Registration side of the declarative bindings (fsBind.h).
#include "script/fsBind.h"

#include "fsEngine.h"

#include "rtl/Exception.h"

namespace fs {

namespace bind_detail {

namespace {
// A negative arity marks an accessor that takes the raw argument list, so there is no count to
// compare.
void checkArity(const QString& decl, size_t declared, int arity) {
    if (arity >= 0 && size_t(arity) != declared)
        throw rtl::Exception(QStringLiteral("Binding \"%1\": the declaration has %2 parameters, the accessor takes %3")
                                 .arg(decl)
                                 .arg(declared)
                                 .arg(arity));
}
} // namespace

void addFunction(TfsScript* unit, const QString& decl, TfsCallMethod call, const QString& category, int arity) {
    unit->AddMethod(decl, std::move(call), category);
    // The declaration is parsed by AddMethod, so its parameter count can be read only afterwards,
    // from the item just appended at the end.
    const HostItem* h = unit->impl()->items.back().get();
    checkArity(decl, h->decl.params.size(), arity);
}

void addMethod(TfsClassVariable* cls, const QString& decl, TfsCallMethod call, int arity, bool constructor) {
    if (constructor)
        cls->AddConstructor(decl, std::move(call));
    else
        cls->AddMethod(decl, std::move(call));
    // Relies on both branches appending the new member last.
    checkArity(decl, cls->Members().back()->decl.params.size(), arity);
}

// The noun brings its own article, as in "a string list".
void notAn(const QString& noun) { throw rtl::Exception(QStringLiteral("Access violation: object is not ") + noun); }

} // namespace bind_detail
} // namespace fs
