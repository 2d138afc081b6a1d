// Evaluation of the executable tree.
#include "fsCompiler.h"

#include "rtl/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace fs {

// the stack's end reached by a chain of members or indexes: a script error, not a crash
[[noreturn]] Q_NEVER_INLINE void chainTooDeep() { throw rtl::Exception(QStringLiteral("Stack overflow")); }

[[noreturn]] void throwDivByZero() { throw rtl::EDivByZero(QStringLiteral("Division by zero")); }
// The class raised is EZeroDivide with the caller's text; the index and set checks further down
// throw ERangeError themselves.
[[noreturn]] void throwRange(const QString& what) { throw rtl::EZeroDivide(what); }

// The one conversion of engine values to Variants: by the static type, so that a Currency stays a
// Currency, an Int64 an Int64 and a date a date wherever a value leaves a slot (results, var
// parameters read back by the host, array elements, Variant expressions).
namespace {
Variant intVariant(int64_t v, const Type* t) { return ordinalVariant(v, t); }
// The kind is tested before the subtype because sub has a meaning only within its kind; whatever
// is neither Currency, date nor Single leaves as a plain double.
Variant floatVariant(double d, const Type* t) {
    if (t->kind == TK::Currency) return Variant(rtl::Currency::FromDouble(d));
    if (t->sub == FDate) return Variant::FromDate(d);
    if (t->sub == FSingle) return Variant::FromSingle(float(d));
    return Variant(d);
}
} // namespace

// A slot carries no tag, so t alone decides which member is read. It must be the type under which
// the slot was filled.
Variant slotToVariant(const Slot& s, const Type* t) {
    switch (t->storage()) {
    case SK::I:
        return intVariant(s.i, t);
    case SK::F:
        return floatVariant(s.d, t);
    case SK::S:
        return Variant(s.s);
    case SK::V:
        return s.v;
    default:
        return boxToVariant(s.p, t);
    }
}

// The box stays the caller's: no reference is taken or released here. Elements go through
// slotToVariant, so an array of arrays becomes a Variant array of Variant arrays. A null box gives
// an empty Variant, and a box that is neither array nor set throws, so callers must release b on
// that path too.
Variant boxToVariant(Box* b, const Type*) {
    if (!b) return Variant();
    if (auto* a = dynamic_cast<ArrayBox*>(b)) {
        VariantList vals;
        vals.reserve(size_t(a->count));
        for (int64_t k = 0; k < a->count; ++k) vals.push_back(slotToVariant(a->data[k], a->elem));
        // VarArrayOf yields a zero-based array, so other lower bounds need one created with
        // explicit bounds: low 1 and count 3 give 1..3, and element k lands at index 1 + k.
        if (a->low == 0) return rtl::VarArrayOf(vals);
        Variant arr = rtl::VarArrayCreate({int(a->low), int(a->low + a->count - 1)});
        for (int64_t k = 0; k < a->count; ++k) arr.SetItem(int(a->low + k), vals[size_t(k)]);
        return arr;
    }
    if (auto* s = dynamic_cast<SetBox*>(b)) {
        // A set becomes a bit mask of its members 0 to 31: the set of 0 and 3 gives 1 + 8 = 9.
        // Member 31 sets the sign bit of the int, and members from 32 up have no bit here.
        int64_t mask = 0;
        for (int k = 0; k < 32; ++k)
            if (s->bits.test(size_t(k))) mask |= (int64_t(1) << k);
        return Variant(int(mask));
    }
    throw rtl::Exception(QStringLiteral("Incompatible types: 'record' and 'Variant'"));
}

// ---- Expr defaults --------------------------------------------------------------------------

int64_t Expr::evalInt(Ctx& c) {
    switch (type->storage()) {
    case SK::F:
        return Variant(evalFloat(c)).ToInt64();
    case SK::S:
        return Variant(evalStr(c)).ToInt64();
    case SK::V:
        return evalVar(c).ToInt64();
    default:
        throw rtl::Exception(QStringLiteral("Incompatible types"));
    }
}

// Mirror of evalInt: nodes with SK::F storage must override this one, and ordinals widen directly
// without a Variant in between.
double Expr::evalFloat(Ctx& c) {
    switch (type->storage()) {
    case SK::I:
        return double(evalInt(c));
    case SK::S:
        return Variant(evalStr(c)).ToDouble();
    case SK::V:
        return evalVar(c).ToDouble();
    default:
        throw rtl::Exception(QStringLiteral("Incompatible types"));
    }
}

QString Expr::evalStr(Ctx& c) {
    switch (type->storage()) {
    case SK::I: {
        int64_t v = evalInt(c);
        // The static kind decides the text of an ordinal: the value 65 reads as A for a Char but
        // as 65 for an integer.
        if (type->kind == TK::Char) return QString(QChar(char16_t(v)));
        if (type->kind == TK::Bool) return v ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v);
    }
    case SK::F:
        // The qualified call skips an override of evalVar and wraps evalFloat's result by the
        // static type, so a date or Currency is turned into text as such and not as a bare double.
        return Expr::evalVar(c).ToString();
    case SK::V:
        return evalVar(c).ToString();
    default:
        throw rtl::Exception(QStringLiteral("Incompatible types"));
    }
}

// Nodes with SK::V storage must override this, because evalInt, evalFloat and evalStr fall back on
// it for them. SK::None, a call without a result, yields an empty Variant instead of an error.
Variant Expr::evalVar(Ctx& c) {
    switch (type->storage()) {
    case SK::I:
        return intVariant(evalInt(c), type);
    case SK::F:
        return floatVariant(evalFloat(c), type);
    case SK::S:
        return Variant(evalStr(c));
    case SK::P: {
        // evalBox hands over a reference that belongs to this method. boxToVariant throws for
        // records, so the reference has to be given up on the failing path as well as on the
        // normal one.
        Box* b = evalBox(c);
        Variant v;
        try {
            v = boxToVariant(b, type);
        } catch (...) {
            boxUnref(b);
            throw;
        }
        boxUnref(b);
        return v;
    }
    case SK::None:
        return Variant();
    default:
        throw rtl::Exception(QStringLiteral("Internal error: no value"));
    }
}

// Nodes that yield a box override this. The returned box comes with a reference that the caller
// must store or release.
Box* Expr::evalBox(Ctx&) { throw rtl::Exception(QStringLiteral("Incompatible types")); }

// Assignment for nodes that have an address; a node whose addr returns null must bring its own
// assign. The right side is asked for the storage of the left side's type, so conversion takes
// place inside the evaluators of rhs.
void Expr::assign(Ctx& c, Expr* rhs) {
    Slot* s = addr(c);
    if (!s) throw rtl::Exception(QStringLiteral("Left side cannot be assigned to"));
    switch (type->storage()) {
    case SK::I:
        // Only TK::Int carries an integer width in sub. Bool, Char and other ordinals are passed
        // with I64.
        s->i = narrowInt(rhs->evalInt(c), type->kind == TK::Int ? type->sub : uint8_t(I64));
        break;
    case SK::F: {
        double d = rhs->evalFloat(c);
        if (type->kind == TK::Currency)
            d = rtl::Currency::FromDouble(d).ToDouble(); // four decimals, like the platform's Currency
        else if (type->sub == FSingle)
            d = float(d);
        s->d = d;
        break;
    }
    case SK::S:
        s->s = rhs->evalStr(c);
        break;
    case SK::V:
        s->v = rhs->evalVar(c);
        break;
    case SK::P: {
        Box* b = rhs->evalBox(c);
        // Types with value semantics copy the content into the box the target already owns, so
        // later changes to the source do not show in the target. The hold then releases the
        // reference that evalBox gave.
        if (b && needsValueCopy(type)) {
            BoxHold hold(b);
            copyBoxValue(s->p, b, type);
            break;
        }
        // For shared boxes the target takes over b's reference without counting it again.
        // Releasing the old box first is fine even when both are the same one, since b came with a
        // reference of its own.
        boxUnref(s->p);
        s->p = b;
        break;
    }
    default:
        break;
    }
}

