// Script objects, the global unit, registration and running.
#include "fsCompiler.h"
#include "fsModule.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QFileInfo>
#include <QDir>
#include <algorithm>
#include <exception>
#if defined(__linux__)
#include <pthread.h>
#endif

namespace fs {

// Keeps the host classes, functions, constants and objects that scripts can see, turns script text
// or a stored module into a Program, and runs it. Names resolve from a script through its parents
// and last in one global script built on first use. Compile and SetILCode both end in
// installProgram, which pairs the Program with a fresh Instance of its globals; Execute and
// CallFunction then run routines on it inside a RunScope. Frames, slot stack and error note live
// in the single Ctx shared by all scripts. Changes to the registered items bump g_regGen, which
// invalidates SetILCode's cached program.
uint64_t g_regGen = 1;
QString MainUnitName;
QString vMainUnitFileName;
bool FsTerminated = false;

void dropAdaptersOfScript(TfsScript* s);

namespace {
TfsScript* g_global = nullptr;
// Once set, fsGlobalUnit returns null instead of building a new unit, so every lookup has to cope
// with a null global.
bool g_shutdown = false;
// Position and unit texts copied when an error is first noted, because the frames they describe
// are gone once the host asks for them.
QStringList g_stackSnapshot;
// Filled by noteErrorMessage at the failing statement and copied into ErrorPos and ErrorUnit by
// setRunError when the error leaves the run.
QString g_errPos, g_errUnit;
const TfsScript* g_errScript = nullptr;

// Holds enum and set types for the life of the process. A set type refers to its element type by
// raw pointer, and compiled programs may outlive the registration, so entries are added here and
// not removed.
std::vector<std::shared_ptr<Type>>& keepTypes() {
    static auto* v = new std::vector<std::shared_ptr<Type>>;
    return *v;
}

QString up(const QString& s) { return s.toUpper(); }

// Thrown out of a script run to the host: the text is the script's, the class name is kept.
class EScriptError : public rtl::Exception {
public:
    // The class name is stored as bytes in the object because ClassName hands out a plain char
    // pointer that must stay valid as long as the exception does.
    EScriptError(const QString& msg, const QString& cls) : rtl::Exception(msg), FCls(cls.toLatin1()) {}
    const char* ClassName() const noexcept override { return FCls.isEmpty() ? "Exception" : FCls.constData(); }

private:
    QByteArray FCls;
};
} // namespace

// Built on the first call and never freed. The slot stack is raw memory for 65536 slots, so
// whoever takes slots from stackTop must initialise them before use, as Evaluate does with its
// memset.
Ctx& ctx() {
    static Ctx* c = [] {
        auto* x = new Ctx;
        const int n = 1 << 16;
        x->stackTop = static_cast<Slot*>(::operator new[](size_t(n) * sizeof(Slot)));
        x->stackEnd = x->stackTop + n;
        return x;
    }();
    return *c;
}

std::vector<HandlerState>& handlerStack() {
    static auto* v = new std::vector<HandlerState>;
    return *v;
}

// ---------------------------------------------------------------------------------------------
// global unit

TfsScript* fsGlobalUnit() {
    // g_global is set before registerCoreLibrary runs, so lookups made during registration get the
    // half-filled unit instead of entering this block again.
    if (!g_global && !g_shutdown) {
        g_global = new TfsScript(nullptr);
        const void* saved = g_global->AddedBy;
        // Registration under this owner is what lets AddMethod mark a function as intrinsic. The
        // previous owner is put back afterwards, so later additions to the global unit are not
        // taken for core ones.
        g_global->AddedBy = kCoreLibOwner;
        registerCoreLibrary(g_global);
        g_global->AddedBy = saved;
    }
    return g_global;
}

void EngineShutdown() {
    delete g_global;
    g_global = nullptr;
    g_shutdown = true;
}

// Expects u in upper case, the form in which names are indexed. The nearest script wins: first s
// itself, then its parents, then the global unit. The limit of 64 steps ends the walk if parents
// form a ring.
HostItem* resolveHost(const TfsScript* s, const QString& u) {
    int guard = 0;
    bool sawGlobal = false;
    for (const TfsScript* p = s; p && guard < 64; p = p->Parent(), ++guard) {
        if (p == g_global) sawGlobal = true;
        if (HostItem* h = p->impl()->find(u)) return h;
    }
    // The global unit is asked last, and only if it was not already searched as one of the
    // parents. This also serves a null s, which goes straight to the global unit.
    if (!sawGlobal) {
        if (TfsScript* g = fsGlobalUnit()) return g->impl()->find(u);
    }
    return nullptr;
}

// Searches the global unit only, so a class added to another script is not found here. Entries of
// one name are kept oldest first; going backwards returns the newest class and passes over
// constants or functions that share the name.
TfsClassVariable* findClass(const QString& name) {
    TfsScript* g = fsGlobalUnit();
    if (!g) return nullptr;
    auto it = g->impl()->names.constFind(name.toUpper());
    if (it == g->impl()->names.constEnd()) return nullptr;
    for (auto k = it->rbegin(); k != it->rend(); ++k)
        if ((*k)->kind == HostItem::Class) return (*k)->cls.get();
    return nullptr;
}

// Looks for a member by its upper-case name in the class and then in each ancestor. One class name
// may be registered several times, and at each level all its entries in the global unit are
// searched, so a second registration adds members instead of hiding the earlier ones.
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
                        // The owner may be an ancestor or another entry of the same class name,
                        // not necessarily the class the search began with.
                        if (where) *where = m->owner;
                        return m;
                    }
                }
            }
        }
        // The class has no entry in the global unit, for instance because it was added to a local
        // script, so its own member list is the only place to look.
        if (!any) {
            if (MemberEntry* m = k->FindOwnMember(u)) {
                if (where) *where = m->owner;
                return m;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// class entries

TfsClassVariable::TfsClassVariable(const QString& Name, const QString& AncestorName)
    : FName(Name), FAncestorName(AncestorName) {}
// The class entry owns its members; Add takes over each pointer passed to it.
TfsClassVariable::~TfsClassVariable() {
    for (auto* m : FMembers) delete m;
}

// The ancestor is looked up by name on each call, so it may be registered after its descendant,
// and an unknown name simply ends the chain. A class naming itself counts as having no ancestor;
// longer rings are cut by the step limit in the callers.
TfsClassVariable* TfsClassVariable::Ancestor() const {
    if (FAncestorName.isEmpty() || FAncestorName.compare(FName, Qt::CaseInsensitive) == 0) return nullptr;
    return findClass(FAncestorName);
}

// A class counts as inheriting from itself, and names compare without regard to case.
bool TfsClassVariable::InheritsFrom(const QString& n) const {
    int guard = 0;
    for (const TfsClassVariable* k = this; k && guard < 64; k = k->Ancestor(), ++guard)
        if (k->FName.compare(n, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Searches backwards so that a member registered again under the same name replaces the older one
// in lookups. The argument must already be in upper case.
MemberEntry* TfsClassVariable::FindOwnMember(const QString& u) const {
    for (auto it = FMembers.rbegin(); it != FMembers.rend(); ++it)
        if ((*it)->upper == u) return *it;
    return nullptr;
}

// Takes ownership of m. The owner tag comes from the class's own AddedBy, not the script's, and
// RemoveItems later uses it to find members that one owner added to another owner's class.
void TfsClassVariable::Add(MemberEntry* m) {
    m->owner = this;
    m->addedBy = AddedBy;
    FMembers.push_back(m);
    if (m->isDefault) FDefault = m;
    ++g_regGen;
}

namespace {
// Lets a member declaration refer to registered constants. Class members see only constants of the
// global unit, whereas TfsScript::AddMethod resolves them from its own script upwards.
bool globalConst(const QString& u, Variant& v) {
    if (HostItem* h = resolveHost(fsGlobalUnit(), u); h && h->kind == HostItem::Const) {
        v = h->value;
        return true;
    }
    return false;
}
} // namespace

void TfsClassVariable::AddConstructor(const QString& Declaration, TfsCallMethod Method) {
    auto* m = new MemberEntry;
    m->decl = parseDeclaration(Declaration, globalConst);
    m->kind = MemberEntry::Constructor;
    m->name = m->decl.name;
    m->upper = up(m->name);
    // A constructor yields its own class, whatever result type the declaration carries.
    m->typeName = FName;
    m->call = std::move(Method);
    Add(m);
}

void TfsClassVariable::AddMethod(const QString& Declaration, TfsCallMethod Method) {
    auto* m = new MemberEntry;
    m->decl = parseDeclaration(Declaration, globalConst);
    // A declaration that parses as a constructor is stored as one, so a host can register both
    // kinds through this method.
    m->kind = m->decl.kind == DeclInfo::Constructor ? MemberEntry::Constructor : MemberEntry::Method;
    m->name = m->decl.name;
    m->upper = up(m->name);
    m->typeName = m->decl.resultType;
    m->call = std::move(Method);
    Add(m);
}

void TfsClassVariable::AddProperty(const QString& Name, const QString& TypeName, TfsGetValue Getter,
                                   TfsSetValue Setter) {
    auto* m = new MemberEntry;
    m->kind = MemberEntry::Property;
    m->name = Name;
    m->upper = up(Name);
    m->typeName = TypeName;
    m->get = std::move(Getter);
    m->set = std::move(Setter);
    // Tests the stored setter, because the parameter has just been moved from. A property
    // registered with an empty setter is therefore read-only.
    m->readOnly = !m->set;
    Add(m);
}

// One callback serves both reading and writing, with two derived names for the two directions:
// "Items" gives "ITEMS.GET" and "ITEMS.SET".
void TfsClassVariable::AddIndexProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName,
                                        TfsCallMethod Method, bool ReadOnly) {
    auto* m = new MemberEntry;
    m->kind = MemberEntry::IndexProperty;
    m->name = Name;
    m->upper = up(Name);
    m->getName = m->upper + QStringLiteral(".GET");
    m->setName = m->upper + QStringLiteral(".SET");
    m->typeName = TypeName;
    // Each type in the list becomes one parameter. "Integer, String" gives two, of types Integer
    // and String, and an empty list gives none.
    for (const QString& t : IndexTypes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        DeclInfo::P p;
        p.name = QStringLiteral("Index");
        p.typeName = t.trimmed();
        m->decl.params.push_back(p);
    }
    m->call = std::move(Method);
    m->readOnly = ReadOnly;
    Add(m);
}

void TfsClassVariable::AddDefaultProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName,
                                          TfsCallMethod Method, bool ReadOnly) {
    AddIndexProperty(Name, IndexTypes, TypeName, std::move(Method), ReadOnly);
    // AddIndexProperty has already passed the member through Add, where isDefault was still false,
    // so both the flag and FDefault have to be set here. The new member is the last one in the
    // list.
    FMembers.back()->isDefault = true;
    FDefault = FMembers.back();
}

void TfsClassVariable::AddEvent(const QString& Name, TfsEventFactory Factory) {
    auto* m = new MemberEntry;
    m->kind = MemberEntry::Event;
    m->name = Name;
    m->upper = up(Name);
    m->factory = std::move(Factory);
    Add(m);
}

// ---------------------------------------------------------------------------------------------
// script objects: registration

TfsScript::TfsScript(TfsScript* Parent) : d(new Impl), FParent(Parent) { d->self = this; }

TfsScript::~TfsScript() {
    // Adapters tied to this script are dropped first, while its registries still exist; the
    // members are destroyed only after this body ends.
    dropAdaptersOfScript(this);
    if (g_errScript == this) g_errScript = nullptr;
    // Other scripts may have compiled against items of this one through their parent chain, so
    // programs they cached must no longer match.
    ++g_regGen;
}

namespace {
// Takes ownership and indexes the item by its upper-case name. The index holds raw pointers, which
// stay valid as the vector grows because only the unique_ptr moves, not the item. Items of one
// name are appended, so the last is the newest.
HostItem* addItem(TfsScript* s, std::unique_ptr<HostItem> h) {
    h->upper = up(h->name);
    h->addedBy = s->AddedBy;
    h->owner = s;
    HostItem* raw = h.get();
    s->impl()->items.push_back(std::move(h));
    s->impl()->names[raw->upper].push_back(raw);
    ++g_regGen;
    return raw;
}
} // namespace

// The returned entry belongs to the script and dies with RemoveItems or Clear. It copies the
// current AddedBy, so the host must set that before calling.
TfsClassVariable* TfsScript::AddClass(const QString& Name, const QString& AncestorName) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Class;
    h->name = Name;
    h->cls = std::make_unique<TfsClassVariable>(Name, AncestorName);
    h->cls->AddedBy = AddedBy;
    HostItem* raw = addItem(this, std::move(h));
    return raw->cls.get();
}

void TfsScript::AddMethod(const QString& Declaration, TfsCallMethod Method, const QString& Category,
                          const QString& Description) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Function;
    // Constants named in the declaration are resolved from this script upwards, so it can use
    // constants of this script, its parents or the global unit, provided they are already
    // registered.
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
    // Only functions registered by the core library can be intrinsic. A host function that happens
    // to share such a name stays an ordinary callback.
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
// Registers the type and then one constant for each name. The names "a, b, c" give a range of 0 to
// 2 and the constants a = 0, b = 1 and c = 2, which enter the script's ordinary name space beside
// all other items.
void addEnumImpl(TfsScript* s, const QString& TypeName, const QString& Names, bool isSet) {
    auto et = std::make_shared<Type>();
    et->kind = TK::Enum;
    et->name = TypeName;
    QStringList names;
    for (const QString& n : Names.split(QLatin1Char(','), Qt::SkipEmptyParts)) names.append(n.trimmed());
    et->enumNames = names;
    et->low = 0;
    et->high = names.size() - 1;
    keepTypes().push_back(et);
    // For a plain enum the registered name means the enum itself. For a set it means the set type,
    // and the enum beneath it is renamed by adding "Element"; the constants keep the enum type in
    // both cases.
    std::shared_ptr<Type> typeOfName = et;
    if (isSet) {
        auto st = std::make_shared<Type>();
        st->kind = TK::Set;
        st->name = TypeName;
        // A raw pointer, valid because the enum type was put into keepTypes above.
        st->elem = et.get();
        st->low = 0;
        st->high = 255;
        keepTypes().push_back(st);
        typeOfName = st;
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

// Only the pointer is stored, so the host's Variant must outlive the registration.
void TfsScript::AddVariable(const QString& Name, const QString& TypeName, Variant* Storage) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Variable;
    h->name = Name;
    h->typeName = TypeName;
    h->storage = Storage;
    addItem(this, std::move(h));
}

void TfsScript::AddType(const QString& Name, const QString& TypeName) {
    auto h = std::make_unique<HostItem>();
    h->kind = HostItem::Alias;
    h->name = Name;
    h->typeName = TypeName;
    addItem(this, std::move(h));
}

// Registers the form under its object name and also as "Self"; an unnamed form gets "Self" alone.
// A null form is ignored.
void TfsScript::AddForm(QObject* Form) {
    if (!Form) return;
    QString fn = Form->objectName();
    AddObject(fn.isEmpty() ? QStringLiteral("Self") : fn, WrapQObject(Form));
    if (!fn.isEmpty()) AddObject(QStringLiteral("Self"), WrapQObject(Form));
    // findChildren is recursive by default, so controls nested inside panels become script objects
    // too. Unnamed ones cannot be addressed and are skipped, as are those with the "qt_" prefix
    // that Qt gives to its internal widgets.
    for (QObject* ch : Form->findChildren<QObject*>()) {
        if (ch->objectName().isEmpty() || ch->objectName().startsWith(QLatin1String("qt_"))) continue;
        AddObject(ch->objectName(), WrapQObject(ch));
    }
}

void TfsScript::RemoveItems(const void* Owner) {
    // Items registered without an owner carry a null tag, so a null argument must not match and
    // wipe them.
    if (!Owner) return;
    auto& items = d->items;
    // members added by the owner to classes of any owner
    for (auto& h : items) {
        if (h->kind != HostItem::Class || !h->cls) continue;
        auto& ms = const_cast<std::vector<MemberEntry*>&>(h->cls->Members());
        bool changed = false;
        for (auto it = ms.begin(); it != ms.end();) {
            // Only members put into somebody else's class are deleted one by one. Classes of the
            // leaving owner are removed whole further down, and their members go with them.
            if ((*it)->addedBy == Owner && h->addedBy != Owner) {
                delete *it;
                it = ms.erase(it);
                changed = true;
            } else
                ++it;
        }
        (void)changed;
    }
    std::vector<std::unique_ptr<HostItem>> keep;
    std::vector<std::unique_ptr<HostItem>> drop;
    // Splits the items in their original order. The dropped ones stay alive in drop until the
    // function ends, so their enum types can still be saved below.
    for (auto& h : items) (h->addedBy == Owner ? drop : keep).push_back(std::move(h));
    items = std::move(keep);
    // The index holds raw pointers to items about to be destroyed, so it is rebuilt. Going through
    // the items in order keeps the newest of each name last, which the backward searches rely on.
    d->names.clear();
    for (auto& h : items) d->names[h->upper].push_back(h.get());
    // enum types stay alive for compiled programs
    for (auto& h : drop)
        if (h->enumType) keepTypes().push_back(h->enumType);
    ++g_regGen;
}

// ---------------------------------------------------------------------------------------------
// program instances

Instance::Instance(std::shared_ptr<const Program> p) : prog(std::move(p)), globals(prog->globalTypes.size()) {
    // Every slot is first set up for its type; the initial values listed in globalInits are then
    // stored over the slots they name.
    for (size_t k = 0; k < globals.size(); ++k) initSlot(globals[k], prog->globalTypes[k]);
    void storeToSlot(Slot * s, const Type* t, const Variant& v);
    for (auto& [idx, v] : prog->globalInits) storeToSlot(&globals[size_t(idx)], prog->globalTypes[size_t(idx)], v);
}

Instance::~Instance() {
    // Slots are released according to the types in the program, which is why an instance holds a
    // shared reference to it.
    for (size_t k = 0; k < globals.size(); ++k) destroySlot(globals[k], prog->globalTypes[k]);
}

// ---------------------------------------------------------------------------------------------
// positions, errors, hooks

QString posText(const Node* n) { return n ? QStringLiteral("%1:%2").arg(n->row).arg(n->col) : QString(); }

// A null program or an index outside its file list gives an empty name instead of failing.
QString unitNameOf(const Program* p, int file) {
    if (!p || file < 0 || size_t(file) >= p->files.size()) return QString();
    return p->files[size_t(file)].name;
}

// ErrorUnit of a compile or run error: the file's name, a unit named without extension in its
// uses clause being the file <name>.pfs; empty for the main source.
static QString errorUnitName(const QString& name) {
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty()) return name + QStringLiteral(".pfs");
    return name;
}

namespace {
// Names the file of a stack entry without its folder. The main source gives MainUnitName, the
// first file of a unit gets ".pfs" if it has no extension, and an include keeps the name it was
// written with: unit "lib/utils" becomes "utils.pfs".
QString stackUnitLabel(const Program* p, int file) {
    if (!p || file < 0 || size_t(file) >= p->files.size()) return QString();
    const SourceFile& f = p->files[size_t(file)];
    if (file == 0) return MainUnitName;
    QString n = f.name;
    if (f.unit >= 0 && size_t(f.unit) < p->units.size() && p->units[size_t(f.unit)].firstFile == file) {
        QFileInfo fi(n);
        if (fi.suffix().isEmpty()) n += QStringLiteral(".pfs");
    }
    return QFileInfo(n).fileName();
}

// Frames are linked from the innermost outwards, and the list is returned the other way round,
// outermost call first. Each frame adds two strings, such as "12:5" and the unit label, so readers
// must step by two. Frames without a current statement or instance are left out.
QStringList liveStack(Ctx& c) {
    QStringList out;
    std::vector<const Frame*> frames;
    for (const Frame* f = c.frame; f; f = f->caller) frames.push_back(f);
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        const Frame* f = *it;
        if (!f->cur || !f->inst) continue;
        out << posText(f->cur) << stackUnitLabel(f->inst->prog.get(), f->cur->file);
    }
    return out;
}
} // namespace

void noteErrorMessage(Ctx& c, const QString& msg) {
    // Only the first note counts until errNoted is cleared. The same error can be reported again
    // on its way out, and a later note would replace the place of failure with that of a caller.
    if (c.errNoted) return;
    c.errNoted = true;
    g_stackSnapshot = liveStack(c);
    const Frame* f = c.frame;
    if (f && f->cur && f->inst) {
        g_errPos = posText(f->cur);
        g_errUnit = errorUnitName(unitNameOf(f->inst->prog.get(), f->cur->file));
    } else {
        g_errPos.clear();
        g_errUnit.clear();
    }
    SetLastExceptionMessage(msg);
}

// Must be called from inside a catch handler, because it rethrows the current exception to learn
// its type; with none active the program would end. A terminate signal is not an error and leaves
// no note, and an unknown exception type is noted with an empty text.
void noteErrorAt(Ctx& c) {
    if (c.errNoted) return;
    QString msg;
    try {
        throw;
    } catch (const TerminateSignal&) { return; } catch (const ScriptException& e) {
        msg = e.message;
    } catch (const rtl::Exception& e) { msg = e.Message(); } catch (const std::exception& e) {
        msg = QString::fromUtf8(e.what());
    } catch (...) {}
    noteErrorMessage(c, msg);
}

void clearErrorNote() { ctx().errNoted = false; }

QStringList ListStack() {
    Ctx& c = ctx();
    // the error of a call that failed back into a host routine stays the answer until the script
    // goes on (hook or next statement)
    bool held = c.frame && c.frame == c.errHeldFrame && c.frame->cur == c.errHeldAt;
    // A running script with no noted or held error gives its live stack. In all other cases,
    // including when nothing runs, the answer is the snapshot of the last error.
    if (c.frame && !c.errNoted && !held) return liveStack(c);
    return g_stackSnapshot;
}

// Turns "row:column" into a point with the column as x and the row as y, so "12:5" gives (5, 12).
// Text without a colon, with nothing before it, or with parts that are not numbers gives (0, 0).
QPoint fsPosToPoint(const QString& pos) {
    int k = pos.indexOf(QLatin1Char(':'));
    if (k <= 0) return QPoint(0, 0);
    bool ok1 = false, ok2 = false;
    int row = pos.left(k).trimmed().toInt(&ok1);
    int col = pos.mid(k + 1).trimmed().toInt(&ok2);
    if (!ok1 || !ok2) return QPoint(0, 0);
    return QPoint(col, row);
}

namespace {
// One exception object serves for the whole process; SetLastExceptionMessage changes its text in
// place and does not create a new one.
Variant& lastExcVar() {
    static Variant* v = new Variant(makeExceptionObject(QStringLiteral("Exception"), QString()));
    return *v;
}
} // namespace

Variant LastException() { return lastExcVar(); }
QString LastExceptionMessage() {
    auto* e = ObjectOf<rtl::Exception>(lastExcVar());
    return e ? e->Message() : QString();
}
void SetLastExceptionMessage(const QString& m) {
    if (auto* e = ObjectOf<rtl::Exception>(lastExcVar())) e->SetMessage(m);
}

namespace {
__attribute__((noinline)) void callHook(Ctx& c, TfsScript* sc, const Stmt* s, const Frame* f) {
    // Position and unit texts are built the first time a statement reaches the hook and then kept
    // in the statement. For the main source the unit text stays empty.
    if (!s->hookTextsReady) {
        s->posText = posText(s);
        if (s->file != 0 && f->inst) s->unitText = unitNameOf(f->inst->prog.get(), s->file);
        s->hookTextsReady = true;
    }
    // Script code started from within the hook must not trigger the hook again. The counter is
    // lowered by a destructor, so it is right even if the handler throws.
    ++c.hookSuppress;
    struct G {
        int& h;
        ~G() { --h; }
    } g{c.hookSuppress};
    sc->OnRunLine(sc, s->unitText, s->posText);
}
} // namespace

// Runs at a statement of the current frame, which must exist. The statement is recorded before
// anything else, since error positions, ListStack and the hook all read it from the frame.
void Ctx::checkpoint(const Stmt* s) {
    Frame* f = frame;
    f->cur = s;
    // The script has moved on, so a held error no longer answers ListStack.
    errHeldFrame = nullptr;
    TfsScript* sc = f->script;
    if (!sc) return;
    if (sc->OnRunLine && !hookSuppress) callHook(*this, sc, s, f);
    // Tested after the hook, so a Terminate called from the hook stops the script before this
    // statement executes. While noTerminate is set the request stays pending.
    if (Q_UNLIKELY(sc->impl()->terminateRequested) && !noTerminate) throw TerminateSignal{};
}

// A host routine may have called Terminate, so the request is tested as soon as it returns and not
// only at the next statement. There may be no frame at all when the call did not come from a
// script.
void Ctx::afterHostCall() {
    if (frame && frame->script && frame->script->impl()->terminateRequested && !noTerminate) throw TerminateSignal{};
}

// The lowest stack address a run may use: the thread's stack bottom plus a safety margin, or
// 4 MB below the current position when the bounds are unknown.
static char* stackLimitFrom() {
    // The address of a local variable stands for the current stack position; the arithmetic below
    // relies on the stack growing towards lower addresses.
    char probe;
    char* here = &probe;
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc == 0 && addr && size > 0) {
            char* low = static_cast<char*>(addr);
            const size_t margin = 256 * 1024;
            // The bound is used only if the current position lies above it. With the stack's
            // lowest address at L, the limit becomes L plus 256 KB.
            if (here > low + margin) return low + margin;
        }
    }
