#pragma once
// Base of the library's script binding units. A unit's registration object adds the unit's
// names to the engine's global unit in its constructor (between Begin and End, which mark them
// as added by this object) and removes every one of them in its destructor, unless the engine's
// global unit is already gone.

#include "script/fsScript.h"

#include "rtl/Exception.h"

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

// The object behind a script argument that must be of the script class ClassName (or a
// descendant). Objects reach bindings as engine references, checked against the engine's table
// of live objects: a number, a freed object or an object of another class raises an error that
// names the function, never reaches the cast.
template <class T> T* CheckedObject(const fs::Variant& V, const char* ClassName, const char* Function) {
    fs::TfsClassVariable* k = fs::ObjectClass(V);
    if (!fs::ObjectPtr(V) || !k || !k->InheritsFrom(QString::fromLatin1(ClassName)))
        throw rtl::Exception(QStringLiteral("%1: the argument is not an object of class %2")
                                 .arg(QString::fromLatin1(Function), QString::fromLatin1(ClassName)));
    return fs::ObjectOf<T>(V);
}

} // namespace zembo