// Converts a finished Variant to the slot's static type, for var parameters, write-backs and host
// arguments. Box types are refused, so callers that may meet one test for SK::P first, as
// callRoutineVar does.
void storeToSlot(Slot* s, const Type* t, const Variant& v) {
    switch (t->storage()) {
    case SK::I:
        if (t->kind == TK::Bool)
            s->i = v.ToBoolean();
        else if (t->kind == TK::Char) {
            // The Variant's text decides: abc stores 97, the code of its first character, and
            // empty text stores 0.
            QString x = rtl::VarToStr(v);
            s->i = x.isEmpty() ? 0 : x[0].unicode();
        } else
            s->i = narrowInt(v.ToInt64(), t->kind == TK::Int ? t->sub : uint8_t(I64));
        break;
    case SK::F:
        // Currency goes through ToCurrency to keep its four decimals. The date test also checks
        // for TK::Float, because sub numbers something else in other kinds.
        if (t->kind == TK::Currency)
            s->d = v.ToCurrency().ToDouble();
        else
            s->d = (t->kind == TK::Float && t->sub == FDate) ? v.ToDate() : v.ToDouble();
        break;
    case SK::S:
        s->s = rtl::VarToStr(v);
        break;
    case SK::V:
        s->v = v;
        break;
    default:
        throw rtl::Exception(QStringLiteral("Incompatible types"));
    }
}

// Counterpart of assign for a value that is already computed, such as a var parameter coming back
// from a call or a loop counter.
void Expr::storeVar(Ctx& c, const Variant& v) {
    Slot* s = addr(c);
    if (!s) throw rtl::Exception(QStringLiteral("Left side cannot be assigned to"));
    storeToSlot(s, type, v);
}

void VarRef::storeVar(Ctx& c, const Variant& v) { storeToSlot(at(c), type, v); }

// Short-circuits only when the left value is a Boolean. With any other left value both sides are
// evaluated and VarBinaryOp decides, so that 6 and 3 can give the bitwise 2.
Variant VarAndOr::evalVar(Ctx& c) {
    Variant x = a->evalVar(c);
    if (x.IsBoolean()) {
        bool xb = x.ToBoolean();
        if (isOr && xb) return Variant(true);
        if (!isOr && !xb) return Variant(false);
        Variant y = b->evalVar(c);
        // Here x is the neutral operand, true for and, false for or, so the result is simply y.
        if (y.IsBoolean()) return Variant(y.ToBoolean());
        return rtl::VarBinaryOp(isOr ? rtl::VarOp::Or : rtl::VarOp::And, x, y);
    }
    return rtl::VarBinaryOp(isOr ? rtl::VarOp::Or : rtl::VarOp::And, x, b->evalVar(c));
}

int64_t CmpV::evalInt(Ctx& c) {
    Variant x = a->evalVar(c);
    Variant y = b->evalVar(c);
    if (op == CmpOp::Eq) return rtl::VarEquals(x, y);
    if (op == CmpOp::Ne) return !rtl::VarEquals(x, y);
    // The four orderings test for the outcomes they accept. A comparison that is neither less,
    // equal nor greater fails them all, so Le must not be rewritten as the negation of Gt.
    auto r = rtl::VarCompareValue(x, y);
    switch (op) {
    case CmpOp::Lt:
        return r == rtl::VarCompareResult::LessThan;
    case CmpOp::Le:
        return r == rtl::VarCompareResult::LessThan || r == rtl::VarCompareResult::Equal;
    case CmpOp::Gt:
        return r == rtl::VarCompareResult::GreaterThan;
    case CmpOp::Ge:
        return r == rtl::VarCompareResult::GreaterThan || r == rtl::VarCompareResult::Equal;
    default:
        return 0;
    }
}

namespace {
// Gives a pointer for comparison only. An object's own pointer is preferred to its dispatch
// interface, so two Variants that reach one object by different interfaces can still compare
// equal. Empty, Null and integer 0 all count as nil.
const void* identityOf(const Variant& v) {
    if (v.IsDispatch()) {
        if (void* p = ObjectPtr(v)) return p;
        return v.ToDispatch();
    }
    if (v.IsObject()) return v.ToObject();
    if (v.IsEmpty() || v.IsNull()) return nullptr;
    if (v.IsInteger() && v.ToInt64() == 0) return nullptr;
    return &v; // not an object: never equal to anything but itself
}
} // namespace

int64_t CmpObj::evalInt(Ctx& c) {
    Variant x = a->evalVar(c), y = b->evalVar(c);
    bool eq = identityOf(x) == identityOf(y);
    // Plain values have no common identity, since x and y are two variables with two addresses.
    // When neither side is a dispatch value or empty, equality of values decides instead: 5 and 5
    // differ by identity but are equal here.
    if (!x.IsDispatch() && !y.IsDispatch() && !x.IsEmpty() && !y.IsEmpty()) eq = rtl::VarEquals(x, y);
    return ne ? !eq : eq;
}

// A null box counts as the empty set. Le and Ge mean subset and superset: [1,2] <= [1,2,3] holds
// because nothing of the left remains once the right is masked out. Lt and Gt have no meaning for
// sets and throw.
int64_t CmpSet::evalInt(Ctx& c) {
    BoxHold x(a->evalBox(c));
    BoxHold y(b->evalBox(c));
    std::bitset<256> bx = x.get() ? static_cast<SetBox*>(x.get())->bits : std::bitset<256>();
    std::bitset<256> by = y.get() ? static_cast<SetBox*>(y.get())->bits : std::bitset<256>();
    switch (op) {
    case CmpOp::Eq:
        return bx == by;
    case CmpOp::Ne:
        return bx != by;
    case CmpOp::Le:
        return (bx & ~by).none();
    case CmpOp::Ge:
        return (by & ~bx).none();
    default:
        throw rtl::Exception(QStringLiteral("Operator not applicable to this operand type"));
    }
}

// An item without hi is a single member. Checking l against 0 and h against 255 bounds every v the
// loop reaches, and an inverted range such as 5..3 adds nothing. The unique_ptr frees the
// half-built set if an item fails to evaluate.
Box* SetCtor::evalBox(Ctx& c) {
    auto s = std::make_unique<SetBox>();
    for (auto& [lo, hi] : items) {
        int64_t l = lo->evalInt(c);
        int64_t h = hi ? hi->evalInt(c) : l;
        if (l < 0 || h > 255) throw rtl::ERangeError(QStringLiteral("Range check error"));
        for (int64_t v = l; v <= h; ++v) s->bits.set(size_t(v));
    }
    return s.release();
}

Box* SetBin::evalBox(Ctx& c) {
    BoxHold x(a->evalBox(c));
    BoxHold y(b->evalBox(c));
    // The result is allocated after both operands have been evaluated, so a failing operand leaves
    // no box behind.
    auto* r = new SetBox;
    std::bitset<256> bx = x.get() ? static_cast<SetBox*>(x.get())->bits : std::bitset<256>();
    std::bitset<256> by = y.get() ? static_cast<SetBox*>(y.get())->bits : std::bitset<256>();
    // Any operator other than + and - is taken as intersection. [1,2] - [2,3] keeps 1, [1,2] *
    // [2,3] keeps 2.
    r->bits = op == '+' ? (bx | by) : op == '-' ? (bx & ~by) : (bx & by);
    return r;
}

int64_t InSet::evalInt(Ctx& c) {
    int64_t v = a->evalInt(c);
    Box* s = b->evalBox(c);
    // A value outside 0..255 is just not a member, with no error. The range test has to stand
    // before test(), which throws for a position beyond the bitset.
    bool r = s && v >= 0 && v < 256 && static_cast<SetBox*>(s)->bits.test(size_t(v));
    boxUnref(s);
    return r;
}

// ---- casts ----------------------------------------------------------------------------------

int64_t CastE::evalInt(Ctx& c) {
    SK from = a->type->storage();
    switch (type->kind) {
    case TK::Bool:
        switch (from) {
        case SK::I:
            return a->evalInt(c) != 0;
        case SK::F:
            return a->evalFloat(c) != 0;
        case SK::S:
            return Variant(a->evalStr(c)).ToBoolean();
        default:
            return a->evalVar(c).ToBoolean();
        }
    case TK::Char:
        switch (from) {
        case SK::I:
            // Keeps the low 16 bits: 65601, which is 65536 + 65, becomes 65.
            return uint16_t(a->evalInt(c));
        case SK::S: {
            QString s = a->evalStr(c);
            return s.isEmpty() ? 0 : s[0].unicode();
        }
        default: {
            Variant v = a->evalVar(c);
            // An ordinal inside a Variant is a character code, so 65 gives 65. Otherwise the first
            // character of the text counts, and empty text gives 0.
            if (v.IsOrdinal()) return uint16_t(v.ToInt64());
            QString s = rtl::VarToStr(v);
            return s.isEmpty() ? 0 : s[0].unicode();
        }
        }
    default: {
        int64_t v;
        switch (from) {
        case SK::I:
            v = a->evalInt(c);
            break;
        case SK::F:
            v = Variant(a->evalFloat(c)).ToInt64();
            break;
        case SK::S:
            v = Variant(a->evalStr(c)).ToInt64();
            break;
        default:
            v = a->evalVar(c).ToInt64();
            break;
        }
        return narrowInt(v, type->kind == TK::Int ? type->sub : uint8_t(I64));
    }
    }
}

