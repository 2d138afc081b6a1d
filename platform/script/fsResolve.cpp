// Name resolution: a script's own registrations, its parent chain and the global unit; classes
// and their members by name.
#include "fsEngine.h"

#include "rtl/Exception.h"

namespace fs {

namespace {
QString up(const QString& s) { return s.toUpper(); }
} // namespace

HostItem* resolveHost(const TfsScript* s, const QString& u) {
    int guard = 0;
    bool sawGlobal = false;
    for (const TfsScript* p = s; p && guard < 64; p = p->Parent(), ++guard) {
        if (p == engine().global.get()) sawGlobal = true;
        if (HostItem* h = p->impl()->find(u)) return h;
        if (p->impl()->parentFreed)
            throw rtl::Exception(QStringLiteral("Access to a freed object of class TfsScript (the parent of %1)")
                                     .arg(p->ModuleName.isEmpty() ? QStringLiteral("a script") : p->ModuleName));
    }
    if (!sawGlobal) {
        if (TfsScript* g = fsGlobalUnit()) return g->impl()->find(u);
    }
    return nullptr;
}

// Class lookups come with every object made, exception raised and handler tried; the answers are
// kept by the name as written until the registrations change.
TfsClassVariable* findClass(const QString& name) {
    TfsScript* g = fsGlobalUnit();
    if (!g) return nullptr;
    EngineState& e = engine();
    // the names asked last (an object's class, the class a constructor names) compare before any hashing
    for (const auto& r : e.recentClasses)
        if (r.gen == e.regGen && r.global == g && r.name == name) return r.cls;
    auto remember = [&](TfsClassVariable* cls) {
        e.recentClasses[e.recentNext++ % std::size(e.recentClasses)] = {name, e.regGen, g, cls};
        return cls;
    };
    auto c = e.classByName.constFind(name);
    if (c != e.classByName.constEnd() && c->gen == e.regGen && c->global == g) return remember(c->cls);
    TfsClassVariable* found = nullptr;
    auto it = g->impl()->names.constFind(name.toUpper());
    if (it != g->impl()->names.constEnd()) {
        for (auto k = it->rbegin(); k != it->rend() && !found; ++k)
            if ((*k)->kind == HostItem::Class) found = (*k)->cls.get();
    }
    if (e.classByName.size() > 4096) e.classByName.clear();
    e.classByName.insert(name, {e.regGen, g, found});
    return remember(found);
}

MemberEntry* findMember(TfsClassVariable* cls, const QString& u, TfsClassVariable** where) {
    TfsScript* g = fsGlobalUnit();
    int guard = 0;
    for (TfsClassVariable* k = cls; k && guard < 64; k = k->Ancestor(), ++guard) {
        // every entry of this class name, newest first
        bool any = false;
        if (g) {
            auto it = g->impl()->names.constFind(up(k->Name()));
            if (it != g->impl()->names.constEnd()) {
                for (auto e = it->rbegin(); e != it->rend(); ++e) {
                    if ((*e)->kind != HostItem::Class) continue;
                    any = true;
                    if (MemberEntry* m = (*e)->cls->FindOwnMember(u)) {
                        if (where) *where = m->owner;
                        return m;
                    }
                }
            }
        }
        if (!any) {
            if (MemberEntry* m = k->FindOwnMember(u)) {
                if (where) *where = m->owner;
                return m;
            }
        }
    }
    return nullptr;
}

} // namespace fs
