// Host object references, member dispatch, exception objects and event adapters.
#include "fsNodeDefs.h"

#include "rtl/Exception.h"
#include "script/fsMessages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <QMetaProperty>
#include <algorithm>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <QRegularExpression>
#include <climits>
#include <cstdint>

namespace fs {

struct ObjRef final : rtl::DispatchObject {
    void* ptr = nullptr;
    QPointer<QObject> qobj;
    bool isQ = false;
    bool owned = false; // deleted with the last reference (engine-made exception objects)
    bool dead = false;
    QString clsName;
    mutable TfsClassVariable* cls = nullptr;
    mutable uint64_t clsGen = 0;
    void (*deleter)(void*) = nullptr; // nullptr: the script does not own the object
    ObjectType type;                  // the C++ type ptr was made from
    Variant ownerRef;                 // a part dies with this object...
    QPointer<QObject> ownerQ;         // ...or with this QObject
    bool hasOwnerQ = false;
    bool letGo = false; // dead by a script's Free of an object it does not own (not deleted)
    uint64_t serial = 0; // never reused: what a store of bare pointers keeps (StoredObject)
    uint64_t born = ++engine().births; // the order references were made in

    bool alive() const {
        if (dead || (isQ && qobj.isNull()) || (hasOwnerQ && ownerQ.isNull())) return false;
        return ownerRef.IsEmpty() || ownerAlive();
    }
    bool ownerAlive() const;
    bool clsGuessed = false; // a Qt object's class found from its meta-object (looked up again later)
    TfsClassVariable* klass() const {
        if (clsGen != engine().regGen) {
            if (clsGuessed && isQ && qobj) const_cast<ObjRef*>(this)->clsName = classOfQObject(qobj.data());
            cls = findClass(clsName);
            clsGen = engine().regGen;
        }
        return cls;
    }
    static QString classOfQObject(const QObject* q) {
        // the platform class a host gave the object (form components carry it), when registered
        const QVariant given = q->property("ClassName");
        if (given.isValid())
            if (TfsClassVariable* c = findClass(given.toString())) return c->Name();
        for (const QMetaObject* mo = q->metaObject(); mo; mo = mo->superClass()) {
            QString cn = QString::fromLatin1(mo->className());
            cn = cn.mid(cn.lastIndexOf(QLatin1Char(':')) + 1); // C++ namespaces are not part of script names
            if (TfsClassVariable* c = findClass(cn)) return c->Name();
        }
        return QStringLiteral("TObject");
    }
    Variant Invoke(const QString& name, rtl::InvokeKind kind, VariantList& args) override;
    QString DispatchClassName() const override { return clsName; }
    ~ObjRef() override;
};

struct ClassRefObj final : rtl::DispatchObject {
    QString clsName;
    mutable TfsClassVariable* cls = nullptr; // findClass(clsName) as of registration generation clsGen
    mutable uint64_t clsGen = 0;
    Variant Invoke(const QString& name, rtl::InvokeKind, VariantList&) override {
        throw rtl::Exception(QStringLiteral("Unknown member: %1").arg(name));
    }
    QString DispatchClassName() const override { return clsName; }
};

namespace {
std::map<void*, ObjRef*>& liveRefs() { return engine().liveRefs; }

void postFlush();

// Disconnects an adapter taken out of the table and deletes it, or keeps it until its running
// handler has returned.
void retireAdapter(std::unique_ptr<TfsCustomEvent> a) {
    a->Disconnect();
    if (adapterRunning(a.get())) {
        engine().retiredAdapters.push_back(std::move(a));
        postFlush();
    }
}

// Disconnects and deletes the adapters `drop` selects.
template <class P> void dropAdapters(P drop) {
    auto& m = engine().adapters;
    std::vector<std::unique_ptr<TfsCustomEvent>> dropped;
    for (auto it = m.begin(); it != m.end();) {
        if (drop(it->first, *it->second)) {
            dropped.push_back(std::move(it->second));
            it = m.erase(it);
        } else
            ++it;
    }
    for (auto& a : dropped) retireAdapter(std::move(a));
}

// True when deleting the object p (q: its QObject) now would delete an object whose event is
// being handled (the object itself, or a QObject that holds it).
bool firingNow(const void* p, const QObject* q) {
    for (const EngineState::Firing& f : engine().firing) {
        if (f.holdAll || f.ptr == p) return true;
        if (q && f.q) {
            for (const QObject* o = f.q.data(); o; o = o->parent())
                if (o == q) return true;
        }
    }
    return false;
}
bool firingNow(const ObjRef* r) { return firingNow(r->ptr, r->isQ ? r->qobj.data() : nullptr); }

// The same for a freed dialog that Qt is to delete at its next turn (deleteLater: never inside a
// delivery that has not returned): a delivery in progress holds it only when the dialog is its
// object or holds it, or may be (the dialog was made before the delivery began). A dialog made and
// shown modally by the handler of that delivery is neither: it goes, and its loop ends.
bool dialogHeld(const EngineState::DeferredFree& d) {
    for (const EngineState::Firing& f : engine().firing) {
        if (!f.adapter && !f.holdAll) continue; // a member call (its modal loop ends with the dialog)
        if (f.ptr == d.ptr) return true;
        if (d.q && f.q) {
            for (const QObject* o = f.q.data(); o; o = o->parent())
                if (o == d.q.data()) return true;
        }
        if (f.holdAll && d.born <= f.birthsAtStart) return true;
    }
    return false;
}

// True when p is a script object that runs now, or one a running script names as its parent
// (directly or further up): it is deleted once that run has returned.
bool scriptBusy(const void* p) {
    const EngineState& e = engine();
    if (!e.scripts.count(static_cast<TfsScript*>(const_cast<void*>(p)))) return false;
    for (const TfsScript* s : e.scripts) {
        if (!s->impl()->running) continue;
        int guard = 0;
        for (const TfsScript* k = s; k && guard < 64; k = k->Parent(), ++guard)
            if (k == p) return true;
    }
    return false;
}

// A dialog freed by a script's handler while a script waits in its modal loop (ShowModal inside a
// host call): the run's next statement comes only after the loop ends, so the dialog goes now,
// the Qt way (its loop ends with it). Other objects wait for that statement.
void releaseFreedDialogs() {
    auto& d = engine().deferredFrees;
    std::vector<QPointer<QObject>> later;
    for (auto it = d.begin(); it != d.end();) {
        if (it->isQ && it->q && it->q->inherits("QDialog") && !dialogHeld(*it)) {
            later.push_back(it->q);
            it = d.erase(it);
        } else
            ++it;
    }
    auto& dying = engine().dying;
    dying.erase(std::remove_if(dying.begin(), dying.end(), [](const QPointer<QObject>& q) { return q.isNull(); }),
                dying.end());
    for (const QPointer<QObject>& q : later)
        if (q) {
            dying.push_back(q);
            q->deleteLater();
        }
}

// An object the script freed, or one held by it, while it waits for its deletion (freed inside
// its own event, or a dialog Qt deletes at its next turn): its events no longer reach a script.
bool freedByScript(const QObject* q) {
    const EngineState& e = engine();
    if (e.deferredFrees.empty() && e.dying.empty()) return false;
    for (const QObject* o = q; o; o = o->parent()) {
        for (const EngineState::DeferredFree& d : e.deferredFrees)
            if (d.isQ && d.q.data() == o) return true;
        for (const QPointer<QObject>& d : e.dying)
            if (d.data() == o) return true;
    }
    return false;
}

void deleteObject(void* p, QObject*, bool, void (*deleter)(void*)) {
    if (deleter) deleter(p);
}

// Deferred deletions are done from the event loop too, for events that Qt fires while no script
// runs (no statement follows to do them). A program that ends before that turn (a handler's error
// ends the run) does them as its application goes, so that nothing a script freed outlives it.
void postFlush() {
    EngineState& e = engine();
    static const bool atExit = (qAddPostRoutine([] { flushDeferredFrees(); }), true);
    (void)atExit;
    if (Ctx& c = ctx(); c.frame) {
        c.flushPending = true;
        c.slow = true; // the statement checkpoint does it
    }
    if (e.flushPosted || !QCoreApplication::instance()) return;
    e.flushPosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            engine().flushPosted = false;
            if (Ctx& c = ctx(); c.frame) { // a script runs (a modal loop inside a host call): its next statement
                c.flushPending = true;
                c.slow = true;
                releaseFreedDialogs();
            } else
                flushDeferredFrees();
        },
        Qt::QueuedConnection);
}

