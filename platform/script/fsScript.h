// The Pascal script engine: script objects, the global unit and the registration API.
//
// See platform/script/README.md for how host code registers functions and classes and how it
// runs scripts.
#pragma once

#include "script/fsValue.h"

#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

class QIODevice;

namespace fs {

class TfsScript;
class TfsClassVariable;
class TfsCustomEvent;
struct Program;
struct Instance;
struct Routine;
struct HostItem;
struct MemberEntry;

// Zero-based argument array of a host call, defaults already filled. Passed by reference: the
// dispatcher writes var parameters back into their positions.
class TfsParams {
public:
    TfsParams() = default;
    explicit TfsParams(int n) : FItems(size_t(n)) {}
    int Count() const { return int(FItems.size()); }
    Variant& operator[](int i) { return FItems.at(size_t(i)); }
    const Variant& operator[](int i) const { return FItems.at(size_t(i)); }
    VariantList& List() { return FItems; }

private:
    VariantList FItems;
};

// Dispatcher of methods, constructors, global functions and indexed property reads.
//   Instance: the object (Empty for a global function; for a constructor the class that the
//             script named, see ClassOf); ClassType: the entry the member was registered on
//             (nullptr for a global function); MethodName: upper case, "NAME.GET" for index reads.
using TfsCallMethod = std::function<Variant(const Variant& Instance, TfsClassVariable* ClassType,
                                            const QString& MethodName, TfsParams& Params)>;
using TfsGetValue =
    std::function<Variant(const Variant& Instance, TfsClassVariable* ClassType, const QString& PropName)>;
using TfsSetValue = std::function<void(const Variant& Instance, TfsClassVariable* ClassType, const QString& PropName,
                                       const Variant& Value)>;

// A script procedure bound to an event of a host object.
struct TfsHandler {
    TfsScript* Script = nullptr;
    QString Name; // procedure name (upper case)
    explicit operator bool() const { return Script != nullptr; }
};

// Base of event adapters: one adapter per host object and event. Connect() hooks the platform
// event (a std::function member, a Qt signal...); when it fires, DoEvent-style code calls
// CallHandler with the arguments in declaration order and reads var parameters back with
// GetParam.
class TfsCustomEvent {
public:
    TfsCustomEvent(const Variant& Object, const TfsHandler& Handler);
    virtual ~TfsCustomEvent();
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    const Variant& Object() const { return FObject; }
    const TfsHandler& Handler() const { return FHandler; }

protected:
    void CallHandler(const VariantList& Args);
    void CallHandler() { CallHandler(VariantList{}); }
    // The one way a handler runs from inside Qt's delivery of an event to Receiver: whatever the
    // handler frees (the receiver, the window it belongs to, any other object) is deleted once
    // the delivery has returned, and its error is reported as an event error, never thrown
    // through Qt.
    void CallHandlerFor(QObject* Receiver, const VariantList& Args) noexcept;
    Variant GetParam(int Index) const;

private:
    Variant FObject;
    TfsHandler FHandler;
    VariantList FLastArgs;
};
using TfsEventFactory = std::function<TfsCustomEvent*(const Variant& Object, const TfsHandler& Handler)>;

// The built-in adapter for plain notify events (the handler gets the Sender only). Install is
// called with the host object and a callable to store in its event (a std::function member,
// a connection...), and with an empty callable when the handler goes away.
using TfsNotifyInstall = std::function<void(const Variant& Object, std::function<void()> Fire)>;
TfsEventFactory NotifyEventFactory(TfsNotifyInstall Install);

// An adapter for a Qt signal of the host QObject ("clicked()", "textChanged(QString)"): the handler
// gets the sender, then the signal's arguments converted to Variants.
TfsEventFactory SignalEventFactory(const char* Signal);
// Errors of script handlers run from Qt signals cannot travel through Qt: they go here
// (the host shows them as the application's exception handler would; default: qWarning).
void SetEventErrorHandler(std::function<void(const QString& Message)> Handler);
// The error a handler let out outside any run, in Russian with its place (the handler's unit, or
// Module where it is the main one).
QString EventErrorText(const QString& Message, const QString& Module);
// Every event handler runs through this wrapper when one is set: the host opens its top-level
// call scope there, so a handler that Qt fires after the host's call has returned is a call of
// its own. It is a registration (ResetEngineState keeps it); an empty wrapper removes it.
using TfsEventCallWrapper = std::function<void(const std::function<void()>& Call)>;
void SetEventCallWrapper(TfsEventCallWrapper Wrapper);
// The script whose routine made the current host call (nullptr outside any run). Host routines
// that look routines up by name (form descriptions naming event handlers) resolve them there.
TfsScript* CallingScript();
// Connects Object's event to the routine Procedure of Script, as Obj.OnX := Procedure does (an
// empty Procedure disconnects it). An object without such an event raises.
void SetEventHandler(const Variant& Object, const QString& EventName, TfsScript* Script, const QString& Procedure);
// Whether Script has a routine of that name that an event can call, and whether the class of
// Object declares an event of that name.
bool HasEventHandler(const TfsScript* Script, const QString& Procedure);
bool HasEvent(const Variant& Object, const QString& EventName);

// One member of a class entry as registered, for tools that walk the registrations.
struct TfsMemberInfo {
    enum Kind { Method, Constructor, Property, IndexProperty, Event } kind = Method;
    QString Name;
    QStringList ParamTypes; // methods and constructors: the parameters; index properties: the indexes
    QList<bool> ParamVar;   // var or out parameters
    int Required = 0;       // parameters without a default
    QString TypeName;       // the result or the property's type (empty: none)
    bool Writable = false;  // properties
};

// One registration entry of a class. Entries of one name merge for lookup (newest first).
class TfsClassVariable {
public:
    TfsClassVariable(const QString& Name, const QString& AncestorName);
    ~TfsClassVariable();
    const QString& Name() const { return FName; }
    const QString& AncestorName() const { return FAncestorName; }
    TfsClassVariable* Ancestor() const; // resolved by name in the global unit when asked
    bool InheritsFrom(const QString& ClassName) const;

