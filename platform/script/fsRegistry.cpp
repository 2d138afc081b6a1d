// Registration: class entries and their members, host items of script objects, removal by owner.
#include "fsCompiler.h"

#include "rtl/Exception.h"

#include <algorithm>

namespace fs {

namespace {
// Lookup keys are stored in upper case, which is what makes names case-insensitive.
QString up(const QString& s) { return s.toUpper(); }
} // namespace

// ---------------------------------------------------------------------------------------------
// class entries

TfsClassVariable::TfsClassVariable(const QString& Name, const QString& AncestorName)
    : FName(Name), FAncestorName(AncestorName) {}
TfsClassVariable::~TfsClassVariable() = default;

// The ancestor is looked up by name on each call, so no pointer goes stale when its class is
// removed. A class naming itself as ancestor counts as having none.
TfsClassVariable* TfsClassVariable::Ancestor() const {
    if (FAncestorName.isEmpty() || FAncestorName.compare(FName, Qt::CaseInsensitive) == 0) return nullptr;
    return findClass(FAncestorName);
}

bool TfsClassVariable::InheritsFrom(const QString& n) const {
    int guard = 0;
    // The class itself counts as a match. The limit of 64 steps ends the search when two classes
    // name each other as ancestor.
    for (const TfsClassVariable* k = this; k && guard < 64; k = k->Ancestor(), ++guard)
        if (k->FName.compare(n, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Expects u already in upper case. Searching from the back lets the member added last win over
// earlier ones of the same name; ancestors are not searched.
MemberEntry* TfsClassVariable::FindOwnMember(const QString& u) const {
    for (auto it = FMembers.rbegin(); it != FMembers.rend(); ++it)
        if ((*it)->upper == u) return it->get();
    return nullptr;
}

// Common end of the member registrations. It stamps the entry with the class's current AddedBy,
// which RemoveMembersOf later compares. Entries are allocated one by one, so the returned pointer
// survives growth of the vector.
MemberEntry* TfsClassVariable::Add(std::unique_ptr<MemberEntry> m) {
    m->owner = this;
    m->addedBy = AddedBy;
    FMembers.push_back(std::move(m));
    ++engine().regGen;
    return FMembers.back().get();
}

void TfsClassVariable::RemoveMembersOf(const void* Owner) {
    std::erase_if(FMembers, [Owner](const std::unique_ptr<MemberEntry>& m) { return m->addedBy == Owner; });
    if (FDefault && FDefault->addedBy == Owner) FDefault = nullptr;
    // The default is chosen again from the members that remain. As the loop overwrites FDefault,
    // the one added last wins.
    for (const auto& m : FMembers)
        if (m->isDefault) FDefault = m.get();
    ++engine().regGen;
}

namespace {
// Lets parseDeclaration resolve constant names in class member declarations. It looks from the
// global unit, since a class entry holds no link to the script it was registered on.
bool globalConst(const QString& u, Variant& v) {
    if (HostItem* h = resolveHost(fsGlobalUnit(), u); h && h->kind == HostItem::Const) {
        v = h->value;
        return true;
    }
    return false;
}
} // namespace

void TfsClassVariable::AddConstructor(const QString& Declaration, TfsCallMethod Method) {
    auto m = std::make_unique<MemberEntry>();
    m->decl = parseDeclaration(Declaration, globalConst);
    m->kind = MemberEntry::Constructor;
    m->name = m->decl.name;
    m->upper = up(m->name);
    // A constructor's type is the class itself, whatever result the declaration names.
    m->typeName = FName;
    m->call = std::move(Method);
    Add(std::move(m));
}

void TfsClassVariable::AddMethod(const QString& Declaration, TfsCallMethod Method) {
    auto m = std::make_unique<MemberEntry>();
    m->decl = parseDeclaration(Declaration, globalConst);
    // The declaration decides the kind, so a constructor can be registered through here too; its
    // typeName then comes from the parsed result type instead of the class name.
    m->kind = m->decl.kind == DeclInfo::Constructor ? MemberEntry::Constructor : MemberEntry::Method;
    m->name = m->decl.name;
    m->upper = up(m->name);
    m->typeName = m->decl.resultType;
    m->call = std::move(Method);
    Add(std::move(m));
}

void TfsClassVariable::AddProperty(const QString& Name, const QString& TypeName, TfsGetValue Getter,
                                   TfsSetValue Setter) {
    auto m = std::make_unique<MemberEntry>();
    m->kind = MemberEntry::Property;
    m->name = Name;
    m->upper = up(Name);
    m->typeName = TypeName;
    m->get = std::move(Getter);
    m->set = std::move(Setter);
    // An empty setter is what makes a property read-only.
    m->readOnly = !m->set;
    Add(std::move(m));
}

void TfsClassVariable::AddIndexProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName,
                                        TfsCallMethod Method, bool ReadOnly) {
    auto m = std::make_unique<MemberEntry>();
    m->kind = MemberEntry::IndexProperty;
    m->name = Name;
    m->upper = up(Name);
    // One callback serves both directions, and these names give each its own: a property "Items"
    // gets "ITEMS.GET" and "ITEMS.SET".
    m->getName = m->upper + QStringLiteral(".GET");
    m->setName = m->upper + QStringLiteral(".SET");
    m->typeName = TypeName;
    // Each listed type becomes one parameter: "Integer, String" gives two, both named Index, with
    // the blanks trimmed from their types.
    for (const QString& t : IndexTypes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        DeclInfo::P p;
        p.name = QStringLiteral("Index");
        p.typeName = t.trimmed();
        m->decl.params.push_back(p);
    }
    m->call = std::move(Method);
    m->readOnly = ReadOnly;
    Add(std::move(m));
}

void TfsClassVariable::AddDefaultProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName,
                                          TfsCallMethod Method, bool ReadOnly) {
    AddIndexProperty(Name, IndexTypes, TypeName, std::move(Method), ReadOnly);
    // Relies on AddIndexProperty having just appended its entry at the back. A later default
    // property takes over FDefault, while the earlier one keeps its isDefault mark and can become
    // the default again after a removal.
    FMembers.back()->isDefault = true;
    FDefault = FMembers.back().get();
}

void TfsClassVariable::AddEvent(const QString& Name, TfsEventFactory Factory) {
    auto m = std::make_unique<MemberEntry>();
    m->kind = MemberEntry::Event;
    m->name = Name;
    m->upper = up(Name);
    m->factory = std::move(Factory);
    Add(std::move(m));
}

// Returns the classes of this name registered on the global unit, latest first. The list is empty
// when there is no global unit or no such name.
std::vector<TfsClassVariable*> ClassEntries(const QString& Name) {
    std::vector<TfsClassVariable*> out;
    TfsScript* g = fsGlobalUnit();
    if (!g) return out;
    auto it = g->impl()->names.constFind(Name.toUpper());
    if (it == g->impl()->names.constEnd()) return out;
    for (auto k = it->rbegin(); k != it->rend(); ++k)
        if ((*k)->kind == HostItem::Class) out.push_back((*k)->cls.get());
    return out;
}

std::vector<TfsMemberInfo> TfsClassVariable::MemberInfos() const {
    std::vector<TfsMemberInfo> out;
    for (const auto& m : FMembers) {
        TfsMemberInfo i;
        // The cast needs both Kind enumerations to keep the same values; a change to one must be
        // made in the other.
        i.kind = TfsMemberInfo::Kind(m->kind);
        i.Name = m->name;
        for (const DeclInfo::P& p : m->decl.params) {
            i.ParamTypes << p.typeName;
            i.ParamVar << (p.mode == PMode::Var || p.mode == PMode::Out);
            // Required counts the parameters without a default value, so two parameters of which
            // one has a default give 1.
            if (!p.hasDefault) ++i.Required;
        }
        i.TypeName = m->kind == MemberEntry::Method || m->kind == MemberEntry::Constructor ? m->decl.resultType
                                                                                          : m->typeName;
        // Plain properties are writable when they have a setter, indexed ones go by their flag
        // because their single callback doesn't tell, and other kinds report false.
        i.Writable = m->kind == MemberEntry::Property ? bool(m->set) : (m->kind == MemberEntry::IndexProperty && !m->readOnly);
        out.push_back(std::move(i));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// script objects: registration

TfsScript::TfsScript(TfsScript* Parent) : d(new Impl), FParent(Parent) {
    d->self = this;
    // The engine's set of live scripts is how the destructor of a parent finds the scripts that
    // point to it.
    engine().scripts.insert(this);
}

TfsScript::~TfsScript() {
    dropAdaptersOfScript(this);
    EngineState& e = engine();
    e.scripts.erase(this);
    // a script that named this one as its parent finds it freed, never a dangling parent
    // (the global unit, the program's own, only loses the parent)
    for (TfsScript* s : e.scripts)
        if (s->FParent == this) {
            // Clearing the link alone would look the same as never having had a parent;
            // parentFreed keeps the two cases apart.
            s->FParent = nullptr;
            s->d->parentFreed = s != e.global.get();
        }
    // The statement wrappers point back to this script through Programm, so they go first, while
    // it is still intact.
    d->stmtObjs.clear();
    ForgetObject(this);
    ++e.regGen;
}

namespace {
// Common end of the item registrations. The items vector owns the entry and names holds a bare
// pointer to it under the upper-case key, so the two must change together. Duplicate names are not
// refused: they queue up under one key in order of registration.
HostItem* addItem(TfsScript* s, std::unique_ptr<HostItem> h) {
    h->upper = up(h->name);
    h->addedBy = s->AddedBy;
    h->owner = s;
    HostItem* raw = h.get();
    s->impl()->items.push_back(std::move(h));
    s->impl()->names[raw->upper].push_back(raw);
    ++engine().regGen;
    return raw;
}
} // namespace

TfsClassVariable* TfsScript::AddClass(const QString& Name, const QString& AncestorName) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Class;
    h->name = Name;
    h->cls = std::make_unique<TfsClassVariable>(Name, AncestorName);
    // Members added to the class right away are thus stamped with the same owner as the class
    // itself.
    h->cls->AddedBy = AddedBy;
    HostItem* raw = addItem(this, std::move(h));
    return raw->cls.get();
}

void TfsScript::AddMethod(const QString& Declaration, TfsCallMethod Method, const QString& Category,
                          const QString& Description) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Function;
    // Constants in the declaration are looked up from this script, so its own constants can be
    // used, unlike in class members, which start at the global unit.
    h->decl = parseDeclaration(Declaration, [this](const QString& u, Variant& v) {
        if (HostItem* c = resolveHost(this, u); c && c->kind == HostItem::Const) {
            v = c->value;
            return true;
        }
        return false;
    });
    h->name = h->decl.name;
    h->declText = Declaration;
    h->category = Category;
    h->description = Description;
    h->call = std::move(Method);
    // Only the core library's registrations become intrinsics; another owner registering a
    // function of the same name gets an ordinary call to its callback.
    h->intrinsic = AddedBy == kCoreLibOwner && intrinsicByName(up(h->name)) != 0;
    addItem(this, std::move(h));
}

void TfsScript::AddConst(const QString& Name, const QString& TypeName, const Variant& Value) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Const;
    h->name = Name;
    h->typeName = TypeName;
    h->value = Value;
    addItem(this, std::move(h));
}

namespace {
void addEnumImpl(TfsScript* s, const QString& TypeName, const QString& Names, bool isSet) {
    auto et = std::make_shared<Type>();
    et->kind = TK::Enum;
    et->name = TypeName;
    QStringList names;
    for (const QString& n : Names.split(QLatin1Char(','), Qt::SkipEmptyParts)) names.append(n.trimmed());
    et->enumNames = names;
    et->low = 0;
    // "a, b, c" gives the range 0 to 2. An empty list gives high = -1 and registers no constants.
    et->high = names.size() - 1;
    engine().keepTypes.push_back(et);
    std::shared_ptr<Type> typeOfName = et;
    if (isSet) {
        auto st = std::make_shared<Type>();
        st->kind = TK::Set;
        st->name = TypeName;
        // elem is a bare pointer, so the set doesn't keep its element type alive; the reference in
        // keepTypes does.
        st->elem = et.get();
        st->low = 0;
        st->high = 255;
        engine().keepTypes.push_back(st);
        typeOfName = st;
        // The set takes the registered name, so the element type is renamed: for TOptions it
        // becomes TOptionsElement.
        et->name = TypeName + QStringLiteral("Element");
    }
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::EnumType;
    h->name = TypeName;
    h->enumType = typeOfName;
    h->isSet = isSet;
    addItem(s, std::move(h));
    for (int k = 0; k < names.size(); ++k) {
        auto v = std::make_unique<HostItem>();
        v->kind = HostItem::Const;
        v->name = names[k];
        v->value = Variant(k);
        // Each constant refers to the element type, also for a set, and its value equals its
        // position in the list.
        v->enumType = et;
        v->enumOrdinal = k;
        addItem(s, std::move(v));
    }
}
} // namespace

void TfsScript::AddEnum(const QString& TypeName, const QString& Names) { addEnumImpl(this, TypeName, Names, false); }
void TfsScript::AddEnumSet(const QString& TypeName, const QString& Names) { addEnumImpl(this, TypeName, Names, true); }

void TfsScript::AddObject(const QString& Name, const Variant& Object) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Object;
    h->name = Name;
    h->value = Object;
    addItem(this, std::move(h));
}

