// COM-like runtime: reference-counted objects reached by member name,
// class factories found by ProgID and class id, in-process servers.
//
// Objects implement rtl::IDispatchLike, so a Variant holds them and scripts
// call their members by name. A class describes its members once in a
// DispatchTable (name -> getter / setter / method); every call through
// Invoke turns a failure into an EOleError carrying the text, the class's
// ProgID as source and the interface name.
//
// Class ids are kept as text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
// Registration of a server lives in the per-user registry store under
// "Software\Classes": "<ProgID>\CLSID" and "CLSID\<clsid>\InprocServer32".
#pragma once

#include "rtl/Exception.h"
#include "rtl/Variant.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace olecom {

using rtl::InvokeKind;
using rtl::Variant;
using rtl::VariantList;

constexpr uint32_t S_OK_ = 0;
constexpr uint32_t E_UNEXPECTED_ = 0x8000FFFF;
constexpr uint32_t E_NOINTERFACE_ = 0x80004002;
constexpr uint32_t DISP_E_MEMBERNOTFOUND_ = 0x80020003;
constexpr uint32_t DISP_E_BADPARAMCOUNT_ = 0x8002000E;
constexpr uint32_t REGDB_E_CLASSNOTREG_ = 0x80040154;
constexpr uint32_t CO_E_CLASSSTRING_ = 0x800401F3;
constexpr uint32_t CO_E_DLLNOTFOUND_ = 0x800401F8;

// A failed call: the text, the HRESULT, and the error information
// (source = ProgID of the class, guid = the interface).
class EOleError : public rtl::Exception {
public:
    EOleError(const QString& message, uint32_t hresult, const QString& source = QString(),
              const QString& interfaceName = QString());
    const char* ClassName() const noexcept override { return "EOleError"; }
    uint32_t HResult() const { return FHResult; }
    const QString& Source() const { return FSource; }
    const QString& InterfaceName() const { return FInterface; }

private:
    uint32_t FHResult;
    QString FSource;
    QString FInterface;
};

// Intrusive smart pointer for IDispatchLike-derived objects.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U> ComPtr(const ComPtr<U>& o) : p_(o.get()) {
        if (p_) p_->AddRef();
    }
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { ComPtr().swap(*this); }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    // Takes over a reference already counted for the caller.
    static ComPtr adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    Variant toVariant() const { return Variant(static_cast<rtl::IDispatchLike*>(p_)); }

private:
    T* p_ = nullptr;
};

template <class T, class U> bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}

class ComObject;

// Value type of a member, as the reflection list tells it.
enum class ValueType { None, Variant, Text, Integer, Boolean, Double, Currency, Date, Object };
// Shape of a member for callers: derived from its accessors.
enum class MemberKind { Method, Property, ReadOnly, WriteOnly };
QString ValueTypeName(ValueType t);
QString MemberKindName(MemberKind k);

// Member table of a class: built once per class, shared by its objects.
// Classes declare their members with ClassMembers<T> (olecom/Members.h),
// which states the contract; this is the table it builds.
class DispatchTable {
public:
    using Fn = std::function<Variant(ComObject&, VariantList&)>;
    struct Member {
        QString name;
        int dispId = -1; // the type library's DISPID, kept as data
        Fn get;          // property get (args: indices)
        Fn put;          // property put (args: indices..., value)
        Fn method;       // method call
        int minArgs = 0;
        ValueType type = ValueType::Variant;
        int level = 0;       // depth of the class list that declared it (root 0)
        std::any annotation; // the owning library's data (bankmsg: the XML row)

        MemberKind kind() const;
        // The annotation as A, or nullptr when it holds something else.
        template <class A> const A* annotationAs() const { return std::any_cast<A>(&annotation); }
    };

    DispatchTable() = default;
    explicit DispatchTable(const DispatchTable* base);

    // Later definitions of a name replace earlier ones (a class overriding
    // its parent's member) in the earlier one's place.
    DispatchTable& method(const QString& name, int dispId, Fn fn, int minArgs = 0);
    DispatchTable& property(const QString& name, int dispId, Fn get, Fn put = nullptr);
    // Completes the member declared last.
    void setLastType(ValueType type);
    void annotateLast(std::any annotation);
    // An entry without a name that carries only an annotation: a step of the
    // owning library at its place in the list, reached by no caller.
    void note(std::any annotation);

    int find(const QString& name) const; // -1 when unknown
    int findDispId(int dispId) const;    // -1 when no member has it
    const Member& at(int id) const { return FMembers[size_t(id)]; }
    int count() const { return int(FMembers.size()); }
    int level() const { return FLevel; }
    // The reflection list: every member in declaration order, the parent's
    // first.
    const std::vector<Member>& members() const { return FMembers; }

private:
    Member& slot(const QString& name);
    std::vector<Member> FMembers;
    QHash<QString, int> FIndex; // upper-case name -> position
    int FLevel = 0;
    int FLast = -1;
};

// Base of every object of an in-process server.
class ComObject : public rtl::DispatchObject {
public:
    Variant Invoke(const QString& name, InvokeKind kind, VariantList& args) override;
    int GetIDOfName(const QString& name) override;
    Variant InvokeByID(int id, InvokeKind kind, VariantList& args) override;
    QString DispatchClassName() const override;

