/*
 * Parses script expressions by recursive descent and builds typed evaluation nodes straight from
 * the tokens, with no separate syntax tree. Control runs from expr through simpleExpr and term to
 * factor, one level per operator precedence; names go to identExpr, and postfix then adds members,
 * indices and late arguments. Operands meet in binary and relational, which pick a node class from
 * the storage kinds of both sides, while coerce and castTo insert conversions where the types
 * differ. Nodes whose operands are constant are evaluated at once by constFold. The methods share
 * the token position pos, the current routine cur, the scopes and the open with-objects, so a
 * method that consumes tokens must leave pos just behind what it parsed.
 */
#include "fsCompiler.h"

#include "rtl/Exception.h"

#include <type_traits>

namespace fs {

namespace {
QString up(const QString& s) { return s.toUpper(); }

// One row of the table below: the upper-case script name and its operation code. Code 0 is what
// intrinsicByName returns for an unknown name, so a row must not use it.
struct IntrinsicName {
    const char* name;
    int op;
};
const IntrinsicName kIntrinsics[] = {
    {"LENGTH", inLength},
    {"COPY", inCopy},
    {"POS", inPos},
    {"ORD", inOrd},
    {"CHR", inChr},
    {"HIGH", inHigh},
    {"LOW", inLow},
    {"SETLENGTH", inSetLength},
    {"ASSIGNED", inAssigned},
    {"INTTOSTR", inIntToStr},
    {"TRUNC", inTrunc},
    {"ROUND", inRound},
    {"ABS", inAbs},
    {"SQR", inSqr},
    {"SQRT", inSqrt},
    {"ODD", inOdd},
    {"SUCC", inSucc},
    {"PRED", inPred},
    {"DELETE", inDelete},
    {"INSERT", inInsert},
    {"UPPERCASE", inUpperCase},
    {"LOWERCASE", inLowerCase},
    {"TRIM", inTrim},
    {"STRTOINT", inStrToInt},
    {"FLOATTOSTR", inFloatToStr},
    {"INC", inInc},
    {"DEC", inDec},
    {"FRAC", inFrac},
    {"INT", inInt},
    {"SIN", inSin},
    {"COS", inCos},
    {"EXP", inExp},
    {"LN", inLn},
    {"PI", inPi},
    {"VARTOSTR", inVarToStr},
};
} // namespace

// Expects the name already in upper case. The hash is built from the table on the first call and
// then reused.
int intrinsicByName(const QString& u) {
    static const QHash<QString, int> map = [] {
        QHash<QString, int> m;
        for (auto& k : kIntrinsics) m.insert(QString::fromLatin1(k.name), k.op);
        return m;
    }();
    return map.value(u, 0);
}

// Searches the open scopes from the innermost outwards, then the units used by the current unit
// from the last named to the first, so a later unit hides an earlier one. The name must be in
// upper case. scopeLevel gets the scope's index, or -1 for a symbol of a used unit, and is left
// untouched when nothing is found.
const Sym* Compiler::lookup(const QString& u, int* scopeLevel) const {
    for (size_t k = scopes.size(); k-- > 0;) {
        auto it = scopes[k].syms.constFind(u);
        if (it != scopes[k].syms.constEnd()) {
            if (scopeLevel) *scopeLevel = int(k);
            return &*it;
        }
    }
    if (size_t(unitIdx) < unitUses.size()) {
        const auto& used = unitUses[size_t(unitIdx)];
        for (size_t k = used.size(); k-- > 0;) {
            const auto& us = unitScopes[size_t(used[k])];
            auto it = us.constFind(u);
            if (it != us.constEnd()) {
                if (scopeLevel) *scopeLevel = -1;
                return &*it;
            }
        }
    }
    return nullptr;
}

HostItem* Compiler::hostLookup(const QString& u) const { return resolveHost(scope, u); }

// Builds the node that reads a variable: its class follows the storage kind of the type, its mode
// says how the slot is reached. Plain integers and local floats that are not references get node
// classes of their own, with the mode fixed by the class chosen here.
Expr* Compiler::varRef(const Sym& s, const Token& at) {
    VarRef* v;
    switch (s.type->storage()) {
    case SK::I:
        v = node<VarRefI>(at);
        break;
    case SK::F:
        v = node<VarRefF>(at);
        break;
    case SK::S:
        v = node<VarRefS>(at);
        break;
    case SK::V:
        v = node<VarRefV>(at);
        break;
    default:
        v = node<VarRefP>(at);
        break;
    }
    v->type = s.type;
    v->idx = s.slot;
    // A negative level marks a global. It has to be tested first, because the branches below
    // compare the level with that of the current routine.
    if (s.level < 0) {
        v->mode = VMode::Global;
        if (s.type->storage() == SK::I) {
            auto* g = node<GlobalI>(at);
            g->type = s.type;
            g->idx = s.slot;
            g->mode = VMode::Global;
            return g;
        }
    }
    else if (s.level == cur->level && !(cur->name.startsWith(QLatin1Char('$')) && s.level != 0)) {
        v->mode = s.isRef ? VMode::LocalRef : VMode::Local;
        if (!s.isRef && s.type->storage() == SK::I) {
            auto* l = node<LocalI>(at);
            l->type = s.type;
            l->idx = s.slot;
            l->mode = VMode::Local;
            return l;
        }
        if (!s.isRef && s.type->storage() == SK::F) {
            auto* l = node<LocalF>(at);
            l->type = s.type;
            l->idx = s.slot;
            l->mode = VMode::Local;
            return l;
        }
    } else {
        v->mode = s.isRef ? VMode::OuterRef : VMode::Outer;
        // The number of levels between the current routine and the one that owns the variable:
        // from level 3 a variable of level 1 gives 2. In a routine whose name starts with "$", a
        // variable of the same level other than 0 also comes here and gives 0.
        v->level = cur->level - s.level;
    }
    return v;
}

// A quoted one-character literal is a Char where an ordinal is expected (Succ, Pred, set
// elements, the left side of in).
Expr* Compiler::charLiteral(Expr* e) {
    if (!e->isConst() || e->type->kind != TK::Str) return e;
    auto* c = dynamic_cast<ConstExpr*>(e);
    if (!c || c->s.size() != 1) return e;
    return constOf(BT().tChar, Variant(c->s), tokenAt(e));
}

// Rebuilds a token position from a node for error messages and new nodes. Nodes hold file numbers
// counted over the whole program, tokens count within their unit, hence the subtraction of
// fileBase.
Token Compiler::tokenAt(const Node* n) const {
    Token at;
    at.file = uint16_t(n->file - fileBase);
    at.row = n->row;
    at.col = n->col;
    return at;
}

void Compiler::incompatible(TypeP a, TypeP b, const Token& at) const {
    failAt(at, QStringLiteral("Incompatible types: '%1' and '%2'").arg(typeName(a), typeName(b)));
}

// Makes a constant node of type t from a Variant, filling the one field that t's storage kind
// reads. A Char takes the first character of the value's text, or code 0 for an empty text. A
// value that does not convert is reported at the given token, so a bad default or host constant
// shows up while compiling.
ConstExpr* Compiler::constOf(TypeP t, const Variant& v, const Token& at) {
    auto* c = node<ConstExpr>(at);
    c->type = t;
    try {
        switch (t->storage()) {
        case SK::I:
            if (t->kind == TK::Bool)
                c->i = v.ToBoolean();
            else if (t->kind == TK::Char) {
                QString s = v.ToString();
                c->i = s.isEmpty() ? 0 : s[0].unicode();
            } else
                c->i = v.ToInt64();
            break;
        case SK::F:
            c->d = t->kind == TK::Float && t->sub == FDate ? v.ToDate() : v.ToDouble();
            break;
        case SK::S:
            c->s = rtl::VarToStr(v);
            break;
        case SK::V:
            c->v = v;
            break;
        default:
            failAt(at, QStringLiteral("Constant expression expected"));
        }
    } catch (const rtl::Exception& e) { failAt(at, e.Message()); }
    return c;
}

Variant evalConst(Expr* e) { return e->evalVar(ctx()); }

// Replaces a node by its value when its operands are constant, and returns the node unchanged
// otherwise, so callers can wrap a result in it without testing first. It looks at direct operands
// only: nested parts were folded when they were built. The new node keeps the type and the source
// position of the old one.
Expr* Compiler::constFold(Expr* e) {
    if (!e || e->isConst()) return e;
    auto allConst = [](std::initializer_list<Expr*> xs) {
        for (Expr* x : xs)
            if (!x || !x->isConst()) return false;
        return true;
    };
    bool foldable = false;
    if (auto* sb = dynamic_cast<SetBin*>(e)) { // bracket lists under a set operator are sets
        sb->a = constFold(sb->a);
        sb->b = constFold(sb->b);
    }
    if (auto* b = dynamic_cast<Bin*>(e))
        foldable = allConst({b->a, b->b});
    else if (auto* n = dynamic_cast<NegI*>(e))
        foldable = allConst({n->a});
    else if (auto* n2 = dynamic_cast<NegF*>(e))
        foldable = allConst({n2->a});
    else if (auto* n3 = dynamic_cast<NotB*>(e))
        foldable = allConst({n3->a});
    else if (auto* n4 = dynamic_cast<NotI*>(e))
        foldable = allConst({n4->a});
    else if (auto* n5 = dynamic_cast<NarrowI*>(e))
        foldable = allConst({n5->a});
    else if (auto* cc = dynamic_cast<ConcatN*>(e)) {
        foldable = true;
        for (Expr* p : cc->parts) foldable = foldable && p->isConst();
    } else if (auto* ce = dynamic_cast<CastE*>(e))
        foldable = allConst({ce->a});
    else if (auto* ie = dynamic_cast<Intrinsic*>(e)) {
        // Of the intrinsics just Chr, Ord and Pi are folded. A call such as Length('abc') stays a
        // node and is evaluated when the script runs.
        foldable = ie->op == inChr || ie->op == inOrd || ie->op == inPi;
        for (Expr* a : ie->args) foldable = foldable && a->isConst();
    } else if (auto* sc = dynamic_cast<SetCtor*>(e)) {
        foldable = true;
        for (auto& [lo, hi] : sc->items) foldable = foldable && lo->isConst() && (!hi || hi->isConst());
    }
    if (!foldable || e->type->kind == TK::Void) return e;
    // Among values held in a box, sets alone can become constants. Arrays and records keep their
    // node.
    if (e->type->storage() == SK::P && e->type->kind != TK::Set) return e;
    auto* c = P.make<ConstExpr>();
    c->file = e->file;
    c->row = e->row;
    c->col = e->col;
    c->type = e->type;
    // Folding runs the node's own evaluation, so the constant equals what the script would have
    // computed, wrap-around included.
    try {
        switch (e->type->storage()) {
        case SK::I:
            c->i = e->evalInt(ctx());
            break;
        case SK::F:
            c->d = e->evalFloat(ctx());
            break;
        case SK::S:
            c->s = e->evalStr(ctx());
            break;
        case SK::V:
            c->v = e->evalVar(ctx());
            break;
        case SK::P:
            c->box = e->evalBox(ctx());
            break;
        default:
            return e;
        }
    } catch (...) {
        return e; // the error shows at run time
    }
    return c;
}

// An argument of a host routine: passed as a Variant; a set literal for a set parameter goes
// as the set (a bit mask), any other bracket list as a variant array.
Expr* Compiler::hostArg(Expr* e, const QString& typeName, const Token& at) {
    if (e->type->kind == TK::Set && !typeName.isEmpty()) {
        TypeP t = typeFromName(typeName, scope);
        if (t->kind == TK::Set) return castTo(coerce(e, t, at), BT().tVar, at);
    }
    return coerce(e, BT().tVar, at);
}

// Inserts the conversion node without asking whether the conversion is allowed; that is decided in
// coerce. Integer to Variant and Variant to Integer have node classes of their own, and the second
// keeps a pointer to its operand when that is a Variant operation. Other pairs share CastE.
Expr* Compiler::castTo(Expr* e, TypeP t, const Token& at) {
    if (t->kind == TK::Var && e->type->kind == TK::Int) {
        auto* c = node<CastItoV>(at);
        c->a = e;
        c->type = t;
        c->wide = e->type->sub == I64;
        return c;
    }
    if (t->kind == TK::Int && e->type->storage() == SK::V) {
        auto* c = node<CastVtoI>(at);
        c->a = e;
        c->type = t;
        c->sub = t->sub;
        c->bin = dynamic_cast<VarBin*>(e);
        return c;
    }
    auto* c = node<CastE>(at);
    c->a = e;
    c->type = t;
    return c;
}

// Implicit conversion: returns e itself where its value can be read as the target type, a
// converting node where it cannot, and reports an error where the types do not fit. The result may
// therefore still carry its old type, as an Integer passed for an Int64 does; callers that need
// the target type must set it on their own node.
Expr* Compiler::coerce(Expr* e, TypeP to, const Token& at) {
    if (!to || e->type == to) return e;
    TypeP from = e->type;
    if (from->kind == TK::Void) failAt(at, QStringLiteral("Expression expected"));
    switch (to->kind) {
    case TK::Var:
        if (auto* sc = dynamic_cast<SetCtor*>(e)) {
            // [a, b, c] passed where a Variant is wanted: a variant array of the values
            auto* lit = node<Intrinsic>(at);
            // Operation -1 stands for the array built from a bracket list, not for an intrinsic
            // that scripts can name. Items are converted one by one, so an inner bracket list
            // becomes an inner array, and a range such as 1..3 is refused.
            lit->op = -1;
            lit->type = BT().tVar;
            for (auto& it : sc->items) {
                if (it.second) failAt(at, QStringLiteral("Incompatible types"));
                lit->args.push_back(coerce(it.first, BT().tVar, at));
            }
            return lit;
        }
        if (from->storage() == SK::V) return e;
        if (from->storage() == SK::P && from->kind != TK::DynArray && from->kind != TK::Array && from->kind != TK::Set)
            failAt(at, QStringLiteral("Incompatible types: '%1' and 'Variant'").arg(typeName(from)));
        return castTo(e, to, at);
    case TK::Obj:
    case TK::ClassRef:
    case TK::ProcRef:
        if (from->kind == TK::Nil) {
            // nil becomes a constant of the target type with its value fields left at their
            // defaults.
            auto* c = node<ConstExpr>(at);
            c->type = to;
            return c;
        }
        // A value already typed as an object passes as it is, whatever class was declared. A plain
        // Variant gets a conversion node.
        if (from->storage() == SK::V) return from->kind == TK::Obj ? e : castTo(e, to, at);
        if (from->kind == TK::Int) return castTo(e, to, at); // integer 0 stands for nil
        incompatible(from, to, at);
    case TK::Int:
    case TK::Enum:
        // Integers and enumerations pass without a node, whatever their width. Char and Boolean
        // are also stored as integers but go through a conversion.
        if (from->storage() == SK::I && from->kind != TK::Char && from->kind != TK::Bool) return e;
        if (from->storage() == SK::P) break;
        return castTo(e, to, at);
    case TK::Bool:
        if (from->kind == TK::Bool) return e;
        if (from->storage() == SK::P) break;
        return castTo(e, to, at);
    case TK::Char:
        if (from->kind == TK::Char) return e;
        // A one-character string constant turns into its character code here, so 'A' given for a
        // Char is the constant 65. Longer strings and strings that are not constant are converted
        // when the script runs.
        if (auto* c = dynamic_cast<ConstExpr*>(e); c && from->kind == TK::Str && c->s.size() == 1) {
            auto* r = node<ConstExpr>(at);
            r->type = to;
            r->i = c->s[0].unicode();
            return r;
        }
        if (from->storage() == SK::P) break;
        return castTo(e, to, at);
    case TK::Float:
    case TK::Currency:
        // Only a narrowing to Single needs a node between float types: a Single passes for a
        // Double unchanged, a Double for a Single is converted. An integer passes for a float
        // unless that is a Single; for a Currency it is converted.
        if (from->storage() == SK::F && from->kind == to->kind &&
            (to->kind != TK::Float || from->sub == to->sub || to->sub != FSingle))
            return e;
        if (from->kind == TK::Int && to->kind == TK::Float && to->sub != FSingle) return e;
        if (from->storage() == SK::P) break;
        return castTo(e, to, at);
    case TK::Str:
        if (from->kind == TK::Str) return e;
        if (from->storage() == SK::P) break;
        return castTo(e, to, at);
    case TK::Set:
        if (from->kind == TK::Set) return e;
        break;
    case TK::Array:
    case TK::DynArray:
    case TK::Record:
        if (from->kind == to->kind) return e;
        if (to->kind == TK::DynArray && from->kind == TK::Set) {
            // An empty bracket list is typed as a set because nothing in it says otherwise; for a
            // dynamic array it is converted. A list with items is refused here.
            if (auto* sc = dynamic_cast<SetCtor*>(e); sc && sc->items.empty()) return castTo(e, to, at);
        }
        break;
    default:
        break;
    }
    incompatible(from, to, at);
}

// ---------------------------------------------------------------------------------------------

Expr* Compiler::expr() {
    checkNesting("Expression");
    Expr* a = simpleExpr();
    for (;;) {
        Token at = tk();
        switch (kind()) {
        case Tok::Eq:
        case Tok::Ne:
        case Tok::Lt:
        case Tok::Le:
        case Tok::Gt:
        case Tok::Ge:
        case Tok::kIn: {
            Tok op = kind();
            ++pos;
            Expr* b = simpleExpr();
            // A one-character literal on the left of in is made a Char here, since relational sees
            // the finished operand and sets of characters hold codes.
            a = relational(op, op == Tok::kIn ? charLiteral(a) : a, b, at);
            continue;
        }
        case Tok::kIs: {
            ++pos;
            QString cls = ident();
            auto* e = node<IsExpr>(at);
            e->a = coerce(a, BT().tVar, at);
            e->cls = cls;
            e->type = BT().tBool;
            a = e;
            continue;
        }
        default:
            return a;
        }
    }
}

// A sign binds to its factor, as `not` does: -7 shr 1 is (-7) shr 1, 2 * -3 + 4 is (2 * -3) + 4.
Expr* Compiler::negate(Expr* t, const Token& at, bool literal) {
    // A float constant is negated into a new node. The operand must not be changed in place,
    // because a named constant gives the same node to each place that uses it.
    if (auto* c2 = dynamic_cast<ConstExpr*>(t); c2 && t->type->kind == TK::Float) {
        auto* r = node<ConstExpr>(at);
        r->type = t->type;
        r->d = -c2->d;
        return r;
    }
    if (t->type->kind == TK::Int) {
        // Integer result, 32-bit wrap-around; Int64 for Int64 and Cardinal operands
        auto* n = node<NegI>(at);
        n->a = t;
        // A Cardinal needs the wider result: minus 4294967295 has no 32-bit form. An Integer stays
        // in 32 bits, so negating -2147483648 wraps back to itself.
        bool wide = t->type->sub == I64 || t->type->sub == U32;
        n->sub = wide ? I64 : I32;
        n->type = wide ? BT().tInt64 : BT().tInt;
        Expr* a = constFold(n);
        // a literal is typed by its value: -2147483648 is an Integer
        if (auto* c = dynamic_cast<ConstExpr*>(a); c && literal && c->i >= INT32_MIN && c->i <= INT32_MAX)
            c->type = BT().tInt;
        return a;
    }
    if (t->type->kind == TK::Float || t->type->kind == TK::Currency) {
        auto* n = node<NegF>(at);
        n->a = t;
        n->type = t->type;
        return n;
    }
    if (t->type->storage() == SK::V || t->type->kind == TK::Str) {
        auto* n = node<VarNegE>(at);
        n->a = coerce(t, BT().tVar, at);
        n->type = BT().tVar;
        return n;
    }
    failAt(at, QStringLiteral("Operator not applicable to this operand type"));
}

// A chain of binary operators becomes a tree as deep as the chain is long, and evaluating it
// recurses that deep: the chain may be as long as the stack allows (string concatenations and
// constants, evaluated flat, excepted).
void Compiler::checkChain(size_t length, const Expr* result, const Token& at) {
    if (length <= maxChain || result->isConst() || dynamic_cast<const ConcatN*>(result)) return;
    failAt(at, QStringLiteral("Expression too long: the stack allows %1 operators in a row").arg(maxChain));
}

// Handles + - or xor, grouping from the left. The chain counter grows with each operator and is
// checked against the limit after the tree has grown by one level.
Expr* Compiler::simpleExpr() {
    Expr* a = term();
    size_t chain = 0;
    // the constant this chain folded its leading strings into: nothing else refers to it, so the
    // next constant string is appended to it in place (a chain of constants takes memory and time
    // linear in its text, not a copy of the text so far for every operator)
    ConstExpr* folded = nullptr;
    auto plainString = [](const Expr* e) { return e->type->isStringish() && e->type->storage() != SK::V; };
    for (;;) {
        Token ot = tk();
        switch (kind()) {
        case Tok::Plus:
        case Tok::Minus:
        case Tok::kOr:
        case Tok::kXor: {
            Tok op = kind();
            ++pos;
            Expr* b = term();
            ++chain;
            // For 'a' + 'b' + 'c' the first plus makes a new constant 'ab' and remembers it in
            // folded; the second appends to it, giving 'abc' without a further node. When x
            // follows, the test fails and binary starts a ConcatN from the constant.
            if (op == Tok::Plus && folded && a == folded && b->isConst() && plainString(b)) {
                try {
                    folded->s += b->evalStr(ctx());
                    continue;
                } catch (const rtl::Exception&) { // left to the operator (its error shows at run time)
                }
            }
            const bool constStrings = op == Tok::Plus && a->isConst() && b->isConst() && plainString(a) && plainString(b);
            a = binary(op, a, b, ot);
            auto* c = dynamic_cast<ConstExpr*>(a);
            // Only a constant that binary has just made may be remembered. The first operand can
            // be the shared node of a named constant, and appending to that would change the
            // constant wherever the script uses it.
            folded = constStrings && c && c->type == BT().tStr ? c : nullptr;
            checkChain(chain, a, ot);
            continue;
        }
        default:
            return a;
        }
    }
}

// Handles * / div mod and shl shr and as, which bind tighter than the operators of simpleExpr: in
// a or b and c the right pair is joined first.
Expr* Compiler::term() {
    Expr* a = factor();
    size_t chain = 0;
    for (;;) {
        Token ot = tk();
        switch (kind()) {
        case Tok::Star:
        case Tok::Slash:
        case Tok::kDiv:
        case Tok::kMod:
        case Tok::kAnd:
        case Tok::kShl:
        case Tok::kShr: {
            Tok op = kind();
            ++pos;
            Expr* b = factor();
            a = binary(op, a, b, ot);
            checkChain(++chain, a, ot);
            continue;
        }
        case Tok::kAs: {
            ++pos;
            QString cls = ident();
            auto* e = node<AsExpr>(ot);
            e->a = coerce(a, BT().tVar, ot);
            e->cls = cls;
            e->type = typeFromName(cls, scope);
            // When the name does not stand for an object type, the result is treated as a plain
            // Variant, so later members are bound at run time. The name itself stays in the node.
            if (e->type->kind != TK::Obj) e->type = BT().tVar;
            a = e;
            continue;
        }
        default:
            return a;
        }
    }
}

Expr* Compiler::factor() {
    checkNesting("Expression");
    Token at = tk();
    switch (kind()) {
    case Tok::Int: {
        ++pos;
        auto* c = node<ConstExpr>(at);
        c->i = at.ival;
        // A literal is typed by its value: 2147483647 is an Integer, 2147483648 an Int64. A minus
        // sign is not part of the literal, so negate corrects the type for -2147483648.
        c->type = (at.ival >= INT32_MIN && at.ival <= INT32_MAX) ? BT().tInt : BT().tInt64;
        return c;
    }
    case Tok::Float: {
        ++pos;
        auto* c = node<ConstExpr>(at);
        c->d = at.fval;
        c->type = BT().tFloat;
        return c;
    }
    case Tok::CharCode: {
        ++pos;
        auto* c = node<ConstExpr>(at);
        c->type = BT().tChar;
        c->i = at.text.isEmpty() ? 0 : at.text[0].unicode();
        return postfix(c);
    }
    case Tok::Str: {
        ++pos;
        auto* c = node<ConstExpr>(at);
        c->type = BT().tStr;
        c->s = at.text;
        // postfix lets a literal be indexed directly, as in 'abc'[2]. Number literals return
        // without it.
        return postfix(c);
    }
    case Tok::kNil: {
        ++pos;
        auto* c = node<ConstExpr>(at);
        c->type = BT().tNil;
        return c;
    }
    case Tok::kNot: {
        ++pos;
        // not takes a single factor and so binds tighter than the binary operators: not a = b
        // reads (not a) = b, and a comparison needs brackets to be negated as a whole.
        Expr* a = factor();
        if (a->type->kind == TK::Bool) {
            auto* n = node<NotB>(at);
            n->a = a;
            n->type = BT().tBool;
            return constFold(n);
        }
        if (a->type->kind == TK::Int) {
            // the operand's own width (Integer for Integer, Byte for Byte...)
            auto* n = node<NotI>(at);
            n->a = a;
            n->sub = a->type->sub;
            n->type = a->type;
            return constFold(n);
        }
        if (a->type->storage() == SK::V) {
            auto* n = node<VarNotE>(at);
            n->a = a;
            n->type = BT().tVar;
            return n;
        }
        failAt(at, QStringLiteral("Operator not applicable to this operand type"));
    }
    case Tok::Minus: {
        ++pos;
        // Looked up before factor consumes the token: negate may retype a result as Integer only
        // when the operand was a bare number. An Int64 variable, or a number in brackets, keeps
        // its type.
        bool literal = kind() == Tok::Int;
        return negate(factor(), at, literal);
    }
    case Tok::Plus:
        ++pos;
        return factor();
    case Tok::LBrack:
        return setCtor(at);
    case Tok::At: {
        ++pos;
        QString n = ident();
        const Sym* s = lookup(up(n));
        // @ accepts routines of the script only. The node stores the routine's upper-case name,
        // not a pointer to the routine.
        if (!s || s->k != Sym::Proc) failAt(at, QStringLiteral("Undeclared identifier: '%1'").arg(n));
        auto* p = node<ProcValue>(at);
        p->upper = up(s->routine->name);
        p->type = BT().tProcRef;
        return p;
    }
    case Tok::LParen:
    case Tok::Ident:
        return designator();
    default:
        fail(QStringLiteral("Expression expected"));
    }
}

// Parses a bracket list without knowing yet whether it is a set or an array: coerce turns it into
// a Variant array where a Variant is wanted. Items are pairs of bounds, and the second is null for
// a single value.
Expr* Compiler::setCtor(const Token& at) {
    expect(Tok::LBrack);
    auto* s = node<SetCtor>(at);
    s->type = BT().tSetAny;
    TypeP elemT = nullptr;
    if (!is(Tok::RBrack)) {
        for (;;) {
            Expr* lo = charLiteral(expr());
            Expr* hi = nullptr;
            if (accept(Tok::DotDot)) hi = charLiteral(expr());
            // The first item of an ordinal type decides: ['a'..'z', '_'] is a set of Char, since
            // the one-character literals were made Chars above. Other lists, the empty one
            // included, keep the general set type.
            if (!elemT && lo->type->isOrdinal()) elemT = lo->type;
            s->items.push_back({lo, hi});
            if (!accept(Tok::Comma)) break;
        }
    }
    expect(Tok::RBrack);
    if (elemT && elemT->kind == TK::Char) s->type = BT().tSetOfChar;
    return s;
}

Expr* Compiler::designator() {
    Token at = tk();
    Expr* e;
    if (accept(Tok::LParen)) {
        e = expr();
        expect(Tok::RParen);
        return postfix(e);
    }
    QString name = ident();
    e = identExpr(at, name);
    return postfix(e);
}

// Parses expressions up to the closing token, with the opening one already consumed by the caller.
// An empty list is allowed and returned as such. The limit is tested after adding, so 256
// arguments pass and the next one is refused.
std::vector<Expr*> Compiler::argList(Tok close) {
    std::vector<Expr*> args;
    if (accept(close)) return args;
    for (;;) {
        args.push_back(expr());
        if (args.size() > 256) fail(QStringLiteral("Too many actual parameters"));
        if (!accept(Tok::Comma)) break;
    }
    expect(close);
    return args;
}

// The static type of a host item. Where the host declared no type, or the class of an object is
// not known, the answer is Variant, which leaves the checks to run time. A procedure gives Void,
// which coerce rejects when a value is needed.
TypeP Compiler::exprTypeOfHost(HostItem* item) {
    switch (item->kind) {
    case HostItem::Function:
        if (!item->decl.hasResult()) return BT().tVoid;
        return item->decl.resultType.isEmpty() ? BT().tVar : typeFromName(item->decl.resultType, scope);
    case HostItem::Object: {
        TfsClassVariable* c = ObjectClass(item->value);
        return c ? typeFromName(c->Name(), scope) : BT().tVar;
    }
    case HostItem::Variable:
        return item->typeName.isEmpty() ? BT().tVar : typeFromName(item->typeName, scope);
    default:
        return BT().tVar;
    }
}

// Turns a name registered by the host into a node and consumes what belongs to it: the arguments
// of a function, the bracketed value of a cast, or the constructor call after a class name.
Expr* Compiler::hostItemRef(HostItem* item, const Token& at, const QString& name) {
    if (item->kind == HostItem::Const) {
        // A host constant becomes a constant node holding its present value, so folding can use
        // it. Boxed and object types cannot be built by constOf from a declared type, hence the
        // fall back to Variant.
        TypeP t = item->enumType ? item->enumType.get()
                                 : (item->typeName.isEmpty() ? BT().tVar : typeFromName(item->typeName, scope));
        if (t->storage() == SK::P || t->kind == TK::Obj) t = BT().tVar;
        return constOf(t, item->value, at);
    }
    auto* x = node<ExtRef>(at);
    x->name = name;
    x->upper = up(name);
    TypeP rt = exprTypeOfHost(item);
    if (item->kind == HostItem::Function) {
        if (accept(Tok::LParen)) {
            x->hasParens = true;
            std::vector<Expr*> args = argList(Tok::RParen);
            const auto& ps = item->decl.params;
            if (args.size() > ps.size()) failAt(at, QStringLiteral("Too many actual parameters"));
            for (size_t k = 0; k < args.size(); ++k) {
                // Var and out arguments go as the variable itself, because a conversion node could
                // not be written to. The others are converted by hostArg according to the declared
                // parameter type.
                if (ps[k].mode == PMode::Var || ps[k].mode == PMode::Out) {
                    if (!args[k]->assignable()) failAt(at, QStringLiteral("Variable required"));
                    x->args.push_back(args[k]);
                } else {
                    x->args.push_back(hostArg(args[k], ps[k].typeName, at));
                }
            }
        }
        size_t need = 0;
        for (const auto& p : item->decl.params)
            if (!p.hasDefault) ++need;
        if (x->args.size() < need) {
            // a required parameter without default
            size_t firstReq = 0;
            for (size_t k = 0; k < item->decl.params.size(); ++k)
                if (!item->decl.params[k].hasDefault) firstReq = k;
            if (x->args.size() <= firstReq) failAt(at, QStringLiteral("Not enough actual parameters"));
        }
    } else if (item->kind == HostItem::Class) {
        // T.Create(...) or T(x)
        if (is(Tok::LParen)) {
            ++pos;
            Expr* a = expr();
            expect(Tok::RParen);
            TypeP t = typeFromName(item->name, scope);
            // T(x) goes through Variant first and is then given the type T, so the operand must be
            // something coerce accepts as a Variant.
            return castTo(coerce(a, BT().tVar, at), t, at);
        }
        if (is(Tok::Dot)) {
            ++pos;
            Token mt = tk();
            QString m = ident();
            auto* cc = node<CtorCall>(mt);
            cc->cls = item->cls.get();
            cc->clsName = item->name;
            cc->upper = up(m);
            cc->type = typeFromName(item->name, scope);
            MemberEntry* me = findMember(item->cls.get(), cc->upper);
            // In lenient mode a constructor name missing from the class is left for run time;
            // otherwise it is an error at the name itself, not at the class.
            if (!me && !lenient) failAt(mt, QStringLiteral("Undeclared identifier: '%1'").arg(m));
            if (me && me->kind != MemberEntry::Constructor) {
                // a class method called through the class: treat like a constructor call site anyway
            }
            if (accept(Tok::LParen)) {
                auto args = argList(Tok::RParen);
                for (auto* a : args) cc->args.push_back(coerce(a, BT().tVar, mt));
            }
            return cc;
        }
        failAt(at, QStringLiteral("'.' expected"));
    } else if (item->kind == HostItem::EnumType || item->kind == HostItem::Alias) {
        if (accept(Tok::LParen)) {
            Expr* a = expr();
            expect(Tok::RParen);
            return castTo(a, typeFromName(item->name, scope), at);
        }
        failAt(at, QStringLiteral("'(' expected"));
    }
    return hostValue(x, rt, at);
}

// A value the host gives as a Variant, seen as its declared type (a procedure gives none).
Expr* Compiler::hostValue(Expr* x, TypeP t, const Token& at) {
    if (t->kind == TK::Void) {
        x->type = BT().tVoid;
        return x;
    }
    if (t->storage() == SK::V) {
        x->type = t;
        return x;
    }
    // The node itself yields a Variant, and a conversion on top of it gives the declared type.
    // Code that looks for the MemberRef afterwards has to look through that conversion, as postfix
    // does.
    x->type = BT().tVar;
    return castTo(x, t, at);
}

// An argument of a late-bound call: a variable goes as it is (it may be a var parameter), any
// other value as a Variant.
Expr* Compiler::lateArg(Expr* a, const Token& at) { return a->assignable() ? a : coerce(a, BT().tVar, at); }

// Resolves a name in a fixed order: fields and known members of with-objects, script symbols,
// built-in types, intrinsics and host items, late-bound with-objects, and last a late-bound name
// in lenient mode. The first match wins, so moving a step changes which declaration hides which.
Expr* Compiler::identExpr(const Token& at, const QString& name) {
    QString u = up(name);
    // with objects
    for (size_t k = withs.size(); k-- > 0;) {
        const WithItem& w = withs[k];
        if (w.type->kind == TK::Record) {
            for (const auto& f : w.type->fields) {
                if (f.name.compare(name, Qt::CaseInsensitive) != 0) continue;
                // A with-object lives in a slot of the current routine, so a temporary symbol is
                // enough to let varRef build the access to it.
                Sym rs;
                rs.k = Sym::Var;
                rs.type = w.type;
                rs.slot = w.slot;
                rs.level = cur->level;
                return memberOf(varRef(rs, at), at, name);
            }
            continue;
        }
        if (w.type->kind == TK::Obj) {
            TfsClassVariable* cls = findClass(w.type->clsName);
            if (cls && findMember(cls, u)) {
                Sym s;
                s.k = Sym::Var;
                s.type = w.type;
                s.slot = w.slot;
                s.level = cur->level;
                Expr* obj = varRef(s, at);
                return memberOf(obj, at, name);
            }
        }
    }
    int sl = 0;
    const Sym* s = lookup(u, &sl);
    if (s) {
        switch (s->k) {
        case Sym::Var:
            return varRef(*s, at);
        case Sym::Const:
            // The same node is returned for each use of the constant. Callers must treat it as
            // read-only and build a new node when they want another value or type.
            return s->cval;
        case Sym::TypeS:
            if (accept(Tok::LParen)) {
                Expr* a = expr();
                expect(Tok::RParen);
                return intCast(a, s->type, at);
            }
            failAt(at, QStringLiteral("'(' expected"));
        case Sym::Proc: {
            Routine* r = s->routine;
            // assignment to the function name inside the function sets Result
            if (is(Tok::Assign) && r->result) {
                for (Routine* q = cur; q; q = q->parent) {
                    if (q == r) {
                        Sym rs;
                        rs.k = Sym::Var;
                        rs.type = r->result;
                        rs.slot = 0;
                        rs.level = r->level;
                        return varRef(rs, at);
                    }
                }
            }
            // Brackets are optional: a routine name alone is a call without arguments, and
            // scriptCall then checks that the parameters have defaults.
            std::vector<Expr*> args;
            if (accept(Tok::LParen)) args = argList(Tok::RParen);
            return scriptCall(r, at, std::move(args));
        }
        }
    }
    // built-in types as casts
    if (TypeP bt = builtinType(u)) {
        if (accept(Tok::LParen)) {
            Expr* a = expr();
            expect(Tok::RParen);
            // Char(65) is compiled as Chr(65), so a constant operand folds to the character at
            // once.
            if (bt->kind == TK::Char && a->type->kind == TK::Int) {
                auto* in = node<Intrinsic>(at);
                in->op = inChr;
                in->type = BT().tChar;
                in->args.push_back(a);
                return constFold(in);
            }
            if (bt->isOrdinal() && a->type->kind == TK::Char) return a->type == bt ? a : castTo(a, bt, at);
            return intCast(a, bt, at);
        }
        failAt(at, QStringLiteral("'(' expected"));
    }
    HostItem* h = hostLookup(u);
    int iop = intrinsicByName(u);
    // A host item of the same name hides the intrinsic, unless that item is itself marked as one.
    if (iop && (!h || h->intrinsic)) {
        // High(T) / Low(T) of a type name
        if ((iop == inHigh || iop == inLow) && is(Tok::LParen) && tkAt(pos + 1).kind == Tok::Ident &&
            tkAt(pos + 2).kind == Tok::RParen) {
            if (TypeP t = typeNamedBy(up(tkAt(pos + 1).text))) {
                Expr* b = ordinalBound(t, iop == inHigh, at);
                if (!b) failAt(tkAt(pos + 1), QStringLiteral("Ordinal type required"));
                pos += 3;
                return b;
            }
        }
        std::vector<Expr*> args;
        if (accept(Tok::LParen)) args = argList(Tok::RParen);
        return intrinsicCall(iop, at, std::move(args));
    }
    if (h) return hostItemRef(h, at, name);
    // a Variant with-object: late bound
    for (size_t k = withs.size(); k-- > 0;) {
        if (withs[k].type->kind == TK::Record) continue;
        // Takes a Variant or an object whose class is not registered, innermost first. An object
        // of a known class was already asked for the member above and is passed over, so its
        // unknown names still reach the error below.
        if (withs[k].type->kind != TK::Obj || !findClass(withs[k].type->clsName)) {
            Sym ws;
            ws.k = Sym::Var;
            ws.type = withs[k].type;
            ws.slot = withs[k].slot;
            ws.level = cur->level;
            return memberOf(varRef(ws, at), at, name);
        }
    }
    if (lenient) {
        // Any name still unknown becomes an external reference of type Variant, resolved when the
        // script runs. Variables are passed as they stand, because the parameter modes are not
        // known yet.
        auto* x = node<ExtRef>(at);
        x->name = name;
        x->upper = u;
        x->type = BT().tVar;
        if (accept(Tok::LParen)) {
            x->hasParens = true;
            auto args = argList(Tok::RParen);
            for (auto* a : args) x->args.push_back(lateArg(a, at));
        }
        return x;
    }
    failAt(at, QStringLiteral("Undeclared identifier: '%1'").arg(name));
}

// Adds what follows a value, one step per turn, so a.b[1].c is built from the left with the result
// of one step as the base of the next. It returns at the first token it does not know and leaves
// that token to the caller.
Expr* Compiler::postfix(Expr* e) {
    for (;;) {
        Token at = tk();
        if (accept(Tok::Dot)) {
            Token nt = tk();
            QString name = ident();
            e = memberOf(e, nt, name);
            continue;
        }
        if (is(Tok::LBrack)) {
            ++pos;
            std::vector<Expr*> idx = argList(Tok::RBrack);
            if (idx.empty()) failAt(at, QStringLiteral("Expression expected"));
            TypeP t = e->type;
            if (t->kind == TK::Str) {
                if (idx.size() != 1) failAt(at, QStringLiteral("Too many indices"));
                auto* s = node<StrIndex>(at);
                s->s = e;
                s->i = coerce(idx[0], BT().tInt64, at);
                s->type = BT().tChar;
                e = s;
                continue;
            }
            if (t->kind == TK::Array || t->kind == TK::DynArray) {
                size_t k = 0;
                // a[i, j] is built like a[i][j]: each index adds one ArrIndex whose type is the
                // element type, and the next index applies to that. For an array of strings the
                // last index may pick a character, so names[2, 1] is the first character of
                // names[2].
                while (k < idx.size()) {
                    if (e->type->kind != TK::Array && e->type->kind != TK::DynArray) {
                        if (e->type->kind == TK::Str && k + 1 == idx.size()) {
                            auto* s = node<StrIndex>(at);
                            s->s = e;
                            s->i = coerce(idx[k], BT().tInt64, at);
                            s->type = BT().tChar;
                            e = s;
                            ++k;
                            continue;
                        }
                        failAt(at, QStringLiteral("Too many indices"));
                    }
                    auto* a = node<ArrIndex>(at);
                    a->arr = e;
                    a->idx.push_back(coerce(idx[k], BT().tInt64, at));
                    a->type = e->type->elem;
                    e = a;
                    ++k;
                }
                continue;
            }
            if (t->kind == TK::Obj) {
                // default property of the object's class
                TfsClassVariable* cls = findClass(t->clsName);
                MemberEntry* dp = nullptr;
                // The nearest class up the ancestor chain that has a default property supplies it,
                // so list[i] compiles as the named property with i as its argument. An object
                // without one goes on to the Variant indexing below.
                for (TfsClassVariable* c = cls; c && !dp; c = c->Ancestor()) dp = c->DefaultProperty();
                if (dp) {
                    auto* m = node<MemberRef>(at);
                    m->obj = e;
                    m->name = dp->name;
                    m->upper = dp->upper;
                    m->indexed = true;
                    for (auto* i : idx) m->args.push_back(coerce(i, BT().tVar, at));
                    e = hostValue(m, dp->typeName.isEmpty() ? BT().tVar : typeFromName(dp->typeName, scope), at);
                    continue;
                }
            }
            if (t->storage() == SK::V || t->kind == TK::Obj) {
                auto* base = dynamic_cast<VarRef*>(e);
                VarIndex* v;
                // One index on a plain variable gets its own node, which also records the slot of
                // a local base and of a local integer index. Several indices, or a base that is
                // itself computed, use the general node.
                if (base && idx.size() == 1 && t->storage() == SK::V) {
                    auto* ve = node<VarElem>(at);
                    ve->base = base;
                    if (base->mode == VMode::Local) ve->baseLocal = base->idx;
                    ve->indexLocal = localIntSlot(idx[0]);
                    v = ve;
                } else
                    v = node<VarIndex>(at);
                v->v = e;
                for (auto* i : idx) {
                    // Index values are kept in their own type here and not converted to Variant,
                    // so types that cannot serve as an index are refused explicitly.
                    if (i->type->storage() == SK::P || i->type->kind == TK::Void)
                        failAt(at, QStringLiteral("Incompatible types"));
                    v->idx.push_back(i);
                }
                v->type = BT().tVar;
                e = v;
                continue;
            }
            failAt(at, QStringLiteral("Array type required"));
        }
        if (is(Tok::LParen)) {
            // call of a late-bound member value with arguments
            // (also when the member was converted to its declared type)
            auto* c = dynamic_cast<CastE*>(e);
            // memberOf takes brackets itself for members it knows as methods, so this is reached
            // for values bound late or declared as properties. Arguments are added to the existing
            // MemberRef and e stays the same, its conversion included. The test of hasParens stops
            // a second argument list from joining the first.
            if (auto* m = dynamic_cast<MemberRef*>(c ? c->a : e); m && !m->hasParens && !m->indexed) {
                ++pos;
                auto args = argList(Tok::RParen);
                m->hasParens = true;
                for (auto* a : args) m->args.push_back(lateArg(a, at));
                continue;
            }
            return e;
        }
        // The pointer mark is accepted and adds nothing, so p^.x is compiled as p.x.
        if (accept(Tok::Caret)) continue;
        return e;
    }
}

// Builds the access to a named member of obj, with pos just behind the name. Record fields are
// resolved completely here. For objects a known class supplies result type and parameter checks; a
// name the class does not know, or a Variant base, is bound at run time and typed as Variant.
Expr* Compiler::memberOf(Expr* obj, const Token& at, const QString& name) {
    QString u = up(name);
    if (obj->type->kind == TK::Record) {
        for (const auto& f : obj->type->fields) {
            if (f.name.compare(name, Qt::CaseInsensitive) == 0) {
                auto* fr = node<FieldRef>(at);
                fr->rec = obj;
                fr->index = f.index;
                fr->type = f.type;
                return fr;
            }
        }
        failAt(at, QStringLiteral("Undeclared identifier: '%1'").arg(name));
    }
    if (obj->type->storage() != SK::V) failAt(at, QStringLiteral("Record, object or class type required"));
    auto* m = node<MemberRef>(at);
    m->obj = obj;
    m->name = name;
    m->upper = u;
    TypeP t = BT().tVar;
    MemberEntry* me = nullptr;
    if (obj->type->kind == TK::Obj) {
        if (TfsClassVariable* cls = findClass(obj->type->clsName)) me = findMember(cls, u);
    }
    if (me) {
        switch (me->kind) {
        case MemberEntry::Property:
            t = me->typeName.isEmpty() ? BT().tVar : typeFromName(me->typeName, scope);
            break;
        case MemberEntry::IndexProperty:
            t = me->typeName.isEmpty() ? BT().tVar : typeFromName(me->typeName, scope);
            // Without a bracket the property stays unindexed in the node, and postfix may still
            // index the value it yields.
            if (is(Tok::LBrack)) {
                ++pos;
                auto idx = argList(Tok::RBrack);
                m->indexed = true;
                for (auto* i : idx) m->args.push_back(coerce(i, BT().tVar, at));
            }
            break;
        case MemberEntry::Method:
        case MemberEntry::Constructor: {
            t = me->decl.hasResult()
                    ? (me->decl.resultType.isEmpty() ? BT().tVar : typeFromName(me->decl.resultType, scope))
                    : BT().tVoid;
            if (accept(Tok::LParen)) {
                m->hasParens = true;
                auto args = argList(Tok::RParen);
                const auto& ps = me->decl.params;
                if (args.size() > ps.size()) failAt(at, QStringLiteral("Too many actual parameters"));
                for (size_t k = 0; k < args.size(); ++k) {
                    bool isVar = ps[k].mode == PMode::Var || ps[k].mode == PMode::Out;
                    if (isVar && !args[k]->assignable()) failAt(at, QStringLiteral("Variable required"));
                    m->args.push_back(isVar ? args[k] : hostArg(args[k], ps[k].typeName, at));
                }
            }
            size_t req = 0;
            for (size_t k = 0; k < me->decl.params.size(); ++k)
                if (!me->decl.params[k].hasDefault) req = k + 1;
            if (m->args.size() < req) failAt(at, QStringLiteral("Not enough actual parameters"));
            break;
        }
        case MemberEntry::Event:
            t = BT().tVar;
            break;
        }
    }
    if (!me && is(Tok::LBrack)) {
        // a late-bound indexed property: V.Item[i]
        ++pos;
        auto idx = argList(Tok::RBrack);
        m->indexed = true;
        for (auto* i : idx) m->args.push_back(coerce(i, BT().tVar, at));
    }
    return hostValue(m, t, at);
}

// Builds the call of a routine of the script: arguments are matched by position, missing ones
// filled from defaults, and the link to the enclosing frame worked out at the end.
Expr* Compiler::scriptCall(Routine* r, const Token& at, std::vector<Expr*> args) {
    auto* c = node<ScriptCall>(at);
    r->referenced = true;
    c->r = r;
    c->type = r->result ? r->result : BT().tVoid;
    if (args.size() > r->params.size()) failAt(at, QStringLiteral("Too many actual parameters"));
    for (size_t k = 0; k < r->params.size(); ++k) {
        const Param& p = r->params[k];
        ArgSpec a;
        if (k < args.size()) {
            if (p.mode == PMode::Var || p.mode == PMode::Out) {
                Expr* x = args[k];
                // A conversion over a variable cannot be passed by reference. Where the variable
                // underneath has the storage the parameter expects, the conversion is taken off
                // again and the variable itself is passed.
                if (auto* ce = dynamic_cast<CastE*>(x);
                    ce && ce->a->assignable() && ce->a->type->storage() == p.type->storage())
                    x = ce->a;
                // only storage cells can be passed by reference
                if (!dynamic_cast<VarRef*>(x) && !dynamic_cast<ElemRef*>(x))
                    failAt(at, QStringLiteral("Variable required"));
                a.e = x;
                a.byRef = true;
                if (x->type->storage() != p.type->storage() ||
                    (p.type->storage() == SK::P && x->type->kind != p.type->kind)) {
                    // different types: copied into a temporary of the parameter's type and back after the call
                    if (x->type->storage() == SK::P || p.type->storage() == SK::P || evaluating)
                        failAt(at, QStringLiteral("Types of actual and formal var parameters must be identical"));
                    // The temporary is a hidden local of the calling routine. It is needed because
                    // the callee works on a cell of its parameter's storage kind: an Integer
                    // variable given for a var Variant has no such cell.
                    a.temp = addLocal(QStringLiteral("$varg"), p.type, at);
                }
            } else {
                a.e = coerce(args[k], p.type, at);
            }
        } else {
            if (!p.hasDefault) failAt(at, QStringLiteral("Not enough actual parameters"));
            if (p.mode == PMode::Var || p.mode == PMode::Out)
                failAt(at, QStringLiteral("Not enough actual parameters"));
            // A default value becomes a new constant for this call. constOf cannot build boxed
            // types, so those defaults are passed as Variants.
            a.e = constOf(p.type->storage() == SK::P ? BT().tVar : p.type, p.defValue, at);
        }
        if (a.temp >= 0) c->hasTemps = true;
        c->args.push_back(a);
    }
    // static link
    if (r->level == 0)
        c->linkUp = -1;
    else
        c->linkUp = cur->level - (r->level - 1);
    return c;
}

// Chooses the node for two finished operands. The typed cases come first and the Variant operation
// after them, so the slower general form is used only where the operand types leave no better one.
// Operand types that fit no case end in the error at the bottom.
Expr* Compiler::binary(Tok op, Expr* a, Expr* b, const Token& at) {
    TypeP ta = a->type, tb = b->type;
    bool va = ta->storage() == SK::V, vb = tb->storage() == SK::V;
    auto varBin = [&](rtl::VarOp vop) -> Expr* {
        auto* n = node<VarBin>(at);
        n->op = vop;
        n->a = coerce(a, BT().tVar, at);
        n->b = coerce(b, BT().tVar, at);
        n->type = BT().tVar;
        // Runs after both conversions, because it is given the final operands.
        n->ai.set(n->a);
        n->bi.set(n->b);
        return n;
    };
    // Width of an integer operation: Int64 when an operand is Int64, or when a Cardinal meets an
    // operand that may be negative (their ranges together need 64 bits); Cardinal when both are
    // unsigned; otherwise Integer, wrapping around in 32 bits. A shift takes the left operand's width.
    auto isI64 = [](TypeP t) { return t->kind == TK::Int && t->sub == I64; };
    auto isU32 = [](TypeP t) { return t->kind == TK::Int && t->sub == U32; };
    auto unsignedOperand = [](Expr* e) {
        TypeP t = e->type;
        if (t->kind == TK::Enum || t->sub == U32 || t->sub == U16 || t->sub == U8) return true;
        // A constant counts by its value: a Cardinal plus the literal 1 stays a Cardinal, while a
        // Cardinal plus an Integer variable is computed in Int64, as the variable may be negative.
        return e->isConst() && e->evalInt(ctx()) >= 0;
    };
    auto width = [&]() {
        if (isI64(ta) || isI64(tb)) return IntW::I64;
        if (isU32(ta) || isU32(tb)) return unsignedOperand(a) && unsignedOperand(b) ? IntW::U32 : IntW::I64;
        return IntW::I32;
    };
    auto shiftWidth = [&]() { return isI64(ta) ? IntW::I64 : isU32(ta) ? IntW::U32 : IntW::I32; };
    auto isInt = [](TypeP t) { return t->kind == TK::Int || t->kind == TK::Enum; };
    auto isNum = [](TypeP t) { return t->kind == TK::Int || t->kind == TK::Float || t->kind == TK::Currency; };
    auto floatType = [&]() {
        return (ta->kind == TK::Currency || tb->kind == TK::Currency)
                   ? BT().tCurrency
                   : ((ta->kind == TK::Float && ta->sub == FDate) || (tb->kind == TK::Float && tb->sub == FDate)
                          ? BT().tDate
                          : BT().tFloat);
    };
    switch (op) {
    case Tok::Plus:
    case Tok::Minus:
    case Tok::Star: {
        if (ta->kind == TK::Set && tb->kind == TK::Set) {
            auto* n = node<SetBin>(at);
            n->a = a;
            n->b = b;
            n->op = op == Tok::Plus ? '+' : op == Tok::Minus ? '-' : '*';
            // An empty bracket list has no element type, so the other operand's type is taken and
            // the result still knows what it holds.
            n->type = ta->elem ? ta : tb;
            return n;
        }
        if (op == Tok::Plus && !va && !vb && ta->isStringish() && tb->isStringish()) {
            // a chain s1 + s2 + ... grows one node (the left operand is the chain built so far and
            // nothing else refers to it), so a long chain compiles in linear time
            auto* n = dynamic_cast<ConcatN*>(a);
            if (!n) {
                n = node<ConcatN>(at);
                n->type = BT().tStr;
                n->parts.push_back(a);
                // Counts the parts that are not constant. While it is 0 the whole chain can be
                // folded; with the first variable part that ends, and later constants are simply
                // appended.
                n->variableParts = a->isConst() ? 0 : 1;
            }
            n->parts.push_back(b);
            if (!b->isConst()) ++n->variableParts;
            return n->variableParts ? n : constFold(n);
        }
        if (!va && !vb && isInt(ta) && isInt(tb)) {
            IntW w = width();
            if (op == Tok::Plus) return intOp<OpAdd, W32<OpAdd>, WU32<OpAdd>>(w, a, b, true, at);
            if (op == Tok::Minus) return intOp<OpSub, W32<OpSub>, WU32<OpSub>>(w, a, b, true, at);
            return intOp<OpMul, W32<OpMul>, WU32<OpMul>>(w, a, b, true, at);
        }
        if (!va && !vb && isNum(ta) && isNum(tb)) {
            Bin* n = op == Tok::Plus    ? (Bin*)node<BinF<FAdd>>(at)
                     : op == Tok::Minus ? (Bin*)node<BinF<FSub>>(at)
                                        : (Bin*)node<BinF<FMul>>(at);
            n->a = a;
            n->b = b;
            n->type = floatType();
            // A product with a date is no longer a date, so the type falls back to a plain float.
            // Sums and differences keep the date type.
            if (op == Tok::Star && n->type->kind == TK::Float && n->type->sub == FDate) n->type = BT().tFloat;
            return constFold(n);
        }
        if (va || vb || ta->isStringish() || tb->isStringish())
            return varBin(op == Tok::Plus    ? rtl::VarOp::Add
                          : op == Tok::Minus ? rtl::VarOp::Subtract
                                             : rtl::VarOp::Multiply);
        break;
    }
    case Tok::Slash: {
        if (!va && !vb && isNum(ta) && isNum(tb)) {
            // The slash yields a float even for two integers: 7 / 2 is 3.5. Only a Currency
            // operand changes the result type.
            auto* n = node<BinF<FDiv>>(at);
            n->a = a;
            n->b = b;
            n->type = (ta->kind == TK::Currency || tb->kind == TK::Currency) ? BT().tCurrency : BT().tFloat;
            return constFold(n);
        }
        if (va || vb || ta->kind == TK::Str || tb->kind == TK::Str) return varBin(rtl::VarOp::Divide);
        break;
    }
    case Tok::kDiv:
    case Tok::kMod:
    case Tok::kShl:
    case Tok::kShr: {
        if (!va && !vb && isInt(ta) && isInt(tb)) {
            // Tells intOp whether folding is allowed. A constant divisor of 0 must not be
            // evaluated while compiling, so the division stays and fails when it is reached.
            bool kOk = b->isConst() && b->evalInt(ctx()) != 0;
            if ((op == Tok::kDiv || op == Tok::kMod) && kOk && !a->isConst() && width() == IntW::I32) {
                const int64_t k = b->evalInt(ctx());
                // The divisor must fit 32 bits. 1 and -1 are left to the general operation;
                // dividing -2147483648 by -1 is the case whose result does not fit an Integer.
                if (k >= INT32_MIN && k <= INT32_MAX && k != 1 && k != -1) {
                    DivModK32* n = op == Tok::kDiv ? (DivModK32*)node<DivK32>(at) : (DivModK32*)node<ModK32>(at);
                    n->a = a;
                    n->la = localIntSlot(a);
                    n->setDivisor(k);
                    n->type = BT().tInt;
                    return n;
                }
            }
            if (op == Tok::kDiv) return intOp<OpDiv, OpDiv32, OpDivU32>(width(), a, b, kOk, at);
            if (op == Tok::kMod) return intOp<OpMod, OpMod32, OpModU32>(width(), a, b, kOk, at);
            // The width comes from the left operand alone: an Integer shifted by an Int64 count
            // still gives an Integer.
            if (op == Tok::kShl) return intOp<OpShl, OpShl32, OpShlU32>(shiftWidth(), a, b, true, at);
            return intOp<OpShr, OpShr32, OpShrU32>(shiftWidth(), a, b, true, at);
        }
        if (va || vb || ta->kind == TK::Str || tb->kind == TK::Str || ta->kind == TK::Float || tb->kind == TK::Float)
            return varBin(op == Tok::kDiv   ? rtl::VarOp::IntDivide
                          : op == Tok::kMod ? rtl::VarOp::Modulus
                          : op == Tok::kShl ? rtl::VarOp::ShiftLeft
                                            : rtl::VarOp::ShiftRight);
        break;
    }
    case Tok::kAnd:
    case Tok::kOr:
    case Tok::kXor: {
        if (ta->kind == TK::Bool && tb->kind == TK::Bool) {
            Bin* n = op == Tok::kAnd  ? (Bin*)node<AndB>(at)
                     : op == Tok::kOr ? (Bin*)node<OrB>(at)
                                      : (Bin*)node<XorB>(at);
            n->a = a;
            n->b = b;
            n->type = BT().tBool;
            return constFold(n);
        }
        if (!va && !vb && isInt(ta) && isInt(tb)) {
            IntW w = width();
            if (op == Tok::kAnd) return intOp<OpAnd, W32<OpAnd>, WU32<OpAnd>>(w, a, b, true, at);
            if (op == Tok::kOr) return intOp<OpOr, W32<OpOr>, WU32<OpOr>>(w, a, b, true, at);
            return intOp<OpXor, W32<OpXor>, WU32<OpXor>>(w, a, b, true, at);
        }
        // Reached for mixed operands such as Boolean with Variant or Boolean with Integer. Whether
        // the operation is logical or bitwise is not settled here, so both sides go as Variants.
        // Strings and floats are not accepted and end in the error.
        if ((va || ta->kind == TK::Bool || isInt(ta)) && (vb || tb->kind == TK::Bool || isInt(tb))) {
            if (op == Tok::kXor) return varBin(rtl::VarOp::Xor);
            auto* n = node<VarAndOr>(at);
            n->isOr = op == Tok::kOr;
            n->a = coerce(a, BT().tVar, at);
            n->b = coerce(b, BT().tVar, at);
            n->type = BT().tVar;
            return n;
        }
        break;
    }
    default:
        break;
    }
    incompatible(ta, tb, at);
}

// Compiles comparisons and in. The order of the tests matters: objects and nil come before
// Variants, since both are held as Variants but objects allow only = and <>, and characters come
// before general strings so that they compare as codes.
Expr* Compiler::relational(Tok op, Expr* a, Expr* b, const Token& at) {
    TypeP ta = a->type, tb = b->type;
    if (op == Tok::kIn) {
        if (tb->kind == TK::Set) {
            // The element must have integer storage to be looked up. Ordinals go as they are, a
            // string is converted to a Char, other types to an Integer.
            Expr* elem = ta->isOrdinal() ? a : coerce(a, ta->kind == TK::Str ? BT().tChar : BT().tInt, at);
            auto* k = dynamic_cast<ConstExpr*>(constFold(b));
            if (k && k->box) { // a constant set: a bit test
                auto* n = node<InConstSet>(at);
                n->a = elem;
                // The bits are taken out of the folded set once, so a test such as c in ['a'..'z']
                // does not build the set each time it runs.
                n->bits = static_cast<SetBox*>(k->box)->bits;
                n->type = BT().tBool;
                return n;
            }
            auto* n = node<InSet>(at);
            n->a = elem;
            n->b = b;
            n->type = BT().tBool;
            return n;
        }
        failAt(at, QStringLiteral("Set type required"));
    }
    CmpOp c = op == Tok::Eq   ? CmpOp::Eq
              : op == Tok::Ne ? CmpOp::Ne
              : op == Tok::Lt ? CmpOp::Lt
              : op == Tok::Le ? CmpOp::Le
              : op == Tok::Gt ? CmpOp::Gt
                              : CmpOp::Ge;
    // Completes a comparison node and folds it. It reads a and b by reference, so a conversion
    // assigned to them before the call takes effect. For integer comparisons it also notes
    // operands that are local integer slots.
    auto mk = [&](auto* n) -> Expr* {
        n->a = a;
        n->b = b;
        n->op = c;
        n->type = BT().tBool;
        if constexpr (std::is_same_v<decltype(n), CmpI*>) {
            n->la = localIntSlot(a);
            n->lb = localIntSlot(b);
        }
        return constFold(n);
    };
    // an integer comparison: a node of its operator, the right operand taken as it stands when
    // it is a constant
    auto cmpI = [&]() -> CmpI* {
        auto make = [&](auto* n) -> CmpI* {
            // A constant on the right is stored in the node itself. With two constants this is
            // skipped, because the comparison is folded as a whole.
            if (b->isConst() && !a->isConst()) {
                n->kb = true;
                n->k = b->evalInt(ctx());
            }
            return n;
        };
        switch (c) {
        case CmpOp::Eq:
            return make(node<CmpIO<CmpOp::Eq>>(at));
        case CmpOp::Ne:
            return make(node<CmpIO<CmpOp::Ne>>(at));
        case CmpOp::Lt:
            return make(node<CmpIO<CmpOp::Lt>>(at));
        case CmpOp::Le:
            return make(node<CmpIO<CmpOp::Le>>(at));
        case CmpOp::Gt:
            return make(node<CmpIO<CmpOp::Gt>>(at));
        case CmpOp::Ge:
            break;
        }
        return make(node<CmpIO<CmpOp::Ge>>(at));
    };
    auto asVariants = [&](auto* n) -> Expr* { // both sides as Variants
        n->a = coerce(a, BT().tVar, at);
        n->b = coerce(b, BT().tVar, at);
        n->type = BT().tBool;
        return n;
    };
    bool objA = ta->kind == TK::Obj || ta->kind == TK::Nil, objB = tb->kind == TK::Obj || tb->kind == TK::Nil;
    if ((objA && (objB || tb->storage() == SK::V)) || (objB && ta->storage() == SK::V)) {
        if (c != CmpOp::Eq && c != CmpOp::Ne)
            failAt(at, QStringLiteral("Operator not applicable to this operand type"));
        if ((ta->kind == TK::Var && !objA) || (tb->kind == TK::Var && !objB)) {
            // Variant = nil: compare as objects
        }
        auto* n = node<CmpObj>(at);
        n->ne = c == CmpOp::Ne;
        return asVariants(n);
    }
    auto variantCmp = [&] {
        auto* n = node<CmpV>(at);
        n->op = c;
        return asVariants(n);
    };
    if (ta->storage() == SK::V || tb->storage() == SK::V) return variantCmp();
    if (ta->kind == TK::Set && tb->kind == TK::Set) return mk(node<CmpSet>(at));
    if (ta->isStringish() && tb->isStringish()) {
        if (ta->kind == TK::Char && tb->kind == TK::Char) return mk(cmpI());
        if (ta->kind == TK::Char) {
            if (auto* cb = dynamic_cast<ConstExpr*>(b); cb && cb->s.size() == 1) {
                // The conversion must come before cmpI, which reads the constant's integer value:
                // for c = 'x' the literal first becomes the Char 120, and that number is stored in
                // the node.
                b = coerce(b, BT().tChar, at);
                return mk(cmpI());
            }
        }
        if (tb->kind == TK::Char) {
            if (auto* ca = dynamic_cast<ConstExpr*>(a); ca && ca->s.size() == 1) {
                a = coerce(a, BT().tChar, at);
                return mk(cmpI());
            }
        }
        return mk(node<CmpS>(at));
    }
    // Integers, enumerations and Booleans compare by their stored number. A Char is left out, so
    // comparing a Char with a number does not silently use its code.
    if (ta->storage() == SK::I && tb->storage() == SK::I && ta->kind != TK::Char && tb->kind != TK::Char)
        return mk(cmpI());
    if (ta->isNumeric() && tb->isNumeric()) return mk(node<CmpF>(at));
    // A string against a number is compared by Variant rules when the script runs, not by turning
    // the number into text here.
    if (ta->kind == TK::Str || tb->kind == TK::Str) return variantCmp(); // string against number
    incompatible(ta, tb, at);
}

// Explicit conversion (Byte(x), Integer(x), Int64(x)): between integer types the value is cut to
// the target's width and takes the target's type (Int64(i) * j multiplies in 64 bits).
Expr* Compiler::intCast(Expr* e, TypeP to, const Token& at) {
    // Cutting applies between two different integer types only; other pairs use the implicit
    // conversion. Byte(300) keeps the low 8 bits, 300 - 256 = 44, and a constant is folded at
    // once.
    if (to->kind != TK::Int || e->type->kind != TK::Int || e->type == to) return coerce(e, to, at);
    auto* n = node<NarrowI>(at);
    n->a = e;
    n->sub = to->sub;
    n->type = to;
    return constFold(n);
}

// The type a name stands for in High(T)/Low(T): a script type, a built-in type, a registered
// enumeration or alias; nullptr when the name is not a type (a variable, say).
TypeP Compiler::typeNamedBy(const QString& u) {
    // A script symbol hides the other meanings even when it is no type: with a variable named
    // Byte, High(Byte) is about the variable.
    if (const Sym* s = lookup(u)) return s->k == Sym::TypeS ? s->type : nullptr;
    if (TypeP b = builtinType(u)) return b;
    if (HostItem* h = hostLookup(u); h && (h->kind == HostItem::EnumType || h->kind == HostItem::Alias)) {
        TypeP t = typeFromName(h->name, scope);
        return t->kind == TK::Var ? nullptr : t;
    }
    return nullptr;
}

// High/Low of an ordinal type (or a static array type: its index bounds); nullptr otherwise.
Expr* Compiler::ordinalBound(TypeP t, bool high, const Token& at) {
    // The bound is an ordinary constant of type t, so it can be folded into further expressions.
    // For an array type it is retyped as Integer, because the result is an index.
    auto* c = node<ConstExpr>(at);
    c->type = t;
    switch (t->kind) {
    case TK::Int:
        switch (t->sub) {
        case I32:
            c->i = high ? INT32_MAX : INT32_MIN;
            break;
        case U32:
            c->i = high ? int64_t(UINT32_MAX) : 0;
            break;
        case I16:
            c->i = high ? INT16_MAX : INT16_MIN;
            break;
        case U16:
            c->i = high ? UINT16_MAX : 0;
            break;
        case I8:
            c->i = high ? INT8_MAX : INT8_MIN;
            break;
        case U8:
            c->i = high ? UINT8_MAX : 0;
            break;
        default:
            c->i = high ? INT64_MAX : INT64_MIN;
            break;
        }
        break;
    case TK::Bool:
        c->i = high ? 1 : 0;
        break;
    case TK::Char:
        c->i = high ? ansiChr(255).unicode() : 0;
        break; // Chr/Ord use Windows-1251 codes
    case TK::Enum:
        // Enumeration values are counted from 0, so three names give a highest value of 2. An
        // enumeration without names gives 0 and not -1.
        c->i = high ? std::max<int64_t>(t->enumNames.size() - 1, 0) : 0;
        break;
    case TK::Array:
        c->type = BT().tInt;
        c->i = high ? t->high : t->low;
        break;
    default:
        return nullptr;
    }
    return c;
}

// Checks argument counts and types of a built-in function, converts the arguments to what the
// operation reads, and sets the result type. The count must be checked before an argument is
// touched, because the helper arg indexes the list without a test.
Expr* Compiler::intrinsicCall(int op, const Token& at, std::vector<Expr*> args) {
    auto* n = node<Intrinsic>(at);
    n->op = op;
    auto need = [&](size_t lo, size_t hi) {
        if (args.size() < lo) failAt(at, QStringLiteral("Not enough actual parameters"));
        if (args.size() > hi) failAt(at, QStringLiteral("Too many actual parameters"));
    };
    auto arg = [&](size_t k, TypeP t) { return coerce(args[k], t, at); };
    auto unary = [&](TypeP result, TypeP param) { // f(x): x converted to param, a result of type result
        need(1, 1);
        n->type = result;
        n->args = {arg(0, param)};
    };
    switch (op) {
    case inLength:
        need(1, 1);
        n->type = BT().tInt;
        // Arrays and Variants go as they are, so that their own length can be taken. Anything else
        // is converted to a string first, so Length of a number counts the characters of its text.
        if (args[0]->type->kind == TK::Array || args[0]->type->kind == TK::DynArray)
            n->args.push_back(args[0]);
        else if (args[0]->type->storage() == SK::V)
            n->args.push_back(args[0]);
        else
            n->args.push_back(arg(0, BT().tStr));
        break;
    case inCopy:
        need(2, 3);
        n->type = BT().tStr;
        n->args = {arg(0, BT().tStr), arg(1, BT().tInt64)};
        if (args.size() > 2) n->args.push_back(arg(2, BT().tInt64));
        break;
    case inPos:
        need(2, 3);
        n->type = BT().tInt;
        n->args = {arg(0, BT().tStr), arg(1, BT().tStr)};
        if (args.size() > 2) n->args.push_back(arg(2, BT().tInt64));
        break;
    case inOrd:
        need(1, 1);
        n->type = BT().tInt;
        if (args[0]->type->kind == TK::Int) n->type = args[0]->type; // Ord of an Int64 stays 64-bit
        if (args[0]->type->storage() == SK::I)
            n->args.push_back(args[0]);
        else
            n->args.push_back(arg(0, BT().tChar));
        break;
    case inChr:
        unary(BT().tChar, BT().tInt64);
        break;
    case inHigh:
    case inLow:
        need(1, 1);
        // a variable of an ordinal type: the bounds of its type
        if (args[0]->type->isOrdinal()) return ordinalBound(args[0]->type, op == inHigh, at);
        n->type = BT().tInt;
        n->args.push_back(args[0]);
        if (args[0]->type->kind != TK::Array && args[0]->type->kind != TK::DynArray && args[0]->type->kind != TK::Str &&
            args[0]->type->storage() != SK::V)
            failAt(at, QStringLiteral("Array type required"));
        break;
    case inSetLength:
        need(2, 2);
        n->type = BT().tVoid;
        if (!args[0]->assignable()) failAt(at, QStringLiteral("Variable required"));
        // The argument is changed in place, so it must be a variable of a type that can be
        // resized. A static array is refused, as its bounds belong to its type.
        if (args[0]->type->kind != TK::Str && args[0]->type->kind != TK::DynArray && args[0]->type->storage() != SK::V)
            failAt(at, QStringLiteral("Incompatible types"));
        n->args = {args[0], arg(1, BT().tInt64)};
        break;
    case inAssigned:
        unary(BT().tBool, BT().tVar);
        break;
    case inIntToStr:
        need(1, 1);
        n->type = BT().tStr;
        n->args = {args[0]->type->storage() == SK::I ? args[0] : arg(0, BT().tInt64)};
        break;
    case inTrunc:
    case inRound:
        unary(BT().tInt64, BT().tFloat);
        break;
    case inFrac:
    case inInt:
    case inSqrt:
    case inSin:
    case inCos:
    case inExp:
    case inLn:
        unary(BT().tFloat, BT().tFloat);
        break;
    case inPi:
        need(0, 0);
        n->type = BT().tFloat;
        break;
    case inAbs:
    case inSqr:
        need(1, 1);
        if (args[0]->type->kind == TK::Int) {
            // A Cardinal argument gives an Int64 as an Int64 does, while narrower types compute as
            // Integer. Types other than integers, Currency included, are computed as floats.
            n->type = args[0]->type->sub == I64 || args[0]->type->sub == U32 ? BT().tInt64 : BT().tInt;
            n->args = {args[0]};
        } else {
            n->type = BT().tFloat;
            n->args = {arg(0, BT().tFloat)};
        }
        break;
    case inOdd:
        unary(BT().tBool, BT().tInt64);
        break;
    case inSucc:
    case inPred:
        need(1, 1);
        // Succ('a') needs the literal as a Char, since a string is not ordinal. The result keeps
        // the argument's type, so Succ of an enumeration value is again of that enumeration.
        args[0] = charLiteral(args[0]);
        if (!args[0]->type->isOrdinal()) failAt(at, QStringLiteral("Ordinal type required"));
        n->type = args[0]->type;
        n->args = {args[0]};
        break;
    case inDelete:
        need(3, 3);
        n->type = BT().tVoid;
        if (!args[0]->assignable() || args[0]->type->kind != TK::Str) failAt(at, QStringLiteral("Variable required"));
        n->args = {args[0], arg(1, BT().tInt64), arg(2, BT().tInt64)};
        break;
    case inInsert:
        need(3, 3);
        n->type = BT().tVoid;
        // Here the variable is the second argument: Insert(part, text, position) changes text,
        // whereas Delete changes its first argument.
        if (!args[1]->assignable() || args[1]->type->kind != TK::Str) failAt(at, QStringLiteral("Variable required"));
        n->args = {arg(0, BT().tStr), args[1], arg(2, BT().tInt64)};
        break;
    case inUpperCase:
    case inLowerCase:
    case inTrim:
        unary(BT().tStr, BT().tStr);
        break;
    case inStrToInt:
        unary(BT().tInt, BT().tStr);
        break;
    case inFloatToStr:
        unary(BT().tStr, BT().tFloat);
        break;
    case inVarToStr:
        unary(BT().tStr, BT().tVar);
        break;
    case inInc:
    case inDec: {
        need(1, 2);
        if (!args[0]->assignable()) failAt(at, QStringLiteral("Variable required"));
        // A Variant is accepted too, as its content is known only at run time. The optional step
        // is converted to Int64 whatever the type of the variable.
        if (!args[0]->type->isOrdinal() && args[0]->type->storage() != SK::V)
            failAt(at, QStringLiteral("Ordinal type required"));
        n->type = BT().tVoid;
        n->args = {args[0]};
        if (args.size() > 1) n->args.push_back(arg(1, BT().tInt64));
        break;
    }
    default:
        failAt(at, QStringLiteral("Internal error: unknown intrinsic"));
    }
    if (op == inInc || op == inDec) {
        // statements: turn into IncDec nodes wrapped as expression-less statements by the caller
    }
    return constFold(n);
}

} // namespace fs