void dropAdaptersOf(void* obj) {
    dropAdapters([obj](const AdapterKey& k, const TfsCustomEvent&) { return k.obj == obj; });
}
} // namespace

void dropAdaptersOfScript(TfsScript* s) {
    dropAdapters([s](const AdapterKey&, const TfsCustomEvent& a) { return a.Handler().Script == s; });
}

bool ObjRef::ownerAlive() const {
    ObjRef* o = asObjRef(ownerRef);
    return o && o->alive();
}

ObjRef::~ObjRef() {
    auto& m = liveRefs();
    auto it = m.find(ptr);
    if (it != m.end() && it->second == this) m.erase(it);
    if (serial) engine().stored.bySerial.erase(serial);
    if (owned && !dead && deleter && ptr) deleter(ptr);
}

ObjRef* asObjRef(const Variant& v) {
    if (!v.IsDispatch()) return nullptr;
    rtl::IDispatchLike* d = v.ToDispatch();
    // ObjRef is final: comparing the dynamic type is enough (and cheaper than dynamic_cast)
    return d && typeid(*d) == typeid(ObjRef) ? static_cast<ObjRef*>(d) : nullptr;
}

rtl::IDispatchLike* dispatchOf(const Variant& v) { return v.IsDispatch() ? v.ToDispatch() : nullptr; }

Variant MakeObjectRaw(void* p, QObject* q, const QString& className, void (*del)(void*), ObjectType type) {
    if (!p) return Variant();
    auto& m = liveRefs();
    auto it = m.find(p);
    if (it != m.end() && it->second->alive()) {
        ObjRef* r = it->second;
        bool same = className.isEmpty() || r->clsName.compare(className, Qt::CaseInsensitive) == 0;
        if (!same) {
            TfsClassVariable* nc = findClass(className);
            TfsClassVariable* oc = r->klass();
            if (nc && nc->InheritsFrom(r->clsName)) {
                r->clsName = nc->Name();
                r->clsGen = 0;
                same = true;
            } // more derived wins
            else if (oc && oc->InheritsFrom(className))
                same = true; // named by an ancestor
            else if (r->isQ && q && r->qobj.data() == q) {
                // the same live QObject named by another class (a part read back under the class its
                // slot declares): it is one object, and the script's reference to it stays alive
                if (r->clsGuessed) {
                    r->clsName = nc ? nc->Name() : className;
                    r->clsGuessed = false;
                    r->clsGen = 0;
                }
                same = true;
            }
        }
        if (same && (r->isQ == (q != nullptr))) {
            if (!r->type.Type && type.Type) r->type = type;
            return Variant(static_cast<rtl::IDispatchLike*>(r));
        }
        // the address now belongs to another object: the old reference is stale
        r->dead = true;
        m.erase(it);
    }
    auto* r = new ObjRef;
    r->ptr = p;
    r->qobj = q;
    r->isQ = q != nullptr;
    r->clsName = className;
    if (r->clsName.isEmpty() && q) {
        r->clsName = ObjRef::classOfQObject(q);
        r->clsGuessed = true;
    }
    if (r->clsName.isEmpty()) r->clsName = QStringLiteral("TObject");
    r->deleter = del;
    r->type = type.Type ? type : (q && static_cast<void*>(q) == p ? ObjectTypeOf<QObject>() : ObjectType{});
    m[p] = r;
    return Variant(static_cast<rtl::IDispatchLike*>(r));
}

Variant WrapQObject(QObject* q) { return q ? MakeObjectRaw(q, q, QString(), nullptr) : Variant(); }

void CheckAnyObject(const Variant& v) {
    if (IsNilObject(v)) return;
    ObjRef* r = asObjRef(v);
    if (!r || !r->alive()) WrongObjectArg(v, QStringLiteral("TObject"));
}