    // Interface cast: true when the object implements the named interface
    // ("IEDBase", "IPacket", ...), case-insensitively.
    bool Supports(const QString& interfaceName) const;

    virtual const DispatchTable& Table() const = 0;
    virtual QString ProgID() const = 0;
    // Interfaces implemented, the default one first.
    virtual QStringList InterfaceNames() const = 0;

protected:
    ComObject() = default;
    // Called when a member fails, before the error reaches the caller.
    virtual void OnCallFailed(const QString& message) { (void)message; }

private:
    [[noreturn]] void Fail(const QString& member);
};

// Interface cast between a class's interfaces (C++ side): the object as T,
// or nullptr when it is not one.
template <class T> T* Query(rtl::IDispatchLike* obj) { return dynamic_cast<T*>(obj); }

// Late-bound call helpers for any IDispatchLike.
Variant CallMethod(rtl::IDispatchLike* obj, const QString& name, VariantList args = {});
Variant GetProperty(rtl::IDispatchLike* obj, const QString& name, VariantList args = {});
void PutProperty(rtl::IDispatchLike* obj, const QString& name, const Variant& value, VariantList indices = {});

// Class factory: makes a new object for every request.
class ClassFactory {
public:
    using Creator = std::function<ComPtr<ComObject>()>;
    ClassFactory(QString clsid, QString progId, Creator create, QString threadingModel = QStringLiteral("Apartment"));
    const QString& ClassId() const { return FClsid; }
    const QString& ProgId() const { return FProgId; }
    const QString& ThreadingModel() const { return FThreading; }
    ComPtr<ComObject> CreateInstance() const { return FCreate(); }

private:
    QString FClsid;
    QString FProgId;
    Creator FCreate;
    QString FThreading;
};

// The class objects of one in-process server module (one per module).
class ServerModule {
public:
    explicit ServerModule(QString libraryName);
    void Add(std::shared_ptr<ClassFactory> factory);
    const ClassFactory* ByClassId(const QString& clsid) const;
    const ClassFactory* ByProgId(const QString& progId) const;
    const std::vector<std::shared_ptr<ClassFactory>>& Factories() const { return FFactories; }
    const QString& LibraryName() const { return FLibrary; }

    // Writes / removes the registration of every class under the module's
    // file path (a class registered under another path stays); returns 0
    // (S_OK) or an HRESULT.
    uint32_t RegisterServer(const QString& modulePath) const;
    uint32_t UnregisterServer(const QString& modulePath) const;

private:
    QString FLibrary;
    std::vector<std::shared_ptr<ClassFactory>> FFactories;
    QHash<QString, const ClassFactory*> FByClsid; // upper-case keys
    QHash<QString, const ClassFactory*> FByProgId;
};

// Fixed class id of a name: a name-based (version 5) UUID in braces.
QString ClassIdFromName(const QString& name);
// A new random GUID in braces.
QString NewGuid();

// Process-wide class table (class objects registered by running code).
void RegisterClassObject(std::shared_ptr<ClassFactory> factory);
void RevokeClassObject(const QString& clsid);

// ProgID -> class id through the process table, then the registry store.
QString CLSIDFromProgID(const QString& progId);
// New object by class id: the process table first, then the registered
// in-process server (loaded once, kept loaded).
ComPtr<ComObject> CoCreateInstance(const QString& clsid);
// New object by ProgID; an unknown one fails with a message that names it and
// the command that registers its server (qim-regsvr).
ComPtr<ComObject> CreateOleObject(const QString& progId);

// Loads a server library and calls its DllRegisterServer / DllUnregisterServer.
uint32_t RegisterServerLibrary(const QString& path);
uint32_t UnregisterServerLibrary(const QString& path);

} // namespace olecom

// Entry points of an in-process server. A module defines one ServerModule
// and exports the entry points with QIM_OLECOM_SERVER_ENTRY_POINTS(module).
extern "C" {
typedef const olecom::ClassFactory* (*QimDllGetClassObjectFn)(const char16_t* clsid);
typedef uint32_t (*QimDllRegisterFn)();
}

#define QIM_OLECOM_SERVER_ENTRY_POINTS(moduleExpr)                                                                     \
    extern "C" __attribute__((visibility("default"))) const olecom::ClassFactory* DllGetClassObject(                   \
        const char16_t* clsid) {                                                                                       \
        return (moduleExpr).ByClassId(QString::fromUtf16(clsid));                                                      \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) uint32_t DllCanUnloadNow() { return 1; }                         \
    extern "C" __attribute__((visibility("default"))) uint32_t DllRegisterServer() {                                   \
        return (moduleExpr).RegisterServer(olecom::ModulePathOf(reinterpret_cast<void*>(&DllCanUnloadNow)));           \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) uint32_t DllUnregisterServer() {                                 \
        return (moduleExpr).UnregisterServer(olecom::ModulePathOf(reinterpret_cast<void*>(&DllCanUnloadNow)));         \
    }

namespace olecom {
// File path of the shared object that holds the given address.
QString ModulePathOf(void* address);
} // namespace olecom