void TfsScript::AddVariable(const QString& Name, const QString& TypeName, Variant* Storage) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Variable;
    h->name = Name;
    h->typeName = TypeName;
    // Only the pointer is kept, so the storage has to outlive this item and stay at its address.
    h->storage = Storage;
    addItem(this, std::move(h));
}

void TfsScript::AddType(const QString& Name, const QString& TypeName) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Alias;
    h->name = Name;
    // The target is stored as text and not checked here.
    h->typeName = TypeName;
    addItem(this, std::move(h));
}

void TfsScript::AddForm(QObject* Form) {
    if (!Form) return;
    QString fn = Form->objectName();
    // A named form is registered twice, under its own name and as Self; an unnamed one only as
    // Self.
    AddObject(fn.isEmpty() ? QStringLiteral("Self") : fn, WrapQObject(Form));
    if (!fn.isEmpty()) AddObject(QStringLiteral("Self"), WrapQObject(Form));
    // findChildren descends through all levels, so nested controls are registered directly on the
    // script. Names beginning with qt_ are those Qt gives its internal objects.
    for (QObject* ch : Form->findChildren<QObject*>()) {
        if (ch->objectName().isEmpty() || ch->objectName().startsWith(QLatin1String("qt_"))) continue;
        AddObject(ch->objectName(), WrapQObject(ch));
    }
}