namespace {
// Lets go of the stored references whose objects are gone (freed, deleted by the host): their
// tokens then give a freed reference, as before.
void sweepStored(EngineState::StoredRefs& s) {
    std::vector<ObjRef*> gone;
    for (auto it = s.bySerial.begin(); it != s.bySerial.end();) {
        if (it->second->alive()) {
            ++it;
            continue;
        }
        it->second->serial = 0;
        gone.push_back(it->second);
        it = s.bySerial.erase(it);
    }
    s.sweepAt = std::max<size_t>(64, s.bySerial.size() * 2);
    for (ObjRef* r : gone) r->Release();
}
} // namespace

EngineState::StoredRefs::~StoredRefs() {
    // a released reference may delete what it owns (an exception object), which may release more:
    // take them first
    while (!bySerial.empty()) {
        std::map<uint64_t, ObjRef*> refs;
        refs.swap(bySerial);
        for (auto& [serial, r] : refs) {
            r->serial = 0;
            r->Release();
        }
    }
}

// Tokens are odd (serial * 2 + 1), object addresses are not: a pointer a host put in the store
// is never taken for a token.
void* StoredObject(const Variant& v) {
    CheckAnyObject(v);
    if (IsNilObject(v)) return nullptr;
    ObjRef* r = asObjRef(v);
    if (!r->serial) {
        EngineState::StoredRefs& s = engine().stored;
        if (s.bySerial.size() >= s.sweepAt) sweepStored(s);
        r->serial = engine().nextSerial++;
        r->AddRef(); // the store holds the object as a variable does
        s.bySerial[r->serial] = r;
    }
    return reinterpret_cast<void*>(uintptr_t(r->serial) * 2 + 1);
}

Variant StoredObjectRef(void* token) {
    if (!token) return Variant();
    const uintptr_t t = reinterpret_cast<uintptr_t>(token);
    if (t & 1) {
        auto& s = engine().stored.bySerial;
        if (auto it = s.find(uint64_t(t >> 1)); it != s.end()) return Variant(static_cast<rtl::IDispatchLike*>(it->second));
    }
    auto* r = new ObjRef; // its reference is gone: nothing else is handed out for it
    r->clsName = QStringLiteral("TObject");
    r->dead = true;
    return Variant(static_cast<rtl::IDispatchLike*>(r));
}

void reviveLetGo(Variant& v) {
    ObjRef* r = asObjRef(v);
    if (!r || !r->letGo) return;
    r->dead = false; // asked as it would be without the Free
    const bool lives = r->alive();
    r->dead = true;
    if (!lives) return;
    Variant fresh = MakeObjectRaw(r->ptr, r->isQ ? r->qobj.data() : nullptr, r->clsName, nullptr, r->type);
    if (ObjRef* n = asObjRef(fresh)) {
        n->ownerRef = r->ownerRef;
        n->ownerQ = r->ownerQ;
        n->hasOwnerQ = r->hasOwnerQ;
    }
    v = fresh;
}

void SetObjectOwner(const Variant& part, const Variant& owner) {
    ObjRef* r = asObjRef(part);
    ObjRef* o = asObjRef(owner);
    if (!r || !o || r == o) return;
    r->ownerRef = owner;
}

void SetObjectOwner(const Variant& part, QObject* owner) {
    ObjRef* r = asObjRef(part);
    if (!r || !owner) return;
    r->ownerQ = owner;
    r->hasOwnerQ = true;
}

void* ObjectCast(const Variant& v, const std::type_info& want, void* (*catchAs)(void (*)(void*), void*)) {
    ObjRef* r = asObjRef(v);
    if (!r || !r->alive() || !r->type.Type) return nullptr;
    if (*r->type.Type == want) return r->ptr;
    // the offset of a base in its class is fixed: found once by a throw and a catch, then kept
    struct Key {
        std::type_index from, to;
        bool operator<(const Key& o) const { return from != o.from ? from < o.from : to < o.to; }
    };
    static std::map<Key, std::ptrdiff_t> offsets; // absent: not found yet; PTRDIFF_MIN: not a base
    const Key k{std::type_index(*r->type.Type), std::type_index(want)};
    auto it = offsets.find(k);
    if (it == offsets.end()) {
        void* got = catchAs(r->type.Throw, r->ptr);
        it = offsets.emplace(k, got ? static_cast<char*>(got) - static_cast<char*>(r->ptr) : PTRDIFF_MIN).first;
    }
    return it->second == PTRDIFF_MIN ? nullptr : static_cast<char*>(r->ptr) + it->second;
}

namespace {
QHash<QString, QStringList>& objectClassNames() { // C++ type name -> script classes registered for it
    static QHash<QString, QStringList> names;
    return names;
}
} // namespace

void RegisterObjectClassName(const std::type_info& type, const QString& className) {
    QStringList& l = objectClassNames()[QString::fromLatin1(type.name())];
    if (!l.contains(className, Qt::CaseInsensitive)) l << className;
}

QString ObjectClassNameOf(const std::type_info& type) {
    const QStringList l = objectClassNames().value(QString::fromLatin1(type.name()));
    QString best; // the most derived of the classes a type serves
    for (const QString& n : l) {
        TfsClassVariable* c = findClass(n);
        if (best.isEmpty() || (c && c->InheritsFrom(best))) best = c ? c->Name() : n;
    }
    if (!best.isEmpty()) return best;
    QString cpp = QString::fromLatin1(type.name()); // mangled: the last name in it
    QRegularExpressionMatch m = QRegularExpression(QStringLiteral("([A-Za-z_]\\w*)E?$")).match(cpp);
    return m.hasMatch() ? m.captured(1) : cpp;
}

bool IsNilObject(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return true;
    if (v.IsInteger()) return v.ToInt64() == 0;
    return v.IsDispatch() && !v.ToDispatch();
}

