#pragma once
// Base of the library's script binding units. A unit's registration object adds the unit's
// names to the engine's global unit in its constructor (between Begin and End, which mark them
// as added by this object) and removes every one of them in its destructor, unless the engine's
// global unit is already gone.

#include "script/fsScript.h"
#include "uikit/FormReader.h"

#include "rtl/Exception.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace zembo {

class TFsRttiUnit {
public:
    TFsRttiUnit(const TFsRttiUnit&) = delete;
    TFsRttiUnit& operator=(const TFsRttiUnit&) = delete;
    virtual ~TFsRttiUnit() {
        if (fs::TfsScript* u = fs::fsGlobalUnit()) u->RemoveItems(this);
    }

protected:
    TFsRttiUnit() = default;
    // The global unit, with this object as the owner of what is added next.
    fs::TfsScript* Begin() {
        fs::TfsScript* u = fs::fsGlobalUnit();
        u->AddedBy = this;
        return u;
    }
    static void End(fs::TfsScript* u) { u->AddedBy = nullptr; }
};

// The registration objects of one library's units, in load order. Register adds them once;
// Clear removes them, the last unit first. A process that ends without Clear leaves the engine
// alone (its own statics may already be gone).
class TFsRttiUnitList {
public:
    TFsRttiUnitList() = default;
    TFsRttiUnitList(const TFsRttiUnitList&) = delete;
    TFsRttiUnitList& operator=(const TFsRttiUnitList&) = delete;
    ~TFsRttiUnitList() {
        for (auto& u : units_) (void)u.release();
    }
    // Makes the units (each a TFsRttiUnit type) in the given order, unless they are registered already.
    template <class... Units> void Register() {
        if (!units_.empty()) return;
        (units_.push_back(std::make_unique<Units>()), ...);
    }
    void Clear() {
        while (!units_.empty()) units_.pop_back();
    }

private:
    std::vector<std::unique_ptr<TFsRttiUnit>> units_;
};

// A part of a window (an action, a grid, a component) as a script object: scripts hold it
// without owning it, the window frees it. Null gives Null.
inline fs::Variant WindowPart(QObject* Part, const QString& ClassName) {
    return Part ? fs::MakeObjectRaw(Part, Part, ClassName, [](void*) {}) : fs::Variant();
}

// A notify event kept in a std::function<void(QObject* Sender)> member of T; the script's
// handler gets the host object as Sender.
template <class T> fs::TfsEventFactory SenderEventFactory(std::function<void(QObject*)> T::*Member) {
    return fs::NotifyEventFactory([Member](const fs::Variant& Obj, std::function<void()> Fire) {
        if (T* o = fs::ObjectOf<T>(Obj))
            o->*Member =
                Fire ? std::function<void(QObject*)>([Fire](QObject*) { Fire(); }) : std::function<void(QObject*)>();
    });
}

// How a form description loaded by a script treats its event properties (OnClick = Handler):
// every handler must be a routine of the calling script (an unknown name fails the load before
// the form changes), and each event that the component's script class declares is connected to
// its routine as Obj.OnClick := Handler would. Outside a script run the names are only kept.
uikit::TFormEventBinding ScriptFormEvents();
// A form description loaded by a script into a form (LoadForm, a window's LoadDfm): handlers bound
// as ScriptFormEvents says, and what is read into a form the script made is the script's, as the
// form is (its Free deletes it).
void LoadScriptForm(const QString& FileName, QWidget* Form, const uikit::TFormClassFilter& IsRegistered);

// The object behind a script argument that must be of the script class ClassName (or a
// descendant). Objects reach bindings as engine references, checked against the engine's table
// of live objects: nil, a number, a freed object or an object of another class raises an error
// that names the function (and the argument, where Argument names it), never reaches the cast.
template <class T>
T* CheckedObject(const fs::Variant& V, const char* ClassName, const char* Function, const char* Argument = nullptr) {
    fs::TfsClassVariable* k = fs::ObjectClass(V);
    T* o = fs::ObjectPtr(V) && k && k->InheritsFrom(QString::fromLatin1(ClassName)) ? fs::ObjectOf<T>(V) : nullptr;
    if (!o) {
        const QString argument = Argument ? QStringLiteral("аргумент %1").arg(QString::fromLatin1(Argument))
                                          : QStringLiteral("аргумент");
        if (V.IsEmpty() || V.IsNull())
            throw rtl::Exception(QStringLiteral("%1: %2 не задан (nil), нужен объект класса %3")
                                     .arg(QString::fromLatin1(Function), argument, QString::fromLatin1(ClassName)));
        // the engine's own reason (a freed object, the class it is of) follows in brackets
        try {
            fs::WrongObjectArg(V, QString::fromLatin1(ClassName));
        } catch (const rtl::Exception& e) {
            throw rtl::Exception(QStringLiteral("%1: %2 не является объектом класса %3 (%4)")
                                     .arg(QString::fromLatin1(Function), argument, QString::fromLatin1(ClassName),
                                          e.Message()));
        }
    }
    return o;
}

// An object argument that must be of the script class ClassName (or a descendant) as well as of
// the C++ type T (several script classes share one Qt type): nil gives nullptr, anything else
// that is not one raises as ObjectArg does.
template <class T> T* ClassArg(const fs::Variant& V, const QString& ClassName) {
    T* o = fs::ObjectArg<T>(V, ClassName);
    if (!o) return nullptr;
    fs::TfsClassVariable* k = fs::ObjectClass(V);
    if (!k || !k->InheritsFrom(ClassName)) fs::WrongObjectArg(V, ClassName);
    return o;
}

// Owners a component may have above it: freeing a component frees what it owns, each level
// inside the one above, so a chain of owners is bounded where it is made.
inline constexpr int kMaxOwnerDepth = 1000;

// The owner a script gives a new component (AOwner): nil gives nullptr, a freed object or an
// object that is no component raises, and so does an owner with kMaxOwnerDepth owners above it.
inline QObject* OwnerArg(const fs::Variant& Owner) {
    QObject* o = fs::ObjectArg<QObject>(Owner, QStringLiteral("TComponent"));
    int depth = 0;
    for (const QObject* p = o; p; p = p->parent())
        if (++depth >= kMaxOwnerDepth)
            throw rtl::Exception(QStringLiteral("Компоненты вложены глубже %1 уровней").arg(kMaxOwnerDepth));
    return o;
}

// The owner of a new control or window: one that can hold it (a visual component), or nil; a
// non-visual owner (a timer, a data source) is refused, as OwnerArg refuses the rest.
inline QWidget* ControlOwnerArg(const fs::Variant& Owner, const QString& ControlClass) {
    QObject* o = OwnerArg(Owner);
    if (!o) return nullptr;
    if (auto* w = qobject_cast<QWidget*>(o)) return w;
    fs::TfsClassVariable* k = fs::ObjectClass(Owner);
    throw rtl::Exception(QStringLiteral("Invalid class: an owner of class %1 cannot hold a control of class %2")
                             .arg(k ? k->Name() : QStringLiteral("TComponent"), ControlClass));
}

} // namespace zembo