void TfsScript::RemoveItems(const void* Owner) {
    // Runs in the destructors of the binding units, also when a script has taken the memory and
    // still holds it: nothing here allocates, so nothing here can fail.
    if (!Owner) return;
    auto& items = d->items;
    // members added by the owner to classes of any owner
    for (auto& h : items)
        if (h->kind == HostItem::Class && h->cls && h->addedBy != Owner) h->cls->RemoveMembersOf(Owner);
    // enum types stay alive for compiled programs: room for them is made first; without it their
    // entries are left allocated (the memory is gone, and they are few)
    size_t enums = 0;
    // Constants of an enumeration hold its type as well, so one with 3 names counts 4 entries. The
    // count matches the number of push_back calls below, which therefore never need to grow the
    // vector.
    for (const auto& h : items)
        if (h->addedBy == Owner && h->enumType) ++enums;
    std::vector<std::shared_ptr<Type>>& keepTypes = engine().keepTypes;
    bool roomForEnums = true;
    try {
        keepTypes.reserve(keepTypes.size() + enums);
    } catch (const std::bad_alloc&) {
        roomForEnums = false;
    }
    // only the dropped entries leave the name index (the others keep their order in it)
    for (auto& h : items) {
        // The index is cleaned in a pass of its own, before entries are destroyed, because it
        // needs their upper-case key and address.
        if (h->addedBy != Owner) continue;
        auto it = d->names.find(h->upper);
        if (it != d->names.end()) {
            std::vector<HostItem*>& list = it.value();
            list.erase(std::remove(list.begin(), list.end(), h.get()), list.end());
            if (list.empty()) d->names.erase(it);
        }
    }
    for (auto& h : items) {
        if (h->addedBy != Owner) continue;
        if (h->enumType) {
            // Releasing without deleting keeps the entry's reference to the type, so the type
            // stays alive. The slot becomes null like the reset ones.
            if (!roomForEnums) {
                (void)h.release();
                continue;
            }
            keepTypes.push_back(h->enumType);
        }
        h.reset();
    }
    // Dropped entries are null by now, and one sweep closes the gaps while the rest keep their
    // order, on which item indexes depend.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    ++engine().regGen;
}

} // namespace fs