void WrongObjectArg(const Variant& v, const QString& expected) {
    if (ObjRef* r = asObjRef(v)) {
        if (!r->alive()) throw rtl::Exception(QStringLiteral("Access to a freed object of class %1").arg(r->clsName));
        TfsClassVariable* k = r->klass();
        throw rtl::Exception(QStringLiteral("Invalid class: an object of class %1 expected, %2 given")
                                 .arg(expected, k ? k->Name() : r->clsName));
    }
    QString given = v.IsDispatch()   ? v.ToDispatch()->DispatchClassName()
                    : v.IsString() ? QStringLiteral("a string")
                    : v.IsArray()  ? QStringLiteral("an array")
                                   : QStringLiteral("a value");
    throw rtl::Exception(QStringLiteral("Invalid class: an object of class %1 expected, %2 given").arg(expected, given));
}

void CheckObjectArg(const Variant& v, const QString& className) {
    if (IsNilObject(v)) return;
    ObjRef* r = asObjRef(v);
    TfsClassVariable* k = r ? r->klass() : nullptr;
    if (!r || !r->alive() || !k || !k->InheritsFrom(className)) WrongObjectArg(v, className);
}

void CheckObjectArgClass(const Variant& v, const std::type_info& type, const QString& expected) {
    ObjRef* r = asObjRef(v);
    TfsClassVariable* k = r ? r->klass() : nullptr;
    if (!k) return; // a reference of no registered class: its C++ type was all there is to check
    if (!expected.isEmpty()) {
        if (findClass(expected) && !k->InheritsFrom(expected)) WrongObjectArg(v, expected);
        return;
    }
    const QStringList l = objectClassNames().value(QString::fromLatin1(type.name()));
    if (l.isEmpty()) return;
    for (const QString& n : l)
        if (k->InheritsFrom(n)) return;
    WrongObjectArg(v, ObjectClassNameOf(type));
}

std::vector<QStringList> ObjectClassFamilies() {
    std::vector<QStringList> out;
    for (auto it = objectClassNames().cbegin(); it != objectClassNames().cend(); ++it)
        if (it->size() > 1) out.push_back(*it);
    return out;
}

void* ObjectPtr(const Variant& v) {
    ObjRef* r = asObjRef(v);
    return r && r->alive() ? r->ptr : nullptr;
}

QObject* ObjectQObject(const Variant& v) {
    ObjRef* r = asObjRef(v);
    return r && r->alive() && r->isQ ? r->qobj.data() : nullptr;
}

TfsClassVariable* ObjectClass(const Variant& v) {
    ObjRef* r = asObjRef(v);
    return r ? r->klass() : nullptr;
}

Variant MakeClassRef(TfsClassVariable* c) {
    if (!c) return Variant();
    auto* r = new ClassRefObj;
    r->clsName = c->Name();
    return Variant(static_cast<rtl::IDispatchLike*>(r));
}

TfsClassVariable* ClassOf(const Variant& v) {
    if (!v.IsDispatch()) return nullptr;
    rtl::IDispatchLike* d = v.ToDispatch();
    if (!d || typeid(*d) != typeid(ClassRefObj)) return nullptr; // final: the dynamic type tells
    auto* c = static_cast<ClassRefObj*>(d);
    if (c->clsGen != engine().regGen) { // a constructor call site keeps its class reference
        c->cls = findClass(c->clsName);
        c->clsGen = engine().regGen;
    }
    return c->cls;
}

void MarkScriptMade(QObject* q) {
    if (q) q->setProperty("fsScriptMade", true);
}
bool IsScriptMade(const QObject* q) { return q && q->property("fsScriptMade").toBool(); }

// The deleter given to MakeObjectRaw decides: an object the script does not own (no deleter, or
// an empty one) is not deleted, the script's reference only dies; a QObject the script made is
// deleted through whatever reference reached it.
void FreeObject(const Variant& v) {
    ObjRef* r = asObjRef(v);
    if (!r || !r->alive()) return;
    // the engine's one exception object (LastException) serves every later script: a Free of it
    // is a Free of what the script does not own
    if (r == asObjRef(engine().lastException)) return;
    void* p = r->ptr;
    void (*deleter)(void*) = r->deleter;
    if (!deleter && r->isQ && IsScriptMade(r->qobj.data())) {
        p = r->qobj.data();
        deleter = [](void* o) { delete static_cast<QObject*>(o); };
    }
    dropAdaptersOf(r->ptr);
    r->dead = true;
    auto& m = liveRefs();
    auto it = m.find(r->ptr);
    if (it != m.end() && it->second == r) m.erase(it);
    if (!deleter) {
        r->letGo = true;
        return;
    }
    if (!firingNow(r) && !scriptBusy(p)) return deleteObject(p, r->qobj.data(), r->isQ, deleter);
    engine().deferredFrees.push_back({p, r->qobj, r->isQ, deleter, r->born});
    postFlush();
}

bool adapterRunning(const TfsCustomEvent* a) {
    for (const EngineState::Firing& f : engine().firing)
        if (f.adapter == a) return true;
    return false;
}

void flushDeferredFrees() {
    EngineState& e = engine();
    if (!e.firing.empty()) return;
    ctx().flushPending = false;
    // a destructor may free more (a host object owning others): take the lists first
    std::vector<EngineState::DeferredFree> busy; // scripts still running: at the end of their run
    while (!e.deferredFrees.empty() || !e.retiredAdapters.empty()) {
        std::vector<EngineState::DeferredFree> frees;
        frees.swap(e.deferredFrees);
        std::vector<std::unique_ptr<TfsCustomEvent>> adapters;
        adapters.swap(e.retiredAdapters);
        adapters.clear();
        for (const EngineState::DeferredFree& d : frees) {
            if (d.isQ && !d.q) continue; // deleted meanwhile (with its parent)
            if (scriptBusy(d.ptr)) {
                busy.push_back(d);
                continue;
            }
            deleteObject(d.ptr, d.q.data(), d.isQ, d.deleter);
        }
    }
    e.deferredFrees.insert(e.deferredFrees.end(), busy.begin(), busy.end());
}