double CastE::evalFloat(Ctx& c) {
    double d;
    switch (a->type->storage()) {
    case SK::I:
        d = double(a->evalInt(c));
        break;
    case SK::F:
        d = a->evalFloat(c);
        break;
    case SK::S:
        d = Variant(a->evalStr(c)).ToDouble();
        break;
    default: {
        Variant v = a->evalVar(c);
        d = (type->kind == TK::Float && type->sub == FDate) ? v.ToDate() : v.ToDouble();
        break;
    }
    }
    // Rounding to the target's precision comes after the conversion, so the value of a cast equals
    // what a variable of that type would hold.
    if (type->kind == TK::Currency)
        d = rtl::Currency::FromDouble(d).ToDouble();
    else if (type->sub == FSingle)
        d = float(d);
    return d;
}

// Only a cast to a string type reads the operand's own text. For other targets the base method
// asks this cast for its converted value, so the text shows the number after narrowing or
// rounding.
QString CastE::evalStr(Ctx& c) {
    if (type->kind == TK::Str) {
        switch (a->type->storage()) {
        case SK::V:
            return a->evalVar(c).ToString();
        default:
            return a->evalStr(c);
        }
    }
    return Expr::evalStr(c);
}

// A cast to Variant hands the operand's value on with the type it has; other casts wrap their
// converted result by the type of the cast.
Variant CastE::evalVar(Ctx& c) {
    if (type->storage() == SK::V) return a->evalVar(c);
    return Expr::evalVar(c);
}

// ---- indexing -------------------------------------------------------------------------------

