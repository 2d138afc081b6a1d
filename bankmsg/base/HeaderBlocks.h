// Header blocks of the transport envelope: message information,
// acknowledgement, sequence and document information.
#pragma once

#include "EDRefID.h"
#include "rtl/DateUtils.h"

namespace paxel {

// Common pattern: child elements in the message-properties namespace,
// written only when set, read among the direct children; a block without
// children drops its declaration.
class THeaderBlock : public TEDBase {
protected:
    void AfterWrite(xmlNode* root) override;
};

class TMessageInfo : public EDClass<THeaderBlock, "MessageInfo", edtMessageInfo, Role::Block> {
public:
    QString FSendTo, FSendFrom, FAppMessageID, FMessageID, FCorrelationMessageID;
    int FMessageType = 0, FPriority = 0;
    QString FLegacyTransportFileName;
    TDateTime FCreateTime = rtl::Now(), FSendTime = 0, FReceiveTime = 0, FAcceptTime = 0;
    bool FAckRequest = false;
    QString FReceivedOnExternalMedium;

    const olecom::DispatchTable& Table() const override;
};

class TAcknowledgementInfo : public EDClass<THeaderBlock, "AcknowledgementInfo", edtAcknowledgementInfo, Role::Block> {
public:
    QString FAcknowledgementType, FResultCode, FResultText;

    const olecom::DispatchTable& Table() const override;
};

class TSequenceInfo : public EDClass<THeaderBlock, "SequenceInfo", edtSequenceInfo, Role::Block> {
public:
    QString FSequenceNumber;
    TDateTime FSequenceDate = 0;
    QString FSequenceUIC;

    const olecom::DispatchTable& Table() const override;
};

class TDocInfo : public EDClass<THeaderBlock, "DocInfo", edtDocInfo, Role::Block> {
public:
    int FDocFormat = 0;
    QString FDocType;
    olecom::ComPtr<TEDRefID> FEDRefID;
    QString FDocID;

    const olecom::DispatchTable& Table() const override;

protected:
    void AfterWrite(xmlNode* root) override;
};

} // namespace paxel
