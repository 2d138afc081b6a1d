// Node classes of the executable tree.
#pragma once

#include "fsEngine.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace fs {

[[noreturn]] void throwDivByZero();
[[noreturn]] void throwRange(const QString& what);
Q_ALWAYS_INLINE int64_t narrowInt(int64_t v, uint8_t sub) {
    switch (sub) {
    case I32:
        return int32_t(v);
    case U32:
        return uint32_t(v);
    case I16:
        return int16_t(v);
    case U16:
        return uint16_t(v);
    case I8:
        return int8_t(v);
    case U8:
        return uint8_t(v);
    default:
        return v;
    }
}
Variant boxToVariant(Box* b, const Type* t);
void storeToSlot(Slot* s, const Type* t, const Variant& v);
Variant slotToVariant(const Slot& s, const Type* t);

// ---- constants ------------------------------------------------------------------------------
struct ConstExpr : Expr {
    int64_t i = 0;
    double d = 0;
    QString s;
    Variant v;
    Box* box = nullptr; // set constants
    ~ConstExpr() override { boxUnref(box); }
    bool isConst() const override { return true; }
    Box* evalBox(Ctx& c) override {
        if (!box) return Expr::evalBox(c);
        boxRef(box);
        return box;
    }
    int64_t evalInt(Ctx& c) override { return type->storage() == SK::I ? i : Expr::evalInt(c); }
    double evalFloat(Ctx& c) override {
        return type->storage() == SK::F ? d : (type->storage() == SK::I ? double(i) : Expr::evalFloat(c));
    }
    QString evalStr(Ctx& c) override { return type->storage() == SK::S ? s : Expr::evalStr(c); }
    Variant evalVar(Ctx& c) override { return type->storage() == SK::V ? v : Expr::evalVar(c); }
};

// An integer as a Variant: Integer when it fits and the source is not Int64, else Int64.
inline Variant intVariant(int64_t v, bool wide) {
    if (!wide && v >= INT32_MIN && v <= INT32_MAX) return Variant(int(v));
    return Variant((long long)v);
}
// A value of an ordinal type as a Variant: Boolean, a one-character string for a Char, else an
// integer (Int64 for Int64 variables).
inline Variant ordinalVariant(int64_t v, const Type* t) {
    if (t->kind == TK::Bool) return Variant(v != 0);
    if (t->kind == TK::Char) return Variant(QString(QChar(char16_t(v))));
    return intVariant(v, t->kind == TK::Int && t->sub == I64);
}

// ---- variables ------------------------------------------------------------------------------
enum class VMode : uint8_t { Local, Global, Outer, LocalRef, OuterRef };
struct VarRef : Expr {
    VMode mode = VMode::Local;
    int idx = 0;
    int level = 0; // Outer: static links to follow
    Slot* addr(Ctx& c) override { return at(c); }
    inline Slot* at(Ctx& c) const {
        switch (mode) {
        case VMode::Local:
            return c.fp + idx;
        case VMode::Global:
            return c.globals + idx;
        case VMode::LocalRef:
            return c.fp[idx].ref;
        case VMode::Outer: {
            Frame* f = c.frame;
            for (int k = 0; k < level; ++k) f = f->link;
            return f->base + idx;
        }
        case VMode::OuterRef: {
            Frame* f = c.frame;
            for (int k = 0; k < level; ++k) f = f->link;
            return f->base[idx].ref;
        }
        }
        return nullptr;
    }
    bool assignable() const override { return true; }
    void storeVar(Ctx& c, const Variant& v) override;
};
struct VarRefI : VarRef {
    int64_t evalInt(Ctx& c) override { return at(c)->i; }
    Variant evalVar(Ctx& c) override { return ordinalVariant(at(c)->i, type); }
    void storeVar(Ctx& c, const Variant& v) override {
        if (type->kind == TK::Int)
            at(c)->i = narrowInt(v.ToInt64(), type->sub);
        else
            VarRef::storeVar(c, v);
    }
};
struct VarRefF : VarRef {
    double evalFloat(Ctx& c) override { return at(c)->d; }
};
struct VarRefS : VarRef {
    QString evalStr(Ctx& c) override { return at(c)->s; }
};
struct VarRefV : VarRef {
    Variant evalVar(Ctx& c) override { return at(c)->v; }
};
struct VarRefP : VarRef {
    Box* evalBox(Ctx& c) override {
        Box* b = at(c)->p;
        boxRef(b);
        return b;
    }
};
// Fast local integer read.
struct LocalI : VarRefI {
    int64_t evalInt(Ctx& c) override { return c.fp[idx].i; }
    Variant evalVar(Ctx& c) override { return ordinalVariant(c.fp[idx].i, type); }
    Stmt* fuseIntStore(int target, uint8_t sub) override;
};
// Global integer read (the main block's variables).
struct GlobalI : VarRefI {
    int64_t evalInt(Ctx& c) override { return c.globals[idx].i; }
    Variant evalVar(Ctx& c) override { return ordinalVariant(c.globals[idx].i, type); }
    Stmt* fuseIntStore(int target, uint8_t sub) override;
};
struct LocalF : VarRefF {
    double evalFloat(Ctx& c) override { return c.fp[idx].d; }
};
// Where the hot integer nodes read an operand without calling it: the frame slot (>= 0) of a
// local ordinal variable read by LocalI, -2 - n for the global slot n read by GlobalI, else -1
// (the operand is evaluated).
inline int localIntSlot(Expr* e) {
    if (auto* l = dynamic_cast<LocalI*>(e)) return l->idx;
    if (auto* g = dynamic_cast<GlobalI*>(e)) return -2 - g->idx;
    return -1;
}
Q_ALWAYS_INLINE int64_t intOperand(Ctx& c, int slot, Expr* e) {
    if (Q_UNLIKELY(slot == -1)) return e->evalInt(c);
    const bool local = slot >= 0; // the base and the index chosen without a jump
    return (local ? c.fp : c.globals)[local ? slot : -2 - slot].i;
}
// The ordinal slot of a local (slot >= 0) or global (-2 - n) variable, as localIntSlot gives it.
Q_ALWAYS_INLINE Slot& intSlot(Ctx& c, int slot) {
    const bool local = slot >= 0;
    return (local ? c.fp : c.globals)[local ? slot : -2 - slot];
}
// The same in a node whose variables are all of the main block (G): the slot without the test
// (compilers lay the test out for locals, so that a global costs two taken jumps).
template <bool G> Q_ALWAYS_INLINE Slot& slotOf(Ctx& c, int slot) {
    if constexpr (G)
        return c.globals[-2 - slot];
    else
        return intSlot(c, slot);
}
template <bool G> Q_ALWAYS_INLINE int64_t operandOf(Ctx& c, int slot, Expr* e) {
    if (Q_UNLIKELY(slot == -1)) return e->evalInt(c);
    return slotOf<G>(c, slot).i;
}
// Whether the slots (localIntSlot values, -1 for none) name no local variable: a node over them can
// be of the G kind.
inline bool noLocalSlot(std::initializer_list<int> list) {
    for (int x : list)
        if (x >= 0) return false;
    return true;
}

