// The payment document base (kind set by each document) and ED101.
#pragma once

#include "EDRefID.h"
#include "Packet.h"
#include "PaymentBlocks.h"

namespace paxel {

// Base of the complete payment documents ED101 to ED105, ED107 and ED108.
class TEPDComplete : public TEDRefID, public IEPDComplete {
public:
    int FPaytKind = 0;
    rtl::Currency FSum;
    olecom::ComPtr<TAccDocRefID> FAccDoc;
    olecom::ComPtr<TCustomerRU> FPayer, FPayee;

    rtl::Currency Get_Sum() const override { return FSum; }
    QStringList InterfaceNames() const override;
    static const olecom::DispatchTable& EPDTable();
    // The reply ED201 or ED206 (ED107 and ED108 make none).
    EDPtr makeED(int edType) override;
};

// The reply (kind 7: ED201, kind 12: ED206) to a payment document, filled
// from the document's number, date, author, sum, AccDoc and its payer and
// payee sides (the blocks named payer and payee). The reply number is that
// of ReplyNumber (Packet.h).
EDPtr MakeReply(TEDBase* document, int edType, const QString& payer, const QString& payee);

class TED101 : public TEPDComplete {
public:
    QString FTransKind;
    int FPriority = 0;
    TDateTime FReceiptDate = 0, FFileDate = 0, FChargeOffDate = 0;
    QString FSystemCode, FPurpose;
    olecom::ComPtr<TDepartmentalInfo> FDepartmentalInfo;
    olecom::ComPtr<TEDRefID> FInitialED;
    QString FSessionID, FPaymentID;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED101")); }
    QString CoClassName() const override { return QStringLiteral("ED101"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
