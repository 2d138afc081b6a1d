/*
 * Builds SQL conditions with "?" placeholders and gathers the values that go with them in the same
 * order. One path collects values in a Variant array through the SubSQL_AddParamValue functions;
 * RunEx later unpacks such an array into typed add calls and then runs the SQL. The other path,
 * the SubSQLQueryParam methods, sends values straight to the query's virtual add methods. In both,
 * an empty fragment adds neither text nor value, so placeholders and values stay matched.
 */
#include "support/PQueryUtilsEx.h"

#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

namespace zembo {

namespace {
const QString kUnit = QStringLiteral("PQueryUtilsEx");
const QString kClass = QStringLiteral("TCustomRunQuery");

// Lines of a text by the string list rules: CR, LF and CR LF end a line, a
// final line break adds no item, inner empty lines stay.
QStringList textLines(const QString& text) {
    rtl::TStringList list;
    list.SetText(text);
    return list.ToQStringList();
}

// With an empty delimiter only line breaks separate items; the early return matters because
// replacing an empty string would insert a break at every position. Line breaks count beside a
// delimiter too: "a,b\r\nc" cut at "," gives a, b and c.
QString replaceDelimiter(const QString& text, const QString& delimiter) {
    if (delimiter.isEmpty()) return text;
    QString t = text;
    return t.replace(delimiter, QStringLiteral("\r\n"));
}

// The number is parsed and printed again, so the SQL gets the digits of a 64-bit integer and not
// the caller's text: " 7 " becomes "7", and an item that is no integer ends the build with an
// exception.
QString checkedInteger(const QString& item) { return QString::number(rtl::StrToInt64(item.trimmed())); }

// The shared loop of the two IN builders. Blocks joined by "or" are
// bracketed as a whole: the condition is pasted between "Where" and
// "And ...", and "and" binds before "or".
void buildIn(const QString& field, const QString& values, int blockSize, const QString& delimiter, bool inline_,
             QString& sql, QString& valueText) {
    // Both outputs are cleared before the inputs are read, so sql and valueText must not be the
    // same objects as field or values. Empty values leave both empty, and the caller then has no
    // condition to paste.
    sql.clear();
    valueText.clear();
    if (values.isEmpty()) return;
    if (blockSize <= 0) throw rtl::EConvertError(QStringLiteral("Недопустимый размер блока: %1").arg(blockSize));
    // Trimming after the replacement strips the line breaks that outer delimiters turned into, so
    // ",1,2," gives two items. An inner empty item stays: it gets its own "?" or, in the inline
    // form, fails the integer check.
    const QStringList items = textLines(rtl::Trim(replaceDelimiter(values, delimiter)));
    // With field F, values "1,2,3" and blockSize 2, item 0 opens "F In (?", item 1 adds ",?" and
    // item 2 adds ") or F In (?". The closing bracket and the outer pair give "(F In (?,?) or F In
    // (?))", and valueText is "1,2,3".
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString piece = inline_ ? checkedInteger(items[i]) : QStringLiteral("?");
        if (i % blockSize != 0)
            sql += QLatin1Char(',') + piece;
        else if (sql.isEmpty())
            sql = field + QStringLiteral(" In (") + piece;
        else
            sql += QStringLiteral(") or ") + field + QStringLiteral(" In (") + piece;
        if (!valueText.isEmpty()) valueText += QLatin1Char(',');
        valueText += items[i];
    }
    if (!sql.isEmpty()) sql += QLatin1Char(')');
    if (items.size() > blockSize) sql = QLatin1Char('(') + sql + QLatin1Char(')');
}
} // namespace

QStringList DelimitedItems(const QString& text, const QString& delimiter) {
    return textLines(replaceDelimiter(text, delimiter));
}

void AddToVarArray(Variant& list, const Variant& value, int count) {
    rtl::RunRoutine(QStringLiteral("Kandri"), QStringLiteral("AddToVarArray"), [&] {
        for (int k = 0; k < count; ++k) {
            // The first value turns a Null list into an array with bounds 0..0; each later one
            // enlarges it by one element. An array passed as value becomes a single nested
            // element, while VarArrayUnion spreads it.
            if (list.IsNull()) {
                list = rtl::VarArrayCreate({0, 0}, rtl::varVariant);
                list.SetItem(0, value);
            } else {
                if (!list.IsArray()) throw rtl::EVariantInvalidOpError(QStringLiteral("Invalid variant operation"));
                const int low = rtl::VarArrayLowBound(list, 1);
                const int n = rtl::VarArrayHighBound(list, 1) - low + 1;
                // For a zero-based list the element count is also the next index: bounds 0..2 give
                // n = 3, the new upper bound and the slot that is filled.
                rtl::VarArrayRedim(list, n);
                list.SetItem(n, value);
            }
        }
    });
}

