/*
 * Turns numbers, currency and text into strings and back, mostly by running tables of input and
 * expected output through one loop. The number tests read shared format settings, so each holds a
 * SettingsGuard; two of them switch the separators part-way, and the checks after the switch see
 * the new ones. Error cases compare the exact message, so new wording breaks them as a wrong
 * result does. The text helper and mask tests leave the settings alone.
 */
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {
// Resets on entry as well as on exit, so a test does not depend on what ran before it, and changed
// separators are put back even when an exception ends the test early.
struct SettingsGuard {
    SettingsGuard() { ResetFormatSettings(); }
    ~SettingsGuard() { ResetFormatSettings(); }
};
const QString nbsp = QString(QChar(0x00A0));
} // namespace

TEST(Format, Specifiers) {
    SettingsGuard g;
    // Rounding goes by the decimal digits: 1.005 gives 1.01, although the nearest double lies
    // slightly below it. An explicit index moves the running position: in "%1:s %0:s %s" the last
    // specifier takes argument 1, the one after index 0, hence "b a b". A star takes its width
    // from the arguments, so {4, 7} prints 7 in four places.
    struct Case {
        const char* fmt;
        std::vector<Variant> args;
        QString out;
    } cases[] = {
        {"%s=%d", {u"a", 5}, "a=5"},
        {"%5d|%-5d|%.3d", {42, 42, 7}, "   42|42   |007"},
        {"%d", {-7}, "-7"},
        {"%.4d", {-7}, "-0007"},
        {"%x %.4x %X", {255, 255, -1}, "FF 00FF FFFFFFFF"},
        {"%u", {-1}, "4294967295"},
        {"%.2f", {2.675}, "2.68"},
        {"%f", {1.005}, "1.01"},
        {"%.0f", {0.5}, "1"},
        {"%.2f", {-0.001}, "0.00"},
        {"%8.2f|", {3.14159}, "    3.14|"},
        {"%n", {1234567.891}, "1" + nbsp + "234" + nbsp + "567.89"},
        {"%m", {-1234.5}, "-1" + nbsp + "234.50 р."},
        {"%.2m", {Currency::FromRaw(123456789)}, "12" + nbsp + "345.68 р."},
        {"%g", {0.1 + 0.2}, "0.3"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.000123}, "-1.23E-004"},
        {"%1:s %0:s %s", {u"a", u"b"}, "b a b"},
        {"%*d", {4, 7}, "   7"},
        {"%.2s", {u"abc"}, "ab"},
        {"100%%", {}, "100%"},
        {"%s", {Variant::Null()}, ""},
        {"%s", {2.5}, "2.5"},
        {"%d", {static_cast<long long>(1) << 40}, "1099511627776"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(QString::fromUtf8(c.fmt), c.args), c.out) << c.fmt;

    // A missing argument is reported with the failing specifier alone, '%s' and not '%s %s'. Types
    // are not converted to fit: %d refuses both 2.5 and the string "5".
    struct Err {
        const char* fmt;
        std::vector<Variant> args;
        const char* text;
    } errors[] = {
        {"%d", {2.5}, "Format '%d' invalid or incompatible with argument"},
        {"%d", {u"5"}, "Format '%d' invalid or incompatible with argument"},
        {"%f", {u"x"}, "Format '%f' invalid or incompatible with argument"},
        {"%s %s", {u"a"}, "No argument for format '%s'"},
        {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
        {"%", {1}, "Format '%' invalid or incompatible with argument"},
    };
    for (const Err& e : errors) {
        try {
            Format(QString::fromUtf8(e.fmt), e.args);
            ADD_FAILURE() << e.fmt;
        } catch (const EConvertError& x) { EXPECT_EQ(x.Message(), e.text); }
    }
}

TEST(Format, FormatFloatPatterns) {
    SettingsGuard g;
    // Halves round away from zero: 0.125 gives 0.13 and -2.5 gives -3. The section is chosen by
    // the rounded value, so 0.001 under "0.00;;'zero'" takes the third one, and -0.001 loses its
    // minus.
    struct Case {
        const char* fmt;
        double v;
        QString out;
    } cases[] = {
        {"0.00", 1234.567, "1234.57"},
        {"0.00", 0.125, "0.13"},
        {"#,##0.00", 1234567.891, "1" + nbsp + "234" + nbsp + "567.89"},
        {"#.##", 0.5, ".5"},
        {"#.##", 0, ""},
        {"0.##", 2, "2"},
        {"0.0#", 2.5, "2.5"},
        {"0.0#", 2.555, "2.56"},
        {"000", 7, "007"},
        {"0", -2.5, "-3"},
        {"0.00", -0.001, "0.00"},
        {"0.00;(0.00)", -5, "(5.00)"},
        {"0.00;(0.00);'ноль'", 0, "ноль"},
        {"0.00;;'zero'", 0.001, "zero"},
        {"'Сумма: '0.00' р.'", 5, "Сумма: 5.00 р."},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.###E-0", 0.000123, "1.23E-4"},
        {"", 0.1, "0.1"},
        {"0.00", 1e300, "1" + QString(300, u'0') + ".00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFloat(QString::fromUtf8(c.fmt), c.v), c.out) << c.fmt << " " << c.v;
    FormatSettings().DecimalSeparator = u',';
    FormatSettings().ThousandSeparator = u' ';
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1 234,50");
    // Raw counts ten-thousandths: 25 is 0.0025 and rounds to 0,00, while 50 is 0.0050, exactly
    // half a hundredth, and rounds up.
    EXPECT_EQ(FormatCurr("0.00", Currency::FromRaw(25)), "0,00");
    EXPECT_EQ(FormatCurr("0.00", Currency::FromRaw(50)), "0,01");
}

TEST(Format, NumberTextInAndOut) {
    SettingsGuard g;
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::Fixed, 15, 2), "1234.50");
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::Number, 15, 1), "1" + nbsp + "234.5");
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::Exponent, 4, 2), "1.235E+03");
    EXPECT_EQ(FloatToStrF(0.00001, TFloatFormat::General, 15, 0), "1E-5");
    EXPECT_EQ(CurrToStrF(Currency::FromRaw(-15000), TFloatFormat::Currency, 2), "-1.50 р.");
    // The digit count is a minimum: -1 fills eight digits as an int and sixteen as an int64_t,
    // though two were asked for.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHex(int64_t(-1), 2), "FFFFFFFFFFFFFFFF");

    // Blanks may lead but not trail. Decimal text must fit the signed range, so 2147483648 fails,
    // while hexadecimal text may fill all 32 bits, so $FFFFFFFF reads as -1.
    struct Int {
        const char* s;
        bool ok;
        int v;
    } ints[] = {{"42", true, 42},         {"  -42", true, -42},
                {"+7", true, 7},          {"$FF", true, 255},
                {"0x10", true, 16},       {"42 ", false, 0},
                {"", false, 0},           {"4.2", false, 0},
                {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
                {"$FFFFFFFF", true, -1}};
    for (const Int& c : ints) {
        int v = 0;
        EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << c.s;
        if (c.ok) { EXPECT_EQ(v, c.v) << c.s; }
    }
    EXPECT_EQ(StrToIntDef("x", 9), 9);
    try {
        StrToInt("12a");
        ADD_FAILURE();
    } catch (const EConvertError& e) { EXPECT_EQ(e.Message(), "'12a' is not a valid integer value"); }

    struct Flt {
        const char* s;
        bool ok;
        double v;
    } floats[] = {{"1.5", true, 1.5}, {" -1.5e3 ", true, -1500}, {".5", true, 0.5},
                  {"1.", true, 1},    {"1,5", false, 0},         {"1e", false, 0},
                  {"", false, 0},     {"1e999", false, 0},       {"1 000", false, 0}};
    for (const Flt& c : floats) {
        double v = 0;
        EXPECT_EQ(TryStrToFloat(c.s, v), c.ok) << c.s;
        if (c.ok) { EXPECT_EQ(v, c.v) << c.s; }
    }
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(StrToFloatDef("1,5", 0), 1.5);
    EXPECT_EQ(StrToFloatDef("1.5", -1), -1);
    EXPECT_EQ(StrToCurrDef("2,12345", Currency()).Raw, 21234); // half to even
    // 21235.5 goes up because 21236 is the even neighbour; above, 21234.5 goes down to 21234 for
    // the same reason.
    EXPECT_EQ(StrToCurrDef("2,12355", Currency()).Raw, 21236);
}

