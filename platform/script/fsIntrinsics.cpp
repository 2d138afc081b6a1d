// Routines compiled inline: Length, Copy, Pos, Ord, Chr, ...
#include "fsCompiler.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <cmath>

namespace fs {

namespace {
// Counts elements for Length and High. A null box stands for an empty dynamic array and gives 0; a
// Variant array uses its first dimension, so bounds 2..6 give 6 - 2 + 1 = 5; any other value gives
// the length of its text.
int64_t arrayLen(Ctx& c, Expr* a) {
    if (a->type->kind == TK::Array || a->type->kind == TK::DynArray) {
        Box* b = a->evalBox(c);
        // The count must be read before boxUnref gives the reference back, since that may free a
        // temporary array.
        int64_t n = b ? static_cast<ArrayBox*>(b)->count : 0;
        boxUnref(b);
        return n;
    }
    Variant v = a->evalVar(c);
    if (v.IsArray()) return rtl::VarArrayHighBound(v, 1) - rtl::VarArrayLowBound(v, 1) + 1;
    return rtl::VarToStr(v).size();
}

// The platform's Round: to the nearest integer, halves to the even one (as Variant conversions do).
double roundHalfEven(double d) {
    // std::round takes halves away from zero, so exact halves are redone on half the value: 2.5
    // becomes 2 * round(1.25) = 2, and 3.5 becomes 2 * round(1.75) = 4.
    double r = std::round(d);
    if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0);
    return r;
}

int64_t toInt64Checked(double d) {
    // Written as a negated range test so that NaN, for which both comparisons are false, raises
    // too. Converting an out of range double to int64_t would be undefined behaviour.
    if (!(d > -9.2233720368547758e18 && d < 9.2233720368547758e18))
        throw rtl::EInvalidOp(QStringLiteral("Invalid floating point operation"));
    return int64_t(d);
}
} // namespace

// Evaluates the routines with an integer result; an op without a case here goes to the base class.
// Booleans and characters are also returned as integers, Chr as its UTF-16 code.
int64_t Intrinsic::evalInt(Ctx& c) {
    switch (op) {
    case inLength:
        if (args[0]->type->kind == TK::Str) {
            // A string that has a slot is measured in place; only an expression without an address
            // is evaluated to a temporary.
            if (Slot* s = args[0]->addr(c)) return s->s.size();
            return args[0]->evalStr(c).size();
        }
        return arrayLen(c, args[0]);
    case inPos: {
        QString sub = args[0]->evalStr(c);
        int64_t from = 0;
        // The optional third argument is a 1-based start, turned into a 0-based index here and
        // raised to 0 below if it is less.
        if (args.size() > 2) from = args[2]->evalInt(c) - 1;
        if (Slot* s = args[1]->addr(c)) {
            // Qt finds an empty string at the start index, so this case has to return 0 by itself.
            // For other texts a miss is -1 + 1 = 0, and a hit at index 1 gives 2.
            if (sub.isEmpty()) return 0;
            return s->s.indexOf(sub, qsizetype(std::max<int64_t>(from, 0))) + 1;
        }
        QString str = args[1]->evalStr(c);
        if (sub.isEmpty()) return 0;
        return str.indexOf(sub, qsizetype(std::max<int64_t>(from, 0))) + 1;
    }
    case inOrd: {
        int64_t v = args[0]->evalInt(c);
        if (args[0]->type->kind == TK::Char) return ansiOrd(QChar(char16_t(v)));
        return v;
    }
    case inChr:
        return ansiChr(int(args[0]->evalInt(c))).unicode();
    case inHigh:
    case inLow: {
        Expr* a = args[0];
        // The bounds of a static array come from its type, so the argument is not evaluated at
        // all. An empty dynamic array has High = 0 - 1 = -1, below its Low of 0.
        if (a->type->kind == TK::Array) return op == inLow ? a->type->low : a->type->high;
        if (a->type->kind == TK::DynArray) return op == inLow ? 0 : arrayLen(c, a) - 1;
        if (a->type->kind == TK::Str) return op == inLow ? 1 : a->evalStr(c).size();
        Variant v = a->evalVar(c);
        if (v.IsArray()) return op == inLow ? rtl::VarArrayLowBound(v, 1) : rtl::VarArrayHighBound(v, 1);
        return op == inLow ? 1 : rtl::VarToStr(v).size();
    }
    case inAssigned: {
        Variant v = args[0]->evalVar(c);
        // A dispatch value counts as assigned if it leads to an object, or if it is a non-null
        // dispatch that asObjRef does not recognise. An object reference whose pointer is null
        // therefore gives 0.
        if (v.IsDispatch()) return ObjectPtr(v) != nullptr || (v.ToDispatch() && !asObjRef(v));
        if (v.IsObject()) return v.ToObject() != nullptr;
        if (v.IsEmpty() || v.IsNull()) return 0;
        if (v.IsInteger()) return v.ToInt64() != 0;
        return 1;
    }
    case inTrunc:
        return toInt64Checked(std::trunc(args[0]->evalFloat(c)));
    case inRound:
        return toInt64Checked(roundHalfEven(args[0]->evalFloat(c)));
    case inAbs: {
        int64_t v = args[0]->evalInt(c);
        // Negating as unsigned avoids signed overflow: the smallest int64_t maps to itself. With a
        // narrower result type the value is cut to 32 bits, so Abs(-2147483648) stays -2147483648.
        v = v < 0 ? int64_t(0 - uint64_t(v)) : v;
        return type->sub == I64 ? v : int32_t(v);
    }
    case inSqr: {
        int64_t v = args[0]->evalInt(c);
        // The unsigned product wraps instead of overflowing; for a 32-bit result 65536 squared is
        // 4294967296, which is cut to 0.
        v = int64_t(uint64_t(v) * uint64_t(v));
        return type->sub == I64 ? v : int32_t(v);
    }
    case inOdd:
        return (args[0]->evalInt(c) & 1) != 0;
    case inSucc:
    case inPred: {
        int64_t v = int64_t(uint64_t(args[0]->evalInt(c)) + (op == inSucc ? 1 : uint64_t(-1)));
        return type->kind == TK::Int ? narrowInt(v, type->sub) : v; // wraps like Inc/Dec
    }
    case inStrToInt: {
        // blanks may lead the number, never follow it
        const QString text = args[0]->evalStr(c);
        qsizetype from = 0;
        while (from < text.size() && (text[from] == u' ' || text[from] == u'\t')) ++from;
        const QString s = text.mid(from);
        bool ok = !s.isEmpty() && !s.back().isSpace(); // Qt's reading would let them trail
        int64_t v = !ok ? 0 : s.startsWith(QLatin1Char('$')) ? s.mid(1).toLongLong(&ok, 16) : s.toLongLong(&ok);
        // The result must fit 32 bits although the parse is 64 bits wide: '$FF' gives 255, while
        // '$FFFFFFFF' is 4294967295 and raises. The message quotes the text with its leading
        // blanks.
        if (!ok || v < INT32_MIN || v > INT32_MAX)
            throw rtl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        return v;
    }
    default:
        return Expr::evalInt(c);
    }
}