void AddToVarArrayInt(Variant& list, int value) { AddToVarArray(list, Variant(value)); }
void AddToVarArrayInt64(Variant& list, int64_t value) { AddToVarArray(list, Variant(static_cast<long long>(value))); }
void AddToVarArrayDateTime(Variant& list, rtl::TDateTime value) { AddToVarArray(list, Variant::FromDate(value)); }
void AddToVarArrayCurrency(Variant& list, rtl::Currency value) { AddToVarArray(list, Variant(value)); }
void AddToVarArrayStr(Variant& list, const QString& value) { AddToVarArray(list, Variant(value)); }

void AddStrListToVarArray(Variant& list, const QString& text, const QString& delimiter) {
    rtl::RunRoutine(kUnit, QStringLiteral("AddStrListToVarArray"), [&] {
        if (text.isEmpty()) return;
        for (const QString& item : DelimitedItems(text, delimiter)) AddToVarArray(list, Variant(item));
    });
}

void VarArrayUnion(Variant& list, const Variant& value) {
    rtl::RunRoutine(QStringLiteral("Kandri"), QStringLiteral("VarArrayUnion"), [&] {
        if (!list.IsNull() && !list.IsArray()) return;
        // Only the outer level is spread, so an element that is itself an array is appended as one
        // nested element. A Null value is not an array and is appended as a Null element.
        if (value.IsArray()) {
            const int low = rtl::VarArrayLowBound(value, 1);
            const int high = rtl::VarArrayHighBound(value, 1);
            for (int i = low; i <= high; ++i) AddToVarArray(list, value.Item(i));
        } else {
            AddToVarArray(list, value);
        }
    });
}

QString VarArrayToString(const Variant& value, const QString& prefix) {
    return rtl::RunMethod(kUnit, QString(), QStringLiteral("VarArrayToString"), [&]() -> QString {
        if (value.IsNull()) return prefix + QStringLiteral("Значение=NULL");
        if (!value.IsArray()) return prefix + QStringLiteral("Значение=\"%1\"").arg(rtl::VarToStr(value));
        const int low = rtl::VarArrayLowBound(value, 1);
        const int high = rtl::VarArrayHighBound(value, 1);
        const QString inner = prefix + QStringLiteral("   ");
        // An array of 5 and Null with no prefix gives "Массив (2):", then indented lines [0]="5"
        // and [1]=NULL. The quotes tell the text NULL from a real Null.
        QString text = prefix + QStringLiteral("Массив (%1):").arg(high - low + 1);
        for (int k = low; k <= high; ++k) {
            const Variant& e = value.Item(k);
            text += QStringLiteral("\r\n%1[%2]=").arg(inner).arg(k);
            if (e.IsNull())
                text += QStringLiteral("NULL");
            else if (e.IsArray())
                text += VarArrayToString(e, inner);
            else
                text += QStringLiteral("\"%1\"").arg(rtl::VarToStr(e));
        }
        return text;
    });
}

// The fragment comes back unchanged, so the call can stand where the SQL is put together. Values
// must be appended in the order of the "?" marks, and C++ does not fix the order in which operands
// of + are evaluated, so several such calls belong in separate statements.
QString SubSQL_AddParamValue(const QString& fragment, Variant& list, const Variant& value) {
    return rtl::RunRoutine(kUnit, QStringLiteral("SubSQL_AddParamValue"), [&] {
        if (!fragment.isEmpty()) AddToVarArray(list, value, 1);
        return fragment;
    });
}

#define ZEMBO_SUBSQL(Name, Type, Append)                                                                               \
    QString Name(const QString& fragment, Variant& list, Type value) {                                                 \
        return rtl::RunMethod(kUnit, QString(), QStringLiteral(#Name), [&] {                                           \
            if (!fragment.isEmpty()) Append(list, value);                                                              \
            return fragment;                                                                                           \
        });                                                                                                            \
    }