int64_t StrIndex::evalInt(Ctx& c) {
    int64_t k = i->evalInt(c);
    if (Slot* sl = s->addr(c)) {
        if (k < 1 || k > sl->s.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
        return sl->s[qsizetype(k - 1)].unicode();
    }
    QString str = s->evalStr(c);
    if (k < 1 || k > str.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
    return str[qsizetype(k - 1)].unicode();
}

void StrIndex::assign(Ctx& c, Expr* rhs) {
    Slot* sl = s->addr(c);
    int64_t k = i->evalInt(c);
    int64_t ch = rhs->evalInt(c);
    // A string without a slot is read, changed as a copy and written back through storeVar, which
    // reaches a property or a host variable. The range check comes before that write, so a bad
    // index changes nothing.
    if (!sl) {
        QString str = s->evalStr(c);
        if (k < 1 || k > str.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
        str[qsizetype(k - 1)] = QChar(char16_t(ch));
        s->storeVar(c, Variant(str));
        return;
    }
    if (k < 1 || k > sl->s.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
    // Writing through the non-const operator detaches Qt's shared text, so another variable
    // holding the same string keeps its old characters.
    sl->s[qsizetype(k - 1)] = QChar(char16_t(ch));
}

void StrIndex::storeVar(Ctx& c, const Variant& v) {
    Slot* sl = s->addr(c);
    int64_t idx = i->evalInt(c);
    QString x = rtl::VarToStr(v);
    if (!sl || idx < 1 || idx > sl->s.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
    // One character is replaced and the length stays as it was: longer text gives its first
    // character, empty text the null character.
    sl->s[qsizetype(idx - 1)] = x.isEmpty() ? QChar() : x[0];
}

// Returns a pointer into the array box, so it is good only while that box lives. If the array
// expression has no address, evalBox supplies a box with a reference that must be settled before
// returning.
Slot* ArrIndex::addr(Ctx& c) {
    Slot* as = arr->addr(c);
    Box* b;
    bool temp = false;
    if (as)
        b = as->p;
    else {
        b = arr->evalBox(c);
        temp = true;
    }
    BoxHold hold(temp ? b : nullptr); // a temporary array is given up if the index fails
    auto* a = static_cast<ArrayBox*>(b);
    int64_t k = idx[0]->evalInt(c);
    if (!a) throw rtl::ERangeError(QStringLiteral("Range check error"));
    // The declared lower bound is subtracted once, and the offset is then tested against the
    // count. For an array 5..9 index 7 gives offset 2, while index 10 gives 5, which equals the
    // count and is refused.
    int64_t off = k - a->low;
    if (off < 0 || off >= a->count) throw rtl::ERangeError(QStringLiteral("Range check error"));
    Slot* r = &a->data[off];
    if (temp) {
        // From here on the reference is settled by hand; without the release the hold would give
        // it up a second time.
        hold.release();
        // a temporary array (function result): keep it alive until the statement ends is not
        // possible here, so only reads of shared arrays are safe; they hold another reference.
        if (b->rc > 1)
            boxUnref(b);
        else { c.tempBoxes.push_back(b); }
    }
    return r;
}

void ElemRef::storeVar(Ctx& c, const Variant& v) { storeToSlot(addr(c), type, v); }

// Yields a slot inside the record's box, so writing to a field changes the record itself. A record
// that has no address is refused. The record's slot must already hold a box, as initFrame provides
// for box slots of a frame.
Slot* FieldRef::addr(Ctx& c) {
    Slot* rs = rec->addr(c);
    if (!rs) throw rtl::Exception(QStringLiteral("Variable required"));
    auto* r = static_cast<RecordBox*>(rs->p);
    return &r->data[index];
}

namespace {
// An index with ordinal storage skips the detour through a Variant.
Q_ALWAYS_INLINE int indexOf(Ctx& c, Expr* e) {
    return e->type->storage() == SK::I ? int(e->evalInt(c)) : e->evalVar(c).ToInteger();
}
} // namespace

// The value found at run time decides the meaning of the brackets, in this order: element of a
// Variant array, character of a string, default property of an object.
Variant VarIndex::evalVar(Ctx& c) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    Variant temp;
    // A Variant variable is read through its slot, which avoids copying a whole array to fetch one
    // element. temp is declared outside so that it outlives the reference taken to it.
    Slot* sl = v->type->storage() == SK::V ? v->addr(c) : nullptr;
    if (!sl) temp = v->evalVar(c);
    const Variant& base = sl ? sl->v : temp;
    if (base.IsArray()) {
        if (idx.size() == 1) return base.Item(indexOf(c, idx[0]));
        std::vector<int> ix;
        for (auto* e : idx) ix.push_back(indexOf(c, e));
        return rtl::VarArrayGet(base, ix);
    }
    if (base.IsString()) {
        QString s = base.ToString();
        int k = indexOf(c, idx[0]);
        // Counted from 1 like StrIndex, but the result is a string of one character, not a Char.
        if (k < 1 || k > s.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
        return Variant(QString(s[k - 1]));
    }
    // default property of an object
    TfsParams args;
    for (auto* e : idx) args.List().push_back(e->evalVar(c));
    if (asObjRef(base)) {
        TfsClassVariable* cls = ObjectClass(base);
        MemberEntry* dp = nullptr;
        // Climbs from the object's class to its ancestors and stops at the first default property,
        // so a class's own one hides that of its ancestor.
        for (TfsClassVariable* k = cls; k && !dp; k = k->Ancestor()) dp = k->DefaultProperty();
        if (dp)
            return invokeMember(base, dp->upper, rtl::InvokeKind::PropertyGet, args, nullptr, nullptr, nullptr, nullptr,
                                &c);
    }
    // Tried when the value is no script object, or when no class in its chain has a default
    // property.
    if (rtl::IDispatchLike* d = dispatchOf(base))
        return d->Invoke(QString(), rtl::InvokeKind::PropertyGet, args.List());
    throw rtl::Exception(QStringLiteral("Variant is not an array"));
}

namespace {
Q_ALWAYS_INLINE int elemIndex(Ctx& c, const VarElem* e) {
    return e->indexLocal != -1 ? int(intOperand(c, e->indexLocal, e->idx[0])) : indexOf(c, e->idx[0]);
}
} // namespace

Variant VarElem::evalVar(Ctx& c) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    const Variant& a = baseSlot(c)->v;
    // The quick path for one index into an array variable. The index is not evaluated before the
    // test, so when the value is no array VarIndex::evalVar evaluates it for the first time.
    if (Q_LIKELY(a.IsArray())) return a.Item(elemIndex(c, this));
    return VarIndex::evalVar(c);
}

Flow AssignVarElem::exec(Ctx& c) {
    // The right side runs before the target's slot is looked up, so if it assigns a new array to
    // that variable, the element of the new array is set.
    Variant val = rhsInt.var(c, rhs);
    Variant& a = target->baseSlot(c)->v;
    if (Q_LIKELY(a.IsArray()))
        a.SetItem(elemIndex(c, target), val);
    else
        target->storeVar(c, val);
    return fNormal;
}

void VarIndex::assign(Ctx& c, Expr* rhs) { storeVar(c, rhs->evalVar(c)); }

// Tries the same meanings as evalVar: array in the variable's slot, string in the slot, array
// obtained by value, then default property. The first two write to the variable directly.
void VarIndex::storeVar(Ctx& c, const Variant& val) {
    Slot* s = v->addr(c);
    if (s && v->type->storage() == SK::V && s->v.IsArray()) {
        if (idx.size() == 1)
            s->v.SetItem(indexOf(c, idx[0]), val);
        else {
            std::vector<int> ix;
            for (auto* e : idx) ix.push_back(indexOf(c, e));
            rtl::VarArrayPut(s->v, val, ix);
        }
        return;
    }
    // The text is taken out, changed and stored as a new Variant. This applies to a single index;
    // with several the value is treated as an object.
    if (s && v->type->storage() == SK::V && s->v.IsString() && idx.size() == 1) {
        QString str = s->v.ToString();
        int k = indexOf(c, idx[0]);
        if (k < 1 || k > str.size()) throw rtl::ERangeError(QStringLiteral("Range check error"));
        QString ch = rtl::VarToStr(val);
        str[k - 1] = ch.isEmpty() ? QChar() : ch[0];
        s->v = Variant(str);
        return;
    }
    Variant base = v->evalVar(c);
    if (base.IsArray()) {
        // an array held elsewhere (property, function result): change a copy and store it back
        if (idx.size() == 1)
            base.SetItem(indexOf(c, idx[0]), val);
        else {
            std::vector<int> ix;
            for (auto* e : idx) ix.push_back(indexOf(c, e));
            rtl::VarArrayPut(base, val, ix);
        }
        // The changed array must go back through the expression it came from, since base is a
        // value of this method; an expression that cannot be assigned is left alone.
        if (v->assignable()) v->storeVar(c, base);
        return;
    }
    TfsParams args;
    for (auto* e : idx) args.List().push_back(e->evalVar(c));
    // The new value follows the indexes: X[1, 2] := 5 passes 1, 2, 5.
    args.List().push_back(val);
    if (asObjRef(base)) {
        TfsClassVariable* cls = ObjectClass(base);
        MemberEntry* dp = nullptr;
        for (TfsClassVariable* k = cls; k && !dp; k = k->Ancestor()) dp = k->DefaultProperty();
        if (dp) {
            invokeMember(base, dp->upper, rtl::InvokeKind::PropertyPut, args, nullptr, nullptr, nullptr, nullptr, &c);
            return;
        }
    }
    if (rtl::IDispatchLike* d = dispatchOf(base)) {
        d->Invoke(QString(), rtl::InvokeKind::PropertyPut, args.List());
        return;
    }
    throw rtl::Exception(QStringLiteral("Variant is not an array"));
}

// ---- calls ----------------------------------------------------------------------------------

namespace {
// Undoes a call frame on each way out, return or exception. The stack top returns to base and not
// to its value at construction, because the caller has already raised it past this frame. The
// destructor reads f.base and lowers the depth, so both must be set up before anything in runFrame
// can throw.
struct FrameGuard {
    Ctx& c;
    Frame f;
    Frame* savedFrame;
    Slot* savedFp;
    Slot* savedTop;
    const Routine* r;
    FrameGuard(Ctx& cx, const Routine* rt, Slot* base)
        : c(cx), savedFrame(cx.frame), savedFp(cx.fp), savedTop(base), r(rt) {}
    Q_ALWAYS_INLINE ~FrameGuard() {
        Slot* base = f.base;
        // Heavy slots own something to free; the remaining ones are plain words. A result that the
        // extractor has moved out is destroyed in its emptied state.
        for (int k : r->heavySlots) destroySlot(base[k], r->slotTypes[size_t(k)]);
        c.frame = savedFrame;
        c.fp = savedFp;
        c.stackTop = savedTop;
        --c.depth;
    }
};

[[noreturn]] Q_NEVER_INLINE void throwStackOverflow() { throw rtl::Exception(QStringLiteral("Stack overflow")); }

// Two stacks can run out: the slot stack holding script variables and the native stack, as script
// calls recurse through the evaluator. It has to run before the frame is written. A stackLimit of
// zero turns the second test off.
Q_ALWAYS_INLINE void checkStack(Ctx& c, int n) {
    if (Q_UNLIKELY(c.stackTop + n > c.stackEnd)) throwStackOverflow();
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) throwStackOverflow();
}

inline void initFrame(Slot* base, const Routine* r) {
    if (r->heavySlots.empty()) { // only scalars and references: one word each
        for (int k = 0, n = r->nslots; k < n; ++k) base[k].i = 0;
        return;
    }
    // The code relies on all-zero bytes being an empty string and an empty Variant. Box slots then
    // get a real box, so records and arrays can be used without a null test.
    std::memset(static_cast<void*>(base), 0, size_t(r->nslots) * sizeof(Slot));
    for (int k : r->heavySlots) {
        TypeP t = r->slotTypes[size_t(k)];
        if (t->storage() == SK::P) base[k].p = newBoxFor(t);
    }
}
} // namespace

// Runs `r` with its frame already filled in at `base`; `extract` reads the result before the
// frame goes away.
template <class F> static Q_ALWAYS_INLINE auto runFrame(Ctx& c, const Routine* r, Slot* base, Frame* link, F extract) {
    // The guard owns the frame from here. Its destructor lowers the depth, which only the code
    // below raises, so nothing that can throw may be put between this line and the increment.
    FrameGuard g(c, r, base);
    g.f.caller = c.frame;
    g.f.link = link;
    g.f.base = base;
    g.f.routine = r;
    // Instance and script are inherited from the caller, which is why callRoutineVar puts a frame
    // of its own below when it enters another script.
    g.f.inst = c.frame ? c.frame->inst : nullptr;
    g.f.script = c.frame ? c.frame->script : nullptr;
    ++c.depth;
    c.frame = &g.f;
    c.fp = base;
    if (Q_UNLIKELY(!r->body)) throw rtl::Exception(QStringLiteral("Unsatisfied forward declaration: ") + r->name);
    Flow fl;
    try {
        fl = runStmt(c, r->body);
    } catch (...) {
        // The error place is noted while c.frame is still this routine's frame; the guard restores
        // the caller's frame right after.
        noteErrorAt(c);
        throw;
    }
    // Inside a routine a raise travels as the flow fRaise with its data in c.pending. Expression
    // evaluators return values and have no flow, so at the edge of the call it becomes a C++
    // exception, and c.pending is reset so that no stale one stays behind.
    if (Q_UNLIKELY(fl == fRaise)) {
        noteErrorMessage(c, c.pending.message);
        ScriptException e = std::move(c.pending);
        c.pending = ScriptException{};
        throw e;
    }
    return extract(base);
}

// Settles once per call site how an argument reaches its slot, so that later calls only switch on
// conv. It waits for the first call because it needs the routine's slot types.
void ScriptCall::prepare() {
    const int fp0 = r->firstParam;
    for (size_t k = 0; k < args.size(); ++k) {
        ArgSpec& a = args[k];
        if (a.byRef) {
            // A by-reference argument with a temp slot is passed as a converted copy and stored
            // back after the call; without one the callee gets the variable's own address.
            a.conv = a.temp >= 0 ? ArgSpec::Temp : ArgSpec::Ref;
            continue;
        }
        if (size_t(fp0) + k >= r->slotTypes.size()) { // no body (the call fails when it runs)
            a.conv = ArgSpec::Skip;
            continue;
        }
        TypeP t = r->slotTypes[size_t(fp0 + int(k))];
        switch (t->storage()) {
        case SK::I:
            a.conv = ArgSpec::Int;
            a.sub = t->kind == TK::Int ? t->sub : uint8_t(I64);
            break;
        case SK::F:
            a.conv = t->kind == TK::Currency ? ArgSpec::Curr : ArgSpec::Float;
            break;
        case SK::S:
            a.conv = ArgSpec::Str;
            break;
        case SK::V:
            a.conv = ArgSpec::Var;
            break;
        case SK::P:
            a.conv = needsValueCopy(t) ? ArgSpec::BoxCopy : ArgSpec::Box;
            break;
        default:
            a.conv = ArgSpec::Skip;
            break;
        }
    }
    intArgsOnly = !hasTemps && std::all_of(args.begin(), args.end(), [](const ArgSpec& a) { return a.conv == ArgSpec::Int; });
    // callScalar does no checks of its own, so they are made here: a body exists and the arguments
    // fit the frame. With firstParam 1 and two arguments, nslots must be at least 3.
    scalarFrame = intArgsOnly && r->heavySlots.empty() && r->body && int(args.size()) + r->firstParam <= r->nslots;
    prepared = true;
}

namespace {
// The frame of a call whose routine holds only scalars and references and whose arguments are all
// ordinal values (the shape of recursive integer routines): set up and taken down here, nothing in
// it to construct or destroy; the same steps as callScript and runFrame, in the same order.
template <class F> Q_ALWAYS_INLINE auto callScalar(ScriptCall* sc, Ctx& c, F extract) {
    const Routine* r = sc->r;
    const int n = r->nslots, fp0 = r->firstParam, params = int(sc->args.size());
    checkStack(c, n);
    Slot* const base = c.stackTop;
    // the Result and the locals start at zero; the parameters get their arguments
    for (int k = 0; k < fp0; ++k) base[k].i = 0;
    for (int k = fp0 + params; k < n; ++k) base[k].i = 0;
    // The top is raised before the arguments are evaluated, since an argument may itself be a call
    // and would otherwise build its frame on these slots.
    c.stackTop = base + n;
    try {
        Slot* p = base + fp0;
        for (const ArgSpec& a : sc->args) {
            // Evaluated while c.frame and c.fp are still the caller's. The common 32-bit case is
            // cut inline, so 2147483648 arrives as -2147483648; other widths go to narrowInt.
            const int64_t v = a.e->evalInt(c);
            (p++)->i = a.sub == I32 ? int64_t(int32_t(v)) : narrowInt(v, a.sub);
        }
    } catch (...) {
        c.stackTop = base;
        throw;
    }
    Frame f;
    Frame* const caller = c.frame;
    f.caller = caller;
    if (sc->linkUp >= 0) {
        Frame* link = caller;
        for (int k = 0; k < sc->linkUp && link; ++k) link = link->link;
        f.link = link;
    }
    f.base = base;
    f.routine = r;
    if (caller) {
        f.inst = caller->inst;
        f.script = caller->script;
    }
    Slot* const savedFp = c.fp;
    // Must run before each exit once the frame is entered, because no guard object does it here.
    // On the error paths it comes after the error is noted, as that needs c.frame to be this
    // routine's.
    const auto leave = [&] {
        c.frame = caller;
        c.fp = savedFp;
        c.stackTop = base;
        --c.depth;
    };
    ++c.depth;
    c.frame = &f;
    c.fp = base;
    Flow fl;
    try {
        fl = runStmt(c, r->body);
    } catch (...) {
        noteErrorAt(c);
        leave();
        throw;
    }
    if (Q_UNLIKELY(fl == fRaise)) {
        noteErrorMessage(c, c.pending.message);
        ScriptException e = std::move(c.pending);
        c.pending = ScriptException{};
        leave();
        throw e;
    }
    leave();
    return extract(base); // the slots above the stack top stay as they are until the next call
}

// The frame of the routine a call's static link points to (its enclosing
// routine's, for a nested one).
inline Frame* staticLink(const ScriptCall* sc, Ctx& c) {
    if (sc->linkUp < 0) return nullptr;
    Frame* link = c.frame;
    // linkUp counts the steps from the calling frame: 0 means the caller itself encloses the
    // routine, 1 means the caller's own enclosing routine, as when two nested siblings call each
    // other.
    for (int k = 0; k < sc->linkUp && link; ++k) link = link->link;
    return link;
}

// A frame whose arguments failed to evaluate: what they had set is freed and
// the stack is as before the call.
inline void dropFrame(Ctx& c, const Routine* r, Slot* base) {
    for (int k : r->heavySlots) destroySlot(base[k], r->slotTypes[size_t(k)]);
    c.stackTop = base;
}

// The general call. The frame is fully initialized before the first argument is evaluated, so
// whichever argument fails, dropFrame can free the heavy slots alike, whether they were filled or
// not.
template <class F> auto callScript(ScriptCall* sc, Ctx& c, F extract) {
    const Routine* r = sc->r;
    checkStack(c, r->nslots);
    if (Q_UNLIKELY(!sc->prepared)) sc->prepare();
    Slot* base = c.stackTop;
    initFrame(base, r);
    c.stackTop = base + r->nslots;
    // arguments are evaluated in the caller's frame
    int fp0 = r->firstParam;
    // Reached for all-integer arguments when the routine has heavy slots, and on the first call of
    // a site, before prepare has allowed the scalar path.
    if (sc->intArgsOnly) {
        try {
            for (const ArgSpec& a : sc->args) {
                const int64_t v = a.e->evalInt(c);
                base[fp0++].i = a.sub == I32 ? int64_t(int32_t(v)) : narrowInt(v, a.sub);
            }
        } catch (...) {
            dropFrame(c, r, base);
            throw;
        }
        return runFrame(c, r, base, staticLink(sc, c), extract);
    }
    try {
        for (size_t k = 0; k < sc->args.size(); ++k) {
            const ArgSpec& a = sc->args[k];
            Slot& s = base[fp0 + int(k)];
            switch (a.conv) {
            case ArgSpec::Int:
                s.i = narrowInt(a.e->evalInt(c), a.sub);
                break;
            case ArgSpec::Float:
                s.d = a.e->evalFloat(c);
                break;
            case ArgSpec::Curr:
                s.d = rtl::Currency::FromDouble(a.e->evalFloat(c)).ToDouble();
                break;
            case ArgSpec::Str:
                s.s = a.e->evalStr(c);
                break;
            case ArgSpec::Var:
                s.v = a.e->evalVar(c);
                break;
            case ArgSpec::Box:
            case ArgSpec::BoxCopy: {
                Box* b = a.e->evalBox(c);
                if (b && a.conv == ArgSpec::BoxCopy) {
                    // A by-value record or array needs a box of its own, or the callee would
                    // change the caller's. The reference from evalBox is given back once the copy
                    // exists.
                    Box* n = b->clone();
                    boxUnref(b);
                    b = n;
                }
                boxUnref(s.p);
                s.p = b;
                break;
            }
            case ArgSpec::Temp: {
                // The temporary lies in the caller's frame, as c.fp has not moved yet, so it is
                // still there after the callee's frame is gone. It holds the value in the
                // parameter's type, and the callee works on it by reference.
                Slot& t = c.fp[a.temp];
                storeToSlot(&t, r->slotTypes[size_t(fp0 + int(k))], a.e->evalVar(c));
                s.ref = &t;
                break;
            }
            case ArgSpec::Ref: {
                Slot* p = a.e->addr(c);
                if (!p) throw rtl::Exception(QStringLiteral("Variable required"));
                s.ref = p;
                break;
            }
            default:
                break;
            }
        }
    } catch (...) {
        dropFrame(c, r, base);
        throw;
    }
    Frame* link = staticLink(sc, c);
    if (Q_LIKELY(!sc->hasTemps)) return runFrame(c, r, base, link, extract);
    auto result = runFrame(c, r, base, link, extract);
    // Copies the temporaries back to the caller's expressions in argument order. If the call
    // throws, this step is skipped and they keep their values.
    for (size_t k = 0; k < sc->args.size(); ++k) {
        const ArgSpec& a = sc->args[k];
        if (a.temp < 0) continue;
        TypeP t = r->slotTypes[size_t(fp0 + int(k))];
        a.e->storeVar(c, slotToVariant(c.fp[a.temp], t));
    }
    return result;
}
} // namespace

int64_t ScriptCall::evalInt(Ctx& c) {
    // scalarFrame is worked out by prepare, which callScript runs on the first call of the site.
    // Slot 0 holds the routine's result on both paths.
    if (Q_LIKELY(scalarFrame)) return callScalar(this, c, [](Slot* b) { return b[0].i; });
    return callScript(this, c, [](Slot* b) { return b[0].i; });
}
double ScriptCall::evalFloat(Ctx& c) {
    // For another result type the base method calls the evaluator of that type and converts, so
    // the routine still runs just once.
    if (type->storage() != SK::F) return Expr::evalFloat(c);
    return callScript(this, c, [](Slot* b) { return b[0].d; });
}
QString ScriptCall::evalStr(Ctx& c) {
    if (type->storage() != SK::S) return Expr::evalStr(c);
    // The text is moved out of the slot while the frame exists; the frame's cleanup then destroys
    // only an emptied string.
    return callScript(this, c, [](Slot* b) { return std::move(b[0].s); });
}
Variant ScriptCall::evalVar(Ctx& c) {
    switch (type->storage()) {
    case SK::V:
        return callScript(this, c, [](Slot* b) { return std::move(b[0].v); });
    case SK::None:
        // The extractor returns a dummy 0 because callScript keeps the result in a variable, which
        // cannot be void.
        callScript(this, c, [](Slot*) { return 0; });
        return Variant();
    default:
        return Expr::evalVar(c);
    }
}
Box* ScriptCall::evalBox(Ctx& c) {
    return callScript(this, c, [](Slot* b) {
        Box* x = b[0].p;
        // Clearing the slot passes its reference on to the caller; otherwise the cleanup of the
        // frame would release the box just returned.
        b[0].p = nullptr;
        return x;
    });
}

Variant callRoutineVar(Ctx& c, Instance* inst, TfsScript* script, const Routine* r, std::vector<Variant>& args,
                       Frame* link) {
    // Entry with arguments already held as Variants. Missing ones take the parameter's default.
    // args also carries results: values of reference parameters are written back into it, and it
    // grows when the caller gave fewer.
    checkStack(c, r->nslots + int(r->params.size()));
    Slot* base = c.stackTop;
    initFrame(base, r);
    c.stackTop = base + r->nslots;
    // temporaries for var parameters
    std::vector<Slot> temps(r->params.size());
    int fp0 = r->firstParam;
    auto cleanupTemps = [&] {
        for (size_t k = 0; k < r->params.size(); ++k)
            if (r->slotIsRef[size_t(fp0) + k]) destroySlot(temps[k], r->params[k].type);
    };
    try {
        for (size_t k = 0; k < r->params.size(); ++k) {
            TypeP t = r->params[k].type;
            const Variant& v = k < args.size() ? args[k] : r->params[k].defValue;
            if (r->slotIsRef[size_t(fp0) + k]) {
                initSlot(temps[k], t);
                if (t->storage() != SK::P) storeToSlot(&temps[k], t, v);
                base[fp0 + int(k)].ref = &temps[k];
            } else if (t->storage() == SK::P) {
                // arrays from Variant arrays are not converted
            } else {
                storeToSlot(&base[fp0 + int(k)], t, v);
            }
        }
    } catch (...) {
        cleanupTemps();
        dropFrame(c, r, base);
        throw;
    }
    Frame* savedFrame = c.frame;
    Frame outer;
    // runFrame copies script and instance from c.frame, so a frame naming the new ones is set
    // below it. When the same script is already running, the current frame serves.
    if (!c.frame || c.frame->script != script) {
        // entering another script object's program: frames of this call belong to it
        outer.script = script;
        outer.inst = inst;
        outer.caller = c.frame;
        outer.base = base;
        outer.routine = r;
        c.frame = &outer;
    }
    Slot* savedGlobals = c.globals;
    // Global variables belong to an instance, so the pointer is switched for the call and restored
    // on both ways out. Otherwise the calling script would go on with the wrong globals.
    c.globals = inst->globals.data();
    Variant result;
    try {
        result =
            runFrame(c, r, base, link, [&](Slot* b) { return r->result ? slotToVariant(b[0], r->result) : Variant(); });
    } catch (...) {
        c.frame = savedFrame;
        c.globals = savedGlobals;
        cleanupTemps();
        throw;
    }
    c.frame = savedFrame;
    c.globals = savedGlobals;
    for (size_t k = 0; k < r->params.size(); ++k) {
        if (!r->slotIsRef[size_t(fp0) + k]) continue;
        TypeP t = r->params[k].type;
        if (k >= args.size()) args.resize(k + 1);
        // Box parameters are left out here, just as they were not filled from args above.
        if (t->storage() != SK::P) args[k] = slotToVariant(temps[k], t);
    }
    cleanupTemps();
    return result;
}

// ---- host names -------------------------------------------------------------------------------

namespace {
// Argument arrays of host calls are reused (capacity kept), so a call allocates nothing.
struct ParamsLease {
    std::unique_ptr<TfsParams> p;
    ParamsLease() {
        auto& pool = engine().paramsPool;
        if (pool.empty()) {
            p = std::make_unique<TfsParams>();
        } else {
            p = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~ParamsLease() {
        // Values are dropped before the array goes back, so the pool keeps no object or string
        // alive. Beyond 64 pooled arrays the surplus is freed with p.
        p->List().clear();
        auto& pool = engine().paramsPool;
        if (pool.size() < 64) pool.push_back(std::move(p));
    }
};
} // namespace

Q_ALWAYS_INLINE HostItem* ExtRef::resolve(Ctx& c) {
    const TfsScript* s = c.frame ? c.frame->script : nullptr;
    // A name can mean something else after a new registration or in another script, so the cached
    // item counts only for the same generation and the same script.
    if (Q_LIKELY(cached && gen == engine().regGen && cachedFor == s)) return cached;
    return resolveSlow(s);
}

HostItem* ExtRef::resolveSlow(const TfsScript* s) {
    HostItem* h = resolveHost(s, upper);
    if (!h) throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(name));
    // Works out beforehand which arguments receive a value after the call: Var or Out parameters
    // whose argument can be assigned. The list belongs to cached, so the two must be changed
    // together; evalVar checks cached before using it.
    writeBack.clear();
    if (h->kind == HostItem::Function)
        for (size_t k = 0; k < args.size() && k < h->decl.params.size(); ++k) {
            PMode m = h->decl.params[k].mode;
            if ((m == PMode::Var || m == PMode::Out) && args[k]->assignable()) writeBack.push_back(int(k));
        }
    cached = h;
    gen = engine().regGen;
    cachedFor = s;
    return h;
}

Variant ExtRef::evalVar(Ctx& c) {
    HostItem* h = resolve(c);
    switch (h->kind) {
    case HostItem::Function: {
        // the site's own argument array; a call of this site made while it runs (recursion
        // through the host) takes one from the pool
        std::optional<ParamsLease> lease;
        // The site's array is in use when this node is entered again before its first call has
        // ended. Sharing it would overwrite the outer call's arguments.
        if (paramsBusy)
            lease.emplace();
        else if (!params)
            params = std::make_unique<TfsParams>();
        TfsParams& p = lease ? *lease->p : *params;
        // Declared after lease, so it is destroyed first. It clears the site's own array and frees
        // it for reuse even when an argument or the call throws; a leased array is cleaned by
        // ParamsLease.
        struct Release {
            TfsParams& p;
            bool* busy;
            ~Release() {
                if (busy) {
                    // the values go (no reference outlives the call), the places stay for the next call
                    for (Variant& v : p.List()) v.Clear();
                    *busy = false;
                }
            }
        } release{p, lease ? nullptr : &paramsBusy};
        paramsBusy = true;
        VariantList& list = p.List();
        if (list.size() < args.size()) list.resize(args.size());
        for (size_t k = 0; k < args.size(); ++k) list[k] = args[k]->evalVar(c);
        // every parameter given and the array already of their number: no default to fill in
        if (args.size() != h->decl.params.size() || list.size() != args.size())
            fillDefaults(h->decl, p, int(args.size()));
        Variant r = h->call(Variant(), nullptr, h->upper, p);
        if (Q_LIKELY(cached == h)) {
            // Values are stored back only after the host call has returned; if it throws, the
            // arguments' expressions are not assigned.
            for (int k : writeBack) args[size_t(k)]->storeVar(c, p[k]);
        } else { // the call changed what this site resolves to: h's own parameters tell
            for (size_t k = 0; k < args.size() && k < h->decl.params.size(); ++k) {
                PMode m = h->decl.params[k].mode;
                if ((m == PMode::Var || m == PMode::Out) && args[k]->assignable()) args[k]->storeVar(c, p[int(k)]);
            }
        }
        if (Q_UNLIKELY(c.slow)) c.afterHostCall();
        return r;
    }
    case HostItem::Object:
        if (!args.empty()) throw rtl::Exception(QStringLiteral("'%1' is not a routine").arg(name));
        reviveLetGo(h->value); // a named object a script let go of is handed out again
        return h->value;
    case HostItem::Const:
        if (!args.empty()) throw rtl::Exception(QStringLiteral("'%1' is not a routine").arg(name));
        return h->value;
    case HostItem::Variable:
        // A variable registered without storage reads as empty, while storeVar refuses to write to
        // it.
        return h->storage ? *h->storage : Variant();
    case HostItem::Class:
        return MakeClassRef(h->cls.get());
    default:
        throw rtl::Exception(QStringLiteral("'%1' is a type").arg(name));
    }
}

void ExtRef::assign(Ctx& c, Expr* rhs) { storeVar(c, rhs->evalVar(c)); }

void ExtRef::storeVar(Ctx& c, const Variant& v) {
    HostItem* h = resolve(c);
    if (h->kind != HostItem::Variable || !h->storage)
        throw rtl::Exception(QStringLiteral("Left side cannot be assigned to"));
    *h->storage = v;
}

Variant MemberRef::evalVar(Ctx& c) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    Variant o = obj->evalVar(c);
    ParamsLease lease;
    TfsParams& p = *lease.p;
    for (Expr* a : args) p.List().push_back(a->evalVar(c));
    // Parentheses make it a method call, while X.Foo and X.Foo[1] are property reads.
    rtl::InvokeKind k = (hasParens && !indexed) ? rtl::InvokeKind::Method : rtl::InvokeKind::PropertyGet;
    Variant r = invokeMember(o, upper, k, p, &cm, &cc, &cg, &args, &c);
    if (Q_UNLIKELY(c.slow)) c.afterHostCall();
    return r;
}

void MemberRef::assign(Ctx& c, Expr* rhs) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    Variant o = obj->evalVar(c);
    TfsParams p;
    for (Expr* a : args) p.List().push_back(a->evalVar(c));
    // The value goes last, after the indexes: X.Items[2] := 7 passes 2, 7. Object and indexes are
    // evaluated before the right side.
    p.List().push_back(rhs->evalVar(c));
    invokeMember(o, upper, rtl::InvokeKind::PropertyPut, p, &cm, &cc, &cg, nullptr, &c);
    if (Q_UNLIKELY(c.slow)) c.afterHostCall();
}

// Same order of parameters as assign, for a value already computed, such as a var argument stored
// back after a call.
void MemberRef::storeVar(Ctx& c, const Variant& v) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    Variant o = obj->evalVar(c);
    TfsParams p;
    for (Expr* a : args) p.List().push_back(a->evalVar(c));
    p.List().push_back(v);
    invokeMember(o, upper, rtl::InvokeKind::PropertyPut, p, &cm, &cc, &cg, nullptr, &c);
}

Variant CtorCall::evalVar(Ctx& c) {
    // Class and member are looked up again after a change of the registrations. cg is set last, so
    // a lookup that throws is repeated on the next run.
    if (cg != engine().regGen || !cm) {
        TfsClassVariable* k = findClass(clsName);
        if (!k) throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(clsName));
        TfsClassVariable* where = nullptr;
        MemberEntry* m = findMember(k, upper, &where);
        if (!m || !m->call) throw rtl::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(upper));
        ck = k;
        cm = m;
        cref = MakeClassRef(k);
        cg = engine().regGen;
    }
    MemberEntry* m = cm;
    ParamsLease lease;
    TfsParams& p = *lease.p;
    for (Expr* a : args) p.List().push_back(a->evalVar(c));
    fillDefaults(m->decl, p, int(args.size()));
    Variant r = m->call(cref, m->owner, m->upper, p);
    if (Q_UNLIKELY(c.slow)) c.afterHostCall();
    return r;
}

