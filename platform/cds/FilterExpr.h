// Filter expressions of the client dataset (internal): parsed once against
// the dataset's fields, evaluated per stored record.
//
//   expr    := or
//   or      := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | cmp
//   cmp     := sum [ (= <> < > <= >=) sum | IS [NOT] NULL | [NOT] LIKE sum | [NOT] IN ( sum {, sum} ) ]
//   sum     := prod { (+ -) prod }
//   prod    := unary { (* /) unary }
//   unary   := - unary | primary
//   primary := number | 'text' | field | [field] | "field" | NULL | TRUE | FALSE
//            | UPPER(e) | LOWER(e) | TRIM(e) | SUBSTRING(e, from [, count]) | YEAR(e) | MONTH(e) | DAY(e)
//            | ( expr )
//
// Keywords and field names ignore case. A text compared with a date field is
// read as a date ('31.12.2025'); with a number field as a number. Text
// comparisons ignore case under foCaseInsensitive; '=' with a text ending in
// '*' compares the beginning unless foNoPartialCompare is set.
#pragma once

#include "cds/ClientDataSet.h"

#include <memory>

namespace cds {

struct TFilterNode;

class TFilterExpr {
public:
    static std::unique_ptr<TFilterExpr> Compile(TClientDataSet& ds, const QString& text);
    ~TFilterExpr();
    bool Matches(uint32_t rec) const;

private:
    TFilterExpr() = default;
    std::unique_ptr<TFilterNode> FRoot;
};

} // namespace cds