TEST(Format, TextHelpers) {
    EXPECT_EQ(Trim(QString::fromUtf8("\t a b \r\n")), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a \x01"), "  a");
    // UpperCase changes Latin letters only; AnsiUpperCase below raises Cyrillic as well.
    EXPECT_EQ(UpperCase(QString::fromUtf8("abc-абв")), QString::fromUtf8("ABC-абв"));
    EXPECT_EQ(AnsiUpperCase(QString::fromUtf8("abc-абвё")), QString::fromUtf8("ABC-АБВЁ"));
    EXPECT_EQ(QuotedStr("it's"), "'it''s'");
    EXPECT_EQ(AnsiQuotedStr("a\"b", u'"'), "\"a\"\"b\"");
    EXPECT_EQ(AnsiDequotedStr("'it''s'", u'\''), "it's");
    EXPECT_EQ(AnsiDequotedStr("plain", u'\''), "plain");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase), "a-b-c");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", 0), "aXb-c");
    EXPECT_EQ(SameText("Abc", "aBC"), true);
    EXPECT_EQ(StrToBool("TRUE"), true);
    EXPECT_EQ(StrToBool("0"), false);
    EXPECT_EQ(StrToBool("-3"), true);
    EXPECT_THROW(StrToBool("yes"), EConvertError);
    EXPECT_EQ(AdjustLineBreaks("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
}

TEST(Format, MatchesMask) {
    // Case is ignored, in Cyrillic too. A dot in the mask is an ordinary character, so "*.*" does
    // not match "abc", and "[[]" is the way to match an opening bracket itself.
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"Report.TXT", "*.txt", true},
        {"report.txt", "r?port.*", true},
        {"abc", "*.*", false},
        {"a.b.c", "*.c", true},
        {"file1.xml", "file[0-9].xml", true},
        {"fileA.xml", "file[!0-9].xml", true},
        {"file5.xml", "file[!0-9].xml", false},
        {"Ф1.txt", "ф*", true},
        {"", "*", true},
        {"abc", "abc*", true},
        {"ab", "abc", false},
        {"x[y", "x[[]y", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match)
            << c.name << " " << c.mask;
    // Many stars against a long name: no exponential back-tracking.
    EXPECT_FALSE(MatchesMask(QString(5000, u'a'), "*a*a*a*a*a*a*a*a*a*a*b"));
    // The name "a" already fails to match at the mask's second character, yet the unclosed set
    // must still raise: a bad mask is reported whatever the name is.
    try {
        MatchesMask("a", "ab[c");
        ADD_FAILURE();
    } catch (const EMaskException& e) { EXPECT_EQ(e.Message(), "'ab[c' is an invalid mask at (3)"); }
}