int64_t IsExpr::evalInt(Ctx& c) {
    Variant v = a->evalVar(c);
    TfsClassVariable* k = ObjectClass(v);
    // Nil and values that are not objects are of no class, so the test gives 0 without an error.
    if (!k || !ObjectPtr(v)) return 0;
    if (k->InheritsFrom(cls)) return 1;
    // exception objects carry their own class name
    QString ec = exceptionObjectClass(v);
    // This last test compares the name alone, ignoring case; ancestors are not considered.
    return ec.compare(cls, Qt::CaseInsensitive) == 0;
}

Variant AsExpr::evalVar(Ctx& c) {
    // a chain of members (X.Owner.Owner...) is evaluated by recursion: bounded by the stack
    if (Q_UNLIKELY(c.stackLimit && stackHere() < c.stackLimit)) chainTooDeep();
    Variant v = a->evalVar(c);
    // Nil passes any cast. An error arises only when the class is known and does not inherit from
    // cls; a value of unknown class goes through as it is.
    if (v.IsEmpty()) return v;
    TfsClassVariable* k = ObjectClass(v);
    if (k && !k->InheritsFrom(cls)) throw rtl::Exception(QStringLiteral("Invalid class typecast"));
    return v;
}

// A routine used as a value is represented by its name as a string, not by a pointer.
Variant ProcValue::evalVar(Ctx&) { return Variant(upper); }

