// Transport envelope: SOAP 1.2 envelope with the header blocks and the
// signature envelope; the payload optionally compressed and encrypted.
#pragma once

#include "HeaderBlocks.h"
#include "SigEnvelope.h"

namespace paxel {

// Holds the four header blocks and one signature envelope as counted references, so a script may
// share any of them. The envelope keeps no payload of its own; it is in the signature envelope's
// text.
class TEnvelope : public TEDBase {
public:
    // The block fields stay null until their accessor is first called; code that only looks must
    // test the field.
    olecom::ComPtr<TMessageInfo> FMessageInfo;
    olecom::ComPtr<TAcknowledgementInfo> FAcknowledgementInfo;
    olecom::ComPtr<TSequenceInfo> FSequenceInfo;
    olecom::ComPtr<TDocInfo> FDocInfo;
    // Null until assigned or read, and again after a script assigns nothing.
    olecom::ComPtr<TSigEnvelope> FSigEnvelope;

    void AfterConstruction() override;
    bool WritesByRows() const override { return false; }
    void HeldObjects(std::vector<TEDBase*>& out) override;
    XmlElem makeXML() override;
    void AfterWrite(xmlNode* root) override;
    void readXML(xmlNode* node) override;

    olecom::ComPtr<TSigEnvelope> Get_SigEnvelope() const;
    olecom::ComPtr<TMessageInfo> MessageInfo();
    olecom::ComPtr<TAcknowledgementInfo> AcknowledgementInfo();
    olecom::ComPtr<TSequenceInfo> SequenceInfo();
    olecom::ComPtr<TDocInfo> DocInfo();

    QString CoClassName() const override { return QStringLiteral("Envelope"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IEnvelope"), QStringLiteral("IEDBase")}; }
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
