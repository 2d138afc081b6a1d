/*
 * Recursive-descent compiler that turns a script's tokens, and those of the units it uses, into
 * routines, statement nodes and symbol tables held by a Program. A unit is compiled in one forward
 * walk: uses clauses first, so used units are finished earlier, then declarations, then the body.
 * Before each declaration part a pre-scan registers the routine headers ahead, and the real walk
 * later fills in their bodies. The methods share one cursor and one context (tokens, position,
 * scopes, current routine, open with items, loop depth), so whatever compiles a nested unit or
 * routine must save and restore them. Errors leave as a thrown CompileError. A finished Program
 * can also be attached again to compile a single expression inside one of its routines.
 */
#include "fsCompiler.h"

#include <algorithm>

#include "rtl/Exception.h"

#include <atomic>

namespace fs {

namespace {
// The elements a value of a static type holds, arrays and records counted through (an array of
// records of arrays is every element of every field), saturated past the cap.
constexpr int64_t kMaxStaticElements = 1000000;
// Recurses through elements and fields and returns at most kMaxStaticElements + 1, which callers
// read as too large. An array 0..9 of a record holding an integer and an array 1..3 of integers
// gives 10 * (1 + 3) = 40.
int64_t staticElements(const Type* t, int depth = 0) {
    // A missing type, or anything deeper than 64 levels, counts as one element, which keeps the
    // recursion bounded.
    if (!t || depth > 64) return 1;
    if (t->kind == TK::Array) {
        const int64_t n = t->high - t->low + 1, each = staticElements(t->elem, depth + 1);
        // The division tests the product before it is computed, so the multiplication cannot
        // overflow. With n = 1000 the limit is 1000001 / 1000 = 1000: an element count of 1000
        // gives exactly 1000000 and passes, 1001 returns the saturated value.
        return n > 0 && each > (kMaxStaticElements + 1) / n ? kMaxStaticElements + 1 : std::max<int64_t>(n, 0) * each;
    }
    if (t->kind == TK::Record) {
        int64_t sum = 0;
        // Clamped after every field, so the sum stays small however many fields there are.
        for (const auto& f : t->fields) sum = std::min(sum + staticElements(f.type, depth + 1), kMaxStaticElements + 1);
        // An empty record still counts as one, so an array of empty records is measured by its
        // length.
        return std::max<int64_t>(sum, 1);
    }
    // Every other kind is one element, dynamic arrays included, whatever their length at run time.
    return 1;
}
const int kMaxUnits = 256;
// Shared by the compilers of all threads, hence atomic. Relaxed order is enough because it is a
// plain tally and no other data is published through it.
std::atomic<unsigned long long> stackRefusals{0};
QString up(const QString& s) { return s.toUpper(); }
} // namespace

// The stack limit is read once here and compared with the current stack position in
// checkNesting(), so a compiler has to be used on the thread that constructed it.
Compiler::Compiler(Program& prog, TfsScript* sc, bool len)
    : P(prog), scope(sc), lenient(len), stackLimit(stackLimitOfThread()) {
    // evaluating one level of an operator tree takes well under 256 bytes of stack
    char* here = stackHere();
    // The room left on the stack divided by the 256 bytes allowed per level: 1 MiB left gives 4096
    // levels. It is zero when the stack is already past the limit, since the subtraction would
    // otherwise wrap to a huge size_t.
    maxChain = here > stackLimit ? size_t(here - stackLimit) / 256 : 0;
}

// A token knows its file only relative to its own unit; adding fileBase gives the index into
// P.files. With fileBase 3, a token of file 1 is reported in file 4. It does not return, and
// callers such as namedType() end on it without a return value.
void Compiler::failAt(const Token& t, const QString& msg) const {
    throw CompileError{msg, fileBase + t.file, t.row, t.col};
}

// Builds the error at the cursor without throwing it, so that checkNesting() can set a flag on it
// first. With no tokens there is no position to take, so it uses row 1, column 1 and the file
// number -2 without adding fileBase.
CompileError Compiler::errorHere(const QString& msg) const {
    if (!toks || toks->empty()) return CompileError{msg, -2, 1, 1};
    const Token& t = tkAt(pos);
    return CompileError{msg, fileBase + t.file, t.row, t.col};
}

void Compiler::expect(Tok t) {
    if (!accept(t)) fail(QStringLiteral("'%1' expected").arg(QString::fromLatin1(tokName(t))));
}

QString Compiler::ident() {
    // Directive-like words are plain identifiers in this dialect; reserved words are not.
    if (!is(Tok::Ident)) fail(QStringLiteral("Identifier expected"));
    // Returns the spelling of the source. The symbol tables are keyed by upper case, so callers
    // pass the result through up() before looking it up or inserting it.
    return (*toks)[pos++].text;
}

// Tests without consuming. This is how words such as FORWARD, ON and AT get a meaning in certain
// places while staying usable as identifiers elsewhere; the caller advances pos itself.
bool Compiler::isIdent(const char* u) const {
    return is(Tok::Ident) && tk().text.compare(QLatin1String(u), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------
// program structure

void Compiler::compileProgram(UnitSource& main, const std::function<UnitSource(const QString&, const Token&)>& gu) {
    getUnit = gu;
    // The one call compiles the used units as well, through the recursion in the uses clause. The
    // tables copied below are complete only after it returns.
    compileUnit(main, true);
    // executable lines
    P.unitSyms = unitScopes;
    // The symbols and uses lists stay with the program so that attachProgram() can give them to
    // another compiler when an expression is evaluated later.
    P.unitUses = unitUses;
    // Sized to the file list first, so a file without executable statements still has an entry, an
    // empty one.
    P.execLines.assign(P.files.size(), {});
    for (size_t f = 0; f < execRows.size() && f < P.files.size(); ++f)
        P.execLines[f].assign(execRows[f].begin(), execRows[f].end());
}

// Compiles one unit and returns its index in P.units. File indexes are handed out on entry but the
// unit index only after the uses clauses, so the two orders differ: if the main unit uses A and A
// uses B, the files are numbered main, A, B while the units become B = 0, A = 1, main = 2.
int Compiler::compileUnit(UnitSource& src, bool isMain) {
    // The scanning loops stop on Eof, so the list must end with one. If it is missing, one is
    // added a column past the last token, or at row 1, column 1 for an empty source, so errors at
    // the end have a sensible position.
    if (src.tokens.empty() || src.tokens.back().kind != Tok::Eof) {
        Token e;
        e.kind = Tok::Eof;
        if (!src.tokens.empty()) {
            e.file = src.tokens.back().file;
            e.row = src.tokens.back().row;
            e.col = src.tokens.back().col + 1;
        } else
            e.row = e.col = 1;
        src.tokens.push_back(e);
    }
    // save state of the unit that uses this one
    auto savedToks = toks;
    auto savedPos = pos;
    auto savedBase = fileBase;
    auto savedUnit = unitIdx;
    // Moved, not copied, because this unit shares no scope with its user. The members are cleared
    // or assigned anew before the declarations use them.
    auto savedScopes = std::move(scopes);
    auto savedCur = cur;
    auto savedWiths = std::move(withs);
    auto savedLoop = loopDepth;
    auto savedEnds = std::move(routineEnds);

    toks = &src.tokens;
    routineEnds.assign(src.tokens.size(), 0);
    pos = 0;
    // Everything with a position in this unit adds this base to the token's file number. It must
    // be taken before the unit's files are appended.
    fileBase = int(P.files.size());
    for (const QString& fn : src.fileNames) P.files.push_back({fn, 0});
    if (src.fileNames.empty()) P.files.push_back({src.name, 0});
    // Counted before the uses clauses run, because used units append their own files behind these.
    // The list is never empty: a source without file names gets one entry under its unit name.
    int ownFiles = int(P.files.size()) - fileBase;
    // Routines and statements store their file as a uint16_t, whose largest value is 65535; this
    // limit keeps the indexes well inside it.
    if (P.files.size() > 60000) fail(QStringLiteral("Too many source files"));
    execRows.resize(P.files.size());

    // header and uses come first, so the used units compile before anything else of this unit
    if (accept(Tok::kProgram) || accept(Tok::kUnit)) {
        ident();
        while (accept(Tok::Dot)) ident();
        expect(Tok::Semi);
    }
    accept(Tok::kInterface);
    std::vector<int> used;
    // A loop, so several uses clauses in a row are accepted.
    while (is(Tok::kUses)) {
        ++pos;
        for (;;) {
            Token at = tk();
            QString name;
            if (is(Tok::Str) || is(Tok::CharCode)) {
                name = tk().text;
                ++pos;
            } else {
                name = ident();
                while (accept(Tok::Dot)) name += QLatin1Char('.') + ident();
            }
            if (accept(Tok::kIn)) {
                // In "uses Name in 'path'" the quoted string replaces the name, and it is what
                // getUnit is asked for.
                if (is(Tok::Str)) {
                    name = tk().text;
                    ++pos;
                } else
                    fail(QStringLiteral("String expected"));
            }
            UnitSource us = getUnit ? getUnit(name, at) : UnitSource{};
            if (!getUnit) failAt(at, QStringLiteral("Unit not found: ") + name);
            // The key is the base reported by the source when it has one, otherwise the written
            // name, in upper case. Different spellings that lead to the same base therefore share
            // one compiled unit.
            QString key = up(us.base.isEmpty() ? name : us.base);
            int idx;
            auto it = unitByBase.constFind(key);
            if (it != unitByBase.constEnd())
                idx = *it;
            else {
                // A unit's key stays in unitsInProgress for as long as its own uses are being
                // compiled. If A uses B and B uses A, the second request for A finds the key and
                // stops here instead of recursing without end.
                if (unitsInProgress.count(key)) failAt(at, QStringLiteral("Circular unit reference to ") + name);
                if (P.units.size() >= size_t(kMaxUnits)) failAt(at, QStringLiteral("Too many units"));
                unitsInProgress.insert(key);
                idx = compileUnit(us, false);
                unitsInProgress.erase(key);
                // Entered only after a successful compile, so a hit in unitByBase stands for a
                // finished unit with a valid index.
                unitByBase.insert(key, idx);
            }
            used.push_back(idx);
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::Semi);
    }
    accept(Tok::kImplementation);

    // Taken after the used units were pushed. From here on the per-unit tables are resized
    // together so that one index serves all of them.
    int myIdx = int(P.units.size());
    P.units.push_back(UnitInfo{});
    P.units.back().name = isMain ? QString() : src.name;
    P.units.back().base = src.base;
    P.units.back().firstFile = fileBase;
    P.units.back().nfiles = ownFiles;
    for (int f = fileBase; f < fileBase + ownFiles; ++f) P.files[size_t(f)].unit = myIdx;
    unitScopes.resize(P.units.size());
    unitUses.resize(P.units.size());
    unitUses[size_t(myIdx)] = used;
    unitIdx = myIdx;
    P.unitTokens.resize(P.units.size()); // the tokens move there when the unit is compiled
    P.unitNames.resize(P.units.size());
    P.unitBases.resize(P.units.size());
    P.unitNames[size_t(myIdx)] = P.units.back().name;
    P.unitBases[size_t(myIdx)] = src.base;

    // The single scope pushed here is the unit's global one. varSection() is told to create
    // globals while scopes holds exactly this one entry.
    scopes.clear();
    scopes.push_back(Scope{});
    withs.clear();
    loopDepth = 0;
    // The leading '$' marks the unit's own block. routineDecl() and compileExpression() test for
    // it to treat the routines declared directly in the unit as having no parent.
    Routine* blockR = newRoutine(isMain ? QStringLiteral("$MAIN") : QStringLiteral("$INIT"));
    cur = blockR;

    declarations(true);
    Block* body = nullptr;
    Token startTok = tk();
    if (is(Tok::kBegin) || is(Tok::kInitialization)) {
        if (accept(Tok::kInitialization)) {
            body = stmtList({Tok::kEnd, Tok::kFinalization});
            if (accept(Tok::kFinalization)) stmtList({Tok::kEnd});
            expect(Tok::kEnd);
        } else {
            body = block();
        }
        expect(Tok::Dot);
    } else if (accept(Tok::kEnd)) {
        expect(Tok::Dot);
    } else if (!is(Tok::Eof)) {
        fail(QStringLiteral("'begin' expected"));
    }
    // The main unit may carry text after its final "end.", which is ignored; in a used unit it is
    // an error.
    if (!is(Tok::Eof) && !isMain) fail(QStringLiteral("Unexpected text after the end of the unit"));
    // A unit without a body gets an empty block, so UnitInfo::block is set in either case.
    if (!body) body = node<Block>(startTok);
    // Has to follow the body, because with statements and exception handlers add hidden slots
    // while statements are compiled.
    finishRoutine(blockR);
    blockR->body = body;
    blockR->defined = true;
    // unresolved forward declarations
    checkForwards(scopes[0]);
    P.units[size_t(myIdx)].block = body;
    P.units[size_t(myIdx)].blockRoutine = blockR;
    unitScopes[size_t(myIdx)] = scopes[0].syms;
    // names callable by CallFunction: the main unit wins over units
    for (auto it = scopes[0].syms.begin(); it != scopes[0].syms.end(); ++it) {
        // The main unit is compiled last and overwrites; among used units the first one compiled
        // keeps the name. If A and B both declare Foo and A compiles first, A's stays, unless the
        // main unit declares Foo too. Variables and constants below follow the same rule.
        if (it->k == Sym::Proc && it->routine->defined && (isMain || !P.callable.contains(it.key())))
            P.callable.insert(it.key(), it->routine);
        if (it->k == Sym::Var && (isMain || !P.globalIndex.contains(it.key())))
            P.globalIndex.insert(it.key(), it->slot);
        if (it->k == Sym::Const && it->cval && (isMain || !P.consts.contains(it.key())))
            P.consts.insert(it.key(), {it->type, evalConst(it->cval)});
    }

    // The tokens can move only now that nothing reads this unit through toks any more. The restore
    // that follows points toks back at the using unit.
    P.unitTokens[size_t(myIdx)] = std::move(src.tokens);
    toks = savedToks;
    pos = savedPos;
    fileBase = savedBase;
    unitIdx = savedUnit;
    scopes = std::move(savedScopes);
    cur = savedCur;
    withs = std::move(savedWiths);
    loopDepth = savedLoop;
    routineEnds = std::move(savedEnds);
    return myIdx;
}

// Routines are held by unique_ptr, so the returned pointer stays valid while the vector grows;
// symbols, call nodes and parents rely on that. The position is the current token's, which
// routineDecl() replaces by that of the routine's name.
Routine* Compiler::newRoutine(const QString& name) {
    P.routines.push_back(std::make_unique<Routine>());
    Routine* r = P.routines.back().get();
    r->name = name;
    r->unitIndex = unitIdx;
    r->file = uint16_t(fileBase + tk().file);
    r->row = tk().row;
    r->col = tk().col;
    return r;
}

// Appends a slot to the current routine and returns its index; slotTypes, slotNames and slotIsRef
// grow together and share that index. Empty names and names starting with '$' get a slot but no
// localIndex entry, so a later expression evaluation cannot reach them by name. Checking for
// duplicate names is up to the caller.
int Compiler::addLocal(const QString& name, TypeP t, const Token& at) {
    Routine* r = cur;
    if (r->nslots >= 100000) failAt(at, QStringLiteral("Too many local variables"));
    int idx = r->nslots++;
    r->slotTypes.push_back(t);
    r->slotNames.push_back(name);
    r->slotIsRef.push_back(0);
    if (!name.isEmpty() && !name.startsWith(QLatin1Char('$'))) r->localIndex.insert(up(name), idx);
    return idx;
}

int Compiler::addGlobal(const QString& name, TypeP t, const Token& at) {
    if (P.globalTypes.size() >= 1000000) failAt(at, QStringLiteral("Too many variables"));
    P.globalTypes.push_back(t);
    P.globalNames.push_back(name);
    return int(P.globalTypes.size() - 1);
}

// Collects the slots whose storage is S, V or P. The list is rebuilt from scratch and covers the
// slots that exist at the time of the call, so call it after the last addLocal(). By-reference
// parameters are left out, since such a slot stands for the caller's variable.
void Compiler::finishRoutine(Routine* r) {
    r->heavySlots.clear();
    for (int k = 0; k < r->nslots; ++k) {
        if (r->slotIsRef[size_t(k)]) continue;
        SK s = r->slotTypes[size_t(k)]->storage();
        if (s == SK::S || s == SK::V || s == SK::P) r->heavySlots.push_back(k);
    }
}

// Accepts the sections in any order and any number, and returns at the first token that starts
// none of them. The caller then decides whether that token may follow.
void Compiler::declarations(bool allowRoutines) {
    if (allowRoutines) predeclareRoutines();
    for (;;) {
        switch (kind()) {
        case Tok::kConst:
            ++pos;
            constSection();
            break;
        case Tok::kVar:
            ++pos;
            varSection(scopes.size() == 1);
            break;
        case Tok::kType:
            ++pos;
            typeSection();
            break;
        case Tok::kLabel:
            // Label names are skipped without being recorded; statement() refuses goto, so nothing
            // looks them up.
            ++pos;
            while (!is(Tok::Semi) && !is(Tok::Eof)) ++pos;
            expect(Tok::Semi);
            break;
        case Tok::kProcedure:
        case Tok::kFunction:
            if (!allowRoutines) fail(QStringLiteral("'begin' expected"));
            {
                Tok k = kind();
                ++pos;
                routineDecl(k);
            }
            break;
        default:
            return;
        }
    }
}

void Compiler::constSection() {
    while (is(Tok::Ident)) {
        Token at = tk();
        QString name = ident();
        TypeP declared = nullptr;
        if (accept(Tok::Colon)) declared = parseType();
        expect(Tok::Eq);
        Expr* e = expr();
        expect(Tok::Semi);
        Sym s;
        if (declared && declared->storage() == SK::P && declared->kind != TK::Set) {
            // typed structured constants are initialised variables
            fail(QStringLiteral("Constant expression expected"));
        }
        // The expression is folded first on its own and then, if a type was declared, again after
        // coercion, because the conversion can wrap the constant in a new node.
        if (!e->isConst()) {
            e = constFold(e);
            if (!e->isConst()) failAt(at, QStringLiteral("Constant expression expected"));
        }
        if (declared) e = constFold(coerce(e, declared, at));
        if (declared && declared->kind == TK::Set && e->type != declared) {
            // the same set under its declared type
            auto* k = node<ConstExpr>(at);
            k->type = declared;
            k->box = e->evalBox(ctx());
            e = k;
        }
        s.k = Sym::Const;
        s.type = e->type;
        // The cast relies on isConst() holding for the node, which was checked above.
        s.cval = static_cast<ConstExpr*>(e);
        // The name enters the scope after its expression has been parsed, so the expression cannot
        // see the constant being declared.
        if (scopes.back().syms.contains(up(name))) failAt(at, QStringLiteral("Identifier redeclared: ") + name);
        scopes.back().syms.insert(up(name), s);
    }
}

void Compiler::varSection(bool global) {
    while (is(Tok::Ident)) {
        std::vector<std::pair<QString, Token>> names;
        for (;;) {
            Token at = tk();
            names.push_back({ident(), at});
            if (!accept(Tok::Comma)) break;
        }
        // A variable declared without a type is a variant.
        TypeP t = BT().tVar;
        if (accept(Tok::Colon)) t = parseType();
        Expr* init = nullptr;
        if (accept(Tok::Eq)) {
            Token at = tk();
            // The one folded constant serves every name of the list: "A, B: Integer = 5"
            // initialises both from the same node.
            init = constFold(coerce(expr(), t, at));
            if (!init->isConst()) failAt(at, QStringLiteral("Constant expression expected"));
        }
        expect(Tok::Semi);
        for (auto& [name, at] : names) {
            QString u = up(name);
            if (scopes.back().syms.contains(u)) failAt(at, QStringLiteral("Identifier redeclared: ") + name);
            Sym s;
            s.k = Sym::Var;
            s.type = t;
            if (global) {
                s.slot = addGlobal(name, t, at);
                s.level = -1;
                // Globals are initialised from a table of slot and constant in the program; locals
                // need an assignment on each call, so they go the way below.
                if (init) P.globalInits.push_back({s.slot, static_cast<ConstExpr*>(init)});
            } else {
                s.slot = addLocal(name, t, at);
                s.level = cur->level;
                if (init) {
                    // initialised when the routine starts
                    Stmt* a = makeAssign(varRef(s, at), init, at);
                    // Not executable, so markExec() would not offer it as a statement to stop at.
                    // routineDecl() puts the collected assignments in front of the routine's body.
                    a->executable = false;
                    localInits.push_back(a);
                }
            }
            scopes.back().syms.insert(u, s);
        }
    }
}

void Compiler::typeSection() {
    while (is(Tok::Ident)) {
        Token at = tk();
        QString name = ident();
        expect(Tok::Eq);
        accept(Tok::kType);
        TypeP t = parseType();
        expect(Tok::Semi);
        if (t->name.isEmpty() || t->kind == TK::Enum || t->kind == TK::Record || t->kind == TK::Array ||
            t->kind == TK::DynArray || t->kind == TK::Set) {
            // Only a type without a name takes this one. In "A = record ... end; B = A" both names
            // lead to the same Type object, and it keeps the name A.
            if (t->name.isEmpty()) t->name = name;
        }
        Sym s;
        s.k = Sym::TypeS;
        s.type = t;
        if (scopes.back().syms.contains(up(name))) failAt(at, QStringLiteral("Identifier redeclared: ") + name);
        scopes.back().syms.insert(up(name), s);
    }
}

TypeP Compiler::parseType() {
    checkNesting("Type");
    Token at = tk();
    if (accept(Tok::kArray)) {
        if (accept(Tok::LBrack)) {
            std::vector<std::pair<int64_t, int64_t>> dims;
            std::vector<TypeP> idxTypes;
            for (;;) {
                Token dt = tk();
                Expr* lo = constFold(simpleExpr());
                int64_t l, h;
                TypeP it = BT().tInt;
                if (accept(Tok::DotDot)) {
                    Expr* hi = constFold(simpleExpr());
                    if (!lo->isConst() || !hi->isConst() || !lo->type->isOrdinal() || !hi->type->isOrdinal())
                        failAt(dt, QStringLiteral("Constant expression expected"));
                    l = lo->evalInt(ctx());
                    h = hi->evalInt(ctx());
                    it = lo->type;
                } else {
                    // array[EnumType] / array[Byte]
                    failAt(dt, QStringLiteral("'..' expected"));
                }
                // The difference is one less than the length: 1..1000000 has a difference of
                // 999999 and is accepted, 0..1000000 has 1000000 and is refused.
                if (h < l || h - l >= 1000000) failAt(dt, QStringLiteral("Invalid array bounds"));
                dims.push_back({l, h});
                idxTypes.push_back(it);
                if (!accept(Tok::Comma)) break;
            }
            expect(Tok::RBrack);
            expect(Tok::kOf);
            TypeP el = parseType();
            // Built from the last dimension outwards. For "array[1..2, 1..3] of T" the first turn
            // makes 1..3 of T, the second makes 1..2 of that, which is the same as writing nested
            // arrays.
            for (size_t k = dims.size(); k-- > 0;) {
                TypeP a = P.newType();
                a->kind = TK::Array;
                a->elem = el;
                a->low = dims[k].first;
                a->high = dims[k].second;
                a->indexType = idxTypes[k];
                el = a;
            }
            // static arrays live in every frame or program instance: keep them reasonable, counted
            // through records and nesting
            if (staticElements(el) > kMaxStaticElements) failAt(at, QStringLiteral("Array too large"));
            return el;
        }
        expect(Tok::kOf);
        if (accept(Tok::kConst)) return BT().tVar; // array of const
        TypeP el = parseType();
        TypeP a = P.newType();
        a->kind = TK::DynArray;
        a->elem = el;
        return a;
    }
    if (accept(Tok::kSet)) {
        expect(Tok::kOf);
        TypeP el = parseType();
        if (!el->isOrdinal()) failAt(at, QStringLiteral("Ordinal type expected"));
        TypeP s = P.newType();
        s->kind = TK::Set;
        s->elem = el;
        // Sets cover the ordinals 0 to 255 whatever the element type, so an enumeration of 256
        // names still fits and one of 257 does not.
        s->low = 0;
        s->high = 255;
        if (el->kind == TK::Enum && el->enumNames.size() > 256) failAt(at, QStringLiteral("Set too large"));
        return s;
    }
    if (accept(Tok::kRecord)) {
        TypeP r = P.newType();
        r->kind = TK::Record;
        while (!is(Tok::kEnd)) {
            std::vector<QString> names;
            for (;;) {
                names.push_back(ident());
                if (!accept(Tok::Comma)) break;
            }
            expect(Tok::Colon);
            TypeP ft = parseType();
            for (auto& n : names) {
                // Field names are compared without regard to case, over the fields added so far,
                // so duplicates inside one "A, a: T" list are caught too. The last member stored
                // is the field's position: the first field gets 0, the next 1.
                for (auto& f : r->fields)
                    if (f.name.compare(n, Qt::CaseInsensitive) == 0)
                        fail(QStringLiteral("Identifier redeclared: ") + n);
                r->fields.push_back({n, ft, int(r->fields.size())});
            }
            if (!accept(Tok::Semi)) break;
        }
        expect(Tok::kEnd);
        if (staticElements(r) > kMaxStaticElements) failAt(at, QStringLiteral("Array too large"));
        return r;
    }
    if (accept(Tok::kClass)) {
        // "class of X" is not supported; a bare class declaration neither
        fail(QStringLiteral("Class declarations are not supported"));
    }
    if (accept(Tok::LParen)) {
        TypeP e = P.newType();
        e->kind = TK::Enum;
        int ord = 0;
        // The names become constants of the surrounding scope, not of the type, so two
        // enumerations of one scope cannot share a name. (Red, Green, Blue) gives the ordinals 0,
        // 1, 2 and the range 0 to 2.
        for (;;) {
            Token nt = tk();
            QString n = ident();
            e->enumNames.append(n);
            auto* c = node<ConstExpr>(nt);
            c->type = e;
            c->i = ord++;
            Sym s;
            s.k = Sym::Const;
            s.type = e;
            s.cval = c;
            if (scopes.back().syms.contains(up(n))) failAt(nt, QStringLiteral("Identifier redeclared: ") + n);
            scopes.back().syms.insert(up(n), s);
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RParen);
        e->low = 0;
        e->high = ord - 1;
        return e;
    }
    // A pointer type is accepted but its target name is only read past; the variable becomes a
    // variant.
    if (accept(Tok::Caret)) {
        ident();
        return BT().tVar;
    }
    if (is(Tok::Ident)) {
        // a named type, or a subrange starting with a constant name
        const Sym* s = lookup(up(tk().text));
        if (!(s && s->k == Sym::Const)) {
            // Of a dotted name only the last part is looked up, so "Some.Integer" is taken as
            // Integer.
            QString name = ident();
            while (accept(Tok::Dot)) name = ident();
            TypeP t = namedType(name, at);
            if (t->kind == TK::Str && accept(Tok::LBrack)) {
                // The length in "string[20]" must parse but is dropped; the result is the ordinary
                // string type.
                expr();
                expect(Tok::RBrack);
            }
            return t;
        }
    }
    // subrange lo..hi
    Expr* lo = constFold(simpleExpr());
    expect(Tok::DotDot);
    Expr* hi = constFold(simpleExpr());
    if (!lo->isConst() || !hi->isConst()) failAt(at, QStringLiteral("Constant expression expected"));
    // A subrange is reduced to its base type and the bounds are not kept: 'a'..'z' is Char, a
    // range of enumeration names is the whole enumeration, and 1..5 is Integer.
    if (lo->type->kind == TK::Char) return BT().tChar;
    if (lo->type->kind == TK::Enum) return lo->type;
    return BT().tInt;
}

// Script types win over built-in ones, and those over host types and classes. A script symbol that
// is not a type does not end the search. In lenient mode an unknown name becomes a variant instead
// of an error.
TypeP Compiler::namedType(const QString& name, const Token& at) {
    QString u = up(name);
    if (const Sym* s = lookup(u)) {
        if (s->k == Sym::TypeS) return s->type;
    }
    if (TypeP b = builtinType(u)) return b;
    if (hostLookup(u) || findClass(name)) return typeFromName(name, scope);
    if (lenient) return BT().tVar;
    failAt(at, QStringLiteral("Unknown type: ") + name);
}

unsigned long long StackRefusals() { return stackRefusals.load(std::memory_order_relaxed); }

// The recursive parse methods call this on entry, before descending further. A stack position
// below the limit turns into an ordinary compile error while there is still room to throw it. The
// stackExhausted flag lets predeclareRoutines() tell it from a header that merely failed to parse.
void Compiler::checkNesting(const char* what) {
    if (stackHere() < stackLimit) {
        CompileError e = errorHere(
            QStringLiteral("%1 nested too deeply: the compiler's stack is exhausted").arg(QLatin1String(what)));
        e.stackExhausted = true;
        stackRefusals.fetch_add(1, std::memory_order_relaxed);
        throw e;
    }
}

// Parses one header and, unless it is a pre-scan or a forward declaration, the body too. The
// pre-scan creates the Routine with implicitForward set; the later full call finds it under the
// same name and fills in that object, so calls compiled in between already point to the right
// routine. It returns true or throws.
bool Compiler::routineDecl(Tok kindTok, bool predeclare, bool* isForward) {
    checkNesting("Routine declaration");
    Token at = tk();
    QString name = ident();
    if (is(Tok::Dot)) fail(QStringLiteral("Class methods are not supported"));
    QString u = up(name);
    std::vector<Param> params;
    // Gives the shared parameter-list parser just the token operations it needs, all working on
    // this compiler's own cursor.
    struct Cursor {
        Compiler& c;
        bool is(Tok t) const { return c.is(t); }
        bool accept(Tok t) { return c.accept(t); }
        QString ident() { return c.ident(); }
        void close() { c.expect(Tok::RParen); }
    } cursor{*this};
    parseParamList(
        cursor, [&] { return parseType(); },
        [&](TypeP t) {
            Token dt = tk();
            // A default value is coerced to the parameter's type, or to variant when none is
            // written, and must fold to a constant whose storage is not P.
            Expr* d = constFold(coerce(expr(), t ? t : BT().tVar, dt));
            if (!d->isConst() || d->type->storage() == SK::P)
                failAt(dt, QStringLiteral("Constant expression expected"));
            return evalConst(d);
        },
        [&](const QString& n, PMode mode, TypeP t, bool hasDef, const Variant& def) {
            Param p;
            p.name = n;
            p.type = t ? t : BT().tVar;
            p.mode = mode;
            p.hasDefault = hasDef;
            p.defValue = def;
            params.push_back(p);
        });
    TypeP result = nullptr;
    if (kindTok == Tok::kFunction) {
        if (accept(Tok::Colon))
            result = parseType();
        else
            result = BT().tVar;
    }
    expect(Tok::Semi);
    bool forward = false;
    // directives
    for (;;) {
        if (isIdent("FORWARD")) {
            ++pos;
            expect(Tok::Semi);
            forward = true;
            continue;
        }
        // These directives are read and dropped; they have no effect on the routine.
        if (isIdent("OVERLOAD") || isIdent("STDCALL") || isIdent("REGISTER") || isIdent("CDECL") || isIdent("INLINE")) {
            ++pos;
            expect(Tok::Semi);
            continue;
        }
        break;
    }
    // Set before the early return below, because the pre-scan needs it to know whether a body
    // follows this header.
    if (isForward) *isForward = forward;
    // The pre-scan leaves explicit forwards and names already in the scope to the full pass, which
    // then reports a real redeclaration where it stands.
    if (predeclare && (forward || scopes.back().syms.contains(u))) return true;
    Routine* r = nullptr;
    if (Sym* existing = scopes.back().syms.contains(u) ? &scopes.back().syms[u] : nullptr) {
        if (existing->k == Sym::Proc && existing->routine->implicitForward && !existing->routine->defined && forward) {
            // an explicit forward for a routine the pre-scan declared already
            existing->routine->implicitForward = false;
            return true;
        }
        // The body for an earlier declaration. It may repeat the parameters or omit them: after
        // "procedure P(A: Integer); forward;" a plain "procedure P;" takes over the earlier list,
        // and likewise the earlier result type. If parameters are repeated, their number must
        // match.
        if (existing->k == Sym::Proc && !existing->routine->defined && !forward) {
            r = existing->routine;
            if (r->params.size() != params.size() && !params.empty())
                failAt(at, QStringLiteral("Declaration of '%1' differs from previous declaration").arg(name));
            if (params.empty()) params = r->params;
            if (!result) result = r->result;
        } else {
            failAt(at, QStringLiteral("Identifier redeclared: ") + name);
        }
    }
    if (!r) {
        r = newRoutine(name);
        r->file = uint16_t(fileBase + at.file);
        r->row = at.row;
        r->col = at.col;
        // Inside a unit's own block there is no parent and the level is 0. A routine declared in a
        // level 0 routine gets that one as parent and level 1, and so on.
        r->parent = cur && cur->name.startsWith(QLatin1Char('$')) ? nullptr : cur;
        r->level = r->parent ? r->parent->level + 1 : 0;
        r->params = params;
        r->result = result;
        Sym s;
        s.k = Sym::Proc;
        s.routine = r;
        s.type = result;
        scopes.back().syms.insert(u, s);
        if (predeclare) {
            r->implicitForward = true;
            return true;
        }
    }
    if (forward) return true;

    // body
    Routine* saved = cur;
    // From here the routine is the current one, so addLocal() works on its frame. The slot tables
    // are emptied so that numbering starts at 0, and the header seen with the body replaces the
    // one from the earlier declaration.
    cur = r;
    r->nslots = 0;
    r->slotTypes.clear();
    r->slotNames.clear();
    r->slotIsRef.clear();
    r->localIndex.clear();
    r->params = params;
    r->result = result;
    scopes.push_back(Scope{});
    scopes.back().routine = r;
    auto savedWiths = std::move(withs);
    // A body does not see the with items or loops around its declaration, so both start empty here
    // and come back at the end.
    withs.clear();
    int savedLoop = loopDepth;
    loopDepth = 0;
    if (result) {
        // Result takes slot 0 and pushes the parameters up by one, which firstParam records:
        // "function F(A, B)" has Result in 0, A in 1 and B in 2.
        int k = addLocal(QStringLiteral("Result"), result, at);
        Sym s;
        s.k = Sym::Var;
        s.type = result;
        s.slot = k;
        s.level = r->level;
        scopes.back().syms.insert(QStringLiteral("RESULT"), s);
        r->firstParam = 1;
    }
    for (auto& p : params) {
        int k = addLocal(p.name, p.type, at);
        bool ref = p.mode == PMode::Var || p.mode == PMode::Out;
        r->slotIsRef[size_t(k)] = ref ? 1 : 0;
        Sym s;
        s.k = Sym::Var;
        s.type = p.type;
        s.slot = k;
        s.level = r->level;
        s.isRef = ref;
        // Result is already in the scope of a function, so a parameter of that name is refused as
        // well.
        if (scopes.back().syms.contains(up(p.name))) failAt(at, QStringLiteral("Identifier redeclared: ") + p.name);
        scopes.back().syms.insert(up(p.name), s);
    }
    auto savedInits = std::move(localInits);
    // Nested routines collect initialisers of their own while the declarations are parsed, so each
    // level works on a separate list.
    localInits.clear();
    declarations(true);
    if (!is(Tok::kBegin)) fail(QStringLiteral("'begin' expected"));
    Block* body = block();
    expect(Tok::Semi);
    // Inserted in declaration order before the first written statement, so the body sees
    // initialised variables.
    if (!localInits.empty()) body->list.insert(body->list.begin(), localInits.begin(), localInits.end());
    localInits = std::move(savedInits);
    // Measured after the initialisers went in, so a lone statement is unwrapped only when nothing
    // else has to run before it. An empty body keeps its block.
    r->body = body->list.size() == 1 ? body->list[0] : body; // runFrame runs it as a statement
    r->defined = true;
    // Runs after block(), since the statements may have added hidden slots.
    finishRoutine(r);
    // nested forward declarations must be resolved
    checkForwards(scopes.back());
    scopes.pop_back();
    withs = std::move(savedWiths);
    loopDepth = savedLoop;
    cur = saved;
    return true;
}

// Throws for the first routine of the scope that was declared but has no body. Call it after the
// scope's statements are compiled, because a later statement can still mark a routine as
// referenced. The position needs no fileBase, as the routine already stores a program-wide file
// index.
void Compiler::checkForwards(const Scope& sc) {
    for (auto it = sc.syms.begin(); it != sc.syms.end(); ++it) {
        if (it->k != Sym::Proc || it->routine->defined) continue;
        // a header the pre-scan took for a routine but that never got a body is harmless while unused
        if (it->routine->implicitForward && !it->routine->referenced) continue;
        throw CompileError{QStringLiteral("Unsatisfied forward declaration: ") + it->routine->name, it->routine->file,
                           it->routine->row, it->routine->col};
    }
}

// Declares the headers of the routines of the declaration part that starts here, so that a
// routine can call one declared further down without a forward declaration.
// Declares the headers of the routines of the declaration part ahead, so they may be called before
// their declaration. The scan walks over nested routines and remembers where each one ends, so the
// scans of the nested declaration parts jump over their own nested routines: nesting costs linear
// time.
void Compiler::predeclareRoutines() {
    // The scan only looks ahead; the cursor goes back here at the end, and the real parse walks
    // over the same tokens again.
    size_t start = pos;
    // One entry per token, indexed by the position of a routine's keyword. Zero means not scanned
    // yet, which no real end can be, since an end is at least 1.
    if (routineEnds.size() != toks->size()) routineEnds.assign(toks->size(), 0);
    std::vector<bool> blocks; // open blocks; true = the body of a routine whose header was seen
    std::vector<size_t> open; // headers of the routines whose body has not ended yet
    while (!is(Tok::Eof)) {
        Tok k = kind();
        // With no block open the scan is between declarations, the only place where a procedure or
        // function keyword is taken for a routine header.
        if (blocks.empty()) {
            if (k == Tok::kProcedure || k == Tok::kFunction) {
                size_t at = pos;
                ++pos;
                bool fwd = false;
                bool ok = false;
                // With no routine open the header belongs to the scope being compiled and is
                // parsed and registered. Inside another routine it is merely stepped over, and is
                // registered when that routine's own declarations are scanned.
                if (open.empty()) {
                    try {
                        ok = routineDecl(k, true, &fwd);
                    } catch (const CompileError& e) {
                        // out of stack, every following header would fail the same way: once is enough
                        if (e.stackExhausted) throw;
                        // Other errors are swallowed here because the full pass parses the same
                        // header again and reports them.
                        ok = false;
                    }
                } else {
                    ok = skipHeader(&fwd);
                }
                if (!ok) {
                    // Resumes just behind the keyword, as the failed attempt may have stopped
                    // anywhere.
                    pos = at + 1;
                    continue;
                }
                if (fwd) continue;
                if (routineEnds[at]) // scanned before: jump over its nested routines and body
                    pos = routineEnds[at];
                else
                    open.push_back(at);
                continue;
            }
            if (k == Tok::kBegin || k == Tok::kInitialization) {
                // A begin that no pending routine claims starts the body of the scope itself, so
                // the declaration part ends here.
                if (open.empty()) break; // the body of this scope
                blocks.push_back(true);
                ++pos;
                continue;
            }
            if (k == Tok::kEnd && open.empty()) break;
            // These words also close with an end. Counting them keeps the end of a record type
            // from being taken for the end of a routine or of the part.
            if (k == Tok::kTry || k == Tok::kCase || k == Tok::kRecord) blocks.push_back(false);
            ++pos;
            continue;
        }
        if (k == Tok::kBegin || k == Tok::kTry || k == Tok::kCase || k == Tok::kRecord)
            blocks.push_back(false);
        else if (k == Tok::kEnd) {
            bool body = blocks.back();
            blocks.pop_back();
            // The end that closes a routine's body completes the innermost pending header. For A
            // containing B, the first body's end is stored for B and the second for A. When A's
            // declarations are scanned later, B's header is registered and the stored end skips
            // its body.
            if (blocks.empty() && body && !open.empty()) {
                routineEnds[open.back()] = pos + 1;
                open.pop_back();
            }
        }
        ++pos;
    }
    for (size_t at : open) routineEnds[at] = pos; // no body up to the end of the source
    pos = start;
}

// Steps over a nested header without building types or throwing. It returns false when the tokens
// do not look like a header, and then sets no forward flag; the caller repositions the cursor.
bool Compiler::skipHeader(bool* isForward) {
    if (!is(Tok::Ident)) return false;
    ++pos;
    int paren = 0;
    while (!is(Tok::Eof)) {
        // Semicolons inside parentheses separate parameters, so only one at depth 0 ends the
        // header. For the same reason var and const are fine inside the parentheses, while outside
        // them they show that no header is being read.
        if (is(Tok::LParen))
            ++paren;
        else if (is(Tok::RParen))
            --paren;
        else if (is(Tok::Semi) && paren == 0)
            break;
        else if (is(Tok::kBegin) || is(Tok::kVar) || is(Tok::kConst)) {
            if (paren == 0) return false;
        }
        ++pos;
    }
    if (!accept(Tok::Semi)) return false;
    *isForward = false;
    for (;;) {
        if (isIdent("FORWARD")) {
            *isForward = true;
            ++pos;
            accept(Tok::Semi);
            continue;
        }
        if (isIdent("OVERLOAD") || isIdent("STDCALL") || isIdent("REGISTER") || isIdent("CDECL") || isIdent("INLINE")) {
            ++pos;
            accept(Tok::Semi);
            continue;
        }
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// statements

void Compiler::markExec(Stmt* s) {
    if (!s || !s->executable) return;
    // Rows are gathered per program-wide file index and become P.execLines at the end of
    // compileProgram().
    if (size_t(s->file) < execRows.size()) execRows[s->file].insert(s->row);
    TfsStatement st;
    st.SourcePos = QStringLiteral("%1:%2").arg(s->row).arg(s->col);
    st.UnitName = P.files.size() > s->file ? P.files[s->file].name : QString();
    // The two lists are filled in step: entry n of P.statementNodes is the node described by entry
    // n of P.statements.
    P.statements.push_back(st);
    P.statementNodes.push_back(s);
}

Block* Compiler::block() {
    expect(Tok::kBegin);
    Block* b = stmtList({Tok::kEnd});
    expect(Tok::kEnd);
    return b;
}

// Parses up to one of the enders and leaves it unread, so the caller can tell which one ended the
// list. Extra semicolons and empty statements add nothing, and the last statement needs no
// semicolon.
Block* Compiler::stmtList(std::initializer_list<Tok> enders) {
    auto isEnder = [&] {
        for (Tok t : enders)
            if (is(t)) return true;
        return false;
    };
    Block* b = node<Block>(tk());
    for (;;) {
        if (isEnder()) break;
        if (accept(Tok::Semi)) continue;
        if (is(Tok::Eof)) fail(QStringLiteral("'end' expected"));
        Stmt* s = statement();
        if (s) b->list.push_back(s);
        if (isEnder()) break;
        if (!accept(Tok::Semi)) fail(QStringLiteral("';' expected"));
    }
    return b;
}

// Parses one statement, gives it a position if it has none and registers it. An empty statement
// returns null with its delimiter unread, so callers must be ready for a null body.
Stmt* Compiler::statement() {
    checkNesting("Statement");
    Stmt* s = nullptr;
    Token at = tk();
    switch (kind()) {
    case Tok::kBegin: {
        // a compound statement of one statement is that statement (one dispatch less)
        Block* b = block();
        if (b->list.size() == 1) return b->list[0]; // placed and marked already
        s = b;
        break;
    }
    case Tok::kIf:
        s = ifStmt();
        break;
    case Tok::kWhile:
        s = whileStmt();
        break;
    case Tok::kRepeat:
        s = repeatStmt();
        break;
    case Tok::kFor:
        s = forStmt();
        break;
    case Tok::kCase:
        s = caseStmt();
        break;
    case Tok::kTry:
        s = tryStmt();
        break;
    case Tok::kRaise:
        s = raiseStmt();
        break;
    case Tok::kWith:
        s = withStmt();
        break;
    case Tok::kGoto:
        fail(QStringLiteral("'goto' is not supported"));
    case Tok::Ident: {
        QString u = up(tk().text);
        // BREAK and CONTINUE are not reserved: a script symbol of that name takes precedence, and
        // the word counts as a jump only when the next token can end a statement. "Break := 1"
        // therefore goes on as an assignment.
        if ((u == u"BREAK" || u == u"CONTINUE") && !lookup(u)) {
            if (tkAt(pos + 1).kind == Tok::Semi || tkAt(pos + 1).kind == Tok::kEnd ||
                tkAt(pos + 1).kind == Tok::kElse || tkAt(pos + 1).kind == Tok::kUntil ||
                tkAt(pos + 1).kind == Tok::kExcept || tkAt(pos + 1).kind == Tok::kFinally) {
                if (!loopDepth) fail(QStringLiteral("BREAK or CONTINUE outside of loop"));
                ++pos;
                auto* f = node<FlowStmt>(at);
                f->f = u == u"BREAK" ? fBreak : fContinue;
                s = f;
                break;
            }
        }
        if (u == u"EXIT" && !lookup(u)) {
            ++pos;
            if (accept(Tok::LParen)) {
                // Exit(value)
                auto* blk = node<Block>(at);
                // Exit(value) becomes a block of an assignment to Result followed by the jump.
                // Only the block is executable, so the debugger sees one statement instead of
                // three.
                blk->executable = true;
                Expr* v = expr();
                expect(Tok::RParen);
                if (!cur->result) failAt(at, QStringLiteral("Too many actual parameters"));
                auto* target = static_cast<VarRef*>(varRef(scopes.back().syms.value(QStringLiteral("RESULT")), at));
                Stmt* a = makeAssign(target, v, at);
                a->executable = false;
                blk->list.push_back(a);
                auto* f = node<FlowStmt>(at);
                f->f = fExit;
                f->executable = false;
                blk->list.push_back(f);
                s = blk;
                break;
            }
            auto* f = node<FlowStmt>(at);
            f->f = fExit;
            s = f;
            break;
        }
        s = assignOrCall();
        break;
    }
    case Tok::LParen:
    case Tok::kNil:
    case Tok::At:
        s = assignOrCall();
        break;
    case Tok::Semi:
    case Tok::kEnd:
    case Tok::kElse:
    case Tok::kUntil:
    case Tok::kExcept:
    case Tok::kFinally:
        return nullptr; // empty statement
    default:
        fail(QStringLiteral("Statement expected"));
    }
    // Row 0 marks a node created without a position; it takes the statement's first token.
    if (s && s->row == 0) {
        s->file = uint16_t(fileBase + at.file);
        s->row = at.row;
        s->col = at.col;
    }
    // Runs after the nested statements were parsed, so a compound statement is registered behind
    // the ones inside it.
    markExec(s);
    return s;
}

Stmt* Compiler::assignOrCall() {
    Token at = tk();
    // Include(S, E) / Exclude(S, E): S := S + [E] / S - [E]
    if (is(Tok::Ident) && (isIdent("INCLUDE") || isIdent("EXCLUDE")) && !lookup(up(tk().text)) &&
        tkAt(pos + 1).kind == Tok::LParen) {
        // Include(S, 3) is compiled as S := S + [3], and Exclude as S := S - [3]. The element set
        // takes its type from S, and the node of S serves as both target and left operand.
        bool include = isIdent("INCLUDE");
        pos += 2;
        Token st = tk();
        Expr* set = designator();
        if (!set->assignable() || set->type->kind != TK::Set) failAt(st, QStringLiteral("Set variable required"));
        expect(Tok::Comma);
        auto* elem = node<SetCtor>(tk());
        elem->items.push_back({charLiteral(expr()), nullptr});
        elem->type = set->type;
        expect(Tok::RParen);
        return makeAssign(set, binary(include ? Tok::Plus : Tok::Minus, set, elem, at), at);
    }
    Expr* target = designator();
    if (accept(Tok::Assign)) {
        Token rt = tk();
        // event assignment: Obj.OnX := Proc / nil / @Proc / 'Proc'
        if (auto* m = dynamic_cast<MemberRef*>(target)) {
            TfsClassVariable* where = nullptr;
            MemberEntry* me = nullptr;
            if (m->obj->type->kind == TK::Obj) {
                // Whether this is an event is decided by the member's entry in the object's class.
                // With an unknown class or member, or another kind of member, the assignment
                // continues as an ordinary one.
                if (TfsClassVariable* cls = findClass(m->obj->type->clsName)) me = findMember(cls, m->upper, &where);
            }
            bool looksEvent = me ? me->kind == MemberEntry::Event : false;
            if (looksEvent) {
                auto* ev = node<EventAssign>(at);
                ev->obj = m->obj;
                ev->event = m->upper;
                if (accept(Tok::kNil)) {
                    ev->clear = true;
                    return ev;
                }
                // The '@' is optional, and the handler may be given as a bare name or as a quoted
                // one.
                accept(Tok::At);
                QString pn;
                if (is(Tok::Str)) {
                    pn = tk().text;
                    ++pos;
                } else
                    pn = ident();
                const Sym* ps = lookup(up(pn));
                if (!ps || ps->k != Sym::Proc) failAt(rt, QStringLiteral("Undeclared identifier: '%1'").arg(pn));
                // A nested routine has an enclosing frame that need not exist when the event
                // fires, so only level 0 routines are accepted.
                if (ps->routine->level != 0) failAt(rt, QStringLiteral("Local procedures cannot be event handlers"));
                ev->procUpper = up(ps->routine->name);
                return ev;
            }
        }
        Expr* rhs = expr();
        return makeAssign(target, rhs, at);
    }
    // call statement
    Expr* e = target;
    if (auto* in = dynamic_cast<Intrinsic*>(e); in && (in->op == inInc || in->op == inDec)) {
        auto* lv = dynamic_cast<VarRef*>(in->args[0]);
        int64_t by = 1;
        bool constBy = in->args.size() < 2 || in->args[1]->isConst();
        if (in->args.size() > 1 && constBy) by = in->args[1]->evalInt(ctx());
        // A local integer with a constant step gets a node holding the signed step itself: Dec(I,
        // 3) stores -3. Other targets, and steps known only at run time, use the general IncDec.
        if (lv && lv->mode == VMode::Local && lv->type->kind == TK::Int && constBy) {
            auto* s = node<IncLocalI>(at);
            s->idx = lv->idx;
            s->sub = lv->type->sub;
            s->by = in->op == inInc ? by : -by;
            return s;
        }
        auto* s = node<IncDec>(at);
        s->target = in->args[0];
        s->by = in->args.size() > 1 ? in->args[1] : nullptr;
        s->dec = in->op == inDec;
        return s;
    }
    auto* s = node<ExprStmt>(at);
    // a bare routine name without parentheses was already turned into a call by designator()
    s->e = e;
    // A lone constant or variable does nothing, so it is refused as a statement; a script call is
    // let through.
    if (dynamic_cast<ConstExpr*>(e) || dynamic_cast<VarRef*>(e)) {
        if (!dynamic_cast<ScriptCall*>(e)) failAt(at, QStringLiteral("Statement expected"));
    }
    return s;
}

// Chooses the most specific assignment node for the target, from local slots over globals and
// other variables to the general AssignStmt. The order of the tests matters: later ones assume
// that the earlier ones did not match. The value is coerced to the target's type before a node is
// chosen.
Stmt* Compiler::makeAssign(Expr* target, Expr* rhs, const Token& at) {
    if (!target->assignable()) failAt(at, QStringLiteral("Left side cannot be assigned to"));
    if (auto* c = dynamic_cast<CastE*>(target)) {
        // TObject(X) := ... : assign to the variable itself
        if (c->a->assignable() && c->a->type->storage() == c->type->storage()) target = c->a;
    }
    TypeP tt = target->type;
    Expr* r = coerce(rhs, tt, at);
    if (auto* v = dynamic_cast<VarRef*>(target)) {
        if (v->mode == VMode::Local) {
            if (tt->storage() == SK::I && tt->kind != TK::Bool) {
                // Ordinals other than integers, such as characters and enumerations, are stored
                // with the full I64 width.
                const uint8_t sub = tt->kind == TK::Int ? tt->sub : uint8_t(I64);
                // The right side may offer a node that computes and stores in one step. It comes
                // back as a raw pointer, so the program adopts it and it is given the statement's
                // position.
                if (Stmt* f = r->fuseIntStore(v->idx, sub)) return placed(P.adopt(f), at);
                auto* s = sub == I32   ? node<AssignLocalIW<I32>>(at)
                          : sub == I64 ? node<AssignLocalIW<I64>>(at)
                                       : node<AssignLocalI>(at);
                s->idx = v->idx;
                s->sub = sub;
                s->rhs = r;
                return s;
            }
            // Reached by local booleans, which the branch above leaves out.
            if (tt->storage() == SK::I) {
                auto* s = node<AssignLocalI>(at);
                s->idx = v->idx;
                s->sub = I64;
                s->rhs = r;
                return s;
            }
            // Single-precision variables are excluded here and in the slot case below, and end up
            // in the general AssignStmt.
            if (tt->storage() == SK::F && tt->kind == TK::Float && tt->sub != FSingle) {
                auto* s = node<AssignLocalF>(at);
                s->idx = v->idx;
                s->rhs = r;
                return s;
            }
        }
        if (tt->storage() == SK::I && v->mode == VMode::Global) {
            const uint8_t sub = tt->kind == TK::Int ? tt->sub : uint8_t(I64);
            if (sub == I32 || sub == I64) {
                // A global's slot is passed as -2 minus its index, so 0 becomes -2 and 5 becomes
                // -7. That keeps it apart from local slots, which start at 0, and from -1.
                if (Stmt* f = r->fuseIntStore(-2 - v->idx, sub)) return placed(P.adopt(f), at);
                AssignGlobalI* g = sub == I32 ? static_cast<AssignGlobalI*>(node<AssignGlobalIW<I32>>(at))
                                              : node<AssignGlobalIW<I64>>(at);
                g->idx = v->idx;
                g->rhs = r;
                return g;
            }
        }
        // What is left for integer storage: variables reached in other modes, and globals of the
        // remaining integer widths.
        if (tt->storage() == SK::I) {
            auto* s = node<AssignSlotI>(at);
            s->target = v;
            s->sub = tt->kind == TK::Int ? tt->sub : uint8_t(I64);
            s->rhs = r;
            return s;
        }
        if (tt->storage() == SK::F && tt->kind == TK::Float && tt->sub != FSingle) {
            auto* s = node<AssignSlotF>(at);
            s->target = v;
            s->rhs = r;
            return s;
        }
        // S := S + X  ->  append in place
        if (tt->kind == TK::Str) {
            // Looks at the right side as written, before coercion. The first part must be the very
            // same variable: mode, index and level all match. "S := S + A" appends A; "S := S + A
            // + B" appends a new concatenation of A and B, leaving S out.
            Expr* rr = rhs;
            if (auto* cn = dynamic_cast<ConcatN*>(rr)) {
                if (auto* first = dynamic_cast<VarRef*>(cn->parts[0])) {
                    if (first->mode == v->mode && first->idx == v->idx && first->level == v->level &&
                        first->type->kind == TK::Str) {
                        auto* s = node<AppendStr>(at);
                        s->target = v;
                        if (cn->parts.size() == 2)
                            s->rhs = cn->parts[1];
                        else {
                            auto* rest = node<ConcatN>(at);
                            rest->type = BT().tStr;
                            rest->parts.assign(cn->parts.begin() + 1, cn->parts.end());
                            s->rhs = rest;
                        }
                        return s;
                    }
                }
            }
        }
    }
    if (auto* ve = dynamic_cast<VarElem*>(target)) {
        auto* s = node<AssignVarElem>(at);
        s->target = ve;
        s->rhs = r;
        s->rhsInt.set(r);
        return s;
    }
    auto* s = node<AssignStmt>(at);
    s->target = target;
    s->rhs = r;
    return s;
}

namespace {
// An if or while statement node of the condition: one that compares integers itself when the
// condition is a CmpIO (S<O> its node for the operator O).
template <template <CmpOp, bool> class S, class Base, CmpOp O> Base* cmpStmt(Expr* cond) {
    auto* k = dynamic_cast<CmpIO<O>*>(cond);
    if (!k) return nullptr;
    // Copies the operands of the comparison into the statement, so it can compare without
    // evaluating the condition node.
    auto fill = [k](auto* s) -> Base* {
        s->takeOperands(*k);
        return s;
    };
    // The second template argument is chosen once here, when compiling. Slot lb is looked at only
    // when kb is not set; otherwise -1 stands in for it.
    return noLocalSlot({k->la, k->kb ? -1 : k->lb}) ? fill(new S<O, true>) : fill(new S<O, false>);
}
// Tries the six comparison operators in turn. A condition is one node with one operator, so at
// most one of them matches. Null means the condition has another shape, and the caller creates the
// general node.
template <template <CmpOp, bool> class S, class Base> Base* condStmt(Expr* cond) {
    Base* s = cmpStmt<S, Base, CmpOp::Lt>(cond);
    if (!s) s = cmpStmt<S, Base, CmpOp::Le>(cond);
    if (!s) s = cmpStmt<S, Base, CmpOp::Gt>(cond);
    if (!s) s = cmpStmt<S, Base, CmpOp::Ge>(cond);
    if (!s) s = cmpStmt<S, Base, CmpOp::Eq>(cond);
    if (!s) s = cmpStmt<S, Base, CmpOp::Ne>(cond);
    return s;
}
} // namespace

Stmt* Compiler::ifStmt() {
    Token at = tk();
    expect(Tok::kIf);
    Token ct = tk();
    Expr* cond = coerce(expr(), BT().tBool, ct);
    IfStmt* s = condStmt<IfCmpI, IfStmt>(cond);
    if (s)
        placed(P.adopt(s), at);
    else
        s = node<IfStmt>(at);
    // Set for the comparing nodes as well, so the condition can be found in the same place
    // whichever node was chosen.
    s->cond = cond;
    expect(Tok::kThen);
    if (!is(Tok::kElse)) s->then = statement();
    // An else belongs to the nearest if: in "if A then if B then X else Y" the inner call of
    // statement() has consumed the else before control returns here.
    if (accept(Tok::kElse)) s->els = statement();
    // The casts are done once at compile time. The result is null when the branch is empty or is a
    // single statement other than a block.
    s->thenBlk = dynamic_cast<Block*>(s->then);
    s->elsBlk = dynamic_cast<Block*>(s->els);
    return s;
}

// Every loop's body is at least one statement: a loop with none would turn without ever reaching
// the statement checkpoint (the end of the session, a terminate, the debugger's stop).
Stmt* Compiler::loopBody(Stmt* body, const Token& at) {
    // A body is empty if it is null, as in "while X do ;", or a block without statements, as in
    // "begin end". Both are replaced by a LoopTurn.
    auto* b = dynamic_cast<Block*>(body);
    if (body && !(b && b->list.empty())) return body;
    // at the loop's own place: the debugger's hook stops there on each turn, as on the loop's test
    return node<LoopTurn>(at);
}

Stmt* Compiler::whileStmt() {
    Token at = tk();
    expect(Tok::kWhile);
    Token ct = tk();
    Expr* cond = coerce(expr(), BT().tBool, ct);
    WhileStmt* s = condStmt<WhileCmpI, WhileStmt>(cond);
    if (s)
        placed(P.adopt(s), at);
    else
        s = node<WhileStmt>(at);
    s->cond = cond;
    expect(Tok::kDo);
    // Raised for the body alone, after the condition was parsed; a break is legal exactly while
    // the depth is above zero.
    ++loopDepth;
    s->body = loopBody(statement(), at);
    --loopDepth;
    s->blk = dynamic_cast<Block*>(s->body);
    return s;
}

Stmt* Compiler::repeatStmt() {
    Token at = tk();
    expect(Tok::kRepeat);
    auto* s = node<RepeatStmt>(at);
    ++loopDepth;
    s->body = stmtList({Tok::kUntil});
    // The list itself is kept and receives the LoopTurn, because a repeat body has to remain a
    // Block.
    if (s->body->list.empty()) s->body->list.push_back(loopBody(nullptr, at));
    --loopDepth;
    expect(Tok::kUntil);
    Token ct = tk();
    s->cond = coerce(expr(), BT().tBool, ct);
    return s;
}

Stmt* Compiler::forStmt() {
    Token at = tk();
    expect(Tok::kFor);
    Token vt = tk();
    Expr* v = designator();
    if (!v->assignable()) failAt(vt, QStringLiteral("Left side cannot be assigned to"));
    expect(Tok::Assign);
    Token ft = tk();
    // The bounds take the type of an ordinal loop variable; for other variables, such as variants,
    // they are converted to Int64.
    TypeP vtT = v->type->isOrdinal() ? v->type : BT().tInt64;
    Expr* from = coerce(expr(), vtT, ft);
    bool down = false;
    if (accept(Tok::kDownto))
        down = true;
    else
        expect(Tok::kTo);
    Token tt = tk();
    Expr* to = coerce(expr(), vtT, tt);
    expect(Tok::kDo);
    ++loopDepth;
    Stmt* body = loopBody(statement(), at);
    --loopDepth;
    auto* lv = dynamic_cast<VarRef*>(v);
    // The node depends on where the loop variable lives: a local slot with integer storage,
    // another variable with integer storage, or the general form for any other assignable target.
    if (lv && lv->mode == VMode::Local && v->type->storage() == SK::I) {
        auto* s = node<ForLocalI>(at);
        s->idx = lv->idx;
        s->sub = v->type->kind == TK::Int ? v->type->sub : uint8_t(I64);
        s->from = from;
        s->to = to;
        s->body = body;
        s->blk = dynamic_cast<Block*>(body);
        s->down = down;
        return s;
    }
    if (lv && v->type->storage() == SK::I) {
        auto* s = node<ForSlotI>(at);
        s->var = lv;
        s->sub = v->type->kind == TK::Int ? v->type->sub : uint8_t(I64);
        s->from = from;
        s->to = to;
        s->body = body;
        s->blk = dynamic_cast<Block*>(body);
        s->down = down;
        return s;
    }
    auto* s = node<ForStmt>(at);
    s->var = v;
    s->from = from;
    s->to = to;
    s->body = body;
    s->down = down;
    return s;
}

Stmt* Compiler::caseStmt() {
    Token at = tk();
    expect(Tok::kCase);
    auto* s = node<CaseStmt>(at);
    Token st = tk();
    Expr* sel = expr();
    // The selector decides how labels are compared: as strings, as ordinals when its storage is I,
    // or as variants for anything else.
    if (sel->type->kind == TK::Str)
        s->strings = true;
    else if (sel->type->storage() != SK::I) {
        s->variants = true;
        sel = coerce(sel, BT().tVar, st);
    }
    s->sel = sel;
    expect(Tok::kOf);
    while (!is(Tok::kElse) && !is(Tok::kEnd)) {
        CaseStmt::Branch br;
        for (;;) {
            Token lt = tk();
            Expr* lo = constFold(expr());
            Expr* hi = nullptr;
            if (accept(Tok::DotDot)) hi = constFold(expr());
            // Labels are converted to the selector's kind, so both sides compare alike. A single
            // label has a null upper bound, while "1..5" stores both ends. A label that does not
            // fold to a constant stays an expression.
            TypeP want = s->strings ? BT().tStr : (s->variants ? BT().tVar : sel->type);
            lo = constFold(coerce(lo, want, lt));
            if (hi) hi = constFold(coerce(hi, want, lt));
            br.labels.push_back({lo, hi});
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::Colon);
        br.body = statement();
        s->branches.push_back(br);
        if (!accept(Tok::Semi)) break;
    }
    if (accept(Tok::kElse)) s->els = stmtList({Tok::kEnd});
    expect(Tok::kEnd);
    return s;
}

Stmt* Compiler::tryStmt() {
    Token at = tk();
    expect(Tok::kTry);
    Block* body = stmtList({Tok::kExcept, Tok::kFinally});
    if (accept(Tok::kFinally)) {
        auto* s = node<TryFinally>(at);
        // The try itself is no place to stop at; the statements inside it are registered by
        // stmtList().
        s->executable = false;
        s->body = body;
        s->fin = stmtList({Tok::kEnd});
        expect(Tok::kEnd);
        return s;
    }
    expect(Tok::kExcept);
    auto* s = node<TryExcept>(at);
    s->executable = false;
    s->body = body;
    if (isIdent("ON")) {
        s->bare = false;
        while (isIdent("ON")) {
            ++pos;
            TryExcept::Handler h;
            Token nt = tk();
            QString first = ident();
            QString cls = first;
            QString var;
            // In "on E: EError do" the first name is the variable and the second the class; in "on
            // EError do" the first name is the class.
            if (accept(Tok::Colon)) {
                var = first;
                cls = ident();
            }
            if (!builtinType(up(cls)) && !findClass(cls) && !lenient) {
                const Sym* ts = lookup(up(cls));
                if (!ts || ts->k != Sym::TypeS) failAt(nt, QStringLiteral("Unknown type: ") + cls);
            }
            h.cls = cls;
            expect(Tok::kDo);
            if (!var.isEmpty()) {
                TypeP et = typeFromName(cls, scope);
                // A class name that does not resolve to an object type still gives a usable
                // variable, typed as Exception.
                if (et->kind != TK::Obj) et = typeFromName(QStringLiteral("Exception"), scope);
                // The slot's own name starts with '$', so it stays out of localIndex. The name
                // written in the script exists only in the scope pushed below.
                int slot = addLocal(QStringLiteral("$on"), et, nt);
                h.slot = slot;
                // the variable is visible inside the handler only
                scopes.push_back(Scope{});
                scopes.back().routine = cur;
                Sym vs;
                vs.k = Sym::Var;
                vs.type = et;
                vs.slot = slot;
                vs.level = cur->level;
                scopes.back().syms.insert(up(var), vs);
                h.body = statement();
                scopes.pop_back();
            } else {
                h.body = statement();
            }
            s->handlers.push_back(h);
            if (!accept(Tok::Semi)) break;
        }
        if (accept(Tok::kElse)) s->els = stmtList({Tok::kEnd});
    } else {
        // Without any "on" clause, the whole except part is stored as the else list.
        s->els = stmtList({Tok::kEnd});
    }
    expect(Tok::kEnd);
    return s;
}

Stmt* Compiler::raiseStmt() {
    Token at = tk();
    expect(Tok::kRaise);
    auto* s = node<RaiseStmt>(at);
    // A raise with nothing after it leaves the expression unset.
    if (is(Tok::Semi) || is(Tok::kEnd) || is(Tok::kElse) || is(Tok::kUntil) || is(Tok::kExcept) || is(Tok::kFinally))
        return s;
    Expr* e = expr();
    if (isIdent("AT")) {
        ++pos;
        // The address after "at" has to parse but is dropped.
        expr();
    }
    // A string can be raised directly; the text flag tells such a node from one that raises a
    // value.
    if (e->type->isStringish()) {
        s->text = true;
        s->e = coerce(e, BT().tStr, at);
    } else {
        s->e = coerce(e, BT().tVar, at);
    }
    return s;
}

// "with A, B do S" becomes nested nodes: the one for A has the one for B as its body, and that one
// has S. Each item gets a hidden local slot, and is pushed on withs before the next item is
// parsed, so B may already refer to members of A.
Stmt* Compiler::withStmt() {
    Token at = tk();
    expect(Tok::kWith);
    std::vector<WithItem> added;
    Stmt* result = nullptr;
    WithStmt* outer = nullptr;
    WithStmt* inner = nullptr;
    for (;;) {
        Token et = tk();
        if (withs.size() >= kMaxWiths)
            failAt(et, QStringLiteral("Операторы with вложены глубже %1 уровней").arg(kMaxWiths));
        Expr* e = expr();
        auto* w = node<WithStmt>(at);
        w->executable = false;
        if (e->type->kind == TK::Record) {
            // the record's fields by reference: the hidden slot shares the record's storage
            if (!dynamic_cast<VarRef*>(e) && !dynamic_cast<ElemRef*>(e))
                failAt(et, QStringLiteral("Variable required"));
            w->obj = e;
            w->record = true;
            w->slot = addLocal(QStringLiteral("$with"), e->type, et);
            withs.push_back({w->slot, e->type});
            added.push_back(withs.back());
            if (!outer)
                outer = w;
            else
                inner->body = w;
            inner = w;
            if (!accept(Tok::Comma)) break;
            continue;
        }
        // Anything that is neither a record nor a typed object is held as a variant.
        TypeP t = e->type->kind == TK::Obj ? e->type : BT().tVar;
        w->obj = coerce(e, t, et);
        w->slot = addLocal(QStringLiteral("$with"), t, et);
        withs.push_back({w->slot, t});
        added.push_back(withs.back());
        if (!outer)
            outer = w;
        else
            inner->body = w;
        inner = w;
        if (!accept(Tok::Comma)) break;
    }
    expect(Tok::kDo);
    inner->body = statement();
    // Removes exactly the items this statement pushed, leaving those of enclosing with statements
    // in place.
    for (size_t k = 0; k < added.size(); ++k) withs.pop_back();
    result = outer;
    return result;
}

} // namespace fs

namespace fs {

// Call this before compileExpression(), which takes the unit's global symbols from unitScopes.
void Compiler::attachProgram(const Program* p) {
    unitScopes = p->unitSyms;
    unitUses = p->unitUses;
}

QString Compiler::currentUnitName() const {
    if (size_t(fileBase) < P.files.size()) return P.files[size_t(fileBase)].name;
    return QString();
}

// Compiles one expression as if it stood inside routine r of the given unit. The scopes are
// rebuilt from what the compiled routines recorded. The tokens must end with Eof, and the list
// must stay alive while the compiler reads it, since toks points into it.
Expr* Compiler::compileExpression(const std::vector<Token>& tk, const Routine* r, int unit) {
    evaluating = true;
    toks = &tk;
    pos = 0;
    unitIdx = unit;
    fileBase = 0;
    scopes.clear();
    scopes.push_back(Scope{});
    // A unit index outside the table leaves the global scope empty.
    if (size_t(unit) < unitScopes.size()) scopes[0].syms = unitScopes[size_t(unit)];
    // routines from the outermost to r
    std::vector<const Routine*> chain;
    // Walks outwards from r and stops at a unit block, whose name starts with '$'. The loop below
    // reads the chain backwards, so the scope of r ends up innermost and its locals hide outer
    // ones of the same name.
    for (const Routine* q = r; q && !q->name.startsWith(QLatin1Char('$')); q = q->parent) chain.push_back(q);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Routine* q = *it;
        Scope sc;
        sc.routine = const_cast<Routine*>(q);
        // Slots without an entry in localIndex, such as those of with items and exception
        // handlers, are not visible to the expression.
        for (auto li = q->localIndex.begin(); li != q->localIndex.end(); ++li) {
            Sym s;
            s.k = Sym::Var;
            s.slot = li.value();
            s.type = q->slotTypes[size_t(li.value())];
            s.level = q->level;
            s.isRef = q->slotIsRef[size_t(li.value())] != 0;
            sc.syms.insert(li.key(), s);
        }
        scopes.push_back(sc);
    }
    cur = const_cast<Routine*>(r);
    Expr* e = expr();
    if (!is(Tok::Eof)) fail(QStringLiteral("Unexpected text after the expression"));
    // A procedure call yields no value, so it is returned as it is; other results are converted to
    // a variant.
    if (e->type->kind == TK::Void) return e;
    return coerce(e, BT().tVar, tk.front());
}

} // namespace fs
