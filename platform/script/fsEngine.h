// Engine internals shared by the compiler, the interpreter and the registration code.
#pragma once

#include "script/fsScript.h"
#include "fsNodes.h"
#include "fsLexer.h"

#include <QHash>
#include <QPointer>
#include <cstddef>
#include <map>
#include <set>
#include <thread>
#include <memory>

namespace fs {

struct ConstExpr;

// A parsed declaration text ("function Foo(const A: string; var B: Integer = 0): Boolean").
struct DeclInfo {
    QString name;
    enum Kind { Procedure, Function, Constructor } kind = Procedure;
    struct P {
        QString name;
        QString typeName;
        PMode mode = PMode::Val;
        bool hasDefault = false;
        Variant def;
        QString defConstName;
    };
    std::vector<P> params;
    QString resultType; // empty: procedure, or function without result type (Variant)
    bool hasResult() const { return kind != Procedure; }
};
// The parameter list of a routine header, one grammar for script routines and host declaration
// texts: "( [const|var|out] A, B [: Type] [= Default]; ... )" (no list at all is none). The
// cursor reads tokens (is, accept, ident, close for the ')'); readType reads a type after ':',
// readDefault a default after '=' given that type (a default-constructed type when none was
// written); add receives each name with its group's mode, type and default.
template <class Cursor, class ReadType, class ReadDefault, class Add>
void parseParamList(Cursor& c, ReadType readType, ReadDefault readDefault, Add add) {
    if (!c.accept(Tok::LParen)) return;
    while (!c.is(Tok::RParen)) {
        PMode mode = PMode::Val;
        if (c.accept(Tok::kConst))
            mode = PMode::Const;
        else if (c.accept(Tok::kVar))
            mode = PMode::Var;
        else if (c.accept(Tok::kOut))
            mode = PMode::Out;
        std::vector<QString> names;
        do names.push_back(c.ident());
        while (c.accept(Tok::Comma));
        decltype(readType()) type{};
        if (c.accept(Tok::Colon)) type = readType();
        bool hasDefault = c.accept(Tok::Eq);
        Variant def = hasDefault ? readDefault(type) : Variant();
        for (const QString& n : names) add(n, mode, type, hasDefault, def);
        if (!c.accept(Tok::Semi)) break;
    }
    c.close();
}

// Parses a declaration; `consts` resolves a default that names a constant. Throws rtl::Exception.
DeclInfo parseDeclaration(const QString& text, const std::function<bool(const QString&, Variant&)>& consts);

struct MemberEntry {
    enum Kind { Method, Constructor, Property, IndexProperty, Event } kind = Method;
    QString name, upper, getName, setName;
    DeclInfo decl;    // methods, constructors; index properties: params = indexes
    QString typeName; // property / result type
    TfsCallMethod call;
    TfsGetValue get;
    TfsSetValue set;
    TfsEventFactory factory;
    bool readOnly = false;
    bool isDefault = false;
    TfsClassVariable* owner = nullptr;
    const void* addedBy = nullptr;
};

struct HostItem {
    enum Kind { Function, Const, Object, Variable, Class, EnumType, Alias } kind = Function;
    QString name, upper, category, description, declText;
    const void* addedBy = nullptr;
    TfsScript* owner = nullptr;
    DeclInfo decl;
    TfsCallMethod call;
    Variant value;                         // Const, Object
    QString typeName;                      // Const / Variable / Alias target
    Variant* storage = nullptr;            // Variable
    std::unique_ptr<TfsClassVariable> cls; // Class
    std::shared_ptr<Type> enumType;        // EnumType (values are Const items of that type)
    int enumOrdinal = -1;
    bool isSet = false;
    bool intrinsic = false; // core routine with an inline implementation
};

struct Sym {
    enum K { Var, Const, TypeS, Proc } k = Var;
    TypeP type = nullptr;
    int slot = 0;
    int level = -1; // routine level of the owner, -1 = global
    bool isRef = false;
    struct ConstExpr* cval = nullptr;
    Routine* routine = nullptr;
};

// A unit's source as tokens: from text (tokenised here) or from a unit module.
struct UnitSource {
    QString name, base;
    std::vector<Token> tokens;
    std::vector<QString> fileNames; // file table local to this unit (index = Token::file)
};

struct SourceFile {
    QString name; // as reported in positions ("" for the main source)
    int unit = 0;
};

struct UnitInfo {
    QString name; // as written in the uses clause ("" for the main unit)
    QString base; // module base name
    int firstFile = 0;
    int nfiles = 1;
    Stmt* block = nullptr; // main block / initialization
    Routine* blockRoutine = nullptr;
};

struct Program {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Routine>> routines;
    std::vector<std::unique_ptr<Type>> types;
    std::vector<SourceFile> files;
    std::vector<UnitInfo> units; // units in initialization order; main unit last
    std::vector<TypeP> globalTypes;
    std::vector<QString> globalNames;
    std::vector<std::pair<int, ConstExpr*>> globalInits; // initialised variables
    QHash<QString, Routine*> callable;                   // unit-level routines by upper name (main unit wins)
    QHash<QString, int> globalIndex;                     // upper name -> global slot (main unit wins)
    QHash<QString, std::pair<TypeP, Variant>> consts;    // unit-level constants by upper name
    std::vector<std::vector<int>> execLines;             // per file, sorted rows
    std::vector<TfsStatement> statements;
    std::vector<const Stmt*> statementNodes;
    QByteArray code;                            // module bytes (GetILCode)
    std::vector<std::vector<Token>> unitTokens; // per unit, for module writing
    std::vector<QString> unitNames, unitBases;
    QStringList macros;
    std::vector<QHash<QString, Sym>> unitSyms; // top-level symbols per unit (debugger evaluation)
    std::vector<std::vector<int>> unitUses;

