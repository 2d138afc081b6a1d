// ED107, ED275, ED276 and the EID packet.
#pragma once

#include "ED101.h"

namespace paxel {

// ED107 writes Sum, Priority and PaytKind always: Sum in the base's place,
// PaytKind in the base's place when it is greater than 0, else after
// SystemCode. A PaytKind of -1 (read as absent) is never written.
class TED107 : public TEPDComplete {
public:
    QString FTransKind;
    int FPriority = 0;
    QString FSystemCode, FSessionID, FPaymentID;
    olecom::ComPtr<TEDRefID> FInitialED;

    void AfterConstruction() override;
    EDPtr makeED(int edType) override { return TEDBase::makeED(edType); } // no reply of its own
    Shape Traits() const override { return MessageShape(QStringLiteral("ED107")); }
    QString CoClassName() const override { return QStringLiteral("ED107"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// ED275 carries the withdrawn document's requisites that the bank's album
// requires; they are written at the album's format versions.
class TED275 : public TEDRefID {
public:
    olecom::ComPtr<TEDRefID> FEDRefID;
    QString FEDReceiver, FTransKind;
    rtl::Currency FSum;
    QString FPayerBIC, FPayeeBIC;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED275")); }
    QString CoClassName() const override { return QStringLiteral("ED275"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED276 : public TEDRefID {
public:
    QString FEDReceiver;
    int FInfoCode = 0;
    olecom::ComPtr<TEDRefID> FEDRefID, FInitialED;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED276")); }
    QString CoClassName() const override { return QStringLiteral("ED276"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// Packet of information messages (ED243, ED244, ED208, ED275, ED276, ED245);
// nothing empty is removed from it.
class TPacketEID : public TPacket {
public:
    QString FEDReceiver;
    TDateTime FEDCreationTime = 0;

    void AfterConstruction() override;

    QString CoClassName() const override { return QStringLiteral("PacketEID"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;

protected:
    bool Accepts(int kind) const override;
    [[noreturn]] void Refuse(int kind) const override;
    void BeforeRead(xmlNode* node) override;
};

} // namespace paxel