ZEMBO_SUBSQL(SubSQL_AddParamValueInt, int, AddToVarArrayInt)
ZEMBO_SUBSQL(SubSQL_AddParamValueInt64, int64_t, AddToVarArrayInt64)
ZEMBO_SUBSQL(SubSQL_AddParamValueDateTime, rtl::TDateTime, AddToVarArrayDateTime)
ZEMBO_SUBSQL(SubSQL_AddParamValueCurrency, rtl::Currency, AddToVarArrayCurrency)
ZEMBO_SUBSQL(SubSQL_AddParamValueStr, const QString&, AddToVarArrayStr)
#undef ZEMBO_SUBSQL

QString SubSQL_AddParamValueStrList(const QString& fragment, Variant& list, const QString& text,
                                    const QString& delimiter) {
    return rtl::RunRoutine(kUnit, QStringLiteral("SubSQL_AddParamValueStrList"), [&] {
        // One value is appended per item, so the fragment needs as many "?" marks as
        // DelimitedItems finds; "a,,b" cut at "," takes three.
        if (!fragment.isEmpty()) AddStrListToVarArray(list, text, delimiter);
        return fragment;
    });
}

void DoBuild_SQL_WHERE_IN_Ex(const QString& field, const QString& values, QString& sql, QString& valueText,
                             int blockSize, const QString& delimiter) {
    rtl::RunRoutine(QStringLiteral("Un_Tools"), QStringLiteral("DoBuild_SQL_WHERE_IN"),
                    [&] { buildIn(field, values, blockSize, delimiter, false, sql, valueText); });
}

QString DoBuild_SQL_WHERE_IN(const QString& field, const QString& values, int blockSize, const QString& delimiter) {
    return rtl::RunRoutine(QStringLiteral("Un_Tools"), QStringLiteral("DoBuild_SQL_WHERE_IN"), [&] {
        QString sql, valueText;
        buildIn(field, values, blockSize, delimiter, true, sql, valueText);
        return sql;
    });
}

// ---- TCustomRunQuery --------------------------------------------------------

TCustomRunQuery::~TCustomRunQuery() = default;
// These bodies are empty and not pure, so an implementation that leaves one out still compiles,
// and the values sent to it are dropped.
void TCustomRunQuery::DoRunEx(QObject*, const QString&, bool) {}
void TCustomRunQuery::addDate(rtl::TDateTime) {}
void TCustomRunQuery::addStr(const QString&) {}
void TCustomRunQuery::addLong(int64_t) {}
void TCustomRunQuery::addInt(int) {}
void TCustomRunQuery::addCurr(rtl::Currency) {}
void TCustomRunQuery::AddFromQuery(TCustomRunQuery*) {}

QString TCustomRunQuery::SubSQLQueryParamStr(const QString& fragment, const QString& value) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamStr"), [&] {
        if (!fragment.isEmpty()) addStr(value);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamInt(const QString& fragment, int value) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamInt"), [&] {
        if (!fragment.isEmpty()) addInt(value);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamLong(const QString& fragment, int64_t value) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamLong"), [&] {
        if (!fragment.isEmpty()) addLong(value);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamDate(const QString& fragment, rtl::TDateTime value) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamDate"), [&] {
        if (!fragment.isEmpty()) addDate(value);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamIntList(const QString& fragment, const QString& text,
                                                 const QString& delimiter) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamIntList"), [&] {
        if (!fragment.isEmpty()) AddIntList(text, delimiter);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamStrList(const QString& fragment, const QString& text,
                                                 const QString& delimiter) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamStrList"), [&] {
        if (!fragment.isEmpty()) AddStrList(text, delimiter);
        return fragment;
    });
}
QString TCustomRunQuery::SubSQLQueryParamVariant(const QString& fragment, Variant& value, bool clear) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamVariant"), [&] {
        // Unlike the sibling methods this one trims first, so a fragment of blanks binds nothing,
        // though it is still returned as it came.
        if (!rtl::Trim(fragment).isEmpty()) AddVariant(value);
        // Clearing comes last because AddVariant reads the same object; it happens for an empty
        // fragment as well.
        if (clear && !value.IsNull()) value.Clear();
        return fragment;
    });
}

