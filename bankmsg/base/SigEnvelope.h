// Signature envelope: one ED or packet as the Base64 of its file text, with
// the KA signature over those bytes.
#pragma once

#include "EDBase.h"

namespace paxel {

class TEnvelope;

class TSigEnvelope : public TEDBase {
public:
    EDPtr FEDObject;
    // A read envelope: its content is reachable through EDObject only after
    // Verify succeeded (EDObjectUnverified reads it without the check).
    bool FReceived = false;
    bool FVerified = false;
    QByteArray FReadPayload;

    void AfterConstruction() override;
    bool WritesByRows() const override { return false; }
    void HeldObjects(std::vector<TEDBase*>& out) override;
    XmlElem makeXML() override;
    void AfterWrite(xmlNode* root) override;
    void readXML(xmlNode* node) override;
    XmlElem Sign() override;
    bool Verify() override;

    EDPtr Get_EDObject() const;
    EDPtr EDObjectUnverified() const;
    void Set_EDObject(const EDPtr& obj);
    olecom::ComPtr<TEnvelope> makeEnvelope();
    // Declaration + the wrapped object's text, as Windows-1251 bytes.
    QByteArray PayloadBytes() const;

    QString CoClassName() const override { return QStringLiteral("SigEnvelope"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

bool InEnvelopeContentKinds(int kind);

} // namespace paxel
