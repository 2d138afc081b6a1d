// The payment-order parameters of an exchange configuration, as the
// payment-order windows and the payment-order unload read them, and the SQL
// fragments built from them.
//
// Configuration values never reach SQL as text: the status list is parsed
// as a list of integers and bound; the payer-account, BIC and cash-account
// filters take a small grammar (see TAccountFilter) whose literals are
// bound; anything else is a configuration error naming the parameter.
#pragma once

#include "exchange/engine/Fm_DocBase.h"
#include "rtl/DateUtils.h"
#include "rtl/StringList.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;
class QSplitter;

namespace exchange {

// A filter value of the form
//   In ('a', 'b', ...) | Not In ('a', ...) | Like 'text' | Not Like 'text' | = 'text' | <> 'text'
// (keywords in any letter case; literals in single quotes, '' for a quote;
// unquoted literals may be digits and "%" only). Sql(column) gives the
// condition with "?" placeholders; Params() their values in order.
class TAccountFilter {
public:
    // Throws rtl::Exception naming caption when text does not follow the grammar.
    static TAccountFilter Parse(const QString& caption, const QString& text);
    bool IsEmpty() const { return FOperator.isEmpty(); }
    QString Sql(const QString& column) const;        // "<column> In (?,?)" etc.
    QString NegatedSql(const QString& column) const; // the same condition negated
    const QStringList& Params() const { return FValues; }

private:
    QString FOperator; // "IN", "NOT IN", "LIKE", "NOT LIKE", "=", "<>"
    QStringList FValues;
};

// Integers of a comma list; throws rtl::Exception naming caption otherwise.
QList<qint64> ParseIdList(const QString& caption, const QString& text);
// A list of statuses: as ParseIdList, and an empty list is refused too.
QList<qint64> ParseStatusList(const QString& caption, const QString& text);

// The cash-document switch of "Выгружать кассовые документы".
enum class TCashMode { All = 1, NoCash = 2, OnlyCash = 3 };

struct TPlatPorFormatParams {
    bool FOutgoingPayOrders = true;
    QList<qint64> FOutStatuses{16};
    bool FGroupByRegister = false;
    bool FGroupByOrgCode = false;
    bool FGroupByClass = false;
    bool FGroupByPayerOfk = false;
    bool FGroupByRegion = false;
    bool FGroupByPayerAccount = false;
    QStringList FLineGrouping; // payment-line columns, checked identifiers
    TAccountFilter FCashAccounts;
    bool FPayerFilterOn = false;
    QList<qint64> FParentClasses;
    TCashMode FCashMode = TCashMode::All;
    TAccountFilter FPayerAccountFilter;
    TAccountFilter FPayerBicFilter;
    rtl::TDateTime FInterregionalTime = 0;
    bool FAddVatInfo = false;
    bool FVatSkipTaxPayments = false;
    bool FShowCashVat = false;
    QString FVatFormat;
    bool FLineDetails = false;

    // Reads the parameters from the configuration's caption=value lines,
    // inserting the defaults that travel with the packet's CONFIG.
    void Read(rtl::TStringList& configValues);

    // The status condition "P.DispStatus_Id In(?,...)" and its values.
    QString OutStatusSql() const;
    QStringList OutStatusParams() const;
    // The cash condition (with a leading " And ") and its values, for the
    // payment-order table aliased P.
    QString CashFilterSql() const;
    QStringList CashFilterParams() const;
};

extern const QString kDefaultVatFormat; // ",в томчисле НДС %0.2f;, без НДС"

// The text appended to a payment description. The format is split at its
// first ":" or ";" into the part for documents with VAT and the part for
// those without. The VAT part formats the amount through its own conversion
// ("%0.2f"), with "-" for the decimal point (18 gives "18-00"); a VAT part
// without a conversion gets the amount appended. A format without a
// separator has no part for documents without VAT: nothing is appended.
QString VatText(const QString& format, bool hasVat, double vat);

// The common base of the payment-order unload and archive windows.
class TFmPlatPor : public TFmDocBase {
    Q_OBJECT
public:
    TFmPlatPor(QWidget* owner, const QString& className);

    // ---- parameters ----
    TPlatPorFormatParams FParams;
    // The document-class picker of the unload window (set by that window):
    // its query text is set from "Родительские документы".
    std::function<void(const QString& sql, const QStringList& params)> FDocumentClassPicker;

    void ReadFormatParams() override;
    void CheckUserRights() override;
    void DoRefresh(QObject* sender) override;
};

} // namespace exchange
