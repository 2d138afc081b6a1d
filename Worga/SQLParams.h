// The parameter list of a reference window's query, and the checks that keep
// script-supplied table names and conditions from changing what a query does.
#pragma once

#include "QimLib/Kandri.h"
#include "rtl/Currency.h"
#include "rtl/DateUtils.h"

#include <memory>
#include <vector>

namespace worga {

// Values of the "?" marks of a query, in order, each with its query type.
class TSQLParams {
public:
    int Add(const rtl::Variant& Value, qimlib::TRunQueryType ParamType);
    void AddDateParam(rtl::TDateTime Value) { Add(rtl::Variant::FromDate(Value), qimlib::tpDate); }
    void AddParam(const QString& Value) { Add(rtl::Variant(Value), qimlib::tpString); }
    void AddParam(int Value) { Add(rtl::Variant(Value), qimlib::tpInt); }
    void AddParam(rtl::Currency Value) { Add(rtl::Variant(Value), qimlib::tpCurr); }
    void AddParam(qint64 Value) { Add(rtl::Variant((long long)Value), qimlib::tpLong); }
    int Count() const { return int(FItems.size()); }
    const qimlib::TRunQueryItem& Get(int Index) const { return *FItems.at(size_t(Index)); }
    void Clear() { FItems.clear(); }
    // Adds every value to the query with the adder of its type.
    void AddTo(qimlib::TRunQuery& Query) const;

private:
    std::vector<std::unique_ptr<qimlib::TRunQueryItem>> FItems;
};

// A table or column name: letters, digits and "_", not starting with a digit.
// Anything else raises an exception naming what the text was for.
QString CheckIdentifier(const QString& Text, const QString& What);

// A condition of a script ("and code like '1%' and anal_kind in (1, 2)") made
// safe for a where clause: names, operators, parentheses and commas stay, every
// literal (quoted text or number) becomes "?" with its value added to Params.
// Statement separators, comments, unclosed quotes and words that would leave
// the condition (select, union, ...) raise an exception.
QString BindCondition(const QString& Condition, TSQLParams& Params);

// The session's budget id as a bound value.
qint64 SessionBudgetId();

} // namespace worga
