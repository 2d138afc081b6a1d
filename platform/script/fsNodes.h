// Executable tree of a compiled script: expression and statement nodes, frames and the run context.
#pragma once

#include "fsTypes.h"
#include "script/fsScript.h"

#include <QHash>
#include <atomic>
#include <vector>

namespace fs {

class TfsScript;
struct Routine;
struct Program;
struct Instance;
struct Ctx;
struct Stmt;

struct Node {
    int32_t row = 0, col = 0;
    uint16_t file = 0;
    virtual ~Node() = default;
};

struct Expr : Node {
    TypeP type = nullptr;
    // Native method by storage of `type`; the others convert (the compiler only lets legal
    // conversions through).
    virtual int64_t evalInt(Ctx& c);
    virtual double evalFloat(Ctx& c);
    virtual QString evalStr(Ctx& c);
    virtual Variant evalVar(Ctx& c);
    virtual Box* evalBox(Ctx& c); // a new reference
    virtual Slot* addr(Ctx&) { return nullptr; }
    virtual bool isConst() const { return false; }
    bool evalBool(Ctx& c) { return evalInt(c) != 0; }
    // Assignment to this expression (lvalues). Default: through addr().
    virtual void assign(Ctx& c, Expr* rhs);
    virtual bool assignable() const { return false; }
    // Stores an already computed value (var write-back, for loops over properties...).
    virtual void storeVar(Ctx& c, const Variant& v);
    // One statement node that stores this integer expression, cut to the width `sub` (I32 or
    // I64), into the ordinal slot `target` of a local (>= 0) or global (-2 - n) variable: the
    // assignment and the operation in one dispatch. nullptr when this expression has none; the
    // caller owns the node.
    virtual Stmt* fuseIntStore(int target, uint8_t sub) {
        (void)target;
        (void)sub;
        return nullptr;
    }
};

enum Flow : uint8_t { fNormal = 0, fBreak, fContinue, fExit, fRaise };

struct Stmt : Node {
    bool executable = true;   // fires the line hook and counts as an executable line
    mutable QString posText;  // "row:col", made on first use by the line hook
    mutable QString unitText; // unit name for the hook (null for the main source)
    mutable bool hookTextsReady = false;
    virtual Flow exec(Ctx& c) = 0;
};

// One activation of a script routine.
struct Frame {
    Frame* caller = nullptr;
    Frame* link = nullptr; // frame of the lexically enclosing routine
    Slot* base = nullptr;
    const Routine* routine = nullptr;
    const Stmt* cur = nullptr; // statement being run
    Instance* inst = nullptr;
    TfsScript* script = nullptr;
};

// Script exception thrown through the interpreter.
struct ScriptException {
    Variant object; // the exception object
    QString message;
    QString className;
};

// Engine-wide run state (the engine runs on one thread).
struct Ctx {
    Slot* fp = nullptr;      // current frame slots
    Slot* globals = nullptr; // globals of the running program instance
    Frame* frame = nullptr;
    bool slow = false; // statement checkpoint armed (hook, terminate, step)
    Slot* stackTop = nullptr;
    Slot* stackEnd = nullptr;
    int depth = 0;
    int noTerminate = 0;                 // finally blocks running because of a terminate
    int hookSuppress = 0;                // evaluation and the hook itself run without the hook
    bool terminateAsked = false;         // Terminate was called during this run (hooks check the request)
    bool errNoted = false;               // the propagating error's position is recorded
    bool flushPending = false;           // frees deferred by an event wait for the next statement
    // An event handler that Qt ran inside a host call failed: its error is the error of the
    // statement that made the call (raised once the call returns to that frame at that depth).
    bool eventErrorPending = false;
    const Frame* eventErrorFrame = nullptr;
    int eventErrorDepth = 0;
    void raiseEventError(); // throws the pending handler error with the handler's place
    const Frame* errHeldFrame = nullptr; // a nested call failed back into a host routine
    const Stmt* errHeldAt = nullptr;     // called from this frame and statement
    char* stackLimit = nullptr;          // lowest C++ stack address scripts may reach (overflow guard)
    std::vector<Box*> tempBoxes;
    ScriptException pending;        // the exception of a fRaise flow
    void checkpoint(const Stmt* s); // slow path of the statement prologue
    void afterHostCall();           // terminate request check after a host call
    inline void lineHook(const Stmt* s);
    inline void callLineHook(TfsScript* sc, const Stmt* s); // the hook itself, suppressed while it runs
};

Ctx& ctx();

// While one lives, the line hook is not called (evaluation, the hook itself).
struct HookSuppress {
    Ctx& c;
    explicit HookSuppress(Ctx& x) : c(x) { ++c.hookSuppress; }
    ~HookSuppress() { --c.hookSuppress; }
    HookSuppress(const HookSuppress&) = delete;
    HookSuppress& operator=(const HookSuppress&) = delete;
};

inline void Ctx::callLineHook(TfsScript* sc, const Stmt* s) {
    HookSuppress g(*this);
    sc->OnRunLine(sc, s->unitText, s->posText);
}

// The statement prologue when the checkpoint is armed: the common case of an attached line hook
// (the running script's, the statement's position texts made, no hook running) calls it here, one
// call less per statement; everything else is checkpoint()'s.
inline void Ctx::lineHook(const Stmt* s) {
    TfsScript* sc = frame->script;
    if (!sc || !sc->OnRunLine || hookSuppress || !s->hookTextsReady || flushPending) return checkpoint(s);
    frame->cur = s;
    errHeldFrame = nullptr;
    callLineHook(sc, s);
    if (Q_UNLIKELY(terminateAsked || eventErrorPending)) afterHostCall();
}

// Set by RequestEndOfRuns (possibly from a signal handler).
extern std::atomic<bool> endOfRunsRequested;
// Set by RequestEndOfRuns and RequestHostTurn (any thread): read at every statement.
extern std::atomic<bool> runsAttention;
void honourEndOfRuns(Ctx& c); // arms the running scripts' terminate request
void attendRuns(Ctx& c);      // the host's turn, then the end of the runs

Q_ALWAYS_INLINE Flow runStmt(Ctx& c, const Stmt* s) {
    // every statement, not only the first of a line: a loop on one line is stopped too
    if (Q_UNLIKELY(runsAttention.load(std::memory_order_relaxed))) attendRuns(c);
    if (Q_UNLIKELY(c.slow) && s->executable) c.lineHook(s);
    c.frame->cur = s;
    return const_cast<Stmt*>(s)->exec(c);
}

// A parameter of a script routine or of a registered declaration.
enum class PMode : uint8_t { Val, Const, Var, Out };
struct Param {
    QString name;
    TypeP type = nullptr; // nullptr = untyped (Variant)
    PMode mode = PMode::Val;
    bool hasDefault = false;
    Variant defValue;
};

struct Routine {
    QString name;
    TypeP result = nullptr; // nullptr for a procedure
    std::vector<Param> params;
    std::vector<TypeP> slotTypes; // [Result], params, locals
    std::vector<QString> slotNames;
    std::vector<uint8_t> slotIsRef; // var parameters hold Slot*
    std::vector<int> heavySlots;    // slots that need construction (S, V, P, not refs)
    int nslots = 0;
    int firstParam = 0; // 1 for a function (slot 0 = Result)
    Stmt* body = nullptr;
    int level = 0; // 0 = unit level routine
    Routine* parent = nullptr;
    int unitIndex = 0;
    uint16_t file = 0;
    int row = 0, col = 0;
    bool defined = false;           // body seen (forward declarations)
    bool implicitForward = false;   // declared ahead by the header pre-scan
    bool referenced = false;        // called from compiled code
    QHash<QString, int> localIndex; // upper-case name -> slot (parameters and locals)
};

// Calls a script routine with already evaluated arguments in a fresh frame. `args` holds one
// value per parameter (var parameters: the referenced Slot*). Returns the result (Empty for a
// procedure).
Variant callRoutineVar(Ctx& c, Instance* inst, TfsScript* script, const Routine* r, std::vector<Variant>& args,
                       Frame* link);

// Request to end the run (Terminate); not caught by except.
struct TerminateSignal {};

} // namespace fs