    template <class T, class... A> T* make(A&&... a) {
        auto n = std::make_unique<T>(std::forward<A>(a)...);
        T* p = n.get();
        nodes.push_back(std::move(n));
        return p;
    }
    template <class T> T* adopt(T* n) {
        nodes.push_back(std::unique_ptr<Node>(n));
        return n;
    }
    TypeP newType() {
        types.push_back(std::make_unique<Type>());
        return types.back().get();
    }
    QString fileName(int f) const { return f >= 0 && size_t(f) < files.size() ? files[size_t(f)].name : QString(); }
};

struct Instance {
    std::shared_ptr<const Program> prog;
    std::vector<Slot> globals;
    explicit Instance(std::shared_ptr<const Program> p);
    ~Instance();
};

struct UnitSource;

// The statement objects a script hands out: a reference a script holds dies with them.
struct StatementDeleter {
    void operator()(TfsStatement* s) const;
};

struct TfsScript::Impl {
    TfsScript* self = nullptr;
    TfsScript* leadChild = nullptr;
    std::vector<UnitSource> unitsFromText;
    std::shared_ptr<const Program> cacheProg;
    uint64_t cacheHash = 0, cacheGen = 0;
    // registered items: per upper name, newest last
    QHash<QString, std::vector<HostItem*>> names;
    std::vector<std::unique_ptr<HostItem>> items; // registration order
    std::shared_ptr<const Program> prog;
    std::unique_ptr<Instance> inst;
    int running = 0;
    bool terminateRequested = false;
    std::vector<std::unique_ptr<TfsStatement, StatementDeleter>> stmtObjs;
    bool parentFreed = false; // the parent was deleted while this script named it
    HostItem* find(const QString& upper) const {
        auto it = names.constFind(upper);
        if (it == names.constEnd() || it->empty()) return nullptr;
        return it->back();
    }
};

// Name resolution through a script's own items, its parent chain and the global unit.
HostItem* resolveHost(const TfsScript* script, const QString& upper);
TfsClassVariable* findClass(const QString& name); // merged lookup in the global unit
MemberEntry* findMember(TfsClassVariable* cls, const QString& upper, TfsClassVariable** where = nullptr);

// Object references.
struct ObjRef;
ObjRef* asObjRef(const Variant& v);
// A reference whose Free let go of an object the script does not own, while that object lives:
// replaced by a new reference to it (named objects stay usable after a script's Free).
void reviveLetGo(Variant& v);
rtl::IDispatchLike* dispatchOf(const Variant& v);

// Runtime helpers used by nodes.
Variant invokeMember(const Variant& obj, const QString& upper, rtl::InvokeKind kind, TfsParams& args,
                     MemberEntry** cacheM, TfsClassVariable** cacheC, uint64_t* cacheGen,
                     const std::vector<Expr*>* argExprs, Ctx* c);
void fillDefaults(const DeclInfo& d, TfsParams& args, int given);
TypeP typeFromName(const QString& name, const TfsScript* scope); // builtin/enum/class/alias; unknown: Variant

// Running scripts.
struct RunScope; // RAII: marks a script running, sets up the context and hook state
QString posText(const Node* n);
QString unitNameOf(const Program* p, int file);

// Exception objects.
Variant makeExceptionObject(const QString& className, const QString& message);
QString exceptionObjectClass(const Variant& v);
// The class name as above and the message of an exception object (the text of any other value).
void exceptionObjectClassAndMessage(const Variant& v, QString& cls, QString& msg);

// The exception being handled by the innermost except block (for raise;).
struct HandlerState {
    Variant exc;
    QString msg;
    QString cls;
};
std::vector<HandlerState>& handlerStack();

void noteErrorAt(Ctx& c); // snapshot of the call stack and the error position
// Message and script class of a C++ exception met while running: an rtl exception keeps its
// class, memory exhaustion is EOutOfMemory, anything else a plain Exception.
QString nativeErrorClass(const std::exception& e);
// Ends the host's modal waits of a run now (SetEndOfRunsWaits): a handler that failed inside one
// fails the statement that waits.
void EndHostWaits();
void noteErrorMessage(Ctx& c, const QString& msg);
void clearErrorNote();
// The note of the error in flight, put aside while a finally block runs (an
// error of that block is noted afresh) and put back when the block ends.
struct ErrorNote {
    bool noted = false;
    QString pos, unit, lastMessage;
    QStringList stack;
};
ErrorNote takeErrorNote(Ctx& c);
void putBackErrorNote(Ctx& c, ErrorNote&& note);

void dropAdaptersOfScript(TfsScript* s);
// Obj.OnX := Handler (procUpper: the script procedure) or, with clear, := nil.
void assignEvent(const Variant& obj, const QString& eventUpper, TfsScript* script, const QString& procUpper,
                 bool clear);
Variant runRoutineArgs(TfsScript* s, const Routine* r, std::vector<Variant>& args);
QString errorUnitName(const QString& name); // ErrorUnit of a compile or run error in that file

// Event adapters by (object, event name).
struct AdapterKey {
    void* obj;
    QString event;
    bool operator<(const AdapterKey& o) const { return obj != o.obj ? obj < o.obj : event < o.event; }
};

class TfsUI;

// Engine-wide state (the engine runs on one thread). Members are destroyed in reverse order at
// exit: the global unit first, the object references it may still hold last.
struct EngineState {
    EngineState();
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
    std::thread::id thread = std::this_thread::get_id(); // the thread scripts run in
    uint64_t regGen = 1; // registration generation: bumped by every add, remove and parent change
    QString mainUnitName, mainUnitFileName;
    bool terminated = false;
    bool shutdown = false;
    TfsUI* ui = nullptr; // nullptr: the console
    std::function<void(const QString&)> eventErrorHandler;
    ScriptException eventError; // the failed handler's error while Ctx::eventErrorPending
    QString eventErrorPos, eventErrorUnit;
    QStringList eventErrorStack;
    TfsEventCallWrapper eventCallWrapper; // a registration: kept by ResetEngineState
    std::vector<std::pair<const void*, std::function<void()>>> runEndHandlers;
    std::map<void*, ObjRef*> liveRefs;            // host object -> its reference
    uint64_t nextSerial = 1; // serials of stored references (StoredObject), never reused
    uint64_t births = 0;     // object references made so far (ObjRef::born)
    std::set<TfsScript*> scripts;                 // every script object alive (parents are checked)
    std::vector<std::shared_ptr<Type>> keepTypes; // host enumerations, alive for compiled programs
    QHash<QString, TypeP> classTypes;             // object types by upper class name, shared by programs
    std::vector<std::unique_ptr<Type>> classTypeStore;
    std::vector<std::unique_ptr<TfsParams>> paramsPool; // argument arrays of host calls, reused
    struct ClassFound {
        uint64_t gen = 0;
        const TfsScript* global = nullptr;
        TfsClassVariable* cls = nullptr;
    };
    QHash<QString, ClassFound> classByName;  // findClass results by the name as written
    struct RecentClass {
        QString name;
        uint64_t gen = 0;
        const TfsScript* global = nullptr;
        TfsClassVariable* cls = nullptr;
    };
    RecentClass recentClasses[4]; // the last findClass answers
    unsigned recentNext = 0;
    std::unique_ptr<std::byte[]> stackStore; // the slots of script frames
    Ctx ctx;
    std::vector<HandlerState> handlers; // the exceptions being handled (raise;)
    QStringList stackSnapshot;          // ListStack at the last error
    QString errPos, errUnit;
    std::map<AdapterKey, std::unique_ptr<TfsCustomEvent>> adapters;
    // The events being handled, innermost last. While a handler runs, its adapter and the object
    // that fired it stay alive: a handler that frees that object (or a QObject holding it) or
    // reassigns the event only marks them, and they are deleted once the firing code has returned
    // (at the next statement of the run, at its end, or from the event loop when no script runs).
    struct Firing {
        const TfsCustomEvent* adapter;
        void* ptr;
        QPointer<QObject> q;
        bool holdAll = false; // fired from inside Qt's delivery of an event: no object goes now
        uint64_t birthsAtStart = 0; // references made before the delivery began (ObjRef::born)
    };
    std::vector<Firing> firing;
    struct DeferredFree {
        void* ptr;
        QPointer<QObject> q;
        bool isQ;
        void (*deleter)(void*);
        uint64_t born = 0; // when its reference was made (ObjRef::born)
    };
    std::vector<DeferredFree> deferredFrees;
    // Dialogs a script freed that Qt deletes at its next turn (deleteLater): until then neither
    // they nor what they hold call a script's handler again.
    std::vector<QPointer<QObject>> dying;
    std::vector<std::unique_ptr<TfsCustomEvent>> retiredAdapters; // dropped while their handler ran
    bool flushPosted = false;
    Variant lastException;
    // References kept for a host store of bare pointers (a string list's Objects), by serial: the
    // store holds its object as a variable does (it lives until freed); a freed one is let go at
    // the next sweep. Released after the global unit, before the tables above.
    struct StoredRefs {
        std::map<uint64_t, ObjRef*> bySerial;
        size_t sweepAt = 64;
        StoredRefs() = default;
        StoredRefs(const StoredRefs&) = delete;
        StoredRefs& operator=(const StoredRefs&) = delete;
        ~StoredRefs();
    } stored;
    std::unique_ptr<TfsScript> global;
};
// Inline: the interpreter reads the registration generation on every host call.
inline EngineState& engine() {
    static EngineState state;
    return state;
}

// Deletes what frees and event changes inside handlers deferred, when no handler runs now.
void flushDeferredFrees();
bool adapterRunning(const TfsCustomEvent* a);
inline bool hasDeferredFrees() {
    return !engine().deferredFrees.empty() || !engine().retiredAdapters.empty();
}

// The lowest stack address the compiler and a run may use on this thread: the stack's bottom plus
// a safety margin (4 MB below the current position when the bounds are unknown). Nesting limits of
// the compiler and the depth of script recursion follow from it.
char* stackLimitOfThread();

// The current position on the thread's stack, compared with stackLimitOfThread(). The frame's
// address, not a local's: an instrumented build (address sanitizer) may keep locals elsewhere.
[[gnu::always_inline]] inline char* stackHere() { return static_cast<char*>(__builtin_frame_address(0)); }

// Built-in type lookup by name ("Integer", "string", ...), nullptr when not built in.
TypeP builtinType(const QString& upper);

// Core library registration (fsCoreLib.cpp); runs once when the global unit is made.
void registerCoreLibrary(TfsScript* unit);
extern const void* const kCoreLibOwner;

} // namespace fs