// ---- arithmetic ------------------------------------------------------------------------------
struct Bin : Expr {
    Expr* a = nullptr;
    Expr* b = nullptr;
};

template <class F> struct BinI : Bin {
    int la = -1, lb = -1; // localIntSlot of a and b
    int64_t evalInt(Ctx& c) override {
        int64_t x = intOperand(c, la, a);
        return F::f(x, intOperand(c, lb, b));
    }
    Stmt* fuseIntStore(int target, uint8_t sub) override;
};
// right operand a constant
template <class F> struct BinIK : Expr {
    Expr* a = nullptr;
    int la = -1; // localIntSlot of a
    int64_t k = 0;
    int64_t evalInt(Ctx& c) override { return F::f(intOperand(c, la, a), k); }
    Stmt* fuseIntStore(int target, uint8_t sub) override;
};
struct OpAdd {
    static int64_t f(int64_t x, int64_t y) { return int64_t(uint64_t(x) + uint64_t(y)); }
};
struct OpSub {
    static int64_t f(int64_t x, int64_t y) { return int64_t(uint64_t(x) - uint64_t(y)); }
};
struct OpMul {
    static int64_t f(int64_t x, int64_t y) { return int64_t(uint64_t(x) * uint64_t(y)); }
};
struct OpDiv {
    static int64_t f(int64_t x, int64_t y) {
        if (!y) throwDivByZero();
        if (y == -1) return int64_t(0 - uint64_t(x));
        return x / y;
    }
};
struct OpMod {
    static int64_t f(int64_t x, int64_t y) {
        if (!y) throwDivByZero();
        if (y == -1) return 0;
        return x % y;
    }
};
struct OpAnd {
    static int64_t f(int64_t x, int64_t y) { return x & y; }
};
struct OpOr {
    static int64_t f(int64_t x, int64_t y) { return x | y; }
};
struct OpXor {
    static int64_t f(int64_t x, int64_t y) { return x ^ y; }
};
struct OpShl {
    static int64_t f(int64_t x, int64_t y) { return (y & ~63) ? 0 : int64_t(uint64_t(x) << y); }
};
struct OpShr {
    static int64_t f(int64_t x, int64_t y) { return (y & ~63) ? 0 : int64_t(uint64_t(x) >> y); }
};
// 32-bit operations (both operands of 32-bit or smaller integer types): the low 32 bits of the
// result, sign-extended for Integer, zero-extended for Cardinal. Shifts move the 32-bit pattern
// (a count outside 0..31 gives 0, as the Variant operators do).
template <class F> struct W32 {
    static int64_t f(int64_t x, int64_t y) { return int32_t(uint32_t(F::f(x, y))); }
};
template <class F> struct WU32 {
    static int64_t f(int64_t x, int64_t y) { return uint32_t(F::f(x, y)); }
};
struct OpDiv32 {
    static int64_t f(int64_t x, int64_t y) {
        int32_t a = int32_t(x), b = int32_t(y);
        if (!b) throwDivByZero();
        if (b == -1) return int32_t(0u - uint32_t(a));
        return a / b;
    }
};
struct OpMod32 {
    static int64_t f(int64_t x, int64_t y) {
        int32_t a = int32_t(x), b = int32_t(y);
        if (!b) throwDivByZero();
        if (b == -1) return 0;
        return a % b;
    }
};
struct OpDivU32 {
    static int64_t f(int64_t x, int64_t y) {
        uint32_t a = uint32_t(x), b = uint32_t(y);
        if (!b) throwDivByZero();
        return a / b;
    }
};
struct OpModU32 {
    static int64_t f(int64_t x, int64_t y) {
        uint32_t a = uint32_t(x), b = uint32_t(y);
        if (!b) throwDivByZero();
        return a % b;
    }
};
struct OpShl32 {
    static int64_t f(int64_t x, int64_t y) { return (y & ~31) ? 0 : int32_t(uint32_t(x) << y); }
};
struct OpShr32 {
    static int64_t f(int64_t x, int64_t y) { return (y & ~31) ? 0 : int32_t(uint32_t(x) >> y); }
};
struct OpShlU32 {
    static int64_t f(int64_t x, int64_t y) { return (y & ~31) ? 0 : uint32_t(uint32_t(x) << y); }
};
struct OpShrU32 {
    static int64_t f(int64_t x, int64_t y) { return (y & ~31) ? 0 : uint32_t(uint32_t(x) >> y); }
};

