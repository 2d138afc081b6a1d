// The payment-order archive window: packets that earlier unloads recorded in
// the server's exchange archive for one date and format, the payment orders
// of the marked packets, their restore ("EXCHARHIV" action "rest") and the
// archive scripts of the format.
#pragma once

#include "exchange/engine/Fm_PlatPor.h"

#include "cds/ClientDataSet.h"
#include "exchange/windows/Un_DocWindowKit.h"

class QMenu;

namespace exchange {

// The packets' marks drive the document list (FLink).
class TFmPlatPorArhiv : public TFmPlatPor, public TDocWindowGrids {
    Q_OBJECT
public:
    explicit TFmPlatPorArhiv(QWidget* owner);

    QMenu* PopupMenu = nullptr; // archive scripts of the format, then the grid's own item

    void FormCreate() override;
    void DoRefresh(QObject* sender) override;
    void DoActionExecute(QObject* sender) override; // restore
    void ApplicationEventsMessage() override;

    void DBGridListBookmarkChangeEvents(int kind);
    bool DBGridDocBookmarkCheckEvents() const;
    QString DoSQL_Arhiv(qimlib::TRunQuery& query, const QStringList* markedPackets, bool currentPacket) const;
    void FillArhivScriptMenu();
    void MenuItemClickExecute(const QString& configFile);
    // The restore job of the marked documents (also for tests).
    QString RestoreJob();
    void JumpToUnload();

private:
    void defineDataSets();
    void defineGrids();
    QString FRefreshSender;
};

} // namespace exchange