// ---- statements -----------------------------------------------------------------------------

Flow ExprStmt::exec(Ctx& c) {
    switch (e->type->storage()) {
    case SK::I:
        e->evalInt(c);
        break;
    case SK::F:
        e->evalFloat(c);
        break;
    case SK::S:
        e->evalStr(c);
        break;
    case SK::P:
        boxUnref(e->evalBox(c));
        break;
    default:
        e->evalVar(c);
        break;
    }
    // Boxes parked by ArrIndex::addr can go now, since no slot pointer into them is in use once
    // the expression has finished.
    if (!c.tempBoxes.empty()) {
        for (Box* b : c.tempBoxes) boxUnref(b);
        c.tempBoxes.clear();
    }
    return fNormal;
}

Flow AppendStr::exec(Ctx& c) {
    QString add = rhs->evalStr(c);
    // The target grows in place instead of being rebuilt from both parts. add is a string of its
    // own, so appending a string to itself works.
    target->at(c)->s.append(add);
    return fNormal;
}

Flow ForStmt::exec(Ctx& c) {
    // Both bounds are evaluated once, before the loop, so changes the body makes to them do not
    // alter the number of passes.
    int64_t lo = from->evalInt(c), hi = to->evalInt(c);
    bool ordinal = var->type->storage() == SK::I;
    // Ordinal variables with an address are written directly. Others get a Variant that is a plain
    // int where the counter fits 32 bits; 3000000000 is passed as a 64-bit one.
    auto set = [&](int64_t v) {
        Slot* s = ordinal ? var->addr(c) : nullptr;
        if (s)
            s->i = narrowInt(v, var->type->kind == TK::Int ? var->type->sub : uint8_t(I64));
        else
            var->storeVar(c, (v >= INT32_MIN && v <= INT32_MAX) ? Variant(int(v)) : Variant((long long)v));
    };
    return forCount(c, lo, hi, down, body, nullptr, set);
}