#endif
    return here - 4 * 1024 * 1024;
}

// RAII for one run of a script object (outermost or nested).
struct RunScope {
    TfsScript* s;
    Ctx& c;
    // True when no script is running at all. Only such a run resets the shared error state and
    // releases the temporary boxes.
    bool outermost;
    // True when this script has no other run open. A nested run of the same script leaves its
    // terminate request and the lead links alone.
    bool first;
    bool savedSlow;
    // The earlier lead child of each script changed here, put back when the run ends.
    std::vector<std::pair<TfsScript*, TfsScript*>> leads;
    explicit RunScope(TfsScript* sc) : s(sc), c(ctx()) {
        outermost = c.frame == nullptr && c.depth == 0;
        first = s->impl()->running == 0;
        c.errHeldFrame = nullptr;
        if (outermost) c.slow = false; // a terminate request made while nothing ran is over
        savedSlow = c.slow;
        if (outermost) {
            FsTerminated = false;
            c.errNoted = false;
            g_stackSnapshot.clear();
            // Measured afresh for each outermost run, since the next one may start on another
            // thread or at another stack depth.
            c.stackLimit = stackLimitFrom();
            SetLastExceptionMessage(QString());
        }
        if (first) {
            // Cleared only for the script's first run, so that calling back into a script being
            // terminated does not cancel the request.
            s->impl()->terminateRequested = false;
            TfsScript* child = s;
            int guard = 0;
            // Links every ancestor down to the running script. If C runs with parent B, whose
            // parent is A, then B leads to C and A to B, so Terminate on A reaches C.
            for (TfsScript* p = s->Parent(); p && guard < 64; p = p->Parent(), ++guard) {
                leads.push_back({p, p->ParentLead()});
                setLead(p, child);
                child = p;
            }
            // The global unit is linked to the topmost ancestor even if no script names it as
            // parent, unless it already is that ancestor or is the script being run.
            if (g_global && child != g_global && s != g_global) {
                leads.push_back({g_global, g_global->ParentLead()});
                setLead(g_global, child);
            }
        }
        ++s->impl()->running;
        c.slow = c.slow || bool(s->OnRunLine) || s->impl()->terminateRequested;
    }
    static void setLead(TfsScript* p, TfsScript* child);
    ~RunScope() {
        --s->impl()->running;
        // Undone in reverse order, so a script recorded twice in a ring of parents ends with the
        // value it had first.
        for (auto it = leads.rbegin(); it != leads.rend(); ++it) setLead(it->first, it->second);
        // The outer run gets its own setting back, except that the flag stays raised if the script
        // it returns to has a terminate request waiting.
        c.slow = savedSlow || (c.frame && c.frame->script && c.frame->script->impl()->terminateRequested);
        if (outermost) {
            // a run that ends without an error leaves no "script error" behind
            if (std::uncaught_exceptions() == 0) SetLastExceptionMessage(QString());
            // Temporary boxes gathered during nested runs are kept until here, when no script code
            // is left that could refer to them.
            for (Box* b : c.tempBoxes) boxUnref(b);
            c.tempBoxes.clear();
            c.stackLimit = nullptr;
        }
    }
};