    void AddConstructor(const QString& Declaration, TfsCallMethod Method);
    void AddMethod(const QString& Declaration, TfsCallMethod Method);
    void AddProperty(const QString& Name, const QString& TypeName, TfsGetValue Getter, TfsSetValue Setter = {});
    void AddIndexProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName, TfsCallMethod Method,
                          bool ReadOnly = false);
    void AddDefaultProperty(const QString& Name, const QString& IndexTypes, const QString& TypeName,
                            TfsCallMethod Method, bool ReadOnly = false);
    void AddEvent(const QString& Name, TfsEventFactory Factory);

    // Engine side.
    MemberEntry* FindOwnMember(const QString& upperName) const;
    const std::vector<std::unique_ptr<MemberEntry>>& Members() const { return FMembers; }
    void RemoveMembersOf(const void* Owner); // members another owner added to this entry
    MemberEntry* DefaultProperty() const { return FDefault; }
    std::vector<TfsMemberInfo> MemberInfos() const;
    const void* AddedBy = nullptr;

private:
    MemberEntry* Add(std::unique_ptr<MemberEntry> m);
    QString FName, FAncestorName;
    std::vector<std::unique_ptr<MemberEntry>> FMembers;
    MemberEntry* FDefault = nullptr;
};

// The registration entries of a class name in the global unit, newest first.
std::vector<TfsClassVariable*> ClassEntries(const QString& Name);

// Host objects in Variants. MakeObject hands a C++ object to scripts, which own it: a script's
// Free runs the deleter. The same object always gives the same reference. ObjectOf gives the
// object back as a T only when it is one (its C++ type, or a QObject of that class), else
// nullptr; ObjectArg is the form for arguments: nil gives nullptr, anything else that is not a T
// raises a script error naming both classes, a freed object "Access to a freed object".
// The engine never frees an object by itself.
//
// Type: the C++ type the pointer was made from (ObjectTypeOf<T>); a reference without one gives
// its object back only as a QObject. Deleter: nullptr for an object the script does not own (a
// part of a window, a field of a dataset): its Free lets go of the reference and deletes nothing.
struct ObjectType {
    const std::type_info* Type = nullptr;
    void (*Throw)(void*) = nullptr; // throws the pointer as a Type*; a catch of a base converts it
};
template <class T> ObjectType ObjectTypeOf() {
    return {&typeid(T), [](void* p) { throw static_cast<T*>(p); }};
}
Variant MakeObjectRaw(void* Ptr, QObject* QObj, const QString& ClassName, void (*Deleter)(void*),
                      ObjectType Type = {});
