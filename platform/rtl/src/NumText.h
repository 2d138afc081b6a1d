// Internal: decimal records shared by the number formatters.
#pragma once

#include "rtl/SysUtils.h"

#include <string>

namespace rtl::numtext {

// value = (neg ? -1 : 1) x 0.d1d2d3... x 10^exp; digits carry no trailing
// zeros; empty digits mean zero. special: 1 NaN, 2 +Inf, 3 -Inf.
struct DecRec {
    bool neg = false;
    int special = 0;
    std::string digits;
    int exp = 0;
};

DecRec FromDouble(double v, int precision);
DecRec FromCurrency(Currency c);
void RoundTo(DecRec& r, int keepDigits); // half away from zero at the digit level
QString Special(const DecRec& r);
QString Fixed(DecRec r, int decimals, bool thousands, const TFormatSettings& fs);
QString Scientific(DecRec r, int mantissaDigits, bool trimZeros, bool plusSign, int expDigits,
                   const TFormatSettings& fs);
QString General(const DecRec& r, int precision, int expDigits, const TFormatSettings& fs);
QString CurrencyText(const QString& number, bool neg, const TFormatSettings& fs);
QString FormatRec(const DecRec& r, TFloatFormat format, int precision, int digits, const TFormatSettings& fs);
// 0.digits x 10^exp rounded half to even at the fourth decimal; false on overflow.
bool ToCurrency(bool neg, const std::string& digits, int exp, Currency& v);
bool ParseNumber(const QString& s, QChar decimalSep, bool& neg, std::string& digits, int& exp);

} // namespace rtl::numtext
