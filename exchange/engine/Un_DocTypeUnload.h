// The unload procedures of the document types besides payment orders:
// notices of clarification (three forms), operations with targeted
// subsidies, requests for cancellation, requests of autonomous and budget
// institutions, return requests and expenditure schedules with their
// registries.
//
// They share the road of Un_UnloadRun.h and differ by what a type
// description gives: the marked grid and its key, the classes taken and the
// table of each class, the grouping switches, the grouping statement of each
// table and how a packet's rows and their child rows are selected. One
// grouping statement covers all marked documents (a Union over the type's
// tables); a portion's rows are selected per table, in the type's table
// order, and the whole packet is numbered once.
#pragma once

#include "exchange/engine/Un_UnloadRun.h"

#include <QHash>

namespace exchange {

enum class TDocUnloadKind {
    PayDetail,         // notices of clarification
    PayDetailLine,     // notices of clarification, line form
    PayDetailLineAubu, // notices of autonomous and budget institutions
    TargetGrantOper,   // operations with targeted subsidies
    CancelReqOrder,    // requests for cancellation
    AubucashRequest,   // requests of autonomous and budget institutions
    ReturnOrder,       // return requests (three tables)
    ExpSchedule,       // expenditure schedules and their registries
};

struct TDocKind; // the type's description

struct TDocTypeUnloadSource : TUnloadSource {
    TDocUnloadKind Kind = TDocUnloadKind::PayDetail;
    // The type's grouping switches besides the budget, in the order of
    // GroupingCaptions (missing ones are off).
    QList<bool> Groupings;
};

class TDocTypeUnload : public TUnloadRun {
public:
    TDocTypeUnload(const TDocTypeUnloadSource& source, TUnloadHooks hooks);

    bool Execute() override;

    // The configuration captions of the type's grouping switches, in order.
    static QStringList GroupingCaptions(TDocUnloadKind kind);
    // The field of the marked dataset whose values the grid marks.
    static QString KeyField(TDocUnloadKind kind);

    // The grouping statement for IN lists per table (empty: table left out).
    QString GroupStatement(const QStringList& inLists) const;

protected:
    int DoPacketFetch(const std::vector<TGroupRow>& portion, TPacket& packet) override;
    void DoPacketRows(TPacket& packet) override;
    int DoPacketRecheck(TPacket& packet) override;
    bool Takes(const TGroupRow& row) const override;

private:
    struct TTableRows {
        QString InList;
        QStringList Ids;
    };
    std::vector<TUnloadGrouping> groupings() const;
    int tableOfClass(const QString& documentClass) const;
    QString groupHead() const;
    void appendRow(int table, const xmldom::Node& reply, xmldom::Node root);
    void appendTitleChildren(int table, const xmldom::Node& row, xmldom::Node parent);

    TDocTypeUnloadSource D;
    const TDocKind& K;
    QStringList FColumns;
    QHash<QString, QString> FVersions; // document dataset: ID -> VERSION
};

// The execute handlers the unload windows bind to their action "aExecute":
// the run on the window of the type's global name (nothing when there is
// none), with the checks before it, the clean-up after it and the jump to
// the type's archive window.
template <TDocUnloadKind Kind> class TActionDocTypeUnLoad {
public:
    static void aExecuteExecute(QObject* sender);
    // The run on a given window; true when every portion was sent and accepted.
    static bool Execute(TFmCustom& window);
};

bool ExecuteDocTypeUnload(TDocUnloadKind kind, TFmCustom& window);
void ExecuteDocTypeUnloadAction(TDocUnloadKind kind);

template <TDocUnloadKind Kind> void TActionDocTypeUnLoad<Kind>::aExecuteExecute(QObject* /*sender*/) {
    ExecuteDocTypeUnloadAction(Kind);
}
template <TDocUnloadKind Kind> bool TActionDocTypeUnLoad<Kind>::Execute(TFmCustom& window) {
    return ExecuteDocTypeUnload(Kind, window);
}

using TActionPayDetailUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::PayDetail>;
using TActionPayDetailLineUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::PayDetailLine>;
using TActionPayDetailLineAubuUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::PayDetailLineAubu>;
using TActionTargetGrantOperUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::TargetGrantOper>;
using TActionCancelReqOrderUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::CancelReqOrder>;
using TActionAubucashRequestUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::AubucashRequest>;
using TActionReturnOrderUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::ReturnOrder>;
using TActionExpScheduleUnLoad = TActionDocTypeUnLoad<TDocUnloadKind::ExpSchedule>;

} // namespace exchange
