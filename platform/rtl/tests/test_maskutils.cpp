/*
 * Fills edit masks with values and compares the finished text, including values too short for
 * their mask.
 */
#include "rtl/MaskUtils.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

TEST(MaskUtils, FormatMaskText) {
    // With no blank character given, the underscore is used: eleven digits in the twelve places of
    // "000.00.00000.00;0" end in "2_". After "<>" letters keep the case they came in.
    struct Case {
        const char* mask;
        const char* value;
        const char* expected;
    } cases[] = {
        {"AA.AA;0;*", "0102", "01.02"},
        {"AA.AA;0;*", "01", "01.**"}, // missing positions get the blank
        {"000.00.00000.00;0", "00011122222", "000.11.12222.2_"},
        {"AAAAAAAAAAAA.AAAAAAAAAA;0;*", "1234567890120123456789", "123456789012.0123456789"},
        {"00.00;1;_", "01.02", "01.02"}, // the value holds the literal
        {"\\A0;0", "7", "A7"},           // an escaped place-holder is a literal
        {">LL<>l;0", "abC", "ABC"},
        {"", "123", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtl::FormatMaskText(QString::fromUtf8(c.mask), QString::fromUtf8(c.value)),
                  QString::fromUtf8(c.expected))
            << c.mask << " " << c.value;
}
