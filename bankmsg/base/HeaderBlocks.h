// Header blocks of the transport envelope: message information,
// acknowledgement, sequence and document information.
#pragma once

#include "EDRefID.h"

namespace paxel {

// Common pattern: child elements in the message-properties namespace,
// written only when set, read among the direct children; a block without
// children drops its declaration.
class THeaderBlock : public TEDBase {
protected:
    void AfterWrite(xmlNode* root) override;
};

class TMessageInfo : public THeaderBlock {
public:
    QString FSendTo, FSendFrom, FAppMessageID, FMessageID, FCorrelationMessageID;
    int FMessageType = 0, FPriority = 0;
    QString FLegacyTransportFileName;
    TDateTime FCreateTime = 0, FSendTime = 0, FReceiveTime = 0, FAcceptTime = 0;
    bool FAckRequest = false;
    QString FReceivedOnExternalMedium;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("MessageInfo"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IMessageInfo"), QStringLiteral("IEDBase")}; }
    const olecom::DispatchTable& Table() const override;
};

class TAcknowledgementInfo : public THeaderBlock {
public:
    QString FAcknowledgementType, FResultCode, FResultText;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("AcknowledgementInfo"); }
    QStringList InterfaceNames() const override {
        return {QStringLiteral("IAcknowledgementInfo"), QStringLiteral("IEDBase")};
    }
    const olecom::DispatchTable& Table() const override;
};

class TSequenceInfo : public THeaderBlock {
public:
    QString FSequenceNumber;
    TDateTime FSequenceDate = 0;
    QString FSequenceUIC;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("SequenceInfo"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("ISequenceInfo"), QStringLiteral("IEDBase")}; }
    const olecom::DispatchTable& Table() const override;
};

class TDocInfo : public THeaderBlock {
public:
    int FDocFormat = 0;
    QString FDocType;
    olecom::ComPtr<TEDRefID> FEDRefID;
    QString FDocID;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("DocInfo"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IDocInfo"), QStringLiteral("IEDBase")}; }
    const olecom::DispatchTable& Table() const override;

protected:
    void AfterWrite(xmlNode* root) override;
};

} // namespace paxel
