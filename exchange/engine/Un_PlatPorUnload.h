// The unload of outgoing payment orders: the documents marked in the
// payment-order unload window are grouped on the server, sorted on the
// client, cut into portions on every change of a switched-on grouping and at
// the configured limit, and each portion goes as one packet document
// ("EXCHQUERY") with its full rows and payment lines to the configured
// script function, which writes the exchange file and records the packet.
//
// TPlatPorUnload is one run on the common road of Un_UnloadRun.h with the
// payment-order pieces: chunked grouping statements sorted on the client,
// seven groupings and the regional cut, VAT texts, payment lines.
#pragma once

#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_UnloadRun.h"
#include "QimLib/Kandri.h"
#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "xmldom/XmlDom.h"

#include <QHash>

#include <utility>
#include <vector>
#include <QSet>
#include <QString>
#include <QStringList>

namespace exchange {

// What the payment-order run reads besides the common source: the
// payment-order parameters of the format. The dataset is the document
// dataset (ID, DOCUMENTCLASS_ID, KEYDOCID, VERSION, EXPLANATION); the
// confirm count is the list grid's marked rows.
struct TPlatPorUnloadSource : TUnloadSource {
    TPlatPorFormatParams Params;
};

class TPlatPorUnload : public TUnloadRun {
public:
    TPlatPorUnload(const TPlatPorUnloadSource& source, TUnloadHooks hooks);

    bool Execute() override;

    // The pieces, open for tests.
    static QStringList SortColumns(const QString& sortOrder); // checked; raises a configuration error
    QString GroupHead() const;
    QString GroupStatement(const QString& inList) const;
    QString RowsHead() const;
    // The attributes the grouping rows are sorted by: those of the ordering
    // columns among P.BUDGET_ID, P.PAY_CODE, PAY_ACC.KEEPER_ID and PAYROLL_ID,
    // in sort-order sequence.
    static QStringList SortKeys(const QStringList& columns, const QStringList& ordering);
    std::vector<TUnloadGrouping> Checks() const;

protected:
    int DoPacketFetch(const std::vector<TGroupRow>& portion, TPacket& packet) override;
    void DoPacketRows(TPacket& packet) override;
    int DoPacketRecheck(TPacket& packet) override;
    bool CarriesAuthorCheck() const override { return true; }

private:
    bool DoSQL_Group(int& recNo, QString& sql, qimlib::TRunQuery& query);
    static void DoAppendRows(TGroupRows& target, const xmldom::Node& source);
    void DoRowExchInfo(xmldom::Node row);
    QStringList orderingColumns() const;
    bool anyGrouping() const;
    bool groupingOn(const QString& column) const;

    TPlatPorFormatParams P;
    QStringList FColumns;
    int FMarkedTotal = 0;
    // The window's version and explanation of each marked document, by id
    // and class: whole numbers in one array sorted by them, their texts in one
    // pool (a table of strings holds three blocks of the heap an order, tens of
    // megabytes at 200,000 orders for the whole run). Ids or classes that are
    // not plain whole numbers go to the table by their text.
    struct TDocInfo {
        qint64 Id;
        qint64 Class;
        quint32 Start; // in FDocTexts: the version, then the explanation
        quint32 VersionLength;
        quint32 ExplanationLength;
    };
    std::vector<TDocInfo> FDocInfo;
    QString FDocTexts;
    QHash<QString, std::pair<QString, QString>> FDocInfoByText;
    void addDocInfo(const QString& id, const QString& cls, const QString& version, const QString& explanation);
    // False when the document was not marked in the window.
    bool findDocInfo(const QString& id, const QString& cls, QString& version, QString& explanation) const;
};

class TFmPlatPor;

// The execute handler the payment-order unload window binds to its action
// "aExecute": the run on the window named "FmPlatPorUnload" (nothing when
// there is none), with the checks before it, the clean-up after it and the
// jump to the archive window "FmPlatPorArhiv".
class TActionPlatPorUnLoad {
public:
    static void aExecuteExecute(QObject* sender);
    // The run on a given window; true when every portion was sent and
    // accepted. wrapHooks may wrap the window's hooks (measurements).
    static bool Execute(TFmPlatPor& window, const std::function<void(TUnloadHooks&)>& wrapHooks = {});
};

} // namespace exchange