// div and mod of a 32-bit Integer by a constant k with |k| >= 2: a multiplication by the
// reciprocal taken once, instead of a division (exact for every 32-bit dividend: with 64-bit
// fixed point, M = ceil(2^64 / |k|)). The quotient truncates toward zero and the remainder takes
// the dividend's sign, as div and mod do.
struct DivModK32 : Expr {
    Expr* a = nullptr;
    int la = -1;     // localIntSlot of a
    uint32_t d = 2;  // |k|
    uint64_t M = 0;  // ceil(2^64 / d)
    bool negK = false;
    void setDivisor(int64_t k) {
        negK = k < 0;
        d = negK ? uint32_t(0) - uint32_t(k) : uint32_t(k);
        M = UINT64_MAX / d + 1;
    }
    // |x| and the sign mask of x (0 or -1)
    static Q_ALWAYS_INLINE uint32_t magnitude(int32_t x, int32_t& sign) {
        sign = x >> 31;
        return (uint32_t(x) ^ uint32_t(sign)) - uint32_t(sign);
    }
};
struct ModK32 : DivModK32 {
    static Q_ALWAYS_INLINE int64_t mod(int32_t x, uint32_t d, uint64_t M) {
        int32_t sign;
        const uint32_t n = magnitude(x, sign);
        const uint64_t low = M * n;
        const int64_t r = int64_t((unsigned __int128)low * d >> 64);
        return (r ^ sign) - sign;
    }
    int64_t evalInt(Ctx& c) override { return mod(int32_t(intOperand(c, la, a)), d, M); }
    Stmt* fuseIntStore(int target, uint8_t sub) override;
};
struct DivK32 : DivModK32 {
    static Q_ALWAYS_INLINE int64_t div(int32_t x, uint64_t M, bool negK) {
        int32_t sign;
        const uint32_t n = magnitude(x, sign);
        const int64_t q = int64_t((unsigned __int128)M * n >> 64);
        if (negK) sign = ~sign;
        return (q ^ sign) - sign;
    }
    int64_t evalInt(Ctx& c) override { return div(int32_t(intOperand(c, la, a)), M, negK); }
};

template <class F> struct BinF : Bin {
    double evalFloat(Ctx& c) override {
        double x = a->evalFloat(c);
        return F::f(x, b->evalFloat(c));
    }
};
struct FAdd {
    static double f(double x, double y) { return x + y; }
};
struct FSub {
    static double f(double x, double y) { return x - y; }
};
struct FMul {
    static double f(double x, double y) { return x * y; }
};
struct FDiv {
    static double f(double x, double y) {
        if (y == 0) {
            if (x == 0 || std::isnan(x)) throwRange(QStringLiteral("Invalid floating point operation"));
            throwRange(QStringLiteral("Floating point division by zero"));
        }
        return x / y;
    }
};

// Negation and `not` of integers: `sub` is the width of the result (narrowInt).
struct NegI : Expr {
    Expr* a;
    uint8_t sub = I64;
    int64_t evalInt(Ctx& c) override { return narrowInt(int64_t(0 - uint64_t(a->evalInt(c))), sub); }
};
struct NegF : Expr {
    Expr* a;
    double evalFloat(Ctx& c) override { return -a->evalFloat(c); }
};
struct NotB : Expr {
    Expr* a;
    int64_t evalInt(Ctx& c) override { return a->evalInt(c) ? 0 : 1; }
};
struct NotI : Expr {
    Expr* a;
    uint8_t sub = I64;
    int64_t evalInt(Ctx& c) override { return narrowInt(~a->evalInt(c), sub); }
};
// Explicit conversion between integer types (Byte(x), Integer(x), Int64(x)).
struct NarrowI : Expr {
    Expr* a;
    uint8_t sub = I64;
    int64_t evalInt(Ctx& c) override { return narrowInt(a->evalInt(c), sub); }
};
struct AndB : Bin {
    int64_t evalInt(Ctx& c) override { return a->evalInt(c) && b->evalInt(c); }
};
struct OrB : Bin {
    int64_t evalInt(Ctx& c) override { return a->evalInt(c) || b->evalInt(c); }
};
struct XorB : Bin {
    int64_t evalInt(Ctx& c) override { return (a->evalInt(c) != 0) != (b->evalInt(c) != 0); }
};


// A Variant operand that is an integer converted to Variant (CastItoV): its integer source is
// evaluated directly (read straight from its frame slot when it is a plain local) and the Variant
// made here. set() leaves it empty for any other operand, and var() then evaluates the operand.
struct IntSource {
    Expr* e = nullptr;
    int local = -1;
    bool wide = false;              // Int64 source: always an Int64 Variant
    inline void set(Expr* operand); // below CastItoV
    Q_ALWAYS_INLINE Variant var(Ctx& c, Expr* operand) const {
        return e ? intVariant(intOperand(c, local, e), wide) : operand->evalVar(c);
    }
};

