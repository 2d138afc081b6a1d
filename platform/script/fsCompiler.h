// Single-pass compiler: parses tokens and builds the resolved executable tree.
#pragma once

#include "fsNodeDefs.h"

#include <functional>
#include <set>

namespace fs {

struct CompileError {
    QString msg;
    int file = 0, row = 0, col = 0; // file: index in the program's file table; -1 = unitName, -2 = current unit
    QString unitName{};
    bool stackExhausted = false; // the compiler's stack ran out: no other reading of the source helps
};

// How many times, in this process, a compile ran out of the compiler's stack. A source nested past
// the stack is refused once: a scan that tried every later routine header again would repeat the
// refusal for each of them (the tests look at this count).
unsigned long long StackRefusals();

class Compiler {
public:
    Compiler(Program& prog, TfsScript* scope, bool lenient);
    // Compiles the main unit. `getUnit` provides used units. Throws CompileError.
    void compileProgram(UnitSource& main,
                        const std::function<UnitSource(const QString& name, const Token& at)>& getUnit);
    // Compiles an expression in the scope of a routine (debugger evaluation). The returned tree
    // belongs to `prog`.
    Expr* compileExpression(const std::vector<Token>& toks, const Routine* r, int unit);
    // Uses the symbols of a compiled program (for compileExpression).
    void attachProgram(const Program* p);
    QString currentUnitName() const;
    // An error at the token being compiled (memory exhaustion in the middle of a compile).
    CompileError errorHere(const QString& msg) const;

private:
    Program& P;
    TfsScript* scope;
    bool lenient;
    std::function<UnitSource(const QString&, const Token&)> getUnit;

    // tokens of the unit being compiled
    const std::vector<Token>* toks = nullptr;
    size_t pos = 0;
    int fileBase = 0; // file index offset of the current unit
    int unitIdx = 0;
    char* stackLimit = nullptr; // nesting of statements, expressions, types and routines ends here
    // Fails with "<what> nested too deeply" when the next level would reach the stack's limit.
    void checkNesting(const char* what);
    size_t maxChain = 0; // binary operators in a row (one tree level each), from the stack's size
    void checkChain(size_t length, const Expr* result, const Token& at);
    bool evaluating = false; // compileExpression: no new frame slots

    struct Scope {
        QHash<QString, Sym> syms;
        Routine* routine = nullptr;
    };
    std::vector<QHash<QString, Sym>> unitScopes; // top-level symbols per unit
    std::vector<std::vector<int>> unitUses;      // used units of each unit
    std::vector<Scope> scopes;                   // innermost last; [0] = unit scope
    QHash<QString, int> unitByBase;              // compiled units
    std::set<QString> unitsInProgress;
    Routine* cur = nullptr; // routine being compiled (pseudo for blocks)
    int loopDepth = 0;
    struct WithItem {
        int slot;
        TypeP type;
    };
    std::vector<WithItem> withs;
    // with-objects in scope at once: every name inside is looked up in each of them, so their
    // number is bounded (real scripts nest a few)
    static constexpr size_t kMaxWiths = 256;
    std::vector<Stmt*> localInits;       // initialised locals of the routine being compiled
    std::vector<std::set<int>> execRows; // per program file

    // token helpers
    const Token& tk() const { return (*toks)[pos]; }
    const Token& tkAt(size_t k) const { return (*toks)[std::min(k, toks->size() - 1)]; }
    Tok kind() const { return tk().kind; }
    bool is(Tok t) const { return kind() == t; }
    bool accept(Tok t) {
        if (is(t)) {
            ++pos;
            return true;
        }
        return false;
    }
    void expect(Tok t);
    QString ident();
    bool isIdent(const char* upper) const;
    [[noreturn]] void fail(const QString& msg) const { failAt(tk(), msg); }
    [[noreturn]] void failAt(const Token& t, const QString& msg) const;
    [[noreturn]] void incompatible(TypeP a, TypeP b, const Token& at) const; // "Incompatible types: 'a' and 'b'"
    Token tokenAt(const Node* n) const; // the position of a node built from the unit being compiled
    template <class T> T* node(const Token& at) { return placed(P.make<T>(), at); }
    template <class T> T* placed(T* n, const Token& at) {
        n->file = uint16_t(fileBase + at.file);
        n->row = at.row;
        n->col = at.col;
        return n;
    }

    // structure
    int compileUnit(UnitSource& src, bool isMain);
    void usesClause();
    void declarations(bool allowRoutines);
    void checkForwards(const Scope& sc);
    void constSection();
    void varSection(bool global);
    void typeSection();
    bool routineDecl(Tok kindTok, bool predeclare = false, bool* isForward = nullptr);
    void predeclareRoutines();
    std::vector<size_t> routineEnds; // per token of the unit: end of the routine whose header starts there
    bool skipHeader(bool* isForward);
    TypeP parseType();
    TypeP namedType(const QString& name, const Token& at);
    Routine* newRoutine(const QString& name);
    int addLocal(const QString& name, TypeP t, const Token& at);
    int addGlobal(const QString& name, TypeP t, const Token& at);
    void finishRoutine(Routine* r);
    Block* block(); // begin ... end
    Stmt* statement();
    Block* stmtList(std::initializer_list<Tok> enders);
    void markExec(Stmt* s);