// Terminate follows these links downwards from the script it is called on.
void RunScope::setLead(TfsScript* p, TfsScript* child) { p->impl()->leadChild = child; }

// ---------------------------------------------------------------------------------------------
// program operations

namespace {

// Source files are UTF-8, or Windows-1251 as older configuration folders hold them.
QString decodeSource(const QByteArray& bytes) {
    QStringDecoder dec(QStringDecoder::Utf8);
    QString s = dec(bytes);
    // A single invalid UTF-8 sequence makes the whole text be read as Windows-1251. Plain ASCII
    // text is the same in both.
    if (dec.hasError()) s = rtl::Cp1251ToString(bytes);
    return s;
}

// Sources, includes and unit modules are regular files of a sane size (no devices or pipes).
bool isReadableSource(const QString& path) {
    // A name with an embedded null character is refused, since the system calls would see only the
    // part before it.
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    QFileInfo fi(path);
    return fi.isFile() && fi.size() <= 64 * 1024 * 1024;
}

// Splits one source with all its includes into tokens. The includes are read through a callback
// during tokenizing, and each gets the next number in fileNames, where 0 is the source itself.
UnitSource tokenizeSource(const QString& name, const QString& base, const QString& text, const QStringList& macros,
                          const QString& folder) {
    UnitSource u;
    u.name = name;
    u.base = base;
    u.fileNames.push_back(name);
    QStringList defines;
    for (const QString& m : macros) {
        // Only the name of a macro counts: "debug=1" defines DEBUG, and the value is dropped.
        QString t = m.section(QLatin1Char('='), 0, 0).trimmed().toUpper();
        if (!t.isEmpty()) defines << t;
    }
    IncludeReader inc = [&u, folder](const QString& fn, uint16_t, uint16_t& newFile) -> QString {
        QString path = fn;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A relative include is searched in the given folder; without a folder it is left to the
        // current directory of the process.
        if (QFileInfo(path).isRelative() && !folder.isEmpty()) path = QDir(folder).filePath(path);
        QFile f(path);
        if (!isReadableSource(path) || !f.open(QIODevice::ReadOnly))
            throw rtl::Exception(QStringLiteral("Cannot open include file: ") + fn);
        // A file that includes itself would never end, so the count of files is limited. The limit
        // also keeps the number within 16 bits.
        if (u.fileNames.size() >= 1000) throw rtl::Exception(QStringLiteral("Too many include files"));
        // The index must be taken before the name is appended; the first include gets 1.
        newFile = uint16_t(u.fileNames.size());
        u.fileNames.push_back(fn);
        return decodeSource(f.readAll());
    };
    tokenize(text, 0, defines, inc, u.tokens);
    return u;
}

// A null prog means failure, and only then do the three texts carry anything.
struct CompileOutcome {
    std::shared_ptr<Program> prog;
    QString msg, pos, unit;
};

} // namespace