// Variant operators.
struct VarBin : Bin {
    rtl::VarOp op;
    IntSource ai, bi; // of a and b
    Variant evalVar(Ctx& c) override { return compute(c); }
    Q_ALWAYS_INLINE Variant compute(Ctx& c) {
        Variant x = ai.var(c, a);
        Variant y = bi.var(c, b);
        // integer fast path (same results as the general rule: Integer overflow widens to Int64)
        uint16_t tx = x.VarType(), ty = y.VarType();
        if ((tx == rtl::varInteger || tx == rtl::varInt64) && (ty == rtl::varInteger || ty == rtl::varInt64) &&
            (op == rtl::VarOp::Add || op == rtl::VarOp::Subtract || op == rtl::VarOp::Multiply)) {
            long long r;
            bool ovf = op == rtl::VarOp::Add        ? __builtin_add_overflow(x.RawInt(), y.RawInt(), &r)
                       : op == rtl::VarOp::Subtract ? __builtin_sub_overflow(x.RawInt(), y.RawInt(), &r)
                                                    : __builtin_mul_overflow(x.RawInt(), y.RawInt(), &r);
            if (!ovf) {
                if (tx == rtl::varInteger && ty == rtl::varInteger && r >= INT32_MIN && r <= INT32_MAX)
                    return Variant(int(r));
                return Variant(r);
            }
        }
        return rtl::VarBinaryOp(op, x, y);
    }
    // compute(c).ToInt64() without making the result Variant (nor the left one when it is an
    // integer converted to Variant)
    Q_ALWAYS_INLINE int64_t computeInt(Ctx& c) {
        if (!ai.e) return compute(c).ToInt64();
        const int64_t x = intOperand(c, ai.local, ai.e);
        Variant y = bi.var(c, b);
        uint16_t ty = y.VarType();
        if ((ty == rtl::varInteger || ty == rtl::varInt64) &&
            (op == rtl::VarOp::Add || op == rtl::VarOp::Subtract || op == rtl::VarOp::Multiply)) {
            long long r;
            bool ovf = op == rtl::VarOp::Add        ? __builtin_add_overflow((long long)x, y.RawInt(), &r)
                       : op == rtl::VarOp::Subtract ? __builtin_sub_overflow((long long)x, y.RawInt(), &r)
                                                    : __builtin_mul_overflow((long long)x, y.RawInt(), &r);
            if (!ovf) return r;
        }
        return rtl::VarBinaryOp(op, intVariant(x, ai.wide), y).ToInt64();
    }
};
struct VarNegE : Expr {
    Expr* a;
    Variant evalVar(Ctx& c) override { return rtl::VarNeg(a->evalVar(c)); }
};
struct VarNotE : Expr {
    Expr* a;
    Variant evalVar(Ctx& c) override { return rtl::VarNot(a->evalVar(c)); }
};
// Variant and/or: short-circuit on Booleans, bitwise otherwise.
struct VarAndOr : Bin {
    bool isOr = false;
    Variant evalVar(Ctx& c) override;
};

// ---- strings -------------------------------------------------------------------------------
struct ConcatN : Expr {
    std::vector<Expr*> parts;
    size_t variableParts = 0; // parts that are not constants
    QString evalStr(Ctx& c) override {
        QString r = parts[0]->evalStr(c);
        for (size_t k = 1; k < parts.size(); ++k) r += parts[k]->evalStr(c);
        return r;
    }
};

// ---- comparisons ---------------------------------------------------------------------------
enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
template <class T> inline bool cmpApply(CmpOp op, const T& x, const T& y) {
    switch (op) {
    case CmpOp::Eq:
        return x == y;
    case CmpOp::Ne:
        return x != y;
    case CmpOp::Lt:
        return x < y;
    case CmpOp::Le:
        return x <= y;
    case CmpOp::Gt:
        return x > y;
    case CmpOp::Ge:
        return x >= y;
    }
    return false;
}
struct CmpI : Bin {
    CmpOp op;
    int la = -1, lb = -1; // localIntSlot of a and b
    int64_t evalInt(Ctx& c) override {
        int64_t x = intOperand(c, la, a);
        return cmpApply(op, x, intOperand(c, lb, b));
    }
};
// The same with the operator fixed and, when kb is set, a constant right operand k.
template <CmpOp O> struct CmpIO : CmpI {
    bool kb = false;
    int64_t k = 0;
    int64_t evalInt(Ctx& c) override {
        int64_t x = intOperand(c, la, a);
        return cmpApply(O, x, kb ? k : intOperand(c, lb, b));
    }
};
struct CmpF : Bin {
    CmpOp op;
    int64_t evalInt(Ctx& c) override {
        double x = a->evalFloat(c);
        return cmpApply(op, x, b->evalFloat(c));
    }
};
struct CmpS : Bin {
    CmpOp op;
    int64_t evalInt(Ctx& c) override {
        QString x = a->evalStr(c);
        int r = QString::compare(x, b->evalStr(c), Qt::CaseSensitive);
        return cmpApply(op, r, 0);
    }
};
struct CmpV : Bin {
    CmpOp op;
    int64_t evalInt(Ctx& c) override;
};
struct CmpObj : Bin {
    bool ne = false;
    int64_t evalInt(Ctx& c) override;
};
struct CmpSet : Bin {
    CmpOp op;
    int64_t evalInt(Ctx& c) override;
};

// ---- sets ----------------------------------------------------------------------------------
struct SetCtor : Expr {
    std::vector<std::pair<Expr*, Expr*>> items; // (lo, hi or nullptr)
    Box* evalBox(Ctx& c) override;
};
struct SetBin : Bin {
    char op;
    Box* evalBox(Ctx& c) override;
};
struct InSet : Bin {
    int64_t evalInt(Ctx& c) override;
}; // a in b (b: set expression)
struct InConstSet : Expr {
    Expr* a;
    std::bitset<256> bits;
    int64_t evalInt(Ctx& c) override {
        int64_t v = a->evalInt(c);
        return v >= 0 && v < 256 && bits.test(size_t(v));
    }
};

// ---- conversions ---------------------------------------------------------------------------
struct CastE : Expr { // explicit or implicit conversion to `type` through the source's evaluators
    Expr* a;
    int64_t evalInt(Ctx& c) override;
    double evalFloat(Ctx& c) override;
    QString evalStr(Ctx& c) override;
    Variant evalVar(Ctx& c) override;
    Box* evalBox(Ctx& c) override { return a->evalBox(c); }
    Slot* addr(Ctx& c) override { return a->type->storage() == type->storage() ? a->addr(c) : nullptr; }
    bool assignable() const override { return a->assignable(); }
    void assign(Ctx& c, Expr* rhs) override { a->assign(c, rhs); }
    void storeVar(Ctx& c, const Variant& v) override { a->storeVar(c, v); }
};