// The selector is evaluated once and labels are tried in order until the first match; later labels
// are not evaluated. A matching branch without a body ends the statement and does not fall to the
// else part.
Flow CaseStmt::exec(Ctx& c) {
    if (strings) {
        QString v = sel->evalStr(c);
        for (auto& br : branches)
            for (auto& l : br.labels) {
                // A label without hi is a single value, otherwise both ends are included. String
                // ranges compare by character codes: 'a'..'c' takes bz but not ca, which sorts
                // after c.
                if (!l.hi) {
                    if (v == l.lo->evalStr(c)) return br.body ? runStmt(c, br.body) : fNormal;
                } else if (v >= l.lo->evalStr(c) && v <= l.hi->evalStr(c))
                    return br.body ? runStmt(c, br.body) : fNormal;
            }
    } else if (variants) {
        Variant v = sel->evalVar(c);
        for (auto& br : branches)
            for (auto& l : br.labels) {
                if (!l.hi) {
                    if (rtl::VarEquals(v, l.lo->evalVar(c))) return br.body ? runStmt(c, br.body) : fNormal;
                } else if (v >= l.lo->evalVar(c) && v <= l.hi->evalVar(c))
                    return br.body ? runStmt(c, br.body) : fNormal;
            }
    } else {
        int64_t v = sel->evalInt(c);
        for (auto& br : branches)
            for (auto& l : br.labels) {
                if (!l.hi) {
                    if (v == l.lo->evalInt(c)) return br.body ? runStmt(c, br.body) : fNormal;
                } else if (v >= l.lo->evalInt(c) && v <= l.hi->evalInt(c))
                    return br.body ? runStmt(c, br.body) : fNormal;
            }
    }
    return els ? els->exec(c) : fNormal;
}