// Evaluates the routines with a floating point result. Abs and Sqr have cases both here and in
// evalInt, so the evaluator the caller picks decides which arithmetic is used.
double Intrinsic::evalFloat(Ctx& c) {
    switch (op) {
    case inSqrt: {
        double d = args[0]->evalFloat(c);
        if (d < 0) throw rtl::EInvalidOp(QStringLiteral("Invalid floating point operation"));
        return std::sqrt(d);
    }
    case inFrac: {
        double d = args[0]->evalFloat(c);
        // The fraction keeps the sign of the argument: -1.25 gives -0.25.
        return d - std::trunc(d);
    }
    case inInt:
        return std::trunc(args[0]->evalFloat(c));
    case inSin:
        return std::sin(args[0]->evalFloat(c));
    case inCos:
        return std::cos(args[0]->evalFloat(c));
    case inExp:
        return std::exp(args[0]->evalFloat(c));
    case inLn: {
        double d = args[0]->evalFloat(c);
        if (d <= 0) throw rtl::EInvalidOp(QStringLiteral("Invalid floating point operation"));
        return std::log(d);
    }
    case inPi:
        return M_PI;
    case inAbs:
        return std::fabs(args[0]->evalFloat(c));
    case inSqr: {
        double d = args[0]->evalFloat(c);
        return d * d;
    }
    default:
        return Expr::evalFloat(c);
    }
}