// The two conversions hot loops meet most: integer to Variant and Variant to integer.
struct CastItoV : CastE {
    bool wide = false; // Int64 source: always an Int64 Variant
    Variant evalVar(Ctx& c) override { return intVariant(a->evalInt(c), wide); }
};
inline void IntSource::set(Expr* operand) {
    if (auto* c = dynamic_cast<CastItoV*>(operand)) {
        e = c->a;
        local = localIntSlot(c->a);
        wide = c->wide;
    }
}
struct CastVtoI : CastE {
    uint8_t sub = I64;
    VarBin* bin = nullptr; // a Variant operator as the source: computed here
    int64_t evalInt(Ctx& c) override {
        if (bin) return narrowInt(bin->computeInt(c), sub);
        return narrowInt(a->evalVar(c).ToInt64(), sub);
    }
};

// ---- indexing ------------------------------------------------------------------------------
struct StrIndex : Expr { // s[i] -> Char
    Expr* s;
    Expr* i;
    int64_t evalInt(Ctx& c) override;
    bool assignable() const override { return s->assignable(); }
    void assign(Ctx& c, Expr* rhs) override;
    void storeVar(Ctx& c, const Variant& v) override;
};
// A storage cell inside a structured value, reached through addr() (never null: it throws instead).
struct ElemRef : Expr {
    int64_t evalInt(Ctx& c) override { return type->storage() == SK::I ? addr(c)->i : Expr::evalInt(c); }
    double evalFloat(Ctx& c) override { return type->storage() == SK::F ? addr(c)->d : Expr::evalFloat(c); }
    QString evalStr(Ctx& c) override { return type->storage() == SK::S ? addr(c)->s : Expr::evalStr(c); }
    Variant evalVar(Ctx& c) override { return type->storage() == SK::V ? addr(c)->v : Expr::evalVar(c); }
    Box* evalBox(Ctx& c) override {
        Box* b = addr(c)->p;
        boxRef(b);
        return b;
    }
    bool assignable() const override { return true; }
    void storeVar(Ctx& c, const Variant& v) override;
};
struct ArrIndex : ElemRef { // static or dynamic array element
    Expr* arr;
    std::vector<Expr*> idx;
    Slot* addr(Ctx& c) override;
};
struct VarIndex : Expr { // Variant array element or default property of a dispatch value
    Expr* v;
    std::vector<Expr*> idx;
    MemberEntry* cm = nullptr;
    TfsClassVariable* cc = nullptr;
    uint64_t cg = 0;
    Variant evalVar(Ctx& c) override;
    bool assignable() const override { return v->assignable() || true; }
    void assign(Ctx& c, Expr* rhs) override;
    void storeVar(Ctx& c, const Variant& val) override;
};
// a[i] of a Variant variable holding an array: the element without the general checks
struct VarElem : VarIndex {
    VarRef* base = nullptr; // == v
    int baseLocal = -1;     // frame slot of base when it is a local variable
    int indexLocal = -1;    // localIntSlot of the index (an ordinal variable read in place)
    Variant evalVar(Ctx& c) override;
    Slot* baseSlot(Ctx& c) const { return baseLocal >= 0 ? c.fp + baseLocal : base->at(c); }
};
struct FieldRef : ElemRef { // record field
    Expr* rec;
    int index;
    Slot* addr(Ctx& c) override;
};

// ---- calls ---------------------------------------------------------------------------------
struct ArgSpec {
    Expr* e = nullptr;
    bool byRef = false;
    int temp = -1; // caller slot for copy-in/copy-out
    // How the value goes into the parameter's slot, from the slot's type (set on the first call).
    enum Conv : uint8_t { Unset, Int, Float, Curr, Str, Var, Box, BoxCopy, Ref, Temp, Skip } conv = Unset;
    uint8_t sub = I64; // Int: the width the value is cut to
};

struct ScriptCall : Expr {
    const Routine* r = nullptr;
    std::vector<ArgSpec> args; // one per parameter (defaults already materialised as constants)
    int linkUp = 0;            // static link: how many links to follow from the caller (-1: none)
    bool hasTemps = false;     // some var argument is copied in and out
    bool prepared = false;     // the args' conv set
    bool intArgsOnly = false;  // every argument an ordinal value (set with conv)
    bool scalarFrame = false;  // and the routine's frame only scalars and references: callScalar
    void prepare();
    int64_t evalInt(Ctx& c) override;
    double evalFloat(Ctx& c) override;
    QString evalStr(Ctx& c) override;
    Variant evalVar(Ctx& c) override;
    Box* evalBox(Ctx& c) override;
};

// A name not declared in the script: a host function, object, constant or variable, found at
// run time through the running script's parent chain (cached by registration generation).
struct ExtRef : Expr {
    QString name, upper;
    std::vector<Expr*> args;
    bool hasParens = false;
    bool paramsBusy = false;           // `params` holds the arguments of a call in progress
    std::unique_ptr<TfsParams> params; // argument array of this call site, reused
    HostItem* cached = nullptr;
    const TfsScript* cachedFor = nullptr;
    uint64_t gen = 0;
    std::vector<int> writeBack; // argument positions copied back after a call of `cached` (var, out)
    HostItem* resolve(Ctx& c);
    HostItem* resolveSlow(const TfsScript* s);
    Variant evalVar(Ctx& c) override;
    bool assignable() const override { return true; }
    void assign(Ctx& c, Expr* rhs) override;
    void storeVar(Ctx& c, const Variant& v) override;
};

