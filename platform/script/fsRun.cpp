// Running: program instances, run scopes and hooks, calls into scripts, evaluation.
#include "fsCompiler.h"
#include "fsNodeDefs.h"

#include "rtl/Exception.h"
#include "rtl/LongWork.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <pthread.h>
#endif

namespace fs {

namespace {
// Thrown out of a script run to the host: the text is the script's, the class name is kept.
class EScriptError : public rtl::Exception {
public:
    EScriptError(const QString& msg, const QString& cls) : rtl::Exception(msg), FCls(cls.toLatin1()) {}
    const char* ClassName() const noexcept override { return FCls.isEmpty() ? "Exception" : FCls.constData(); }

private:
    QByteArray FCls;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// program instances

Instance::Instance(std::shared_ptr<const Program> p) : prog(std::move(p)), globals(prog->globalTypes.size()) {
    for (size_t k = 0; k < globals.size(); ++k) initSlot(globals[k], prog->globalTypes[k]);
    for (auto& [idx, init] : prog->globalInits) {
        Slot& s = globals[size_t(idx)];
        const Type* t = prog->globalTypes[size_t(idx)];
        if (t->storage() == SK::P) {
            Box* b = init->evalBox(ctx());
            Box* copy = b ? b->clone() : nullptr;
            boxUnref(b);
            boxUnref(s.p);
            s.p = copy;
        } else
            storeToSlot(&s, t, init->evalVar(ctx()));
    }
}

Instance::~Instance() {
    for (size_t k = 0; k < globals.size(); ++k) destroySlot(globals[k], prog->globalTypes[k]);
}

namespace {
__attribute__((noinline, cold)) void makeHookTexts(const Stmt* s, const Frame* f) {
    s->posText = posText(s);
    if (s->file != 0 && f->inst) s->unitText = unitNameOf(f->inst->prog.get(), s->file);
    s->hookTextsReady = true;
}
} // namespace

void Ctx::checkpoint(const Stmt* s) {
    if (Q_UNLIKELY(flushPending)) {
        flushDeferredFrees();
        // once nothing waits (a handler that still runs keeps its frees): back to the fast path,
        // unless this run needs its checkpoint
        const TfsScript* cur = frame->script;
        slow = flushPending || eventErrorPending || (cur && (bool(cur->OnRunLine) || cur->impl()->terminateRequested));
    }
    Frame* f = frame;
    f->cur = s;
    errHeldFrame = nullptr;
    TfsScript* sc = f->script;
    if (!sc) return;
    if (sc->OnRunLine && !hookSuppress) {
        if (Q_UNLIKELY(!s->hookTextsReady)) makeHookTexts(s, f);
        callLineHook(sc, s);
    }
    if (Q_UNLIKELY(sc->impl()->terminateRequested) && !noTerminate) throw TerminateSignal{};
    if (Q_UNLIKELY(eventErrorPending) && eventErrorFrame == f && eventErrorDepth == depth) raiseEventError();
}

void Ctx::raiseEventError() {
    EngineState& e = engine();
    eventErrorPending = false;
    eventErrorFrame = nullptr;
    ScriptException x = std::move(e.eventError);
    e.eventError = ScriptException{};
    // the place is where the handler failed, not the statement that fired it
    e.errPos = e.eventErrorPos;
    e.errUnit = e.eventErrorUnit;
    e.stackSnapshot = e.eventErrorStack;
    errNoted = true;
    SetLastExceptionMessage(x.message);
    throw x;
}

void Ctx::afterHostCall() {
    if (eventErrorPending && eventErrorFrame == frame && eventErrorDepth == depth) raiseEventError();
    if (frame && frame->script && frame->script->impl()->terminateRequested && !noTerminate) throw TerminateSignal{};
}

// RAII for one run of a script object (outermost or nested).
struct RunScope {
    TfsScript* s;
    Ctx& c;
    bool outermost;
    bool first;
    bool savedSlow;
    std::vector<std::pair<TfsScript*, TfsScript*>> leads;
    explicit RunScope(TfsScript* sc) : s(sc), c(ctx()) {
        outermost = c.frame == nullptr && c.depth == 0;
        first = s->impl()->running == 0;
        c.errHeldFrame = nullptr;
        if (outermost) c.slow = false; // a terminate request made while nothing ran is over
        savedSlow = c.slow;
        if (outermost) {
            engine().terminated = false;
            c.terminateAsked = false;
            c.errNoted = false;
            c.eventErrorPending = false;
            engine().stackSnapshot.clear();
            c.stackLimit = stackLimitOfThread();
            SetLastExceptionMessage(QString());
        }
        if (first) {
            s->impl()->terminateRequested = false;
            // the innermost script running now: this run is called from it
            TfsScript* caller = nullptr;
            if (TfsScript* g = engine().global.get()) {
                int depth = 0;
                for (TfsScript* p = g->ParentLead(); p && depth < 64; p = p->ParentLead(), ++depth) caller = p;
            }
            // A run started from inside another script's run (a module called through a script
            // object) hangs below its caller, so that the lead chain from the global unit is the
            // whole call chain and a terminate request (Halt) reaches every part of it.
            TfsScript* g = engine().global.get();
            bool callerInChain = false;
            int hops = 0;
            for (TfsScript* p = s; p && !callerInChain && hops < 64; p = p->Parent(), ++hops)
                callerInChain = p == caller;
            const bool belowCaller = caller && !callerInChain;
            TfsScript* child = s;
            int guard = 0;
            for (TfsScript* p = s->Parent(); p && guard < 64; p = p->Parent(), ++guard) {
                if (belowCaller && p == g) break; // the global unit keeps leading to the caller
                leads.push_back({p, p->ParentLead()});
                setLead(p, child);
                child = p;
            }
            if (g && child != g && s != g) {
                TfsScript* host = belowCaller ? caller : g;
                leads.push_back({host, host->ParentLead()});
                setLead(host, child);
            }
        }
        ++s->impl()->running;
        c.slow = c.slow || bool(s->OnRunLine) || s->impl()->terminateRequested;
    }
    static void setLead(TfsScript* p, TfsScript* child);
    ~RunScope() {
        --s->impl()->running;
        for (auto it = leads.rbegin(); it != leads.rend(); ++it) setLead(it->first, it->second);
        c.slow = savedSlow || c.eventErrorPending ||
                 (c.frame && c.frame->script && c.frame->script->impl()->terminateRequested);
        if (!outermost && hasDeferredFrees()) {
            // a script freed while it ran goes at the caller's next statement
            c.flushPending = true;
            c.slow = true;
        }
        if (outermost) {
            c.eventErrorPending = false;
            // a run that ends without an error leaves no "script error" behind
            if (std::uncaught_exceptions() == 0) SetLastExceptionMessage(QString());
            for (Box* b : c.tempBoxes) boxUnref(b);
            c.tempBoxes.clear();
            c.stackLimit = nullptr;
            if (hasDeferredFrees()) flushDeferredFrees();
            // a copy: a handler may add or remove handlers
            const auto handlers = engine().runEndHandlers;
            for (const auto& h : handlers) h.second();
        }
    }
};

void RunScope::setLead(TfsScript* p, TfsScript* child) { p->impl()->leadChild = child; }

void AddRunEndHandler(const void* Owner, std::function<void()> Handler) {
    engine().runEndHandlers.emplace_back(Owner, std::move(Handler));
}

void RemoveRunEndHandlers(const void* Owner) {
    auto& v = engine().runEndHandlers;
    v.erase(std::remove_if(v.begin(), v.end(), [Owner](const auto& h) { return h.first == Owner; }), v.end());
}

// ---------------------------------------------------------------------------------------------
// running

namespace {
void setRunError(TfsScript* s, const QString& msg) {
    s->ErrorMsg = msg;
    s->ErrorPos = engine().errPos;
    s->ErrorUnit = engine().errUnit;
    // the error leaves the engine here; an outer run that goes on records its next error afresh,
    // and the host routine that made this call reads this error's stack
    Ctx& c = ctx();
    c.errNoted = false;
    c.errHeldFrame = c.frame;
    c.errHeldAt = c.frame ? c.frame->cur : nullptr;
}

// Memory kept for the host to say that a script ran out of memory and to end in order: the
// script's own data (a list it filled) still holds the rest when its run ends. Given back when a
// run ends that way, taken again when the next run starts; untouched, it costs address space only.
std::atomic<void*> memoryReserve{nullptr};
constexpr size_t kMemoryReserve = size_t(16) << 20;
void takeMemoryReserve() noexcept {
    if (memoryReserve.load(std::memory_order_relaxed)) return;
    void* p = std::malloc(kMemoryReserve);
    if (void* was = memoryReserve.exchange(p)) std::free(was);
}
void giveMemoryReserve() noexcept { std::free(memoryReserve.exchange(nullptr)); }
const QString kOutOfMemoryClass = QStringLiteral("EOutOfMemory");

template <class F> Variant guarded(TfsScript* s, bool& terminated, F f) {
    terminated = false;
    takeMemoryReserve();
    try {
        Ctx& c = ctx();
        const int depth = c.depth;
        Variant r = f();
        // a handler failed in the last host call of a routine that has returned since
        if (Q_UNLIKELY(c.eventErrorPending) && c.eventErrorDepth > depth) c.raiseEventError();
        return r;
    } catch (const TerminateSignal&) {
        terminated = true;
        engine().terminated = true;
        return Variant();
    } catch (const ScriptException& e) {
        if (e.className == kOutOfMemoryClass) giveMemoryReserve();
        setRunError(s, e.message);
        throw EScriptError(e.message, e.className);
    } catch (const rtl::Exception& e) {
        setRunError(s, e.Message());
        throw;
    } catch (const std::bad_alloc& e) {
        giveMemoryReserve();
        setRunError(s, rtl::ExceptionText(e));
        throw;
    } catch (const std::exception& e) {
        setRunError(s, rtl::ExceptionText(e));
        throw;
    }
}
} // namespace

Variant runRoutineArgs(TfsScript* s, const Routine* r, std::vector<Variant>& args) {
    if (!s->impl()->inst) throw rtl::Exception(QStringLiteral("Script is not compiled"));
    RunScope rs(s);
    Ctx& c = ctx();
    bool term = false;
    Instance* inst = s->impl()->inst.get();
    return guarded(s, term, [&] { return callRoutineVar(c, inst, s, r, args, nullptr); });
}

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

Variant TfsScript::CallFunction(const QString& Name, const Variant& Params) {
    if (!d->prog) throw rtl::Exception(QStringLiteral("Script is not compiled"));
    Routine* r = d->prog->callable.value(Name.toUpper(), nullptr);
    if (!r) throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(Name));
    std::vector<Variant> args = argsOf(Params);
    if (args.size() > r->params.size()) throw rtl::Exception(QStringLiteral("Too many actual parameters"));
    for (size_t k = args.size(); k < r->params.size(); ++k)
        if (!r->params[k].hasDefault) throw rtl::Exception(QStringLiteral("Not enough actual parameters"));
    std::shared_ptr<const Program> keep = d->prog;
    return runRoutineArgs(this, r, args);
}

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

bool TfsScript::FindLocal(const QString& Name) const {
    if (!d->prog) return false;
    QString u = Name.toUpper();
    return d->prog->callable.contains(u) || d->prog->globalIndex.contains(u) || d->prog->consts.contains(u);
}

bool TfsScript::FindLocalEx(const QString& Name) const {
    return FindLocal(Name) || resolveHost(this, Name.toUpper()) != nullptr;
}

void TfsScript::Terminate() {
    engine().terminated = true;
    int guard = 0;
    for (TfsScript* s = this; s && guard < 64; s = s->impl()->leadChild, ++guard) {
        if (s->d->running) s->d->terminateRequested = true;
    }
    ctx().terminateAsked = true;
    if (ctx().frame) ctx().slow = true;
}

std::atomic<bool> endOfRunsRequested{false};
std::atomic<bool> runsAttention{false};

namespace {
std::atomic<bool> hostTurnRequested{false};
std::function<void()> hostTurn;
} // namespace

void SetHostTurn(std::function<void()> Turn) { hostTurn = std::move(Turn); }

void RequestHostTurn() {
    hostTurnRequested.store(true);
    runsAttention.store(true);
}

void TakeHostTurn() {
    if (!hostTurnRequested.load(std::memory_order_relaxed) || std::this_thread::get_id() != engine().thread) return;
    if (hostTurnRequested.exchange(false) && hostTurn) hostTurn();
}

void attendRuns(Ctx& c) {
    // cleared before the requests are read: one made meanwhile is seen at the next statement; the
    // end of the runs, once asked, is read at every statement from then on
    runsAttention.store(false);
    if (endOfRunsRequested.load()) runsAttention.store(true);
    TakeHostTurn();
    if (endOfRunsRequested.load(std::memory_order_relaxed)) honourEndOfRuns(c);
}

namespace {
std::atomic<int> endOfRunsGraceMs{-1};     // the moment the run may still take, from the first request
std::atomic<int64_t> endOfRunsAskedAtNs{0}; // when it was first asked (the monotonic clock)
std::atomic<int> endOfRunsWakeFd{-1};       // the pipe to the host's waits (SetEndOfRunsWaits)
// How long the finally blocks of a run stopped by the end of the session may take: they run (a
// script's clean-up: a file closed, a lock let go), but one that does not end (a loop that waits
// for what the end of the session stops, a loop that never ends) is stopped too, so that the
// program ends within a second of the signal.
constexpr int64_t kCleanUpNs = 500'000'000;

int64_t monotonicNs() { // safe in a signal handler
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
// When the run is to stop (the request's moment past), or 0 before any request.
int64_t endOfRunsDueNs() {
    const int64_t at = endOfRunsAskedAtNs.load(std::memory_order_relaxed);
    return at ? at + int64_t(std::max(0, endOfRunsGraceMs.load(std::memory_order_relaxed))) * 1'000'000 : 0;
}
} // namespace

void RequestEndOfRuns(int GraceMs) {
    int64_t none = 0;
    endOfRunsAskedAtNs.compare_exchange_strong(none, monotonicNs(), std::memory_order_relaxed);
    // the shortest moment asked wins; a second request never lengthens the first
    GraceMs = std::max(0, GraceMs);
    int was = endOfRunsGraceMs.load(std::memory_order_relaxed);
    while ((was < 0 || GraceMs < was) &&
           !endOfRunsGraceMs.compare_exchange_weak(was, GraceMs, std::memory_order_relaxed)) {}
    endOfRunsRequested.store(true);
    runsAttention.store(true);
    // the host's waits hear it on the application's thread (a write is all a signal handler may do)
    if (const int fd = endOfRunsWakeFd.load(std::memory_order_relaxed); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

namespace {
std::function<void()> endWaits; // the host's way to end the modal windows a run waits in
} // namespace

void EndHostWaits() {
    if (endWaits) endWaits();
}

void SetEndOfRunsWaits(std::function<void()> EndWaits) {
    static int wake[2] = {-1, -1};
    static QPointer<QSocketNotifier> notifier; // goes with the application object
    endWaits = std::move(EndWaits);
    if (!endWaits || notifier || !QCoreApplication::instance()) return;
    if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    auto* poll = new QTimer(notifier);
    poll->setInterval(50);
    // while a script runs past the request (a modal window of its own keeps it from its next
    // statement, a window opened by a handler after the first was ended), its waits are ended
    QObject::connect(poll, &QTimer::timeout, poll, [] {
        if (!EndOfRunsRequested() || !endWaits) return; // a moment given to a load: not yet
        for (TfsScript* s : engine().scripts)
            if (s->impl()->running) return endWaits();
    });
    QObject::connect(notifier, &QSocketNotifier::activated, poll, [poll] {
        char bytes[16];
        while (::read(wake[0], bytes, sizeof bytes) > 0) {}
        if (!poll->isActive()) poll->start();
    });
    endOfRunsWakeFd.store(wake[1]);
    // asked before the pipe was there
    if (endOfRunsRequested.load()) poll->start();
}

// Asked and due: a run given a moment (a load ends the file it is on) is not stopped, nor its
// waits cut, before that moment has passed.
bool EndOfRunsRequested() {
    return endOfRunsRequested.load(std::memory_order_relaxed) && monotonicNs() >= endOfRunsDueNs();
}

void honourEndOfRuns(Ctx& c) {
    // a run given a moment goes on until then; past it, a script that did not end by itself is
    // stopped here all the same
    const int64_t now = monotonicNs(), due = endOfRunsDueNs();
    if (now < due) return;
    // the finally blocks of the stop itself run, for their moment
    if (c.noTerminate && now - due < kCleanUpNs) return;
    for (TfsScript* s : engine().scripts)
        if (s->impl()->running) s->impl()->terminateRequested = true;
    engine().terminated = true;
    c.terminateAsked = true;
    c.slow = true;
    // stopped here, as the statement checkpoint stops a run asked to end (a finally block of the
    // stop past its moment too)
    if (c.frame && c.frame->script && (c.frame->script->impl()->terminateRequested || c.noTerminate))
        throw TerminateSignal{};
}

namespace {
// A library call whose work grows with its input (rtl::CheckLongWork) stops at the end of the
// session as a statement does: the run ends where the call was made.
void stopLongWork() {
    if (!runsAttention.load(std::memory_order_relaxed) || std::this_thread::get_id() != engine().thread) return;
    Ctx& c = ctx();
    if (!c.frame) return;
    TakeHostTurn();
    if (endOfRunsRequested.load(std::memory_order_relaxed)) honourEndOfRuns(c);
}
[[maybe_unused]] const bool longWorkChecked = (rtl::SetLongWorkCheck(&stopLongWork), true);
} // namespace

bool TfsScript::Running() const { return d->running > 0; }
bool TfsScript::Terminated() const { return FsTerminated; }

void TfsScript::SetParent(TfsScript* Parent) {
    if (Parent == this) return;
    // parents form a chain, never a ring: every walk up it (names, Halt, the lead chain) ends
    int hops = 0;
    for (const TfsScript* p = Parent; p; p = p->Parent())
        if (p == this || ++hops > 256)
            throw rtl::Exception(QStringLiteral("Invalid parent: the script would be its own parent's parent"));
    FParent = Parent;
    d->parentFreed = false;
    ++engine().regGen;
}

TfsScript* TfsScript::ParentLead() const { return d->leadChild; }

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
    Token eof;
    eof.kind = Tok::Eof;
    eof.row = 1;
    eof.col = int(Expression.size()) + 1;
    toks.push_back(eof);
    // the paused frame of this script, if any
    const Frame* paused = nullptr;
    for (const Frame* f = c.frame; f; f = f->caller)
        if (f->script == this && f->routine && f->inst == d->inst.get()) {
            paused = f;
            break;
        }
    const Routine* r = paused ? paused->routine : d->prog->units.back().blockRoutine;
    int unit = r ? r->unitIndex : int(d->prog->units.size()) - 1;
    auto scratch = std::make_shared<Program>();
    Expr* e = nullptr;
    try {
        Compiler comp(*scratch, this, false);
        comp.attachProgram(d->prog.get());
        e = comp.compileExpression(toks, r, unit);
    } catch (const CompileError& ce) { throw rtl::Exception(ce.msg); }
    HookSuppress g(c);
    if (paused && c.frame == paused) {
        Frame* savedFrame = c.frame;
        try {
            Variant v = e->evalVar(c);
            c.frame = savedFrame;
            return v;
        } catch (...) {
            c.frame = savedFrame;
            c.errNoted = false;
            throw;
        }
    }
    // not paused here: evaluate against the globals in a frame of the main block
    std::shared_ptr<const Program> keep = d->prog;
    const Routine* br = d->prog->units.back().blockRoutine;
    RunScope rs(this);
    Slot* base = c.stackTop;
    if (base + br->nslots > c.stackEnd) throw rtl::Exception(QStringLiteral("Stack overflow"));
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

} // namespace fs