struct ModuleUnits {
    std::vector<UnitSource> units;
};

// Compiles a main source and every unit it asks for. Compile passes no embedded units, so they
// come from the host or from disk; SetILCode passes the units stored in the module. Failures come
// back in the outcome, not as exceptions.
static CompileOutcome compileSources(TfsScript* s, UnitSource main, const QStringList& macros, bool lenient,
                                     std::vector<UnitSource>* embedded, std::vector<UnitSource>* compiledUnits) {
    CompileOutcome out;
    auto prog = std::make_shared<Program>();
    prog->macros = macros;
    Compiler comp(*prog, s, lenient);
    QString folder = s->MainFileName.isEmpty() ? QString() : QFileInfo(s->MainFileName).absolutePath();
    // Units already at hand, searched before anything else. It is a copy because units found
    // inside module files are added to it during the compile.
    std::vector<UnitSource> pool = embedded ? *embedded : std::vector<UnitSource>{};
    auto getUnit = [&](const QString& name, const Token& at) -> UnitSource {
        (void)at;
        for (const auto& u : pool)
            if (u.name.compare(name, Qt::CaseInsensitive) == 0) return u;
        // With embedded units the module has to be complete in itself, so a missing unit is an
        // error and neither the host nor the disk is asked.
        if (embedded || name.contains(QChar(0))) throw rtl::Exception(QStringLiteral("Unit not found: ") + name);
        QString base, text;
        if (s->OnGetUnit) {
            s->OnGetUnit(s, name, base, text);
        } else {
            QString fn = name;
            fn.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (QFileInfo(fn).suffix().isEmpty()) fn += QStringLiteral(".pfs");
            if (QFileInfo(fn).isRelative() && !folder.isEmpty()) fn = QDir(folder).filePath(fn);
            // The path without its extension, from which the module name is formed:
            // "lib/utils.pfs" has 13 characters and a suffix of 3, so the first 9 remain,
            // "lib/utils".
            base = fn.left(fn.size() - QFileInfo(fn).suffix().size() - 1);
            QFile f(fn);
            // A missing source is accepted if a module stands in the same place; the text then
            // stays empty and the branch below loads the module.
            if (isReadableSource(fn) && f.open(QIODevice::ReadOnly))
                text = decodeSource(f.readAll());
            else if (!QFile::exists(base + QStringLiteral(".pfe")))
                throw rtl::Exception(QStringLiteral("Unit not found: ") + name);
        }
        // Empty text, from the host or from disk, means that the unit is to be taken from its
        // ".pfe" module.
        if (text.isEmpty()) {
            QFile f(base + QStringLiteral(".pfe"));
            if (!isReadableSource(f.fileName()) || !f.open(QIODevice::ReadOnly))
                throw rtl::Exception(QStringLiteral("Cannot open unit module: ") + base + QStringLiteral(".pfe"));
            ModuleData md;
            QString err;
            if (!readModule(f.readAll(), md, err)) throw rtl::Exception(QStringLiteral("%1.pfe: %2").arg(base, err));
            if (md.units.empty()) throw rtl::Exception(QStringLiteral("%1.pfe: no unit").arg(base));
            UnitSource u = md.units[0];
            // The unit takes the name by which it was asked for, whatever name is stored in the
            // module.
            u.name = name;
            // Further units stored in the module join the pool, so later requests for them are
            // answered from there and not from disk.
            for (size_t k = 1; k < md.units.size(); ++k) pool.push_back(md.units[k]);
            return u;
        }
        UnitSource u;
        try {
            // includes of a unit are found beside the unit
            QString unitFolder =
                !base.isEmpty() && !QFileInfo(base).isRelative() ? QFileInfo(base).absolutePath() : folder;
            u = tokenizeSource(name, base, text, macros, unitFolder);
        } catch (const LexError& e) { throw CompileError{e.msg, -1, e.row, e.col, name}; }
        // Only units built from text get here, since those from a module returned earlier. Compile
        // with a module file name uses this list to write a module for each.
        if (compiledUnits) compiledUnits->push_back(u);
        return u;
    };
    try {
        comp.compileProgram(main, [&](const QString& n, const Token& at) -> UnitSource {
            try {
                return getUnit(n, at);
            } catch (const CompileError&) { throw; } catch (const rtl::Exception& e) {
                // A unit that cannot be found or read has no position of its own, so the error is
                // placed at the token that asked for it. File number -2 makes the handler below
                // name the unit being compiled.
                throw CompileError{e.Message(), -2, at.row, at.col};
            } catch (const std::exception& e) { throw CompileError{QString::fromUtf8(e.what()), -2, at.row, at.col}; }
        });
    } catch (CompileError& e) {
        out.msg = e.msg;
        out.pos = QStringLiteral("%1:%2").arg(e.row).arg(e.col);
        // The unit comes from the name given in the error, or from its file number, or, for other
        // negative numbers than -1, from the compiler's current unit.
        if (!e.unitName.isEmpty() || e.file == -1)
            out.unit = e.unitName;
        else
            out.unit = e.file >= 0 ? unitNameOf(prog.get(), e.file) : comp.currentUnitName();
        out.unit = errorUnitName(out.unit);
        return out;
    } catch (const rtl::Exception& e) {
        out.msg = e.Message();
        return out;
    } catch (const std::exception& e) {
        out.msg = QString::fromUtf8(e.what());
        return out;
    }
    out.prog = prog;
    return out;
}