void* ObjectPtr(const Variant& V); // nullptr when V holds no live host object
QObject* ObjectQObject(const Variant& V);
TfsClassVariable* ObjectClass(const Variant& V); // the script class of a host object
TfsClassVariable* ClassOf(const Variant& V);     // a class reference (constructor instance)
Variant MakeClassRef(TfsClassVariable* Class);
// A QObject as a script object: its class is the nearest registered class of its meta-object;
// nullptr gives Empty. The script does not own it (an object a script made keeps its reference).
Variant WrapQObject(QObject* Object);
void FreeObject(const Variant& V); // deletes an object the script owns; marks the reference dead
void ForgetObject(void* Ptr);      // the host deleted it: mark references dead
// An object kept in a host store of bare pointers (a string list's Objects): StoredObject gives
// the token to keep (nullptr for nil; a freed object or a value that is no object raises), and
// StoredObjectRef gives back the reference the token was made from: a freed object stays freed
// even when a later object has its address. The store holds its object as a variable does: it
// lives until freed. A pointer that is no token gives a dead reference.
void* StoredObject(const Variant& Object);
void CheckAnyObject(const Variant& Object); // nil or a live object; anything else raises
Variant StoredObjectRef(void* Token);
// A part of another object: the reference dies with Owner (a script object or a QObject). Parts
// are not owned by scripts.
void SetObjectOwner(const Variant& Part, const Variant& Owner);
void SetObjectOwner(const Variant& Part, QObject* Owner);
template <class T> Variant MakePart(T* Ptr, const QString& ClassName, const Variant& Owner) {
    if (!Ptr) return Variant();
    QObject* q = nullptr;
    if constexpr (std::is_base_of_v<QObject, T>) q = Ptr;
    Variant v = MakeObjectRaw(static_cast<void*>(Ptr), q, ClassName, nullptr, ObjectTypeOf<T>());
    SetObjectOwner(v, Owner);
    return v;
}
template <class T> Variant MakePart(T* Ptr, const QString& ClassName, QObject* Owner) {
    if (!Ptr) return Variant();
    QObject* q = nullptr;
    if constexpr (std::is_base_of_v<QObject, T>) q = Ptr;
    Variant v = MakeObjectRaw(static_cast<void*>(Ptr), q, ClassName, nullptr, ObjectTypeOf<T>());
    SetObjectOwner(v, Owner);
    return v;
}

// A QObject the script made (by a constructor, or read from a form description into an object it
// made) is the script's to free through any reference to it; what the program made is not.
void MarkScriptMade(QObject* Object);
bool IsScriptMade(const QObject* Object);
template <class T> Variant MakeObject(T* Ptr, const QString& ClassName) {
    if (!Ptr) return Variant();
    QObject* q = nullptr;
    if constexpr (std::is_base_of_v<QObject, T>) {
        q = Ptr;
        MarkScriptMade(q);
    }
    return MakeObjectRaw(static_cast<void*>(Ptr), q, ClassName, [](void* p) { delete static_cast<T*>(p); },
                         ObjectTypeOf<T>());
}
// Engine side of ObjectOf: the object converted to Want, or nullptr.
void* ObjectCast(const Variant& V, const std::type_info& Want, void* (*Catch)(void (*Throw)(void*), void* Ptr));
template <class U> void* CatchObjectAs(void (*Throw)(void*), void* Ptr) {
    try {
        Throw(Ptr);
    } catch (U* u) {
        return const_cast<void*>(static_cast<const void*>(u));
    } catch (...) {
    }
    return nullptr;
}
template <class T> T* ObjectOf(const Variant& V) {
    if constexpr (std::is_base_of_v<QObject, T>)
        return qobject_cast<T*>(ObjectQObject(V));
    else
        return static_cast<T*>(ObjectCast(V, typeid(T), &CatchObjectAs<std::remove_cv_t<T>>));
}
// The script class a C++ type is registered as (fs::Class<T>), for messages.
void RegisterObjectClassName(const std::type_info& Type, const QString& ClassName);
QString ObjectClassNameOf(const std::type_info& Type);
bool IsNilObject(const Variant& V); // Empty, Null, nil
// Raises the error for an argument that is not an object of class Expected.
[[noreturn]] void WrongObjectArg(const Variant& V, const QString& Expected);
// The check of ObjectArg by script class alone: nil passes, anything but a live object of the
// script class ClassName (or a descendant) raises.
void CheckObjectArg(const Variant& V, const QString& ClassName);
// The script class of an argument that is of the C++ type Type: several script classes share one
// C++ type (a line edit is a TEdit or a TMaskEdit), so the object's own script class must be
// Expected or a descendant (Expected empty: one of the classes registered for Type); else raises.
void CheckObjectArgClass(const Variant& V, const std::type_info& Type, const QString& Expected);
// The script classes registered for one C++ type, for each type that serves more than one.
std::vector<QStringList> ObjectClassFamilies();
template <class T> T* ObjectArg(const Variant& V, const QString& Expected = QString()) {
    if (T* p = ObjectOf<T>(V)) {
        CheckObjectArgClass(V, typeid(T), Expected);
        return p;
    }
    if (IsNilObject(V)) return nullptr;
    WrongObjectArg(V, Expected.isEmpty() ? ObjectClassNameOf(typeid(T)) : Expected);
}