// Member of an object value: method call, property read, indexed property, late binding.
struct MemberRef : Expr {
    Expr* obj = nullptr;
    QString name, upper;
    std::vector<Expr*> args;
    bool indexed = false; // X.P[i]
    bool hasParens = false;
    MemberEntry* cm = nullptr;
    TfsClassVariable* cc = nullptr;
    uint64_t cg = 0;
    Variant evalVar(Ctx& c) override;
    bool assignable() const override { return true; }
    void assign(Ctx& c, Expr* rhs) override;
    void storeVar(Ctx& c, const Variant& v) override;
};

// Constructor call: T.Create(...)
struct CtorCall : Expr {
    TfsClassVariable* cls = nullptr;
    QString clsName;
    QString upper;
    std::vector<Expr*> args;
    // per-site cache, valid for one registration generation
    uint64_t cg = 0;
    TfsClassVariable* ck = nullptr;
    MemberEntry* cm = nullptr;
    Variant cref;
    Variant evalVar(Ctx& c) override;
};

// Event assignment: Obj.OnX := Proc
struct Intrinsic : Expr {
    int op = 0;
    std::vector<Expr*> args;
    int64_t evalInt(Ctx& c) override;
    double evalFloat(Ctx& c) override;
    QString evalStr(Ctx& c) override;
    Variant evalVar(Ctx& c) override;
    Box* evalBox(Ctx& c) override;
};

struct IsExpr : Expr {
    Expr* a;
    QString cls;
    int64_t evalInt(Ctx& c) override;
};
struct AsExpr : Expr {
    Expr* a;
    QString cls;
    Variant evalVar(Ctx& c) override;
};
struct ProcValue : Expr {
    QString upper;
    Variant evalVar(Ctx& c) override;
};

// ---- statements ----------------------------------------------------------------------------
struct Block : Stmt {
    std::vector<Stmt*> list;
    Block() { executable = false; }
    Q_ALWAYS_INLINE Flow runAll(Ctx& c) const {
        for (Stmt* s : list) {
            Flow f = runStmt(c, s);
            if (f) return f;
        }
        return fNormal;
    }
    Flow exec(Ctx& c) override { return runAll(c); }
};
// A loop body or a branch: when it is a block (blk, the same statement), its statements run from
// here, without a dispatch of the block itself (a block fires no hook and nothing in it runs
// before its first statement, which becomes the current one).
Q_ALWAYS_INLINE Flow runBody(Ctx& c, Stmt* body, const Block* blk) { return blk ? blk->runAll(c) : runStmt(c, body); }
struct ExprStmt : Stmt {
    Expr* e;
    Flow exec(Ctx& c) override;
};
struct AssignStmt : Stmt {
    Expr* target;
    Expr* rhs;
    Flow exec(Ctx& c) override {
        target->assign(c, rhs);
        return fNormal;
    }
};
struct AssignLocalI : Stmt {
    int idx;
    uint8_t sub;
    Expr* rhs;
    Flow exec(Ctx& c) override {
        c.fp[idx].i = narrowInt(rhs->evalInt(c), sub);
        return fNormal;
    }
};
// The same for a target of a fixed width (the narrowing compiled in).
template <uint8_t SUB> struct AssignLocalIW : AssignLocalI {
    Flow exec(Ctx& c) override {
        c.fp[idx].i = narrowInt(rhs->evalInt(c), SUB);
        return fNormal;
    }
};
struct AssignLocalF : Stmt {
    int idx;
    Expr* rhs;
    Flow exec(Ctx& c) override {
        c.fp[idx].d = rhs->evalFloat(c);
        return fNormal;
    }
};
// ordinal or float variable reached through a VarRef (globals, outer locals, var parameters)
struct AssignSlotI : Stmt {
    VarRef* target;
    uint8_t sub;
    Expr* rhs;
    Flow exec(Ctx& c) override {
        int64_t v = narrowInt(rhs->evalInt(c), sub);
        target->at(c)->i = v;
        return fNormal;
    }
};
// a global ordinal variable of a fixed width (SUB: I32 or I64)
struct AssignGlobalI : Stmt {
    int idx;
    Expr* rhs;
};
template <uint8_t SUB> struct AssignGlobalIW : AssignGlobalI {
    Flow exec(Ctx& c) override {
        c.globals[idx].i = narrowInt(rhs->evalInt(c), SUB);
        return fNormal;
    }
};
struct AssignSlotF : Stmt {
    VarRef* target;
    Expr* rhs;
    Flow exec(Ctx& c) override {
        double v = rhs->evalFloat(c);
        target->at(c)->d = v;
        return fNormal;
    }
};
// x := a op b, x := a op k, x := a mod k, x := y for an ordinal variable x of the main block or
// of the routine: the operation of BinI / BinIK / ModK32 and the store of AssignLocalIW /
// AssignGlobalIW in one node (the same values: the operation's result cut to the target's width).
template <class F, uint8_t SUB, bool G> struct StoreBinI : Stmt {
    int t = 0, la = -1, lb = -1;
    Expr* a = nullptr;
    Expr* b = nullptr;
    Flow exec(Ctx& c) override {
        const int64_t x = operandOf<G>(c, la, a);
        const int64_t y = operandOf<G>(c, lb, b);
        slotOf<G>(c, t).i = narrowInt(F::f(x, y), SUB);
        return fNormal;
    }
};
template <class F, uint8_t SUB, bool G> struct StoreBinIK : Stmt {
    int t = 0, la = -1;
    Expr* a = nullptr;
    int64_t k = 0;
    Flow exec(Ctx& c) override {
        slotOf<G>(c, t).i = narrowInt(F::f(operandOf<G>(c, la, a), k), SUB);
        return fNormal;
    }
};
template <uint8_t SUB, bool G> struct StoreModK : Stmt {
    int t = 0, la = -1;
    Expr* a = nullptr;
    uint32_t d = 2;
    uint64_t M = 0;
    Flow exec(Ctx& c) override {
        slotOf<G>(c, t).i = narrowInt(ModK32::mod(int32_t(operandOf<G>(c, la, a)), d, M), SUB);
        return fNormal;
    }
};
template <uint8_t SUB, bool G> struct StoreCopyI : Stmt {
    int t = 0, la = -1; // la: a local or global slot, never -1
    Flow exec(Ctx& c) override {
        slotOf<G>(c, t).i = narrowInt(slotOf<G>(c, la).i, SUB);
        return fNormal;
    }
};
namespace detail {
// The node N::W<width, G> for a store of width sub (I32 or I64; nullptr for another), of the G
// kind when neither the target nor the operands are locals.
template <class N> Stmt* fusedStore(uint8_t sub, bool g, const Node* at, auto fill) {
    Stmt* s = nullptr;
    auto make = [&](auto* n) {
        fill(*n);
        s = n;
    };
    if (sub == I32)
        g ? make(new typename N::template W<I32, true>) : make(new typename N::template W<I32, false>);
    else if (sub == I64)
        g ? make(new typename N::template W<I64, true>) : make(new typename N::template W<I64, false>);
    if (s) {
        s->file = at->file;
        s->row = at->row;
        s->col = at->col;
    }
    return s;
}
template <class F> struct BinW {
    template <uint8_t S, bool G> using W = StoreBinI<F, S, G>;
};
template <class F> struct BinKW {
    template <uint8_t S, bool G> using W = StoreBinIK<F, S, G>;
};
struct ModKW {
    template <uint8_t S, bool G> using W = StoreModK<S, G>;
};
struct CopyW {
    template <uint8_t S, bool G> using W = StoreCopyI<S, G>;
};
} // namespace detail
template <class F> Stmt* BinI<F>::fuseIntStore(int target, uint8_t sub) {
    return detail::fusedStore<detail::BinW<F>>(sub, noLocalSlot({target, la, lb}), this, [&](auto& n) {
        n.t = target;
        n.la = la;
        n.lb = lb;
        n.a = a;
        n.b = b;
    });
}
template <class F> Stmt* BinIK<F>::fuseIntStore(int target, uint8_t sub) {
    return detail::fusedStore<detail::BinKW<F>>(sub, noLocalSlot({target, la}), this, [&](auto& n) {
        n.t = target;
        n.la = la;
        n.a = a;
        n.k = k;
    });
}
inline Stmt* ModK32::fuseIntStore(int target, uint8_t sub) {
    return detail::fusedStore<detail::ModKW>(sub, noLocalSlot({target, la}), this, [&](auto& n) {
        n.t = target;
        n.la = la;
        n.a = a;
        n.d = d;
        n.M = M;
    });
}
inline Stmt* LocalI::fuseIntStore(int target, uint8_t sub) {
    return detail::fusedStore<detail::CopyW>(sub, false, this, [&](auto& n) {
        n.t = target;
        n.la = idx;
    });
}
inline Stmt* GlobalI::fuseIntStore(int target, uint8_t sub) {
    return detail::fusedStore<detail::CopyW>(sub, noLocalSlot({target}), this, [&](auto& n) {
        n.t = target;
        n.la = -2 - idx;
    });
}

