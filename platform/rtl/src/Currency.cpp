#include "rtl/Currency.h"

#include "NumText.h"
#include "rtl/Exception.h"

#include <cmath>
#include <limits>

namespace rtl {

static void overflow() { throw EOverflow(QStringLiteral("Floating point overflow")); }

Currency Currency::FromInt(int64_t v) {
    int64_t r;
    if (__builtin_mul_overflow(v, Scale, &r)) overflow();
    return FromRaw(r);
}

Currency Currency::FromDouble(double v) {
    if (std::isnan(v)) throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    // Through the value's 15-digit decimal form, so that 1.23455 is read as
    // written and not as its binary neighbour 1.2345499999...
    numtext::DecRec r = numtext::FromDouble(v, 15);
    if (r.special) overflow();
    Currency c;
    if (!numtext::ToCurrency(r.neg, r.digits, r.exp, c)) overflow();
    return c;
}

Currency operator+(Currency a, Currency b) {
    int64_t r;
    if (__builtin_add_overflow(a.Raw, b.Raw, &r)) overflow();
    return Currency::FromRaw(r);
}

Currency operator-(Currency a, Currency b) {
    int64_t r;
    if (__builtin_sub_overflow(a.Raw, b.Raw, &r)) overflow();
    return Currency::FromRaw(r);
}

// q = n / d rounded half to even (d > 0 or d < 0).
static int64_t divRound(__int128 n, __int128 d) {
    if (d == 0) throw EZeroDivide(QStringLiteral("Floating point division by zero"));
    if (d < 0) {
        n = -n;
        d = -d;
    }
    __int128 q = n / d;
    __int128 r = n % d;
    if (r < 0) {
        r = -r;
        __int128 twice = r * 2;
        if (twice > d || (twice == d && (q & 1))) --q;
    } else {
        __int128 twice = r * 2;
        if (twice > d || (twice == d && (q & 1))) ++q;
    }
    if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) overflow();
    return static_cast<int64_t>(q);
}

Currency operator*(Currency a, Currency b) {
    return Currency::FromRaw(divRound(__int128(a.Raw) * b.Raw, Currency::Scale));
}

Currency operator/(Currency a, Currency b) {
    return Currency::FromRaw(divRound(__int128(a.Raw) * Currency::Scale, b.Raw));
}

} // namespace rtl