// A statement object (read-only view of one statement of a compiled program).
struct TfsStatement {
    TfsScript* Programm = nullptr;
    QString SourcePos;
    QString UnitName;
};

// Information about one item for object-tree views.
struct TfsItemInfo {
    enum Kind { Class, Function, Constant, Variable, Type, Object } kind;
    QString Name;
    QString Declaration; // declaration text, type name or value text
    QString Category;
    TfsScript* Owner;
};

class TfsScript {
public:
    explicit TfsScript(TfsScript* Parent = nullptr);
    virtual ~TfsScript();
    TfsScript(const TfsScript&) = delete;
    TfsScript& operator=(const TfsScript&) = delete;

    // --- registration -----------------------------------------------------------------------
    const void* AddedBy = nullptr;
    TfsClassVariable* AddClass(const QString& Name, const QString& AncestorName);
    void AddMethod(const QString& Declaration, TfsCallMethod Method, const QString& Category = QString(),
                   const QString& Description = QString());
    void AddConst(const QString& Name, const QString& TypeName, const Variant& Value);
    void AddEnum(const QString& TypeName, const QString& Names);
    void AddEnumSet(const QString& TypeName, const QString& Names);
    void AddObject(const QString& Name, const Variant& Object);
    // A host variable: reads and writes go to *Storage (which must outlive the registration).
    void AddVariable(const QString& Name, const QString& TypeName, Variant* Storage);
    void AddType(const QString& Name, const QString& TypeName); // alias ("IXMLDOMElement" = "Variant")
    // The form and each named descendant (objectName) as named objects.
    void AddForm(QObject* Form);
    void RemoveItems(const void* Owner);

    // --- program ----------------------------------------------------------------------------
    QStringList Lines;
    QStringList Macros; // conditional defines in effect
    QString SyntaxType = QStringLiteral("PascalScript");
    QString MainFileName; // folder for {$I} files; optional
    void Clear();
    bool Compile();
    bool Compile(const QString& ModuleFileName);
    bool SetILCode(QIODevice& Stream);
    bool SetILCode(const QByteArray& Bytes);
    bool GetILCode(QIODevice& Stream) const;
    QByteArray GetILCode() const;
    bool Execute();
    Variant CallFunction(const QString& Name, const Variant& Params);
    Variant CallFunctionEx(const QString& Name, const Variant& Params);
    bool FindLocal(const QString& Name) const;
    bool FindLocalEx(const QString& Name) const;
    Variant Evaluate(const QString& Expression);
    void Terminate();
    bool Running() const;
    bool Terminated() const;
    bool IsCompiled() const;

    QString ErrorMsg, ErrorPos, ErrorUnit; // writable, as the IDE does
    QString ModuleName;

    TfsScript* Parent() const { return FParent; }
    void SetParent(TfsScript* Parent);
    TfsScript* ParentLead() const;

    bool IsExecutableLine(int Line, const QString& UnitName) const; // Line is 1-based
    int CallDepth() const;                                          // frames of this run

