// Reflection: registered items, statements and the object tree of a script and its parents.
#include "fsCompiler.h"

namespace fs {

// ---------------------------------------------------------------------------------------------
// reflection

namespace {
// The names a compiled script declares at unit level: its variables, then its routines in
// the order they were declared, then its constants by name.
QStringList declaredNames(const Program* p) {
    QStringList names;
    if (!p) return names;
    for (const QString& n : p->globalNames)
        if (!n.isEmpty()) names << n;
    // Nested routines are left out. Of routines sharing a name, only the one that callable holds
    // under the upper-case key is listed, so a name appears once here.
    for (const auto& r : p->routines)
        if (r->level == 0 && !r->name.isEmpty() && p->callable.value(r->name.toUpper()) == r.get()) names << r->name;
    QStringList consts;
    for (auto it = p->consts.begin(); it != p->consts.end(); ++it) consts << it.key();
    // Sorted so that positions don't depend on how the container iterates; ItemName addresses
    // these names by index.
    consts.sort();
    return names + consts;
}
} // namespace

// Items: the names registered on the script object, then the names its program declares.
int TfsScript::ItemsCount() const { return int(d->items.size()) + int(declaredNames(d->prog.get()).size()); }
// Indexes run through the registered items first and then through the declared names. With 3 items
// and 2 declared names, i = 3 becomes value(0), the first declared name, and i = 5 becomes
// value(2), which yields an empty string.
QString TfsScript::ItemName(int i) const {
    if (i < 0) return QString();
    if (size_t(i) < d->items.size()) return d->items[size_t(i)]->name;
    return declaredNames(d->prog.get()).value(i - int(d->items.size()));
}
// Gives a value only for registered items. An index that ItemName resolves to a declared name
// returns an empty Variant here, as do functions, variables and types.
Variant TfsScript::ItemObject(int i) const {
    if (i < 0 || size_t(i) >= d->items.size()) return Variant();
    const HostItem* h = d->items[size_t(i)].get();
    if (h->kind == HostItem::Object || h->kind == HostItem::Const) return h->value;
    if (h->kind == HostItem::Class) return MakeClassRef(h->cls.get());
    return Variant();
}
QString TfsScript::ItemsText() const {
    QStringList l;
    for (const auto& h : d->items) l << h->name;
    l += declaredNames(d->prog.get());
    return l.join(QStringLiteral("\r\n"));
}
void StatementDeleter::operator()(TfsStatement* s) const {
    // The object has to be forgotten while its address is still valid, hence before the delete.
    ForgetObject(s);
    delete s;
}

int TfsScript::StatementsCount() const { return d->prog ? int(d->prog->statements.size()) : 0; }
const TfsStatement* TfsScript::Statement(int i) const {
    if (!d->prog || i < 0 || size_t(i) >= d->prog->statements.size()) return nullptr;
    // Wrappers are built all at once on the first request and reused while their number matches
    // the program's statements. The script owns them, so a returned pointer dies with a rebuild or
    // with the script.
    if (d->stmtObjs.size() != d->prog->statements.size()) {
        d->stmtObjs.clear();
        for (const auto& st : d->prog->statements) {
            std::unique_ptr<TfsStatement, StatementDeleter> o(new TfsStatement(st));
            o->Programm = const_cast<TfsScript*>(this);
            d->stmtObjs.push_back(std::move(o));
        }
    }
    return d->stmtObjs[size_t(i)].get();
}

void TfsScript::EnumerateItems(const std::function<void(const TfsItemInfo&)>& visit, bool withParents) const {
    int guard = 0;
    // The limit of 64 levels ends the walk even if parent links form a loop.
    for (const TfsScript* s = this; s && guard < 64; s = withParents ? s->Parent() : nullptr, ++guard) {
        // Only the script asked contributes names from its compiled program; parents reached by
        // this loop contribute their registered items alone.
        if (s->d->prog && s == this) {
            for (auto it = s->d->prog->callable.begin(); it != s->d->prog->callable.end(); ++it)
                visit({TfsItemInfo::Function, it.value()->name, QString(), QString(), const_cast<TfsScript*>(s)});
            for (size_t k = 0; k < s->d->prog->globalNames.size(); ++k)
                visit({TfsItemInfo::Variable, s->d->prog->globalNames[k], typeName(s->d->prog->globalTypes[k]),
                       QString(), const_cast<TfsScript*>(s)});
        }
        for (const auto& h : s->d->items) {
            TfsItemInfo::Kind k;
            switch (h->kind) {
            case HostItem::Class:
                k = TfsItemInfo::Class;
                break;
            case HostItem::Function:
                k = TfsItemInfo::Function;
                break;
            case HostItem::Const:
                k = TfsItemInfo::Constant;
                break;
            case HostItem::Variable:
                k = TfsItemInfo::Variable;
                break;
            case HostItem::Object:
                k = TfsItemInfo::Object;
                break;
            default:
                k = TfsItemInfo::Type;
                break;
            }
            // The third field carries the full declaration text for functions and the type name
            // for all other kinds.
            visit({k, h->name, h->kind == HostItem::Function ? h->declText : h->typeName, h->category,
                   const_cast<TfsScript*>(s)});
        }
        // A parent chain that ends somewhere other than the global unit still gets the global
        // items, through a nested call that doesn't climb further. If the chain already ended at
        // the global unit, the test fails and nothing is visited twice.
        if (withParents && !s->Parent() && s != engine().global.get() && engine().global.get()) {
            s = engine().global.get();
            s->EnumerateItems(visit, false);
            break;
        }
    }
}

} // namespace fs