void ForgetObject(void* p) {
    // the host deletes it itself: a deferred Free of it is void
    auto& d = engine().deferredFrees;
    d.erase(std::remove_if(d.begin(), d.end(), [p](const EngineState::DeferredFree& x) { return x.ptr == p; }),
            d.end());
    auto& m = liveRefs();
    auto it = m.find(p);
    if (it == m.end()) return;
    dropAdaptersOf(p);
    it->second->dead = true;
    m.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Qt properties as published properties

Variant fromQVariant(const QVariant& q) {
    switch (q.typeId()) {
    case QMetaType::UnknownType:
        return Variant();
    case QMetaType::Bool:
        return Variant(q.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return Variant(q.toInt());
    case QMetaType::UInt:
        return Variant(q.toUInt());
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Variant((long long)q.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Variant(q.toDouble());
    case QMetaType::QString:
        return Variant(q.toString());
    case QMetaType::QStringList:
        return Variant(q.toStringList().join(QStringLiteral("\r\n")));
    case QMetaType::QDateTime: {
        QDateTime dt = q.toDateTime();
        QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
        double days = double(base.date().daysTo(dt.date())) + double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
        return Variant::FromDate(days);
    }
    case QMetaType::QDate:
        return Variant::FromDate(double(QDate(1899, 12, 30).daysTo(q.toDate())));
    default:
        if (q.canConvert<QObject*>()) {
            QObject* o = q.value<QObject*>();
            return WrapQObject(o);
        }
        if (q.canConvert<QString>()) return Variant(q.toString());
        return Variant();
    }
}

QVariant toQVariant(const Variant& v, int typeId) {
    switch (typeId) {
    case QMetaType::Bool:
        return QVariant(v.ToBoolean());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return QVariant(v.ToInteger());
    case QMetaType::UInt:
        return QVariant(uint(v.ToInt64()));
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return QVariant(qlonglong(v.ToInt64()));
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(v.ToDouble());
    case QMetaType::QString:
        return QVariant(rtl::VarToStr(v));
    case QMetaType::QStringList:
        return QVariant(rtl::VarToStr(v).split(QStringLiteral("\r\n")));
    default:
        if (ObjRef* r = asObjRef(v); r && r->isQ) return QVariant::fromValue(r->qobj.data());
        return QVariant(rtl::VarToStr(v));
    }
}

namespace {
int findQtProperty(const QObject* o, const QString& name) {
    const QMetaObject* mo = o->metaObject();
    for (int k = mo->propertyCount() - 1; k >= 0; --k)
        if (QString::fromLatin1(mo->property(k).name()).compare(name, Qt::CaseInsensitive) == 0) return k;
    return -1;
}
} // namespace

// ---------------------------------------------------------------------------------------------

void fillDefaults(const DeclInfo& d, TfsParams& args, int given) {
    int n = int(d.params.size());
    if (given > n) throw rtl::Exception(QStringLiteral("Too many actual parameters"));
    args.List().resize(size_t(n));
    for (int k = given; k < n; ++k) {
        if (!d.params[size_t(k)].hasDefault) throw rtl::Exception(QStringLiteral("Not enough actual parameters"));
        args[k] = d.params[size_t(k)].def;
    }
}

Variant invokeMember(const Variant& obj, const QString& upper, rtl::InvokeKind kind, TfsParams& args,
                     MemberEntry** cacheM, TfsClassVariable** cacheC, uint64_t* cacheGen,
                     const std::vector<Expr*>* argExprs, Ctx* c) {
    if (ObjRef* r = asObjRef(obj)) {
        if (!r->alive()) throw rtl::Exception(QStringLiteral("Access to a freed object of class %1").arg(r->clsName));
        TfsClassVariable* cls = r->klass();
        MemberEntry* m = nullptr;
        TfsClassVariable* where = nullptr;
        if (cacheM && *cacheC == cls && *cacheGen == engine().regGen && *cacheM) {
            m = *cacheM;
            where = m->owner;
        } else if (cls) {
            m = findMember(cls, upper, &where);
            if (cacheM) {
                *cacheM = m;
                *cacheC = cls;
                *cacheGen = engine().regGen;
            }
        }
        int given = args.Count();
        if (m) {
            // The object a member call works on (and what holds it: its owner, its form) lives until
            // the call returns, as the object whose event fires does: a call that turns the event loop
            // (a refresh, a modal loop) may run a handler that frees it, which then waits for the call.
            struct CallHold {
                bool on;
                CallHold(ObjRef* r, const QString& upper) : on(upper != u"FREE" && upper != u"DESTROY") {
                    if (!on) return;
                    QPointer<QObject> q = r->isQ ? r->qobj : r->hasOwnerQ ? r->ownerQ : QPointer<QObject>();
                    engine().firing.push_back({nullptr, r->ptr, q});
                }
                ~CallHold() {
                    if (!on) return;
                    EngineState& e = engine();
                    e.firing.pop_back();
                    if (e.firing.empty() && hasDeferredFrees()) postFlush();
                }
                CallHold(const CallHold&) = delete;
                CallHold& operator=(const CallHold&) = delete;
            } hold(r, upper);
            switch (m->kind) {
            case MemberEntry::Property:
                if (kind == rtl::InvokeKind::PropertyPut) {
                    if (!m->set)
                        throw rtl::Exception(QStringLiteral("Cannot assign to a read-only property: %1").arg(m->name));
                    m->set(obj, m->owner, m->upper, args[args.Count() - 1]);
                    return Variant();
                }
                if (given) {
                    // a property holding an array or an object with a default property, indexed directly
                    Variant v = m->get ? m->get(obj, m->owner, m->upper) : Variant();
                    if (v.IsArray()) {
                        std::vector<int> ix;
                        for (const Variant& a : args.List()) ix.push_back(a.ToInteger());
                        return ix.size() == 1 ? v.Item(ix[0]) : rtl::VarArrayGet(v, ix);
                    }
                    if (TfsClassVariable* vc = ObjectClass(v)) {
                        MemberEntry* dp = nullptr;
                        for (TfsClassVariable* k = vc; k && !dp; k = k->Ancestor()) dp = k->DefaultProperty();
                        if (dp)
                            return invokeMember(v, dp->upper, rtl::InvokeKind::PropertyGet, args, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
                    }
                    if (rtl::IDispatchLike* d = dispatchOf(v))
                        return d->Invoke(QString(), rtl::InvokeKind::PropertyGet, args.List());
                    throw rtl::Exception(QStringLiteral("Array type required"));
                }
                return m->get ? m->get(obj, m->owner, m->upper) : Variant();
            case MemberEntry::IndexProperty: {
                if (kind == rtl::InvokeKind::PropertyPut) {
                    if (m->readOnly)
                        throw rtl::Exception(QStringLiteral("Cannot assign to a read-only property: %1").arg(m->name));
                    return m->call(obj, m->owner, m->setName, args);
                }
                return m->call(obj, m->owner, m->getName, args);
            }
            case MemberEntry::Method:
            case MemberEntry::Constructor: {
                if (kind == rtl::InvokeKind::PropertyPut)
                    throw rtl::Exception(QStringLiteral("Cannot assign to a method: %1").arg(m->name));
                fillDefaults(m->decl, args, given);
                Variant res = m->call(obj, m->owner, m->upper, args);
                if (argExprs && c) {
                    for (size_t k = 0; k < argExprs->size() && k < m->decl.params.size(); ++k) {
                        PMode md = m->decl.params[k].mode;
                        if ((md == PMode::Var || md == PMode::Out) && (*argExprs)[k]->assignable())
                            (*argExprs)[k]->storeVar(*c, args[int(k)]);
                    }
                }
                return res;
            }
            case MemberEntry::Event:
                if (kind == rtl::InvokeKind::PropertyPut) {
                    // Obj.OnX := @Handler / 'Handler' / nil on an object known only at run time
                    const Variant& v = args[args.Count() - 1];
                    Ctx& cx = c ? *c : ctx();
                    TfsScript* script = cx.frame ? cx.frame->script : nullptr;
                    bool clear = v.IsEmpty() || v.IsNull() || (v.IsInteger() && v.ToInt64() == 0) ||
                                 (v.IsString() && v.ToString().isEmpty());
                    assignEvent(obj, m->upper, script, clear ? QString() : rtl::VarToStr(v).toUpper(), clear);
                }
                return Variant();
            }
        }
        if (r->isQ) {
            QObject* o = r->qobj.data();
            int pi = findQtProperty(o, upper);
            if (pi >= 0) {
                QMetaProperty mp = o->metaObject()->property(pi);
                if (kind == rtl::InvokeKind::PropertyPut) {
                    if (!mp.write(o, toQVariant(args[args.Count() - 1], mp.typeId())))
                        throw rtl::Exception(
                            QStringLiteral("Cannot assign to property: %1").arg(QString::fromLatin1(mp.name())));
                    return Variant();
                }
                return fromQVariant(mp.read(o));
            }
            if (upper == u"NAME") {
                if (kind == rtl::InvokeKind::PropertyPut) {
                    o->setObjectName(rtl::VarToStr(args[args.Count() - 1]));
                    return Variant();
                }
                return Variant(o->objectName());
            }
            // a child component by name
            if (kind != rtl::InvokeKind::PropertyPut) {
                for (QObject* ch : o->findChildren<QObject*>()) {
                    if (ch->objectName().compare(upper, Qt::CaseInsensitive) == 0) return WrapQObject(ch);
                }
            }
        }
        if (upper == u"FREE" || upper == u"DESTROY") {
            FreeObject(obj);
            return Variant();
        }
        if (upper == u"CLASSNAME") return Variant(r->clsName);
        throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(upper));
    }
    if (rtl::IDispatchLike* d = dispatchOf(obj)) {
        Variant res = d->Invoke(upper, kind, args.List());
        if (argExprs && c && kind == rtl::InvokeKind::Method) {
            for (size_t k = 0; k < argExprs->size() && k < size_t(args.Count()); ++k) {
                Expr* e = (*argExprs)[k];
                if (dynamic_cast<VarRef*>(e)) e->storeVar(*c, args[int(k)]);
            }
        }
        return res;
    }
    if (obj.IsEmpty() || (obj.IsInteger() && obj.ToInt64() == 0) || obj.IsNull()) {
        if (upper == u"FREE" && kind != rtl::InvokeKind::PropertyPut && args.Count() == 0) return Variant(); // nil.Free: nothing
        throw rtl::Exception(QStringLiteral("Access violation: member '%1' of a nil object").arg(upper));
    }
    throw rtl::Exception(QStringLiteral("Variant does not reference an automation object"));
}

Variant ObjRef::Invoke(const QString& name, rtl::InvokeKind kind, VariantList& args) {
    TfsParams p;
    p.List() = args;
    Variant self(static_cast<rtl::IDispatchLike*>(this));
    Variant r = invokeMember(self, name.toUpper(), kind, p, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (size_t k = 0; k < args.size() && k < p.List().size(); ++k) args[k] = p.List()[k];
    return r;
}

// ---------------------------------------------------------------------------------------------
// exception objects

namespace {
// The class names of exception objects, each kept for the rest of the process: the texts made
// from one share its characters without counting references, so that an exception object (one
// is made on every raise) and the copies of its class name cost no shared counter.
struct ExcClassName {
    std::u16string text;  // the name as the Latin-1 conversion gives it back
    std::string latin1;   // ClassName()
};
const ExcClassName& excClassName(const QString& cls) {
    static auto* names = new QHash<QString, const ExcClassName*>; // never freed: texts point into it
    static const ExcClassName* last = nullptr;
    static QString lastKey;
    if (last && lastKey == cls) return *last;
    const ExcClassName*& e = (*names)[cls];
    if (!e) {
        const QByteArray l = cls.toLatin1();
        const QString t = QString::fromLatin1(l);
        e = new ExcClassName{std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size())),
                             std::string(l.constData(), size_t(l.size()))};
    }
    last = e;
    lastKey = cls;
    return *e;
}

// A script's exception object: made on every raise, and seldom asked for what() (only when a
// host catches it as a C++ exception), so its UTF-8 text is made when asked.
class ExcObj final : public rtl::Exception {
public:
    const char* what() const noexcept override {
        try {
            FWhat = Message().toUtf8();
            return FWhat.constData();
        } catch (...) {
            return "Exception";
        }
    }
    ExcObj(const QString& cls, const QString& msg) : rtl::Exception(msg, NoUtf8{}) {
        const ExcClassName& n = excClassName(cls);
        FCls = QByteArray::fromRawData(n.latin1.c_str(), qsizetype(n.latin1.size()));
        FName = QString::fromRawData(reinterpret_cast<const QChar*>(n.text.data()), qsizetype(n.text.size()));
    }
    const char* ClassName() const noexcept override { return FCls.constData(); }
    mutable QByteArray FWhat; // what() made last
    QByteArray FCls;
    QString FName; // ClassName() as text
};
} // namespace

Variant makeExceptionObject(const QString& className, const QString& message) {
    auto* e = new ExcObj(className.isEmpty() ? QStringLiteral("Exception") : className, message);
    TfsClassVariable* cls = findClass(className);
    QString reg = cls ? className : QStringLiteral("Exception");
    Variant v = MakeObjectRaw(e, nullptr, reg, [](void* p) { delete static_cast<ExcObj*>(p); }, ObjectTypeOf<ExcObj>());
    if (ObjRef* r = asObjRef(v)) {
        r->owned = true;
        if (cls && r->ptr == e && !r->clsGen) { // the class just found is the reference's own
            r->cls = cls;
            r->clsGen = engine().regGen;
        }
    }
    return v;
}

namespace {
// The exception a live script object of an Exception class holds, else nullptr.
rtl::Exception* heldException(ObjRef* r) {
    if (!r->alive()) return nullptr;
    TfsClassVariable* c = r->klass();
    return c && c->InheritsFrom(QStringLiteral("Exception")) ? static_cast<rtl::Exception*>(r->ptr) : nullptr;
}
QString exceptionClassName(const rtl::Exception* e) {
    if (typeid(*e) == typeid(ExcObj)) return static_cast<const ExcObj*>(e)->FName;
    return QString::fromLatin1(e->ClassName());
}
} // namespace

QString exceptionObjectClass(const Variant& v) {
    if (ObjRef* r = asObjRef(v)) {
        if (rtl::Exception* e = heldException(r)) return exceptionClassName(e);
        return r->clsName;
    }
    return QString();
}

void exceptionObjectClassAndMessage(const Variant& v, QString& cls, QString& msg) {
    if (ObjRef* r = asObjRef(v)) {
        if (rtl::Exception* e = heldException(r)) {
            cls = exceptionClassName(e);
            msg = e->Message();
            return;
        }
        cls = r->clsName;
    } else
        cls = QString();
    msg = rtl::VarToStr(v);
}

// ---------------------------------------------------------------------------------------------
// events

TfsCustomEvent::TfsCustomEvent(const Variant& Object, const TfsHandler& Handler) : FObject(Object), FHandler(Handler) {}
TfsCustomEvent::~TfsCustomEvent() = default;

void TfsCustomEvent::CallHandler(const VariantList& Args) {
    FLastArgs = Args;
    TfsScript* s = FHandler.Script;
    if (!s || !s->impl()->prog) return;
    if (const ObjRef* ref = asObjRef(FObject); ref && ref->isQ && ref->qobj && freedByScript(ref->qobj.data())) return;
    const Program* p = s->impl()->prog.get();
    Routine* r = p->callable.value(FHandler.Name, nullptr);
    if (!r) return;
    std::vector<Variant> args(Args.begin(), Args.end());
    args.resize(r->params.size());
    // this adapter and the firing object outlive the handler (see the class comment)
    struct Running {
        explicit Running(const TfsCustomEvent* a, const Variant& obj) {
            const ObjRef* ref = asObjRef(obj);
            engine().firing.push_back({a, ref && ref->alive() ? ref->ptr : nullptr,
                                       ref && ref->alive() && ref->isQ ? ref->qobj : QPointer<QObject>()});
        }
        ~Running() {
            EngineState& e = engine();
            e.firing.pop_back();
            if (e.firing.empty() && hasDeferredFrees()) postFlush();
        }
    } running(this, FObject);
    if (const TfsEventCallWrapper& wrap = engine().eventCallWrapper)
        wrap([&] { runRoutineArgs(s, r, args); });
    else
        runRoutineArgs(s, r, args);
    FLastArgs.assign(args.begin(), args.end());
}

namespace {
void reportEventError(const std::exception& e);
void reportEventError(const QString& msg);
}

void TfsCustomEvent::CallHandlerFor(QObject* Receiver, const VariantList& Args) noexcept {
    // Qt goes on delivering the event after the handler (to the receiver, to the widget behind a
    // window-system window): nothing the handler frees goes before that
    struct Held {
        Held(const TfsCustomEvent* a, QObject* q) {
            engine().firing.push_back({a, q, QPointer<QObject>(q), true, engine().births});
        }
        ~Held() {
            EngineState& e = engine();
            e.firing.pop_back();
            if (e.firing.empty() && hasDeferredFrees()) postFlush();
        }
    } held(this, Receiver);
    try {
        CallHandler(Args);
    } catch (const std::exception& e) {
        reportEventError(e);
    } catch (...) {
        reportEventError(QStringLiteral("Unknown error"));
    }
}

Variant TfsCustomEvent::GetParam(int Index) const {
    if (Index < 0 || size_t(Index) >= FLastArgs.size()) return Variant();
    return FLastArgs[size_t(Index)];
}

namespace {
class NotifyAdapter : public TfsCustomEvent {
public:
    NotifyAdapter(const Variant& o, const TfsHandler& h, TfsNotifyInstall install)
        : TfsCustomEvent(o, h), FInstall(std::move(install)) {}
    void Connect() override {
        // the host calls it from its own code (a window's show, a refresh, often under a guard that
        // would only print the error): a failure is held for the statement that fired the event
        FInstall(Object(), [this] {
            try {
                CallHandler({Object()});
            } catch (const std::exception& e) {
                reportEventError(e);
            } catch (...) {
                reportEventError(QStringLiteral("Unknown error"));
            }
        });
    }
    void Disconnect() override { FInstall(Object(), nullptr); }

private:
    TfsNotifyInstall FInstall;
};
} // namespace

TfsEventFactory NotifyEventFactory(TfsNotifyInstall Install) {
    return [Install](const Variant& o, const TfsHandler& h) -> TfsCustomEvent* {
        return new NotifyAdapter(o, h, Install);
    };
}

namespace {
std::function<void(const QString&)>& eventErrorHandler() { return engine().eventErrorHandler; }
// A handler fired by a statement of a run (a property set, a method that Qt answers with a
// signal, a modal window's wait) fails that statement: the error waits until the host call
// returns to the statement's frame (Qt is never unwound by it), and a modal window the call
// waits in is ended. Outside any run the host's event error handler has it.
void reportEventError(const std::exception& e) {
    Ctx& c = ctx();
    if (!c.frame) return reportEventError(rtl::ExceptionText(e));
    if (c.eventErrorPending) return; // the first error is the cause
    EngineState& en = engine();
    en.eventError = ScriptException{Variant(), rtl::ExceptionText(e), nativeErrorClass(e)};
    en.eventErrorPos = en.errPos;
    en.eventErrorUnit = en.errUnit;
    en.eventErrorStack = en.stackSnapshot;
    c.eventErrorPending = true;
    c.eventErrorFrame = c.frame;
    c.eventErrorDepth = c.depth;
    c.slow = true;
    EndHostWaits();
}

void reportEventError(const QString& msg) {
    if (eventErrorHandler()) return eventErrorHandler()(msg);
    // outside any run (Qt fired it after the run's last statement): said in Russian with its place
    qWarning("%s", qPrintable(EventErrorText(msg, QString())));
}
} // namespace

QString EventErrorText(const QString& Message, const QString& Module) {
    const QString unit = engine().errUnit.isEmpty() ? Module : engine().errUnit;
    QString text = RunErrorText(Message, unit, engine().errPos);
    const QString lead = QStringLiteral("Ошибка выполнения скрипта");
    if (text.startsWith(lead)) text.replace(0, lead.size(), QStringLiteral("Ошибка обработчика события скрипта"));
    return text;
}

void SetEventErrorHandler(std::function<void(const QString&)> Handler) { eventErrorHandler() = std::move(Handler); }
void SetEventCallWrapper(TfsEventCallWrapper Wrapper) { engine().eventCallWrapper = std::move(Wrapper); }

TfsScript* CallingScript() {
    const Ctx& c = ctx();
    return c.frame ? c.frame->script : nullptr;
}

void SetEventHandler(const Variant& Object, const QString& EventName, TfsScript* Script, const QString& Procedure) {
    assignEvent(Object, EventName.toUpper(), Script, Procedure.toUpper(), Procedure.isEmpty());
}

bool HasEvent(const Variant& Object, const QString& EventName) {
    ObjRef* r = asObjRef(Object);
    if (!r || !r->alive() || !r->klass()) return false;
    TfsClassVariable* where = nullptr;
    const MemberEntry* me = findMember(r->klass(), EventName.toUpper(), &where);
    return me && me->kind == MemberEntry::Event && me->factory;
}

bool HasEventHandler(const TfsScript* Script, const QString& Procedure) {
    const Program* p = Script && Script->impl()->prog ? Script->impl()->prog.get() : nullptr;
    return p && p->callable.contains(Procedure.toUpper());
}

namespace {
// Receives any signal through qt_metacall (no moc needed) and hands the raw arguments on.
class SignalRelay : public QObject {
public:
    explicit SignalRelay(std::function<void(void**)> fn) : FFn(std::move(fn)) {}
    int qt_metacall(QMetaObject::Call call, int id, void** args) override {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
        if (id == 0 && FFn) FFn(args);
        return -1;
    }

private:
    std::function<void(void**)> FFn;
};

class SignalAdapter : public TfsCustomEvent {
public:
    SignalAdapter(const Variant& o, const TfsHandler& h, QByteArray signal)
        : TfsCustomEvent(o, h), FSignal(std::move(signal)) {}
    void Connect() override {
        QObject* src = ObjectQObject(Object());
        if (!src) return;
        int index = src->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(FSignal.constData()).constData());
        if (index < 0) throw rtl::Exception(QStringLiteral("Unknown signal: %1").arg(QString::fromLatin1(FSignal)));
        QMetaMethod m = src->metaObject()->method(index);
        FRelay = std::make_unique<SignalRelay>([this, m](void** a) {
            try {
                VariantList args{Object()};
                for (int k = 0; k < m.parameterCount(); ++k)
                    args.push_back(fromQVariant(QVariant(m.parameterMetaType(k), a[k + 1])));
                CallHandler(args);
            } catch (const std::exception& e) { reportEventError(e); }
        });
        FConnection = QMetaObject::connect(src, index, FRelay.get(), FRelay->metaObject()->methodCount());
    }
    void Disconnect() override {
        // the relay's call is on the stack while the handler runs: cut it off, delete it with the adapter
        if (adapterRunning(this))
            QObject::disconnect(FConnection);
        else
            FRelay.reset();
    }

private:
    QByteArray FSignal;
    std::unique_ptr<SignalRelay> FRelay;
    QMetaObject::Connection FConnection;
};
} // namespace

TfsEventFactory SignalEventFactory(const char* Signal) {
    QByteArray sig(Signal);
    return [sig](const Variant& o, const TfsHandler& h) -> TfsCustomEvent* { return new SignalAdapter(o, h, sig); };
}

void assignEvent(const Variant& obj, const QString& eventUpper, TfsScript* script, const QString& procUpper,
                 bool clear) {
    ObjRef* r = asObjRef(obj);
    if (!r || !r->alive())
        throw rtl::Exception(QStringLiteral("Access violation: event '%1' of a nil object").arg(eventUpper));
    AdapterKey key{r->ptr, eventUpper};
    auto& m = engine().adapters;
    if (auto it = m.find(key); it != m.end()) {
        std::unique_ptr<TfsCustomEvent> a = std::move(it->second);
        m.erase(it);
        retireAdapter(std::move(a));
    }
    if (clear) return;
    TfsClassVariable* where = nullptr;
    MemberEntry* me = r->klass() ? findMember(r->klass(), eventUpper, &where) : nullptr;
    if (!me || me->kind != MemberEntry::Event || !me->factory)
        throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(eventUpper));
    TfsHandler h;
    h.Script = script;
    h.Name = procUpper;
    std::unique_ptr<TfsCustomEvent> a(me->factory(obj, h));
    if (!a) return;
    TfsCustomEvent* raw = a.get();
    m[key] = std::move(a);
    raw->Connect();
}

} // namespace fs