void TfsScript::Clear() {
    if (d->running) throw rtl::Exception(QStringLiteral("Cannot clear a running script"));
    d->inst.reset();
    d->prog.reset();
    d->stmtObjs.clear();
    dropAdaptersOfScript(this);
    // The global unit keeps its registered items, since every other script resolves names through
    // it; any other script loses its own.
    if (this != g_global && !d->items.empty()) {
        d->items.clear();
        d->names.clear();
        ++g_regGen;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
}

bool TfsScript::IsCompiled() const { return bool(d->prog); }

// Makes p the script's program. Statement objects of the old program are dropped, and a new
// instance is built, so global variables start again from their initial values even if the same
// program is installed again.
static void installProgram(TfsScript* s, std::shared_ptr<const Program> p) {
    s->impl()->inst.reset();
    s->impl()->stmtObjs.clear();
    s->impl()->prog = std::move(p);
    s->impl()->inst = std::make_unique<Instance>(s->impl()->prog);
}

bool TfsScript::Compile() {
    if (d->running) {
        ErrorMsg = QStringLiteral("Cannot compile a running script");
        return false;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    QString folder = MainFileName.isEmpty() ? QString() : QFileInfo(MainFileName).absolutePath();
    UnitSource main;
    try {
        // Lines are joined with a plain newline, so row numbers in messages match the host's list
        // of lines.
        main = tokenizeSource(QString(), QString(), Lines.join(QLatin1Char('\n')), Macros, folder);
    } catch (const LexError& e) {
        ErrorMsg = e.msg;
        ErrorPos = QStringLiteral("%1:%2").arg(e.row).arg(e.col);
        ErrorUnit = e.file == 0 ? QString() : QString();
        // A failed compile leaves the script without a program, so an older one cannot be run by
        // mistake.
        d->prog.reset();
        d->inst.reset();
        return false;
    } catch (const rtl::Exception& e) {
        ErrorMsg = e.Message();
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    std::vector<UnitSource> compiledUnits;
    CompileOutcome o = compileSources(this, main, Macros, false, nullptr, &compiledUnits);
    if (!o.prog) {
        ErrorMsg = o.msg;
        ErrorPos = o.pos;
        ErrorUnit = o.unit;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    // The module bytes are stored before installing, because from then on the program is held as
    // const. GetILCode returns exactly these bytes.
    o.prog->code = writeModule(*o.prog, false);
    installProgram(this, o.prog);
    d->unitsFromText = compiledUnits;
    return true;
}

// Replaces a module file only when the new bytes are completely written (temporary file, then
// rename): a failed compile or a failed write leaves the previous module as it was.
// A target that exists and is not a plain file (a device, a pipe) is written in place, never
// replaced by a renamed file.
static bool replaceFile(const QString& name, const QByteArray& bytes) {
    const QFileInfo fi(name);
    if (fi.exists() && !fi.isFile()) {
        QFile f(name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
    }
    QSaveFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// Compiles and then writes the module. If only the writing fails, the result is false but the
// compiled program stays installed and can run.
bool TfsScript::Compile(const QString& ModuleFileName) {
    if (!Compile()) return false;
    if (!replaceFile(ModuleFileName, d->prog->code)) {
        ErrorMsg = QStringLiteral("Cannot write file: ") + ModuleFileName;
        return false;
    }
    // units compiled from text get their own module beside their source
    for (const UnitSource& u : d->unitsFromText) {
        // Without a base path, as when the host supplied only the text, there is no place to put a
        // module.
        if (u.base.isEmpty()) continue;
        QByteArray bytes = writeUnitModule(*d->prog, u.name);
        if (bytes.isEmpty()) continue;
        // The result is not looked at, so a unit module that cannot be written does not fail the
        // compile.
        replaceFile(u.base + QStringLiteral(".pfe"), bytes);
    }
    vMainUnitFileName = ModuleFileName;
    return true;
}

bool TfsScript::SetILCode(const QByteArray& Bytes) {
    if (d->running) {
        ErrorMsg = QStringLiteral("Cannot load code into a running script");
        return false;
    }
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    uint64_t h = moduleHash(Bytes);
    // The hash is only a quick filter, and the full comparison of the bytes decides. The
    // registration number must match too, because the cached program was compiled against the
    // items registered at that time.
    if (d->cacheProg && d->cacheHash == h && d->cacheGen == g_regGen && d->cacheProg->code == Bytes) {
        installProgram(this, d->cacheProg);
        return true;
    }
    ModuleData md;
    QString err;
    if (!readModule(Bytes, md, err)) {
        ErrorMsg = err;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    if (md.units.empty()) {
        ErrorMsg = QStringLiteral("Invalid module: no program");
        return false;
    }
    // The first unit of a module is the main program and the others are the units it uses. They
    // are compiled again on loading, against the items registered now.
    UnitSource main = md.units[0];
    std::vector<UnitSource> rest(md.units.begin() + 1, md.units.end());
    CompileOutcome o = compileSources(this, main, md.macros, true, &rest, nullptr);
    if (!o.prog) {
        ErrorMsg = QStringLiteral("Invalid module: ") + o.msg;
        ErrorPos = o.pos;
        ErrorUnit = o.unit;
        d->prog.reset();
        d->inst.reset();
        return false;
    }
    // The original bytes are kept, so the comparison with the cache above succeeds when the same
    // module is loaded again.
    o.prog->code = Bytes;
    installProgram(this, o.prog);
    d->cacheProg = o.prog;
    d->cacheHash = h;
    // Read after compiling, because the first lookup can build the global unit and so raise the
    // number.
    d->cacheGen = g_regGen;
    return true;
}

bool TfsScript::SetILCode(QIODevice& Stream) {
    QByteArray b = Stream.readAll();
    if (!SetILCode(b)) return false;
    // a module loaded from a named file makes that file the main module file
    if (auto* f = qobject_cast<QFile*>(&Stream); f && !f->fileName().isEmpty()) vMainUnitFileName = f->fileName();
    return true;
}

QByteArray TfsScript::GetILCode() const { return d->prog ? d->prog->code : QByteArray(); }

bool TfsScript::GetILCode(QIODevice& Stream) const {
    if (!d->prog) return false;
    return Stream.write(d->prog->code) == d->prog->code.size();
}

// ---------------------------------------------------------------------------------------------
// running

namespace {
void setRunError(TfsScript* s, const QString& msg) {
    s->ErrorMsg = msg;
    s->ErrorPos = g_errPos;
    s->ErrorUnit = g_errUnit;
    // the error leaves the engine here; an outer run that goes on records its next error afresh,
    // and the host routine that made this call reads this error's stack
    Ctx& c = ctx();
    c.errNoted = false;
    c.errHeldFrame = c.frame;
    c.errHeldAt = c.frame ? c.frame->cur : nullptr;
}

// Runs f and sorts out how it ended. Termination is not an error: it sets both flags and yields an
// empty value. A script exception becomes an EScriptError with the same text and class name, while
// other exceptions are recorded and passed on with their own type.
template <class F> Variant guarded(TfsScript* s, bool& terminated, F f) {
    terminated = false;
    try {
        return f();
    } catch (const TerminateSignal&) {
        terminated = true;
        FsTerminated = true;
        return Variant();
    } catch (const ScriptException& e) {
        setRunError(s, e.message);
        throw EScriptError(e.message, e.className);
    } catch (const rtl::Exception& e) {
        setRunError(s, e.Message());
        throw;
    } catch (const std::exception& e) {
        setRunError(s, QString::fromUtf8(e.what()));
        throw;
    }
}
} // namespace

// The caller has to check the number of arguments. A terminated run returns an empty value like a
// routine without a result, and only FsTerminated tells the two apart.
Variant runRoutineArgs(TfsScript* s, const Routine* r, std::vector<Variant>& args) {
    if (!s->impl()->inst) throw rtl::Exception(QStringLiteral("Script is not compiled"));
    RunScope rs(s);
    Ctx& c = ctx();
    bool term = false;
    Instance* inst = s->impl()->inst.get();
    return guarded(s, term, [&] { return callRoutineVar(c, inst, s, r, args, nullptr); });
}

// Runs the main block of every unit in the program's order. Returns false if nothing is compiled
// or the run was terminated; a script error leaves as an exception after ErrorMsg is set.
bool TfsScript::Execute() {
    if (!d->inst) {
        ErrorMsg = QStringLiteral("Script is not compiled");
        return false;
    }
    ErrorMsg.clear();
    RunScope rs(this);
    Ctx& c = ctx();
    bool term = false;
    Instance* inst = d->inst.get();
    std::shared_ptr<const Program> keep = d->prog;
    guarded(this, term, [&] {
        for (const UnitInfo& u : keep->units) {
            std::vector<Variant> none;
            callRoutineVar(c, inst, this, u.blockRoutine, none, nullptr);
        }
        return Variant();
    });
    return !term;
}

namespace {
// An array is spread over the parameters by its first dimension, so bounds 0 to 2 give three
// arguments. An empty value means no arguments, and any other value is passed as a single one.
std::vector<Variant> argsOf(const Variant& params) {
    std::vector<Variant> args;
    if (params.IsArray()) {
        if (rtl::VarArrayDimCount(params) >= 1) {
            int lo = rtl::VarArrayLowBound(params, 1), hi = rtl::VarArrayHighBound(params, 1);
            for (int k = lo; k <= hi; ++k) args.push_back(params.Item(k));
        }
    } else if (!params.IsEmpty()) {
        args.push_back(params);
    }
    return args;
}
} // namespace

// Calls a routine of the compiled program, by name without regard to case. It works on the present
// instance, so globals keep what Execute or earlier calls left in them.
Variant TfsScript::CallFunction(const QString& Name, const Variant& Params) {
    if (!d->prog) throw rtl::Exception(QStringLiteral("Script is not compiled"));
    Routine* r = d->prog->callable.value(Name.toUpper(), nullptr);
    if (!r) throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(Name));
    std::vector<Variant> args = argsOf(Params);
    if (args.size() > r->params.size()) throw rtl::Exception(QStringLiteral("Too many actual parameters"));
    // Only parameters with defaults may be left out: a routine with three parameters, the last one
    // with a default, accepts two or three arguments.
    for (size_t k = args.size(); k < r->params.size(); ++k)
        if (!r->params[k].hasDefault) throw rtl::Exception(QStringLiteral("Not enough actual parameters"));
    std::shared_ptr<const Program> keep = d->prog;
    return runRoutineArgs(this, r, args);
}

// The script's own routines come first, then registered host functions. A host function is called
// directly, outside a RunScope, so its exception reaches the caller without touching ErrorMsg.
Variant TfsScript::CallFunctionEx(const QString& Name, const Variant& Params) {
    if (d->prog && d->prog->callable.contains(Name.toUpper())) return CallFunction(Name, Params);
    HostItem* h = resolveHost(this, Name.toUpper());
    if (!h || h->kind != HostItem::Function)
        throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(Name));
    TfsParams p;
    for (const Variant& v : argsOf(Params)) p.List().push_back(v);
    fillDefaults(h->decl, p, p.Count());
    return h->call(Variant(), nullptr, h->upper, p);
}

// Looks only at what the compiled source declares. Items registered by the host are covered by
// FindLocalEx.
bool TfsScript::FindLocal(const QString& Name) const {
    if (!d->prog) return false;
    QString u = Name.toUpper();
    return d->prog->callable.contains(u) || d->prog->globalIndex.contains(u) || d->prog->consts.contains(u);
}

bool TfsScript::FindLocalEx(const QString& Name) const {
    return FindLocal(Name) || resolveHost(this, Name.toUpper()) != nullptr;
}

// Only leaves a request; the script stops at its next checkpoint or on return from a host call.
// FsTerminated is set even if nothing runs, and the next outermost run clears it.
void TfsScript::Terminate() {
    FsTerminated = true;
    int guard = 0;
    // Follows the links set by RunScope from this script down to the one running on its behalf.
    // Scripts that are not running get no request.
    for (TfsScript* s = this; s && guard < 64; s = s->impl()->leadChild, ++guard) {
        s->d->terminateRequested = s->d->running > 0 || s->d->terminateRequested;
        if (s->d->running) s->d->terminateRequested = true;
    }
    if (ctx().frame) ctx().slow = true;
}

bool TfsScript::Running() const { return d->running > 0; }
// The flag is shared by all scripts, so it tells about the latest outermost run, not about this
// object in particular.
bool TfsScript::Terminated() const { return FsTerminated; }

void TfsScript::SetParent(TfsScript* Parent) {
    if (Parent == this) return;
    FParent = Parent;
    // Another parent changes what names resolve to, so a cached program must not be reused.
    ++g_regGen;
}

TfsScript* TfsScript::ParentLead() const { return d->leadChild; }

// Counts this script's own active calls. Frames of other scripts in between are passed over, as
// are frames that have not reached a statement yet.
int TfsScript::CallDepth() const {
    int n = 0;
    for (const Frame* f = ctx().frame; f; f = f->caller)
        if (f->script == this && f->routine && f->cur) ++n;
    return n;
}

bool TfsScript::IsExecutableLine(int Line, const QString& UnitName) const {
    if (!d->prog) return false;
    const Program* p = d->prog.get();
    int file = -1;
    if (UnitName.isEmpty())
        file = 0;
    else {
        // Units match by full name or by name without folder and extension, ignoring case, so
        // "lib\Utils.pfs" finds a file listed as "utils". The first match wins.
        QString want = QFileInfo(QString(UnitName).replace(QLatin1Char('\\'), QLatin1Char('/'))).completeBaseName();
        for (size_t k = 1; k < p->files.size(); ++k) {
            QString have =
                QFileInfo(QString(p->files[k].name).replace(QLatin1Char('\\'), QLatin1Char('/'))).completeBaseName();
            if (QString(p->files[k].name).compare(UnitName, Qt::CaseInsensitive) == 0 ||
                have.compare(want, Qt::CaseInsensitive) == 0) {
                file = int(k);
                break;
            }
        }
    }
    if (file < 0 || size_t(file) >= p->execLines.size()) return false;
    const auto& rows = p->execLines[size_t(file)];
    // Depends on the row numbers of each file being sorted in ascending order.
    return std::binary_search(rows.begin(), rows.end(), Line);
}

Variant TfsScript::Evaluate(const QString& Expression) {
    if (!d->prog) throw rtl::Exception(QStringLiteral("Script is not compiled"));
    Ctx& c = ctx();
    std::vector<Token> toks;
    QStringList defs;
    try {
        tokenize(Expression, 0, defs, IncludeReader(), toks);
    } catch (const LexError& e) { throw rtl::Exception(e.msg); }
    // An end mark is added one column past the text, so an error for an incomplete "a+" is placed
    // at 1:3.
    Token eof;
    eof.kind = Tok::Eof;
    eof.row = 1;
    eof.col = int(Expression.size()) + 1;
    toks.push_back(eof);
    // the paused frame of this script, if any
    const Frame* paused = nullptr;
    // Finds the innermost call of this script on its present instance. Names are then resolved as
    // seen from that routine, so its locals are visible; without such a call the main block is
    // used.
    for (const Frame* f = c.frame; f; f = f->caller)
        if (f->script == this && f->routine && f->inst == d->inst.get()) {
            paused = f;
            break;
        }
    const Routine* r = paused ? paused->routine : d->prog->units.back().blockRoutine;
    int unit = r ? r->unitIndex : int(d->prog->units.size()) - 1;
    // The expression is compiled into a program of its own, so the installed one stays unchanged.
    // It must live until the evaluation is over.
    auto scratch = std::make_shared<Program>();
    Expr* e = nullptr;
    try {
        Compiler comp(*scratch, this, false);
        comp.attachProgram(d->prog.get());
        e = comp.compileExpression(toks, r, unit);
    } catch (const CompileError& ce) { throw rtl::Exception(ce.msg); }
    // Functions called by the expression must not fire the line hook, or a debugger that evaluates
    // while paused would be entered again.
    ++c.hookSuppress;
    struct G {
        Ctx& c;
        ~G() { --c.hookSuppress; }
    } g{c};
    // The paused frame is the current one, so its locals are already in place and the expression
    // can run directly in it.
    if (paused && c.frame == paused) {
        Frame* savedFrame = c.frame;
        try {
            Variant v = e->evalVar(c);
            c.frame = savedFrame;
            return v;
        } catch (...) {
            // A failing call inside the expression may leave another frame current. The note is
            // cleared too, so the paused script's next error is recorded afresh.
            c.frame = savedFrame;
            c.errNoted = false;
            throw;
        }
    }
    // not paused here: evaluate against the globals in a frame of the main block
    std::shared_ptr<const Program> keep = d->prog;
    const Routine* br = d->prog->units.back().blockRoutine;
    if (r != br) r = br;
    RunScope rs(this);
    Slot* base = c.stackTop;
    if (base + br->nslots > c.stackEnd) throw rtl::Exception(QStringLiteral("Stack overflow"));
    // The slots may hold leftovers of earlier calls. They must be zero before use, because the
    // cleanup below destroys the heavy ones even if the expression never touched them.
    std::memset(static_cast<void*>(base), 0, size_t(br->nslots) * sizeof(Slot));
    c.stackTop += br->nslots;
    Frame f;
    f.caller = c.frame;
    f.base = base;
    f.routine = br;
    f.inst = d->inst.get();
    f.script = this;
    Frame* savedFrame = c.frame;
    Slot* savedFp = c.fp;
    Slot* savedGlobals = c.globals;
    c.frame = &f;
    c.fp = base;
    c.globals = d->inst->globals.data();
    // Puts the context back on every way out. It is declared after the RunScope and so runs before
    // it, and it destroys the slots before their stack space is given back.
    struct Restore {
        Ctx& c;
        Frame* fr;
        Slot* fp;
        Slot* gl;
        Slot* top;
        const Routine* r;
        ~Restore() {
            for (int k : r->heavySlots) destroySlot(top[k], r->slotTypes[size_t(k)]);
            c.frame = fr;
            c.fp = fp;
            c.globals = gl;
            c.stackTop = top;
            c.errNoted = false;
        }
    } rest{c, savedFrame, savedFp, savedGlobals, base, br};
    try {
        return e->evalVar(c);
    } catch (const ScriptException& se) { throw rtl::Exception(se.message); }
}

// ---------------------------------------------------------------------------------------------
// reflection

int TfsScript::ItemsCount() const { return int(d->items.size()); }
QString TfsScript::ItemName(int i) const {
    return i >= 0 && size_t(i) < d->items.size() ? d->items[size_t(i)]->name : QString();
}
// Gives the value of an object or constant and a class reference for a class. Other kinds and an
// index out of range give an empty value.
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
    return l.join(QStringLiteral("\r\n"));
}
int TfsScript::StatementsCount() const { return d->prog ? int(d->prog->statements.size()) : 0; }
const TfsStatement* TfsScript::Statement(int i) const {
    if (!d->prog || i < 0 || size_t(i) >= d->prog->statements.size()) return nullptr;
    // The objects are built for all statements on the first request and then reused. The script
    // owns them, so a returned pointer is valid only until another program is installed or the
    // script is cleared.
    if (d->stmtObjs.size() != d->prog->statements.size()) {
        d->stmtObjs.clear();
        for (const auto& st : d->prog->statements) {
            auto o = std::make_unique<TfsStatement>(st);
            o->Programm = const_cast<TfsScript*>(this);
            d->stmtObjs.push_back(std::move(o));
        }
    }
    return d->stmtObjs[size_t(i)].get();
}

// Visits the routines and globals of this script's own program, then the registered items of this
// script and, if asked, of its parents and the global unit. A name registered at several levels is
// visited at each of them.
void TfsScript::EnumerateItems(const std::function<void(const TfsItemInfo&)>& visit, bool withParents) const {
    int guard = 0;
    for (const TfsScript* s = this; s && guard < 64; s = withParents ? s->Parent() : nullptr, ++guard) {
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
            // Aliases and enum types are both reported as types.
            default:
                k = TfsItemInfo::Type;
                break;
            }
            visit({k, h->name, h->kind == HostItem::Function ? h->declText : h->typeName, h->category,
                   const_cast<TfsScript*>(s)});
        }
        // At the end of a parent chain that does not finish in the global unit, its items are
        // listed as well, so the visit covers the same places as resolveHost.
        if (withParents && !s->Parent() && s != g_global && g_global) {
            s = g_global;
            s->EnumerateItems(visit, false);
            break;
        }
    }
}

} // namespace fs