// a[i] := X for a Variant variable a (an array, else the general element store)
struct AssignVarElem : Stmt {
    VarElem* target;
    Expr* rhs;
    IntSource rhsInt; // of rhs
    Flow exec(Ctx& c) override;
};
struct AppendStr : Stmt {
    VarRef* target;
    Expr* rhs;
    Flow exec(Ctx& c) override;
};
struct IfStmt : Stmt {
    Expr* cond;
    Stmt* then = nullptr;
    Stmt* els = nullptr;
    Block* thenBlk = nullptr; // then / els when it is a block
    Block* elsBlk = nullptr;
    Flow exec(Ctx& c) override {
        if (cond->evalInt(c)) return then ? runBody(c, then, thenBlk) : fNormal;
        return els ? runBody(c, els, elsBlk) : fNormal;
    }
};
// The body of a loop that has no statement of its own (`while X do ;`, `repeat until X`, an empty
// begin end): a statement that does nothing, so that every turn of the loop passes a statement
// and what every statement honours (the end of the session, a terminate) reaches the loop too.
struct LoopTurn : Stmt {
    Flow exec(Ctx&) override { return fNormal; }
};
struct WhileStmt : Stmt {
    Expr* cond;
    Stmt* body = nullptr;
    Block* blk = nullptr; // body when it is a block
    Flow exec(Ctx& c) override {
        while (cond->evalInt(c)) {
            if (!body) continue;
            Flow f = runBody(c, body, blk);
            if (f == fBreak) break;
            if (f >= fExit) return f;
        }
        return fNormal;
    }
};
// The comparison of a CmpIO made inside an if or while statement (G: as in the stores above).
template <CmpOp O, bool G> struct InlineCmpI {
    int la = -1, lb = -1;
    Expr* a = nullptr;
    Expr* b = nullptr;
    bool kb = false;
    int64_t k = 0;
    void takeOperands(const CmpIO<O>& e) {
        la = e.la;
        lb = e.lb;
        a = e.a;
        b = e.b;
        kb = e.kb;
        k = e.k;
    }
    Q_ALWAYS_INLINE bool holds(Ctx& c) const {
        const int64_t x = operandOf<G>(c, la, a);
        return cmpApply(O, x, kb ? k : operandOf<G>(c, lb, b));
    }
};
// if and while over a comparison of integers (CmpIO): the comparison made in the statement
template <CmpOp O, bool G> struct IfCmpI : IfStmt, InlineCmpI<O, G> {
    Flow exec(Ctx& c) override {
        if (this->holds(c)) return then ? runBody(c, then, thenBlk) : fNormal;
        return els ? runBody(c, els, elsBlk) : fNormal;
    }
};
template <CmpOp O, bool G> struct WhileCmpI : WhileStmt, InlineCmpI<O, G> {
    Flow exec(Ctx& c) override {
        for (;;) {
            if (!this->holds(c)) break;
            if (!body) continue;
            Flow f = runBody(c, body, blk);
            if (f == fBreak) break;
            if (f >= fExit) return f;
        }
        return fNormal;
    }
};

