// Currency: a signed 64-bit fixed-point number with four decimals.
#pragma once

#include <compare>
#include <cstdint>

namespace rtl {

struct Currency {
    static constexpr int64_t Scale = 10000;
    int64_t Raw = 0; // value x 10000

    constexpr Currency() = default;
    static constexpr Currency FromRaw(int64_t raw) {
        Currency c;
        c.Raw = raw;
        return c;
    }
    // Whole numbers; throws EOverflow when out of range.
    static Currency FromInt(int64_t v);
    // Rounded half to even at the fourth decimal; throws EOverflow when out of range.
    static Currency FromDouble(double v);

    double ToDouble() const { return double(Raw) / double(Scale); }

    friend constexpr bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.Raw <=> b.Raw; }
    constexpr Currency operator-() const { return FromRaw(-Raw); }
};

// Arithmetic throws EOverflow on overflow; division by zero throws EZeroDivide.
Currency operator+(Currency a, Currency b);
Currency operator-(Currency a, Currency b);
Currency operator*(Currency a, Currency b); // exact product, rounded half to even
Currency operator/(Currency a, Currency b); // rounded half to even

} // namespace rtl
