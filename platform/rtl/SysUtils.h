// Format settings, number and text conversions, text helpers.
#pragma once

#include "rtl/Currency.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace rtl {

class Variant;

// Process-wide number and date formats. FormatSettings() is the one object
// that every routine without an explicit settings argument reads.
struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = QChar(0x00A0);
    QChar DateSeparator = u'.';
    QChar TimeSeparator = u':';
    QChar ListSeparator = u';';
    QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString LongDateFormat;
    QString ShortTimeFormat = QStringLiteral("h:mm");
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");
    QString TimeAMString;
    QString TimePMString;
    QString CurrencyString;
    uint8_t CurrencyFormat = 3; // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    uint8_t NegCurrFormat = 8;  // the platform's 0..15 table
    uint8_t CurrencyDecimals = 2;
    int TwoDigitYearCenturyWindow = 50;
    QString ShortMonthNames[12];
    QString LongMonthNames[12];
    QString ShortDayNames[7]; // Sunday first
    QString LongDayNames[7];

    TFormatSettings(); // the start-up values
};

TFormatSettings& FormatSettings();
void ResetFormatSettings(); // back to the start-up values
// Fixed settings for texts that leave the process (query values, stored
// numbers): "." as decimal separator, dates yyyy-mm-dd, times hh:nn:ss. Never
// changed by scripts.
const TFormatSettings& InvariantFormatSettings();

// Integers.
QString IntToStr(int64_t v);
QString IntToHex(int v, int digits); // 32-bit two's complement for negatives
QString IntToHex(int64_t v, int digits);
int StrToInt(const QString& s); // EConvertError "'x' is not a valid integer value"
int StrToIntDef(const QString& s, int def);
bool TryStrToInt(const QString& s, int& v);
int64_t StrToInt64(const QString& s);
int64_t StrToInt64Def(const QString& s, int64_t def);
bool TryStrToInt64(const QString& s, int64_t& v);

// Floating point.
enum class TFloatFormat { General, Exponent, Fixed, Number, Currency };
QString FloatToStr(double v);
QString FloatToStr(double v, const TFormatSettings& fs);
QString FloatToStrF(double v, TFloatFormat format, int precision, int digits);
QString FloatToStrF(double v, TFloatFormat format, int precision, int digits, const TFormatSettings& fs);
double StrToFloat(const QString& s); // EConvertError "'x' is not a valid floating point value"
double StrToFloat(const QString& s, const TFormatSettings& fs);
double StrToFloatDef(const QString& s, double def);
bool TryStrToFloat(const QString& s, double& v);
bool TryStrToFloat(const QString& s, double& v, const TFormatSettings& fs);
QString FormatFloat(const QString& format, double v);
QString FormatFloat(const QString& format, double v, const TFormatSettings& fs);

// Currency.
QString CurrToStr(Currency v);
QString CurrToStr(Currency v, const TFormatSettings& fs);
QString CurrToStrF(Currency v, TFloatFormat format, int digits);
QString FormatCurr(const QString& format, Currency v);
Currency StrToCurr(const QString& s); // EConvertError
Currency StrToCurrDef(const QString& s, Currency def);
bool TryStrToCurr(const QString& s, Currency& v);
bool TryStrToCurr(const QString& s, Currency& v, const TFormatSettings& fs);

// Booleans.
QString BoolToStr(bool b, bool useBoolStrs = false); // "-1"/"0", or "True"/"False"
bool StrToBool(const QString& s);                    // EConvertError "'x' is not a valid boolean value"
bool StrToBoolDef(const QString& s, bool def);
bool TryStrToBool(const QString& s, bool& v);

// Format("%s: %d", {name, 5}). Arguments are Variants; EConvertError
// "Format '...' invalid or incompatible with argument" on a mismatch.
QString Format(const QString& format, const std::vector<Variant>& args);
QString Format(const QString& format, std::initializer_list<Variant> args);
QString Format(const QString& format, const std::vector<Variant>& args, const TFormatSettings& fs);

// Text helpers.
QString Trim(const QString& s); // removes blanks and control characters
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
QString UpperCase(const QString& s); // ASCII letters only
QString LowerCase(const QString& s);
QString AnsiUpperCase(const QString& s); // every letter
QString AnsiLowerCase(const QString& s);
int CompareStr(const QString& a, const QString& b);  // ordinal, case-sensitive
int CompareText(const QString& a, const QString& b); // ASCII case-insensitive
bool SameText(const QString& a, const QString& b);
int AnsiCompareStr(const QString& a, const QString& b);
int AnsiCompareText(const QString& a, const QString& b);
bool AnsiSameText(const QString& a, const QString& b);
QString QuotedStr(const QString& s);
QString AnsiQuotedStr(const QString& s, QChar quote);
// Reads a quoted text starting at pos (pos moves past the closing quote);
// returns '' and leaves pos when s[pos] is not the quote.
QString AnsiExtractQuotedStr(const QString& s, qsizetype& pos, QChar quote);
QString AnsiDequotedStr(const QString& s, QChar quote);
enum ReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
QString StringReplace(const QString& s, const QString& oldPattern, const QString& newPattern, int flags);
QString StringOfChar(QChar c, int count);
int LastDelimiter(const QString& delimiters, const QString& s); // 1-based, 0 when none
QString AdjustLineBreaks(const QString& s);                     // every line end becomes CR LF

// File-name masks: '*', '?', sets "[a-z]" and "[!a-z]"; letters match
// without regard to case. An unbalanced set raises EMaskException.
bool MatchesMask(const QString& fileName, const QString& mask);

} // namespace rtl
