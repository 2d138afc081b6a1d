#pragma once
// SQL parameter value lists, conditional fragments, IN-list builders and the
// abstract query. SQL is written with "?" placeholders; the values travel
// beside it in placeholder order.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "rtl/Currency.h"
#include "rtl/Variant.h"

class QObject;

namespace zembo {

using rtl::Variant;

// ---- parameter value lists: Null, or a zero-based one-dimensional array -----
void AddToVarArray(Variant& list, const Variant& value, int count = 1);
void AddToVarArrayInt(Variant& list, int value);
void AddToVarArrayInt64(Variant& list, int64_t value);
void AddToVarArrayDateTime(Variant& list, rtl::TDateTime value);
void AddToVarArrayCurrency(Variant& list, rtl::Currency value);
void AddToVarArrayStr(Variant& list, const QString& value);
// Every item of the delimited text as a string (nothing for an empty text).
void AddStrListToVarArray(Variant& list, const QString& text, const QString& delimiter);
// Appends the elements of an array value, or the value itself.
void VarArrayUnion(Variant& list, const Variant& value);
// Readable dump for the server-call trace.
QString VarArrayToString(const Variant& value, const QString& prefix = QString());

// The items of a delimited text by the string list rules (no trimming).
QStringList DelimitedItems(const QString& text, const QString& delimiter);

// ---- conditional fragments: the fragment, and its value when it is not empty --
QString SubSQL_AddParamValue(const QString& fragment, Variant& list, const Variant& value);
QString SubSQL_AddParamValueInt(const QString& fragment, Variant& list, int value);
QString SubSQL_AddParamValueInt64(const QString& fragment, Variant& list, int64_t value);
QString SubSQL_AddParamValueDateTime(const QString& fragment, Variant& list, rtl::TDateTime value);
QString SubSQL_AddParamValueCurrency(const QString& fragment, Variant& list, rtl::Currency value);
QString SubSQL_AddParamValueStr(const QString& fragment, Variant& list, const QString& value);
QString SubSQL_AddParamValueStrList(const QString& fragment, Variant& list, const QString& text,
                                    const QString& delimiter);

// ---- IN lists ---------------------------------------------------------------------
// "F In (?,?) or F In (?)" in blocks of blockSize, and the values joined by ",".
void DoBuild_SQL_WHERE_IN_Ex(const QString& field, const QString& values, QString& sql, QString& valueText,
                             int blockSize = 500, const QString& delimiter = QStringLiteral(","));
// The same with the values inline; every value must be an integer (EConvertError otherwise).
QString DoBuild_SQL_WHERE_IN(const QString& field, const QString& values, int blockSize = 500,
                             const QString& delimiter = QStringLiteral(","));

// ---- the abstract query ------------------------------------------------------------
class TCustomRunQuery {
public:
    virtual ~TCustomRunQuery();

    // The seven operations an implementation overrides (all empty here).
    virtual void DoRunEx(QObject* sender, const QString& sql, bool flag);
    virtual void addDate(rtl::TDateTime value);
    virtual void addStr(const QString& value);
    virtual void addLong(int64_t value);
    virtual void addInt(int value);
    virtual void addCurr(rtl::Currency value);
    virtual void AddFromQuery(TCustomRunQuery* other);

    QString SubSQLQueryParamStr(const QString& fragment, const QString& value);
    QString SubSQLQueryParamInt(const QString& fragment, int value);
    QString SubSQLQueryParamLong(const QString& fragment, int64_t value);
    QString SubSQLQueryParamDate(const QString& fragment, rtl::TDateTime value);
    QString SubSQLQueryParamIntList(const QString& fragment, const QString& text, const QString& delimiter);
    QString SubSQLQueryParamStrList(const QString& fragment, const QString& text, const QString& delimiter);
    QString SubSQLQueryParamVariant(const QString& fragment, Variant& value, bool clear);
    // The marked-rows condition: field = ? (when fieldValue is given and not Null)
    // or (field In (?,...)) in blocks of 500, put into format's "%s".
    QString SubSQLQueryParamBoormarkList(const QString& format, const QString& field, const QStringList* marked,
                                         const Variant* fieldValue);
    void AddIntList(const QString& text, const QString& delimiter);
    void AddStrList(const QString& text, const QString& delimiter);
    void DoAddParameter(const Variant& value);
    void AddVariant(const Variant& value);
    void RunEx(QObject* sender, const QString& sql, const Variant& values, bool flag);
};

} // namespace zembo