struct RepeatStmt : Stmt {
    Block* body;
    Expr* cond;
    Flow exec(Ctx& c) override {
        do {
            Flow f = body->runAll(c);
            if (f == fBreak) break;
            if (f >= fExit) return f;
        } while (!cond->evalInt(c));
        return fNormal;
    }
};
struct ForStmt : Stmt {
    Expr* var;
    Expr* from;
    Expr* to;
    Stmt* body = nullptr;
    bool down = false;
    Flow exec(Ctx& c) override;
};
// The counting of a for loop from lo to hi (or down to it): set(v) stores each value into the
// loop variable before the body runs.
template <class Set> Q_ALWAYS_INLINE Flow forCount(Ctx& c, int64_t lo, int64_t hi, bool down, Stmt* body,
                                                   const Block* blk, Set set) {
    if (!down) {
        if (lo > hi) return fNormal;
        for (int64_t v = lo;; ++v) {
            set(v);
            if (body) {
                Flow f = runBody(c, body, blk);
                if (f == fBreak) break;
                if (f >= fExit) return f;
            }
            if (v >= hi) break;
        }
    } else {
        if (lo < hi) return fNormal;
        for (int64_t v = lo;; --v) {
            set(v);
            if (body) {
                Flow f = runBody(c, body, blk);
                if (f == fBreak) break;
                if (f >= fExit) return f;
            }
            if (v <= hi) break;
        }
    }
    return fNormal;
}
// The same over the ordinal variable at p (frame slots stay where they are while the body runs).
// When both bounds fit the variable's type, every value between them does, and the counter is
// stored without narrowing.
Q_ALWAYS_INLINE Flow forOrdinal(Ctx& c, Slot* p, uint8_t sub, int64_t lo, int64_t hi, bool down, Stmt* body,
                                const Block* blk) {
    if (narrowInt(lo, sub) == lo && narrowInt(hi, sub) == hi)
        return forCount(c, lo, hi, down, body, blk, [p](int64_t v) { p->i = v; });
    return forCount(c, lo, hi, down, body, blk, [p, sub](int64_t v) { p->i = narrowInt(v, sub); });
}
struct ForLocalI : Stmt { // for over a local ordinal variable
    int idx;
    uint8_t sub;
    Expr* from;
    Expr* to;
    Stmt* body = nullptr;
    Block* blk = nullptr; // body when it is a block
    bool down = false;
    Flow exec(Ctx& c) override {
        int64_t lo = from->evalInt(c), hi = to->evalInt(c);
        return forOrdinal(c, c.fp + idx, sub, lo, hi, down, body, blk);
    }
};
struct ForSlotI : Stmt { // for over any ordinal variable: its address is taken once
    VarRef* var;
    uint8_t sub;
    Expr* from;
    Expr* to;
    Stmt* body = nullptr;
    Block* blk = nullptr; // body when it is a block
    bool down = false;
    Flow exec(Ctx& c) override {
        int64_t lo = from->evalInt(c), hi = to->evalInt(c);
        return forOrdinal(c, var->at(c), sub, lo, hi, down, body, blk);
    }
};
struct CaseStmt : Stmt {
    Expr* sel;
    struct Label {
        Expr* lo;
        Expr* hi;
    };
    struct Branch {
        std::vector<Label> labels;
        Stmt* body;
    };
    std::vector<Branch> branches;
    Block* els = nullptr;
    bool strings = false, variants = false;
    Flow exec(Ctx& c) override;
};
struct FlowStmt : Stmt {
    Flow f;
    Flow exec(Ctx&) override { return f; }
};
struct TryFinally : Stmt {
    Block* body;
    Block* fin;
    Flow exec(Ctx& c) override;
};
struct TryExcept : Stmt {
    Block* body;
    struct Handler {
        QString cls;
        int slot = -1;
        VMode mode = VMode::Local;
        Stmt* body = nullptr;
    };
    std::vector<Handler> handlers; // "on" handlers
    Block* els = nullptr;          // else part, or the whole bare except block
    bool bare = true;
    Flow exec(Ctx& c) override;
};
struct RaiseStmt : Stmt {
    Expr* e = nullptr;
    bool text = false;
    Flow exec(Ctx& c) override;
};
struct WithStmt : Stmt {
    Expr* obj;
    int slot;
    Stmt* body = nullptr;
    bool record = false;
    Flow exec(Ctx& c) override;
};
struct IncDec : Stmt {
    Expr* target;
    Expr* by = nullptr;
    bool dec = false;
    Flow exec(Ctx& c) override;
};
struct IncLocalI : Stmt {
    int idx;
    uint8_t sub;
    int64_t by;
    Flow exec(Ctx& c) override {
        c.fp[idx].i = narrowInt(c.fp[idx].i + by, sub);
        return fNormal;
    }
};
struct EventAssign : Stmt {
    Expr* obj;
    QString event;
    QString procUpper;
    bool clear = false;
    Flow exec(Ctx& c) override;
};

} // namespace fs