QString Intrinsic::evalStr(Ctx& c) {
    switch (op) {
    case inCopy: {
        int64_t from = args[1]->evalInt(c);
        int64_t cnt = args.size() > 2 ? args[2]->evalInt(c) : INT64_MAX;
        // A start below 1 moves to 1 without shortening the count. The count is compared with what
        // is left rather than added to the start, so INT64_MAX cannot overflow: for 'hello', start
        // 4 and count 10 give min(10, 5 - 4 + 1) = 2 characters, 'lo'.
        auto cut = [&](const QString& s) -> QString {
            int64_t n = s.size();
            if (from < 1) from = 1;
            if (from > n || cnt <= 0) return QString();
            int64_t len = std::min<int64_t>(cnt, n - from + 1);
            return s.mid(qsizetype(from - 1), qsizetype(len));
        };
        if (Slot* s = args[0]->addr(c)) return cut(s->s);
        return cut(args[0]->evalStr(c));
    }
    case inIntToStr:
        return QString::number(args[0]->evalInt(c));
    case inUpperCase:
        return rtl::UpperCase(args[0]->evalStr(c)); // ASCII letters, as the platform does
    case inLowerCase:
        return rtl::LowerCase(args[0]->evalStr(c));
    case inTrim: {
        QString s = args[0]->evalStr(c);
        // Everything up to code 32 is stripped, control characters included; a no-break space
        // stays.
        qsizetype b = 0, e = s.size();
        while (b < e && s[b].unicode() <= 32) ++b;
        while (e > b && s[e - 1].unicode() <= 32) --e;
        return s.mid(b, e - b);
    }
    case inFloatToStr:
        return Variant(args[0]->evalFloat(c)).ToString();
    case inVarToStr:
        return rtl::VarToStr(args[0]->evalVar(c));
    default:
        return Expr::evalStr(c);
    }
}

Variant Intrinsic::evalVar(Ctx& c) {
    switch (op) {
    // Builds a Variant array from the arguments, evaluated from left to right.
    case -1: {
        VariantList vals;
        vals.reserve(args.size());
        for (Expr* a : args) vals.push_back(a->evalVar(c));
        return rtl::VarArrayOf(vals);
    }
    case inSetLength: {
        int64_t n = args[1]->evalInt(c);
        if (n < 0) n = 0;
        Expr* t = args[0];
        // The slot may be null: strings and dynamic arrays need a variable and raise without one,
        // while the last branch works through evalVar and storeVar.
        Slot* s = t->addr(c);
        if (t->type->kind == TK::Str) {
            if (!s) throw rtl::Exception(QStringLiteral("Variable required"));
            s->s.resize(qsizetype(n), QChar(u' '));
        } else if (t->type->kind == TK::DynArray) {
            if (!s) throw rtl::Exception(QStringLiteral("Variable required"));
            auto* a = static_cast<ArrayBox*>(s->p);
            if (!a) {
                a = new ArrayBox(t->type->elem, 0, 0);
                s->p = a;
            } else if (a->rc > 1) {
                // Other holders share this array, so the slot gets its own copy before the resize;
                // otherwise their length would change too. The clone comes first, then this slot's
                // reference to the old box is dropped.
                Box* cp = a->clone();
                boxUnref(a);
                a = static_cast<ArrayBox*>(cp);
                s->p = a;
            }
            a->resize(n);
        } else {
            Variant v = t->evalVar(c);
            if (v.IsArray()) {
                // The low bound is kept: with low 0 and n = 3 the new high bound is 0 + 3 - 1 = 2.
                // The change is made on the local v and has to be stored back.
                rtl::VarArrayRedim(v, int(rtl::VarArrayLowBound(v, 1) + n - 1));
                t->storeVar(c, v);
            } else {
                QString str = rtl::VarToStr(v);
                str.resize(qsizetype(n), QChar(u' '));
                t->storeVar(c, Variant(str));
            }
        }
        return Variant();
    }
    case inDelete: {
        Slot* s = args[0]->addr(c);
        int64_t from = args[1]->evalInt(c), cnt = args[2]->evalInt(c);
        if (!s) throw rtl::Exception(QStringLiteral("Variable required"));
        int64_t n = s->s.size();
        // A start outside the string or a count below 1 changes nothing. A count that is too large
        // is clipped: on 'abcde', start 2 and count 100 remove min(100, 5 - 2 + 1) = 4 characters.
        if (from >= 1 && from <= n && cnt > 0)
            s->s.remove(qsizetype(from - 1), qsizetype(std::min<int64_t>(cnt, n - from + 1)));
        return Variant();
    }
    case inInsert: {
        QString sub = args[0]->evalStr(c);
        Slot* s = args[1]->addr(c);
        int64_t at = args[2]->evalInt(c);
        if (!s) throw rtl::Exception(QStringLiteral("Variable required"));
        int64_t n = s->s.size();
        if (at < 1) at = 1;
        // Position n + 1 is just behind the last character, so a larger one appends.
        if (at > n + 1) at = n + 1;
        s->s.insert(qsizetype(at - 1), sub);
        return Variant();
    }
    default:
        if (type->kind == TK::Void) return Variant();
        return Expr::evalVar(c);
    }
}

Box* Intrinsic::evalBox(Ctx& c) { return Expr::evalBox(c); }

} // namespace fs