QString TCustomRunQuery::SubSQLQueryParamBoormarkList(const QString& format, const QString& field,
                                                      const QStringList* marked, const Variant* fieldValue) {
    return rtl::RunMethod(kUnit, kClass, QStringLiteral("SubSQLQueryParamBoormarkList"), [&] {
        const bool useList = marked && !marked->isEmpty();
        const bool useField = fieldValue && !fieldValue->IsNull();
        QString result;
        // The single value is bound first because its "?" stands first: with two marks the text is
        // "F = ? or (F In (?,?))". No brackets enclose the whole, so format has to supply them
        // where the condition is joined with "and".
        if (useField) {
            result = field + QStringLiteral(" = ?");
            addStr(rtl::VarToStr(*fieldValue, rtl::InvariantFormatSettings()));
        }
        if (useList) {
            if (useField) result += QStringLiteral(" or ");
            for (qsizetype i = 0; i < marked->size(); ++i) {
                // Indexes 500, 1000 and so on close the running block and open a new one: 501
                // marks give a block of 500 and a block of one.
                if (i % 500 == 0) {
                    if (i > 0) result += QStringLiteral(")) or ");
                    result += QStringLiteral("(") + field + QStringLiteral(" In (?");
                } else {
                    result += QStringLiteral(",?");
                }
                addStr(marked->at(i));
            }
            result += QStringLiteral("))");
        }
        if (result.isEmpty()) return result;
        const qsizetype at = format.indexOf(QStringLiteral("%s"));
        if (at < 0) return format;
        // Cutting by position replaces the first "%s" only and leaves other percent signs alone,
        // such as those of a LIKE pattern.
        return format.left(at) + result + format.mid(at + 2);
    });
}

void TCustomRunQuery::AddIntList(const QString& text, const QString& delimiter) {
    rtl::RunMethod(kUnit, kClass, QStringLiteral("AddIntList"), [&] {
        if (text.isEmpty()) return;
        for (const QString& item : DelimitedItems(text, delimiter)) addInt(rtl::StrToInt(item));
    });
}

void TCustomRunQuery::AddStrList(const QString& text, const QString& delimiter) {
    rtl::RunMethod(kUnit, kClass, QStringLiteral("AddStrList"), [&] {
        if (text.isEmpty()) return;
        for (const QString& item : DelimitedItems(text, delimiter)) addStr(item);
    });
}

void TCustomRunQuery::DoAddParameter(const Variant& value) {
    rtl::RunMethod(kUnit, kClass, QStringLiteral("DoAddParameter"), [&] {
        // A Null, whether the whole list or one element, makes no add call and so uses up no
        // placeholder.
        if (value.IsNull()) return;
        if (value.IsArray()) {
            const int low = rtl::VarArrayLowBound(value, 1);
            const int high = rtl::VarArrayHighBound(value, 1);
            // Recursion flattens nested arrays depth first, so the add calls follow the order in
            // which the elements were appended.
            for (int i = low; i <= high; ++i) DoAddParameter(value.Item(i));
            return;
        }
        switch (value.VarType()) {
        case rtl::varInteger:
            addInt(value.ToInteger());
            break;
        case rtl::varDate:
            addDate(value.ToDate());
            break;
        case rtl::varInt64:
            addLong(value.ToInt64());
            break;
        default:
            // Currency, floats and Booleans travel as text in the fixed
            // invariant form: a script that changed the process's decimal
            // separator must not change what the server receives.
            addStr(rtl::VarToStr(value, rtl::InvariantFormatSettings()));
            break;
        }
    });
}

void TCustomRunQuery::AddVariant(const Variant& value) {
    rtl::RunMethod(kUnit, kClass, QStringLiteral("AddVariant"), [&] { DoAddParameter(value); });
}

void TCustomRunQuery::RunEx(QObject* sender, const QString& sql, const Variant& values, bool flag) {
    rtl::RunMethod(kUnit, kClass, QStringLiteral("RunEx"), [&] {
        // The values must be added before DoRunEx gets the SQL. They follow any added earlier
        // through the SubSQLQueryParam methods, so their "?" marks have to come last.
        DoAddParameter(values);
        DoRunEx(sender, sql, flag);
    });
}

} // namespace zembo
