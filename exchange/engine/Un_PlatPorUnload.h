// The unload of outgoing payment orders: the documents marked in the
// payment-order unload window are grouped on the server, sorted on the
// client, cut into portions on every change of a switched-on grouping and at
// the configured limit, and each portion goes as one packet document
// ("EXCHQUERY") with its full rows and payment lines to the configured
// script function, which writes the exchange file and records the packet.
//
// TPlatPorUnload is one run. The window supplies what the run reads of it
// (TPlatPorUnloadSource) and the services of the document window base
// (TPlatPorUnloadHooks: numbering, the script call, progress); the run knows
// no window class, so it also runs headless.
#pragma once

#include "exchange/engine/Fm_PlatPor.h"
#include "QimLib/Kandri.h"
#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "xmldom/XmlDom.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace cds {
class TClientDataSet;
}

namespace exchange {

// What the run reads of the unload window and its configuration.
struct TPlatPorUnloadSource {
    cds::TClientDataSet* DocDataSet = nullptr; // fields ID, DOCUMENTCLASS_ID, KEYDOCID, VERSION, EXPLANATION
    QSet<QString> MarkedKeys;                  // KEYDOCID texts of the marked rows
    int ListMarkedCount = 0;                   // marked rows of the list grid (for the count hook)
    TPlatPorFormatParams Params;
    bool GroupByBudget = false;
    QString SortOrder; // "Порядок сортировки записей"
    int DocLimit = 0;
    // Packet attributes.
    QString FormatId;
    int PacketNo = 0; // the window's packet number before the run
    rtl::TDateTime Date = 0;
    QString IniFile;
    QString Config; // comma text of the configuration values
    QString OutDir;
    QString TempDir;
    // Main-window options.
    bool PayCodeAccount = false;
    bool CheckAuthorId = false;
    bool Tested = false;
    rtl::TDateTime SessionStart = 0;
};

struct TPlatPorUnloadHooks {
    // Numbers for a packet of count documents; throws when none can be had.
    std::function<void(int count, int& packetNo, int& firstDocNo)> PacketCreate;
    // Hands the packet to the script; true when accepted. recorded tells
    // whether the script put the packet into the exchange archive.
    std::function<bool(xmldom::Document packet, int packetNo, bool& recorded)> RunScript;
    std::function<bool(int count)> ConfirmDocCount; // unassigned: true
    std::function<void(const QString& text)> Status;
    std::function<void(int max)> ProgressMax;
    std::function<void(int position)> Progress;     // the scan bar
    std::function<void(int position)> ProgressMain; // the row bar
    std::function<void()> Pump;                     // lets the window repaint
};

class TPlatPorUnload {
public:
    TPlatPorUnload(const TPlatPorUnloadSource& source, TPlatPorUnloadHooks hooks);

    // The run from the grouping selection to the last packet: true when every
    // portion was sent and accepted (or there was none). Failures raise.
    bool Execute();

    // Packets recorded and accepted in the run, in order.
    const QStringList& NewPackets() const { return FNewPackets; }
    // Documents that stayed unloaded because a script refused a packet.
    int DocumentsLeft() const { return FDocumentsLeft; }
    int PacketsSent() const { return vPacketFromSession; }

    // The pieces, open for tests.
    static QStringList SortColumns(const QString& sortOrder); // checked; raises a configuration error
    QString GroupHead() const;
    QString GroupStatement(const QString& inList) const;
    QString RowsHead() const;
    static QString SortStylesheet(const QStringList& columns, const QStringList& ordering);
    void DoCheckGroupSort(const xmldom::Node& firstRow) const;

private:
    bool DoSQL_Group(int& recNo, QString& sql, qimlib::TRunQuery& query);
    static void DoAppendRows(xmldom::Node target, const xmldom::Node& source);
    bool DoPortions(const std::vector<xmldom::Node>& rows);
    bool DoPacketSend(QStringList& portion, bool last);
    void DoPacketRows(const QStringList& portion, xmldom::Node root);
    void DoRowExchInfo(xmldom::Node row);
    QStringList orderingColumns() const;
    bool anyGrouping() const;
    bool groupingOn(const QString& column) const;

    TPlatPorUnloadSource S;
    TPlatPorUnloadHooks H;
    QStringList FColumns;
    int vPacketFromSession = 0;
    rtl::Currency vPacketAmount;
    int FPacketNo = 0;
    int FDocNo = 0;
    QStringList FNewPackets;
    int FDocumentsLeft = 0;
    int FMarkedTotal = 0;
    int FRowProgress = 0;
    struct TDocInfo {
        QString Version;
        QString Explanation;
    };
    QHash<QString, TDocInfo> FDocInfo; // marked documents by id and class
};

class TFmPlatPor;

// The execute handler the payment-order unload window binds to its action
// "aExecute": the run on the window named "FmPlatPorUnload" (nothing when
// there is none), with the checks before it, the clean-up after it and the
// jump to the archive window "FmPlatPorArhiv".
class TActionPlatPorUnLoad {
public:
    static void aExecuteExecute(QObject* sender);
    // The run on a given window; true when every portion was sent and accepted.
    static bool Execute(TFmPlatPor& window);
};

} // namespace exchange