    std::function<void(TfsScript* Sender, const QString& UnitName, const QString& SourcePos)> OnRunLine;
    // Given the name of a uses entry: set ModuleBase (base name of its module, without extension)
    // and UnitText (empty: read <ModuleBase>.pfe). Throw to fail the compile with that text.
    std::function<void(TfsScript* Sender, const QString& UnitName, QString& ModuleBase, QString& UnitText)> OnGetUnit;

    // --- reflection -------------------------------------------------------------------------
    int ItemsCount() const;
    QString ItemName(int Index) const;
    Variant ItemObject(int Index) const;
    QString ItemsText() const;
    int StatementsCount() const;
    const TfsStatement* Statement(int Index) const;
    QString LinesText() const { return Lines.join(QStringLiteral("\r\n")); }
    QString MacrosText() const { return Macros.join(QStringLiteral("\r\n")); }
    void EnumerateItems(const std::function<void(const TfsItemInfo&)>& Visit, bool WithParents) const;

    // --- engine internals -------------------------------------------------------------------
    struct Impl;
    Impl* impl() const { return d.get(); }

private:
    friend struct Impl;
    std::unique_ptr<Impl> d;
    TfsScript* FParent = nullptr;
};

// The global unit (nullptr after EngineShutdown()).
TfsScript* fsGlobalUnit();
void EngineShutdown();

// Engine-wide values (references into the engine's one state).
extern QString& MainUnitName;      // module name under which calls by function name run
extern QString& vMainUnitFileName; // file name of the main module, set by loads from a file
extern bool& FsTerminated;         // set by Terminate, kept after the run, cleared by the next run
// The dynamic property of a script's memory stream that names the file it was
// loaded from: code handed on from the stream is code of that file.
inline constexpr char kLoadedFromFile[] = "qimLoadedFromFile";
// Back to the start-up values: the names above, the terminated flag, the dialogs, the event error
// handler and the last error. Registrations and compiled scripts stay.
void ResetEngineState();
// Called when the outermost script run ends (the host's call returns or raises), after the
// engine's own clean-up: hosts release there what scripts held for one call only. Handlers run
// in the order added and must not throw; Remove drops those added under Owner.
void AddRunEndHandler(const void* Owner, std::function<void()> Handler);
void RemoveRunEndHandlers(const void* Owner);
// The end of the session for an unattended run: RequestEndOfRuns only sets a flag (safe in a
// signal handler); the running script stops at its next statement as by Terminate (its finally
// blocks run, for half a second at most: one that does not end is stopped too; every turn of a
// loop passes a statement, an empty body too), and every later run stops at its first. A host wait (a lock, a pause) asks
// EndOfRunsRequested and stops at once.
// GraceMs: the moment the run may still take to end by itself (a load ends the file it is on);
// past it, it is stopped at its next statement all the same.
void RequestEndOfRuns(int GraceMs = 0);
bool EndOfRunsRequested();
// A script that waits in a loop of the host's (a modal window it opened) passes no statement until
// the loop ends: the host that can end such loops (close its modal windows) gives the engine how.
// EndWaits runs on the application's thread once a request is due, and again while a run still
// goes on, for as long as a script runs; the signal handler's request reaches it through a pipe.
void SetEndOfRunsWaits(std::function<void()> EndWaits);
// A host whose loop does not turn while a script runs may still have to hear what cannot wait for
// the run's end (the desktop session manager's save request or its Die). RequestHostTurn (any
// thread; it only sets flags) makes the run call Turn on the engine's thread at its next
// statement; a host wait (a pause) and a long library call take it with TakeHostTurn meanwhile.
// Turn may end the runs (RequestEndOfRuns): the statement then stops the run as at a signal.
void SetHostTurn(std::function<void()> Turn);
void RequestHostTurn();
void TakeHostTurn();
QStringList ListStack(); // position/unit line pairs, innermost last (snapshot at an error)
Variant LastException(); // the engine's exception object
QString LastExceptionMessage();
void SetLastExceptionMessage(const QString& Message);
QPoint fsPosToPoint(const QString& Pos); // "row:col" -> (col, row); malformed gives (0, 0)

// Exception class raised by the engine for script errors reaching the host. The text is the
// error's text unchanged.
} // namespace fs