    // statements
    Stmt* assignOrCall();
    Stmt* ifStmt();
    Stmt* loopBody(Stmt* body, const Token& at);
    Stmt* whileStmt();
    Stmt* repeatStmt();
    Stmt* forStmt();
    Stmt* caseStmt();
    Stmt* tryStmt();
    Stmt* raiseStmt();
    Stmt* withStmt();
    Stmt* makeAssign(Expr* target, Expr* rhs, const Token& at);

    // expressions
    Expr* expr();
    Expr* simpleExpr();
    Expr* negate(Expr* operand, const Token& at, bool literal);
    Expr* term();
    Expr* factor();
    Expr* designator();
    Expr* identExpr(const Token& at, const QString& name);
    Expr* postfix(Expr* e);
    Expr* memberOf(Expr* obj, const Token& at, const QString& name);
    Expr* callArgsFor(Expr* target);
    std::vector<Expr*> argList(Tok close);
    Expr* scriptCall(Routine* r, const Token& at, std::vector<Expr*> args);
    Expr* intrinsicCall(int op, const Token& at, std::vector<Expr*> args);
    Expr* hostItemRef(HostItem* item, const Token& at, const QString& name);
    Expr* castTo(Expr* e, TypeP t, const Token& at);
    Expr* hostValue(Expr* x, TypeP t, const Token& at);
    Expr* lateArg(Expr* a, const Token& at);
    Expr* hostArg(Expr* e, const QString& typeName, const Token& at);
    Expr* binary(Tok op, Expr* a, Expr* b, const Token& at);
    template <class F> Expr* withK(Expr* a, Expr* b, const Token& at) {
        auto* n = node<BinIK<F>>(at);
        n->a = a;
        n->la = localIntSlot(a);
        n->k = b->evalInt(ctx());
        return n;
    }
    // An integer operation of result type t: a node with a constant right operand when there is one
    // (and kOk: the constant may be used so, e.g. a divisor that is not 0), else a folded binary node.
    template <class F> Expr* intBin(Expr* a, Expr* b, TypeP t, bool kOk, const Token& at) {
        if (kOk && b->isConst() && !a->isConst()) {
            Expr* n = withK<F>(a, b, at);
            n->type = t;
            return n;
        }
        auto* n = node<BinI<F>>(at);
        n->a = a;
        n->b = b;
        n->la = localIntSlot(a);
        n->lb = localIntSlot(b);
        n->type = t;
        return constFold(n);
    }
    enum class IntW : uint8_t { I64, I32, U32 }; // width of an integer operation
    template <class F64, class F32, class FU32> Expr* intOp(IntW w, Expr* a, Expr* b, bool kOk, const Token& at) {
        switch (w) {
        case IntW::I64:
            return intBin<F64>(a, b, BT().tInt64, kOk, at);
        case IntW::U32:
            return intBin<FU32>(a, b, BT().tCardinal, kOk, at);
        default:
            return intBin<F32>(a, b, BT().tInt, kOk, at);
        }
    }
    Expr* intCast(Expr* e, TypeP to, const Token& at);
    Expr* ordinalBound(TypeP t, bool high, const Token& at);
    TypeP typeNamedBy(const QString& upper);
    Expr* relational(Tok op, Expr* a, Expr* b, const Token& at);
    Expr* setCtor(const Token& at);
    Expr* constFold(Expr* e);
    Expr* varRef(const Sym& s, const Token& at);

public:
    Expr* coerce(Expr* e, TypeP to, const Token& at);
    ConstExpr* constOf(TypeP t, const Variant& v, const Token& at);
    Expr* charLiteral(Expr* e);

private:
    Variant constValue(Expr* e);
    const Sym* lookup(const QString& upper, int* scopeLevel = nullptr) const;
    TypeP exprTypeOfHost(HostItem* item);
    HostItem* hostLookup(const QString& upper) const;
};

// Evaluates a compile-time constant expression node.
Variant evalConst(Expr* e);

enum IntrinsicOp {
    inLength = 1,
    inCopy,
    inPos,
    inOrd,
    inChr,
    inHigh,
    inLow,
    inSetLength,
    inAssigned,
    inIntToStr,
    inTrunc,
    inRound,
    inAbs,
    inSqr,
    inSqrt,
    inOdd,
    inSucc,
    inPred,
    inDelete,
    inInsert,
    inUpperCase,
    inLowerCase,
    inTrim,
    inStrToInt,
    inFloatToStr,
    inInc,
    inDec,
    inVarArrayHighBound,
    inFrac,
    inInt,
    inSin,
    inCos,
    inExp,
    inLn,
    inPi,
    inVarToStr,
    inFreeObj,
};
int intrinsicByName(const QString& upper);

} // namespace fs
