/*
 * Checks Variant conversions, text forms, operators, comparisons, Currency rounding, arrays and
 * counted object references. Many tests walk a table whose rows are reduced to text: typeAndText
 * joins type and value so both are compared at once, and errorOf turns an exception into its class
 * and message. Tests that depend on separators or date formats hold a SettingsGuard, because those
 * settings are shared by the whole process. Pair counts its live instances, which lets the
 * dispatch and array tests see when the last reference is gone.
 */
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rtl;

namespace {

// Resets at both ends: on entry so that earlier changes do not matter, on exit so that a changed
// separator does not reach the next test, also when the body leaves early. Guards do not nest, as
// an inner one resets the settings the outer scope had changed.
struct SettingsGuard {
    SettingsGuard() { ResetFormatSettings(); }
    ~SettingsGuard() { ResetFormatSettings(); }
};

// Uses VarToStr because it gives empty text for Null, where ToString raises. Null therefore shows
// as "Null:" and Empty as "Empty:".
QString typeAndText(const Variant& v) { return VarTypeAsText(v.VarType()) + u':' + VarToStr(v); }

// A call that does not throw yields "no error", so a missing exception shows up as an ordinary
// text mismatch in the table.
template <class F> QString errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) { return QString::fromLatin1(e.ClassName()) + QStringLiteral(": ") + e.Message(); }
    return QStringLiteral("no error");
}

} // namespace

TEST(Variant, IsCompact) {
    EXPECT_LE(sizeof(Variant), 32u);
    // Every common C++ value converts without ambiguity.
    EXPECT_EQ(Variant(size_t(3)).VarType(), varInt64);
    EXPECT_EQ(Variant(QChar(u'x')).ToString(), "x");
    EXPECT_EQ(Variant(QLatin1String("ab")).VarType(), varString);
    EXPECT_EQ(Variant(2.5f).VarType(), varDouble);
}