// The body can end by a flow, by fRaise or by a C++ exception, and the finally block runs once in
// each case. Errors have two forms because raise statements return a flow while expressions and
// calls throw.
Flow TryFinally::exec(Ctx& c) {
    Flow f;
    try {
        f = body->exec(c);
        // the end of the session came during the body's last statement (a wait of the host it cut
        // short: a pause, a modal window): the run stops here, and the finally block runs as the
        // stop runs it, not stopped at its own first statement
        if (Q_UNLIKELY(endOfRunsRequested.load(std::memory_order_relaxed))) honourEndOfRuns(c);
    } catch (const TerminateSignal&) {
        // Keeps the stop request from cutting the finally block short. It is a counter, so nested
        // blocks work, and it must be lowered on both ways out.
        ++c.noTerminate;
        try {
            fin->exec(c);
        } catch (...) {
            --c.noTerminate;
            throw;
        }
        --c.noTerminate;
        throw;
    } catch (...) {
        // The error's place is where it was raised, not the finally block's
        // last statement: note it before that block runs. An error of the
        // finally block itself replaces it and is noted afresh.
        noteErrorAt(c);
        ErrorNote note = takeErrorNote(c);
        Flow g = fin->exec(c); // an error of its own propagates with its own note
        // Any other flow out of the finally block is dropped here and the exception in flight goes
        // on.
        if (g == fRaise) {
            // the finally block raised: that exception replaces the one in flight
            ScriptException e = std::move(c.pending);
            c.pending = ScriptException{};
            throw e;
        }
        putBackErrorNote(c, std::move(note));
        throw;
    }
    if (f == fRaise) {
        noteErrorMessage(c, c.pending.message);
        ErrorNote note = takeErrorNote(c);
        // The pending exception is set aside because the finally block may raise and handle errors
        // of its own, which pass through c.pending.
        ScriptException saved = std::move(c.pending);
        Flow g = fin->exec(c);
        if (g == fRaise) return g;
        putBackErrorNote(c, std::move(note));
        c.pending = std::move(saved);
        return fRaise;
    }
    Flow g = fin->exec(c);
    // With no error in flight, a flow that leaves from the finally block wins over the body's;
    // otherwise the body's own flow continues.
    return g != fNormal ? g : f;
}

namespace {
// A handler for Exception takes everything. Otherwise names are compared without case, then the
// registered ancestors; a class that is not registered matches by its own name only.
bool classMatches(const QString& excCls, const QString& handlerCls) {
    if (handlerCls.compare(QLatin1String("Exception"), Qt::CaseInsensitive) == 0) return true;
    if (excCls.compare(handlerCls, Qt::CaseInsensitive) == 0) return true;
    if (TfsClassVariable* k = findClass(excCls)) return k->InheritsFrom(handlerCls);
    return false;
}
} // namespace

// Brings both forms of error, the fRaise flow and C++ exceptions, into one ScriptException, then
// looks for a handler. Frame, stack top and depth are reset to their values at the try, so the
// handler runs in this routine's own state.
Flow TryExcept::exec(Ctx& c) {
    ScriptException k;
    Frame* frame = c.frame;
    Slot* fp = c.fp;
    Slot* top = c.stackTop;
    int depth = c.depth;
    try {
        Flow f = body->exec(c);
        if (f != fRaise) return f;
        k = std::move(c.pending);
        c.pending = ScriptException{};
    } catch (const TerminateSignal&) { throw; } catch (ScriptException& e) {
        k = std::move(e);
    } catch (const std::exception& e) {
        k.message = rtl::ExceptionText(e);
        // Native exceptions are given a class name, since handlers are chosen by name in
        // classMatches.
        k.className = nativeErrorClass(e);
    }
    c.frame = frame;
    c.fp = fp;
    c.stackTop = top;
    c.depth = depth;
    clearErrorNote();
    SetLastExceptionMessage(k.message);
    bool needObj = !bare;
    for (auto& h : handlers)
        if (h.slot >= 0) needObj = true;
    if (k.object.IsEmpty() && (needObj || true)) k.object = makeExceptionObject(k.className, k.message);
    // the exception is the handler's while it runs (a re-raise and LastException read it there)
    std::vector<HandlerState>& hs = handlerStack();
    // The entry is reached by index, not by reference: a try inside the handler pushes onto the
    // same vector, which may move its elements.
    const size_t mine = hs.size();
    hs.push_back({std::move(k.object), std::move(k.message), std::move(k.className)});
    struct Pop {
        ~Pop() { handlerStack().pop_back(); }
    } pop;
    if (bare) return els ? els->exec(c) : fNormal;
    for (auto& h : handlers) {
        if (!classMatches(hs[mine].cls, h.cls)) continue;
        if (h.slot >= 0) c.fp[h.slot].v = hs[mine].exc;
        return h.body ? runStmt(c, h.body) : fNormal;
    }
    if (els) return els->exec(c);
    HandlerState& own = hs[mine];
    // No handler matched, so the exception travels on. It is moved out before Pop removes the
    // entry it lives in.
    c.pending = ScriptException{std::move(own.exc), std::move(own.msg), std::move(own.cls)};
    return fRaise;
}

// Raising does not throw: the exception is placed in c.pending and fRaise is returned, which
// TryExcept and TryFinally handle and which a call turns into a C++ exception.
Flow RaiseStmt::exec(Ctx& c) {
    if (!e) {
        if (handlerStack().empty())
            throw rtl::Exception(QStringLiteral("Re-raising an exception only allowed in exception handler"));
        // A raise without operand repeats the exception of the innermost running handler. It is
        // copied, as the handler's entry stays in use until that handler ends.
        const HandlerState& h = handlerStack().back();
        SetLastExceptionMessage(h.msg);
        c.pending = ScriptException{h.exc, h.msg, h.cls};
        return fRaise;
    }
    if (text) {
        QString m = e->evalStr(c);
        SetLastExceptionMessage(m);
        c.pending = ScriptException{Variant(), m, QStringLiteral("Exception")};
        return fRaise;
    }
    Variant v = e->evalVar(c);
    // a value that is no object (a number, a date, Null) is raised as an Exception with its text
    if (v.IsString() || !asObjRef(v)) {
        QString m = v.IsString() ? v.ToString() : rtl::VarToStr(v);
        SetLastExceptionMessage(m);
        c.pending = ScriptException{Variant(), m, QStringLiteral("Exception")};
        return fRaise;
    }
    QString cls, msg;
    // Class name and message are read from the object first, because v is moved into c.pending
    // afterwards. An object without a class name is raised as Exception.
    exceptionObjectClassAndMessage(v, cls, msg);
    SetLastExceptionMessage(msg);
    if (cls.isEmpty()) cls = QStringLiteral("Exception");
    c.pending.object = std::move(v);
    c.pending.message = std::move(msg);
    c.pending.className = std::move(cls);
    return fRaise;
}

Flow WithStmt::exec(Ctx& c) {
    if (record) {
        // share the record's box: field changes go to the record itself
        Box* b = obj->addr(c)->p;
        // The new reference is taken before the old one is released: when the statement runs
        // again, as in a loop, the slot may hold this very box, and releasing first could free it.
        boxRef(b);
        boxUnref(c.fp[slot].p);
        c.fp[slot].p = b;
        return body ? runStmt(c, body) : fNormal;
    }
    // The object is evaluated once and kept in the slot, so assigning another object to the source
    // expression within the body does not change what the slot holds.
    c.fp[slot].v = obj->evalVar(c);
    return body ? runStmt(c, body) : fNormal;
}

Flow IncDec::exec(Ctx& c) {
    int64_t n = by ? by->evalInt(c) : 1;
    // Dec becomes an addition of the negated step, so Dec(x, 3) adds -3 and the branches below
    // need only one operation.
    if (dec) n = -n;
    Slot* s = target->addr(c);
    if (s && target->type->storage() == SK::I) {
        s->i = narrowInt(s->i + n, target->type->kind == TK::Int ? target->type->sub : uint8_t(I64));
        return fNormal;
    }
    if (s && target->type->storage() == SK::V) {
        s->v = rtl::VarBinaryOp(rtl::VarOp::Add, s->v, Variant((long long)n));
        return fNormal;
    }
    // Targets without an address, such as properties, and those of other storage, such as floats,
    // are read as a Variant and stored back through storeVar, which converts to their type.
    Variant v = target->evalVar(c);
    target->storeVar(c, rtl::VarBinaryOp(rtl::VarOp::Add, v, Variant((long long)n)));
    return fNormal;
}

Flow EventAssign::exec(Ctx& c) {
    Variant o = obj->evalVar(c);
    // The handler is passed as a routine name together with the running script; without a frame
    // the script is null.
    assignEvent(o, event, c.frame ? c.frame->script : nullptr, procUpper, clear);
    return fNormal;
}

} // namespace fs