TEST(Variant, ToTextWithStartUpSettings) {
    SettingsGuard g;
    // Doubles are written with at most 15 significant digits, so 0.1 + 0.2 reads 0.3. The integer
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it would change if it passed
    // through one. A date at midnight omits its time, and a bare time falls on day zero,
    // 30.12.1899.
    struct Case {
        Variant v;
        const char* text;
    } cases[] = {
        {Variant(), ""},
        {Variant::Null(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(-42), "-42"},
        {Variant(static_cast<long long>(9007199254740993LL)), "9007199254740993"},
        {Variant(0.1 + 0.2), "0.3"},
        {Variant(1.0 / 3), "0.333333333333333"},
        {Variant(1e20), "1E20"},
        {Variant(1.5e-7), "1.5E-7"},
        {Variant(0.0001), "0.0001"},
        {Variant(-2.5), "-2.5"},
        {Variant(123456789012345.0), "123456789012345"},
        {Variant(Currency::FromRaw(12345000)), "1234.5"},
        {Variant(Currency::FromRaw(-1)), "-0.0001"},
        {Variant(Currency::FromRaw(10000)), "1"},
        {Variant::FromDate(EncodeDate(2024, 1, 15)), "15.01.2024"},
        {Variant::FromDate(EncodeDateTime(2024, 1, 15, 9, 5, 3, 0)), "15.01.2024 09:05:03"},
        {Variant::FromDate(EncodeTime(9, 5, 3, 0)), "30.12.1899 09:05:03"},
        {Variant(u"текст"), "текст"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarToStr(c.v), QString::fromUtf8(c.text)) << qPrintable(VarTypeAsText(c.v.VarType()));
}

TEST(Variant, DecimalSeparatorFollowsSettings) {
    SettingsGuard g;
    // The separator counts in both directions: once it is a comma, "2.5" with a point is no longer
    // a number.
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(VarToStr(Variant(2.5)), "2,5");
    EXPECT_EQ(Variant(u"2,5").ToDouble(), 2.5);
    EXPECT_EQ(VarToStr(Variant(Currency::FromRaw(25000))), "2,5");
    EXPECT_THROW(Variant(u"2.5").ToDouble(), EVariantTypeCastError);
}

TEST(Variant, ConversionsAndTheirErrors) {
    SettingsGuard g;
    // text -> number
    EXPECT_EQ(Variant(u" 12").ToInteger(), 12);
    EXPECT_EQ(Variant(u"2.5").ToInteger(), 2); // rounded half to even
    EXPECT_EQ(Variant(u"3.5").ToInteger(), 4);
    // The word true becomes -1, the integer form of True here, not 1.
    EXPECT_EQ(Variant(u"true").ToInteger(), -1);
    EXPECT_EQ(Variant(u"1e3").ToDouble(), 1000.0);
    // The dollar sign marks hexadecimal: 15 * 16 + 15 = 255.
    EXPECT_EQ(Variant(u"$FF").ToInteger(), 255);
    EXPECT_EQ(Variant(u"0").ToBoolean(), false);
    EXPECT_EQ(Variant(u"FALSE").ToBoolean(), false);
    EXPECT_EQ(Variant(u"2").ToBoolean(), true);
    // Currency keeps four decimals as a scaled integer: 1.23456 is 12345.6 units, rounded to
    // 12346.
    EXPECT_EQ(Variant(u"1.23456").ToCurrency().Raw, 12346);
    EXPECT_EQ(Variant(u"15.01.2024").ToDate(), EncodeDate(2024, 1, 15));
    // Empty is 0, '' and False
    EXPECT_EQ(Variant().ToInteger(), 0);
    EXPECT_EQ(Variant().ToString(), "");
    EXPECT_FALSE(Variant().ToBoolean());

    // The rows separate two failures: a value with no reading in the target type is a cast error,
    // a readable one out of range is an overflow. 31.02.2024 has the shape of a date but names no
    // real day, 1e10 exceeds 2147483647, and 300 exceeds the 255 of a Byte. Null raises even for
    // text, unlike Empty above.
    struct Err {
        std::function<void()> f;
        const char* text;
    } errors[] = {
        {[] { (void)Variant::Null().ToString(); },
         "EVariantTypeCastError: Could not convert variant of type (Null) into type (String)"},
        {[] { (void)Variant::Null().ToInteger(); },
         "EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
        {[] { (void)Variant(u"abc").ToDouble(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Double)"},
        {[] { (void)Variant(u"abc").ToBoolean(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Boolean)"},
        {[] { (void)Variant(u"31.02.2024").ToDate(); },
         "EVariantTypeCastError: Could not convert variant of type (String) into type (Date)"},
        {[] { (void)Variant(1e10).ToInteger(); },
         "EVariantOverflowError: Overflow while converting variant of type (Double) into type (Integer)"},
        {[] { (void)VarAsType(Variant(300), varByte); },
         "EVariantOverflowError: Overflow while converting variant of type (Integer) into type (Byte)"},
    };
    for (const Err& e : errors) EXPECT_EQ(errorOf(e.f), QString::fromUtf8(e.text));
}

TEST(Variant, Operators) {
    SettingsGuard g;
    // Empty gives way to the other operand, so E + 5 is Integer 5, while Null takes over the
    // result, so N + 5 is Null.
    const Variant E, N = Variant::Null();
    // The operand types choose the result type. Two texts join, but a text beside a number is read
    // as a Double. Integer addition widens instead of wrapping: 2147483647 + 1 becomes an Int64.
    // Currency stays Currency and rounds to four decimals: 0.0015 * 0.5 is 0.00075, stored as
    // 0.0008. A date plus 1 is the next day, and the difference of two dates is a Double count of
    // days, 29 for February 2024.
    struct Case {
        Variant r;
        // Logical operators work on truth values when Booleans are involved and on bits for
        // integers: 12 is 1100 and 10 is 1010, so And gives 1000, which is 8, and Xor gives 0110,
        // which is 6. VarNot treats Empty as 0, and inverting all its bits gives -1. The remainder
        // takes the sign of the dividend, so -7 by 2 leaves -1.
        const char* expected;
    } cases[] = {
        {Variant(2) + Variant(3), "Integer:5"},
        {Variant(2147483647) + Variant(1), "Int64:2147483648"},
        {Variant(u"ab") + Variant(u"cd"), "String:abcd"},
        {Variant(u"2") + Variant(3), "Double:5"},
        {Variant(u"1.5") * Variant(2), "Double:3"},
        {E + Variant(u"x"), "String:x"},
        {E + Variant(5), "Integer:5"},
        {N + Variant(5), "Null:"},
        {Variant(u"x") + N, "Null:"},
        {Variant(7) / Variant(2), "Double:3.5"},
        {VarBinaryOp(VarOp::IntDivide, Variant(7), Variant(2)), "Integer:3"},
        {VarBinaryOp(VarOp::Modulus, Variant(-7), Variant(2)), "Integer:-1"},
        {Variant(Currency::FromRaw(10000)) / Variant(3), "Currency:0.3333"},
        {Variant(Currency::FromRaw(15)) * Variant(Currency::FromRaw(5000)), "Currency:0.0008"},
        {Variant(Currency::FromRaw(12345)) + Variant(1), "Currency:2.2345"},
        {Variant::FromDate(EncodeDate(2024, 1, 31)) + Variant(1), "Date:01.02.2024"},
        {Variant::FromDate(EncodeDate(2024, 3, 1)) - Variant::FromDate(EncodeDate(2024, 2, 1)), "Double:29"},
        {VarBinaryOp(VarOp::And, Variant(true), Variant(false)), "Boolean:False"},
        {VarBinaryOp(VarOp::Or, Variant(u"True"), Variant(false)), "Boolean:True"},
        {VarBinaryOp(VarOp::And, Variant(12), Variant(10)), "Integer:8"},
        {VarBinaryOp(VarOp::Xor, Variant(12), Variant(10)), "Integer:6"},
        {VarBinaryOp(VarOp::ShiftLeft, Variant(1), Variant(4)), "Integer:16"},
        {VarNot(E), "Integer:-1"},
        {VarNot(Variant(true)), "Boolean:False"},
        {VarNot(Variant(5)), "Integer:-6"},
        {VarNot(N), "Null:"},
        {-Variant(u"2.5"), "Double:-2.5"},
        {-Variant(Currency::FromRaw(5)), "Currency:-0.0005"},
    };
    for (const Case& c : cases) EXPECT_EQ(typeAndText(c.r), QString::fromUtf8(c.expected));

    // The copy is made first so that two Variants hold the same text when the append runs.
    Variant s(u"ab");
    const Variant shared = s;
    VarAddInPlace(s, Variant(u"c"));
    EXPECT_EQ(typeAndText(s), "String:abc");
    EXPECT_EQ(shared.ToString(), "ab"); // a shared text is copied, not changed
    // Null takes over in place as well: the target loses its text and becomes Null.
    VarAddInPlace(s, Variant::Null());
    EXPECT_TRUE(s.IsNull());

    // Three different classes are expected: a nonzero value over zero, zero over zero, which has
    // no defined quotient, and integer division by zero.
    EXPECT_THROW(Variant(1) / Variant(0), EZeroDivide);
    EXPECT_THROW(Variant(0.0) / Variant(0), EInvalidOp);
    EXPECT_THROW(VarBinaryOp(VarOp::IntDivide, Variant(1), Variant(0)), EDivByZero);
    // Minus has no meaning for text, so "abc" must be read as a number and fails.
    EXPECT_THROW(Variant(u"abc") - Variant(1), EVariantTypeCastError);
    EXPECT_THROW(VarArrayOf({1}) + Variant(1), EVariantInvalidOpError);
}

TEST(Variant, Comparisons) {
    SettingsGuard g;
    using R = VarCompareResult;
    // Empty compares as 0 or as empty text, depending on the other side, while Null equals Null
    // but not 0. Text beside text compares by characters, so "10" comes before "9". The row with
    // 2^40 guards the width: its low 32 bits are zero, and a comparison cut to 32 bits would call
    // it less than 1.
    struct Case {
        Variant a, b;
        R r;
    } cases[] = {
        {Variant(1), Variant(1.0), R::Equal},
        {Variant(u"abc"), Variant(u"ABC"), R::GreaterThan}, // case-sensitive
        {Variant(u"10"), Variant(9), R::GreaterThan},       // read as number
        {Variant(u"10"), Variant(u"9"), R::LessThan},       // text against text
        {Variant(), Variant(0), R::Equal},
        {Variant(), Variant(u""), R::Equal},
        {Variant::Null(), Variant::Null(), R::Equal},
        {Variant::Null(), Variant(0), R::NotEqual},
        {Variant(false), Variant(true), R::LessThan},
        {Variant(Currency::FromRaw(10000)), Variant(1), R::Equal},
        {Variant::FromDate(1.5), Variant(1.5), R::Equal},
        {Variant(static_cast<long long>(1) << 40), Variant(1), R::GreaterThan},
    };
    // The results are cast to int so that a failure prints plain numbers.
    for (const Case& c : cases)
        EXPECT_EQ(int(VarCompareValue(c.a, c.b)), int(c.r))
            << qPrintable(typeAndText(c.a) + QStringLiteral(" vs ") + typeAndText(c.b));
    // Null against 0 is NotEqual without an order, so both == and < must be false.
    EXPECT_FALSE(Variant::Null() == Variant(0));
    EXPECT_FALSE(Variant::Null() < Variant(0));
    // A text that is no number does not fall back to a text comparison; it raises.
    EXPECT_THROW((void)VarCompareValue(Variant(u"x"), Variant(1)), EVariantTypeCastError);
}

TEST(Variant, CurrencyRounding) {
    // Raw is the amount times 10000, and exact halves go to the even neighbour: 1.23455 is 12345.5
    // units and becomes 12346, while 1.23445 is 12344.5 and becomes 12344. The sign does not
    // change this, so -0.00015 gives -2.
    struct Case {
        double in;
        int64_t raw;
    } cases[] = {
        {1.23455, 12346},
        {1.23445, 12344},
        {0.00005, 0},
        {0.00015, 2},
        {-0.00015, -2},
        {-1.5, -15000},
        {922337203685477.0, 9223372036854770000LL},
    };
    for (const Case& c : cases) EXPECT_EQ(Currency::FromDouble(c.in).Raw, c.raw) << c.in;
    // 1e15 needs 1e19 units, above the 64-bit limit of about 9.22e18.
    EXPECT_THROW(Currency::FromDouble(1e15), EOverflow);
    EXPECT_EQ((Currency::FromRaw(1) * Currency::FromRaw(5000)).Raw, 0); // 0.00005 -> 0 (even)
    EXPECT_EQ((Currency::FromRaw(3) * Currency::FromRaw(5000)).Raw, 2); // 0.00015 -> 0.0002
    EXPECT_EQ((Currency::FromRaw(20000) / Currency::FromRaw(30000)).Raw, 6667);
    // The largest amount has 19 digits, more than a double can carry, so this exact result shows
    // that parsing keeps them all. One unit more no longer fits, and StrToCurrDef hands back its
    // default of 0.
    EXPECT_EQ(StrToCurr(QStringLiteral("922337203685477.5807")).Raw, INT64_MAX);
    EXPECT_FALSE(StrToCurrDef(QStringLiteral("922337203685477.5808"), Currency()).Raw);
}

TEST(Variant, Arrays) {
    // The bounds come as low and high pairs, so {1, 3} is one dimension of three elements counted
    // from 1.
    Variant a = VarArrayCreate({1, 3}, varVariant);
    EXPECT_TRUE(VarIsArray(a));
    EXPECT_EQ(VarArrayDimCount(a), 1);
    EXPECT_EQ(VarArrayLowBound(a, 1), 1);
    EXPECT_EQ(VarArrayHighBound(a, 1), 3);
    EXPECT_TRUE(a.Item(1).IsEmpty());
    a.SetItem(3, Variant(u"x"));
    Variant copy = a; // value semantics: a later change does not show in the copy
    a.SetItem(3, Variant(7));
    EXPECT_EQ(copy.Item(3).ToString(), "x");
    EXPECT_EQ(a.Item(3).ToInteger(), 7);
    EXPECT_THROW((void)a.Item(0), EVariantBadIndexError);
    EXPECT_THROW((void)a.Item(4), EVariantBadIndexError);

    // In a typed array the elements have their type before anything is written, and a written
    // value is converted to it. The array's own type is the element type combined with the
    // varArray flag.
    Variant ints = VarArrayCreate({0, 1}, varInteger);
    EXPECT_EQ(ints.Item(0).VarType(), varInteger);
    ints.SetItem(1, Variant(u"12"));
    EXPECT_EQ(typeAndText(ints.Item(1)), "Integer:12");
    EXPECT_EQ(ints.VarType(), varArray | varInteger);

    // Two pairs make two dimensions, 0 to 1 and 5 to 7. Redim moves the upper bound of the last
    // dimension, and the element at {1, 7} must still be found under the same indexes.
    Variant m = VarArrayCreate({0, 1, 5, 7});
    EXPECT_EQ(VarArrayDimCount(m), 2);
    VarArrayPut(m, Variant(42), {1, 7});
    EXPECT_EQ(VarArrayGet(m, {1, 7}).ToInteger(), 42);
    VarArrayRedim(m, 8);
    EXPECT_EQ(VarArrayHighBound(m, 2), 8);
    EXPECT_EQ(VarArrayGet(m, {1, 7}).ToInteger(), 42);
    // The number of indexes must equal the number of dimensions.
    EXPECT_THROW(VarArrayGet(m, {1}), EVariantBadIndexError);

    Variant list = VarArrayOf({1, u"a", Variant::Null()});
    EXPECT_EQ(VarArrayLowBound(list, 1), 0);
    EXPECT_EQ(VarArrayHighBound(list, 1), 2);
    EXPECT_TRUE(list.Item(2).IsNull());
    EXPECT_THROW(VarArrayHighBound(Variant(1), 1), EVariantInvalidOpError);
}

namespace {
// Member "Swap(a, b)" writes its arguments back; "Value" is a property.
class Pair : public DispatchObject {
public:
    // Shared by the tests of this file, which expect it back at 0; an instance leaked by one would
    // also upset the counts in a later one.
    static int alive;
    Variant value;
    Pair() { ++alive; }
    ~Pair() override { --alive; }
    // Member names match in any letter case. The argument list belongs to the caller, so what is
    // changed in it is visible after the call.
    Variant Invoke(const QString& name, InvokeKind kind, VariantList& args) override {
        if (name.compare(u"Swap", Qt::CaseInsensitive) == 0 && kind == InvokeKind::Method) {
            args[0].Swap(args[1]);
            return Variant(true);
        }
        if (name.compare(u"Value", Qt::CaseInsensitive) == 0) {
            // The new value is the last argument. A put falls through to the return and gives back
            // what was just stored.
            if (kind == InvokeKind::PropertyPut) value = args.back();
            return value;
        }
        // Reached for unknown names and also for Swap called as anything but a method.
        throw Exception(QStringLiteral("Unknown member ") + name);
    }
};
int Pair::alive = 0;
} // namespace

TEST(Variant, DispatchReferences) {
    {
        // The inner block ends the Variants' lives before the count is checked. Copying v shares
        // the object instead of cloning it, hence a reference count of 2, and a value put through
        // v is later read through w.
        Variant v(new Pair);
        Variant w = v;
        EXPECT_EQ(static_cast<Pair*>(v.ToDispatch())->RefCount(), 2);
        VariantList args{Variant(1), Variant(u"b")};
        EXPECT_TRUE(w.ToDispatch()->Invoke(QStringLiteral("swap"), InvokeKind::Method, args).ToBoolean());
        EXPECT_EQ(args[0].ToString(), "b");
        EXPECT_EQ(args[1].ToInteger(), 1);
        VariantList put{Variant(5)};
        v.ToDispatch()->Invoke(QStringLiteral("VALUE"), InvokeKind::PropertyPut, put);
        VariantList none;
        EXPECT_EQ(w.ToDispatch()->Invoke(QStringLiteral("Value"), InvokeKind::PropertyGet, none).ToInteger(), 5);
        EXPECT_TRUE(v == w);
        EXPECT_FALSE(VarIsClear(v));
        EXPECT_EQ(VarTypeAsText(v.VarType()), "Dispatch");
    }
    EXPECT_EQ(Pair::alive, 0);
    // A null dispatch pointer holds no object and counts as clear.
    EXPECT_TRUE(VarIsClear(Variant(static_cast<IDispatchLike*>(nullptr))));
}

// Elements never written read as Empty in every storage form: the odd places of a long array
// (fresh memory from the system) are written, the even ones stay unwritten through a copy made
// on write, a Redim and the change to full Variants. Indices far outside the bounds, also where
// index minus low bound leaves the integer range, are errors, not other elements.
TEST(Variant, UnwrittenArrayElementsReadEmpty) {
    // An odd length makes the last element a written one, right beside the part that Redim adds
    // later.
    const int n = 200001;
    for (int round = 0; round < 2; ++round) { // leaves used memory behind for the allocator to give again
        Variant full = VarArrayCreate({1, n + 1000});
        for (int k = 1; k <= n + 1000; ++k) full.SetItem(k, Variant(-k));
    }
    Variant a = VarArrayCreate({1, n});
    for (int k = 1; k <= n; k += 2) a.SetItem(k, Variant(k));
    a.SetItem(3, Variant()); // written back to Empty
    // Odd places up to n hold their own index, except 3, which was set back to Empty. Places above
    // n exist only after the array has grown and must be Empty.
    auto expected = [&](int k) {
        return k % 2 && k != 3 && k <= n ? typeAndText(Variant(k)) : QStringLiteral("Empty:");
    };
    // Element 5 is skipped because it later becomes a text and is checked by itself. Every
    // mismatch is counted, but only the first four are printed.
    auto check = [&](const Variant& v, int count, const char* where) {
        int wrong = 0;
        for (int k = 1; k <= count; ++k)
            if (k != 5 && typeAndText(v.Item(k)) != expected(k) && ++wrong < 5)
                ADD_FAILURE() << where << " element " << k << ": " << qPrintable(typeAndText(v.Item(k)));
        EXPECT_EQ(wrong, 0) << where;
    };
    check(a, n, "cells");
    Variant shared = a;
    // Writing to the copy must detach it first, or element 2 of the original would change as well.
    shared.SetItem(2, Variant(-2)); // copied first: a keeps Empty there
    EXPECT_EQ(typeAndText(shared.Item(2)), "Integer:-2");
    check(a, n, "original of a copy");
    VarArrayRedim(a, n + 1000);
    check(a, n + 1000, "grown");
    // A text does not fit a compact cell, so this one write changes how the whole array is stored;
    // the neighbours must come through unchanged.
    a.SetItem(5, Variant(u"five"));
    EXPECT_EQ(typeAndText(a.Item(5)), "String:five");
    check(a, n + 1000, "full Variants");

    Variant ints = VarArrayCreate({0, 1}, varInteger);
    ints.SetItem(0, Variant(2.75)); // converted to the element type
    EXPECT_EQ(typeAndText(ints.Item(0)), "Integer:3");

    Variant low = VarArrayCreate({-5, 5});
    // The extremes test the offset calculation: INT_MIN minus the low bound 1 and INT_MAX minus -5
    // both leave the int range, and a wrapped result must not pass for a valid offset.
    for (const Variant* v : {&a, &low})
        for (int index : {INT_MIN, INT_MIN + 1, -6, 0, n + 1001, INT_MAX}) {
            // Index 0 lies inside -5 to 5, so it is an error only for the other array.
            if (v == &low && index == 0) continue;
            // The source is reached through a pointer to const, so the write is tried on a copy.
            Variant w = *v;
            EXPECT_THROW((void)w.Item(index), EVariantBadIndexError) << index;
            EXPECT_THROW(w.SetItem(index, Variant(1)), EVariantBadIndexError) << index;
        }
}

// Arrays of Variants keep values that own nothing in compact cells and box a string, a reference
// or an array in its own cell: every element keeps its type and value through that, through
// copies and through Redim (one and two dimensions), and the references are released when their
// cell is written over or dropped, or with the array.
TEST(Variant, ArrayElementsKeepTheirValuesAcrossStorageForms) {
    // Only its address is used, as an object pointer that the Variant does not own.
    int probe = 0;
    const VariantList scalars = {Variant(7),
                                 Variant(int64_t(1) << 40),
                                 Variant(2.5),
                                 Variant(Currency::FromRaw(12345)),
                                 Variant::FromDate(45000.5),
                                 Variant(true),
                                 Variant::Null(),
                                 Variant(),
                                 Variant::FromSingle(1.5f),
                                 Variant::FromIntKind(varByte, 200),
                                 Variant::FromObject(&probe)};
    // Objects and dispatch references are shown by address, so a different object of the same type
    // would not pass as equal.
    auto text = [](const Variant& v) {
        if (v.IsObject()) return QStringLiteral("object %1").arg(quintptr(v.ToObject()));
        if (v.IsDispatch()) return QStringLiteral("dispatch %1").arg(quintptr(v.ToDispatch()));
        return typeAndText(v);
    };
    auto expectElements = [&](const Variant& a, int low, const VariantList& want, const char* where) {
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(text(a.Item(low + int(k))), text(want[k])) << where << " element " << k;
    };
    {
        const int n = int(scalars.size());
        // The bounds -1 to n - 2 hold exactly n elements, so element k of the list sits at index k
        // - 1.
        Variant a = VarArrayCreate({-1, n - 2});
        for (int k = 0; k < n; ++k) a.SetItem(k - 1, scalars[size_t(k)]);
        expectElements(a, -1, scalars, "cells");
        Variant cellsCopy = a;
        a.SetItem(n - 2, Variant(new Pair)); // the last one becomes a reference: full Variants
        a.SetItem(-1, Variant(u"text"));
        VariantList want = scalars;
        want.front() = Variant(u"text");
        // Takes a second reference to the same Pair, so the expected address matches and the
        // object outlives its place in the array.
        want.back() = a.Item(n - 2);
        expectElements(a, -1, want, "boxed");
        expectElements(cellsCopy, -1, scalars, "copy made before");
        Variant boxedCopy = a;
        // Index 0 is the second element. The earlier copy is compared before want is updated, as
        // it must still show the old value there.
        a.SetItem(0, Variant(1));
        expectElements(boxedCopy, -1, want, "copy of the boxed");
        // The upper bound goes from n - 2 to n. The later Redim to 0 leaves indexes -1 and 0 and
        // drops the array's reference to the Pair.
        VarArrayRedim(a, n); // grows by two Empty elements
        want[1] = Variant(1);
        want.push_back(Variant());
        want.push_back(Variant());
        expectElements(a, -1, want, "grown");
        VarArrayRedim(a, 0); // keeps the first two
        expectElements(a, -1, {Variant(u"text"), Variant(1)}, "shrunk");
        EXPECT_EQ(Pair::alive, 1); // held by boxedCopy and want
    }
    EXPECT_EQ(Pair::alive, 0);
    {
        Variant a = VarArrayCreate({0, 2});
        a.SetItem(1, Variant(new Pair));
        Variant copy = a;
        // The Pair survives this write because copy still refers to it; writing a number over that
        // cell then releases the last reference.
        a.SetItem(1, Variant(u"s")); // a box written over by a box; the copy keeps its own
        EXPECT_EQ(Pair::alive, 1);
        copy.SetItem(1, Variant(5)); // by a number
        EXPECT_EQ(Pair::alive, 0);
        EXPECT_EQ(typeAndText(a.Item(1)), "String:s");
        EXPECT_TRUE(a.Item(0).IsEmpty() && a.Item(2).IsEmpty());
        a.SetItem(2, Variant(new Pair));
        // Index 2 falls outside the new bound, and its cell held the only reference to the second
        // Pair.
        VarArrayRedim(a, 1); // the boxed cell dropped
        EXPECT_EQ(Pair::alive, 0);
        EXPECT_EQ(typeAndText(a.Item(1)), "String:s");
    }

    Variant m = VarArrayCreate({0, 1, 0, 1});
    VarArrayPut(m, Variant(1), {0, 0});
    VarArrayPut(m, Variant(2.5), {0, 1});
    VarArrayPut(m, Variant(u"x"), {1, 0});
    // The second dimension grows from two to three places, so values must stay with their index
    // pairs, not with their position in a flat sequence.
    VarArrayRedim(m, 2);
    EXPECT_EQ(typeAndText(VarArrayGet(m, {0, 0})), "Integer:1");
    EXPECT_EQ(typeAndText(VarArrayGet(m, {0, 1})), "Double:2.5");
    EXPECT_TRUE(VarArrayGet(m, {0, 2}).IsEmpty());
    EXPECT_EQ(typeAndText(VarArrayGet(m, {1, 0})), "String:x");
    EXPECT_TRUE(VarArrayGet(m, {1, 2}).IsEmpty());
    Variant strs = VarArrayCreate({0, 2}, varString); // typed string arrays start as full Variants
    VarArrayRedim(strs, 3);
    // The added element is an empty String, not Empty, because the array has an element type.
    EXPECT_EQ(typeAndText(strs.Item(3)), "String:");
}
