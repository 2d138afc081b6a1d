// Packets of EDs: the abstract packet and the EPD and ESID packets.
#pragma once

#include "EDRefID.h"

#include <libxml/xmlreader.h>

#include <optional>
#include <vector>

namespace paxel {

// What a packet of payment documents reads of its EDs (the payment
// document classes implement it).
// A message that carries a payment sum: the payment documents and ED110
// (which is no payment document of the script interfaces).
class IPaymentSum {
public:
    virtual rtl::Currency Get_Sum() const = 0;

protected:
    virtual ~IPaymentSum() = default;
};

class IEPDComplete : public IPaymentSum {
protected:
    ~IEPDComplete() override = default;
};

class TPacket : public TEDRefID {
public:
    std::vector<EDPtr> FList;
    // What a read met among the packet's children that no class takes (an
    // ED of a kind the library has no class for, Session, an element of
    // another namespace): kept as read and written back in its place, after
    // the EDs of the list that preceded it.
    struct KeptChild {
        size_t afterEDs = 0;
        QString text;      // the element, named as the packet's own elements are written
        bool isED = false; // a message: counted in EDQuantity
        rtl::Currency sum; // its Sum attribute (a message of a packet of payments)
    };
    std::vector<KeptChild> FKeptChildren;
    // The EDs kept as read (counted with the list in EDQuantity), and their sum.
    int KeptEDCount(size_t fromKept = 0) const;
    rtl::Currency KeptEDSum(size_t fromKept = 0) const;

    EDPtr addED(const EDPtr& ed);
    EDPtr addEDType(int edType);
    int Count() const { return int(FList.size()); }
    EDPtr ED(int index) const;

    bool WritesByRows() const override { return false; }
    void HeldObjects(std::vector<TEDBase*>& out) override;
    // The packet is written as text: its element's start tag, the text of
    // each ED's makeXML (XMLText of a message), the end tag; no tree of the
    // whole packet is made. makeXML parses that text into the element it
    // gives; a script's makeXML gets an element made from it on first use.
    XmlElem makeXML() override;
    void BuildXMLText();
    Variant MakeXMLForScript() override;
    void readXML(xmlNode* node) override;
    // Reads the packet from a reader standing on its element's start: one ED
    // at a time is made into a tree, read and dropped (LoadFromFile).
    // sizeHint: the file's size (its characters, for a one-byte code page).
    void ReadStream(xmlTextReader* reader, qsizetype sizeHint = 0);
    XmlElem Sign() override;
    bool Verify() override;

    QString CoClassName() const override { return QString(); }
    QStringList InterfaceNames() const override;
    static const olecom::DispatchTable& PacketTable();
    const olecom::DispatchTable& Table() const override { return PacketTable(); }

protected:
    // Kinds this packet accepts; an empty answer means "every kind".
    virtual bool Accepts(int kind) const;
    [[noreturn]] virtual void Refuse(int kind) const;
    // The packet kind's own part: its element's name check and attributes
    // on reading (the element's children may not be there yet), its
    // attributes on writing (after the EDs are written), the text written
    // before and after the EDs, an InitialPacketED child met on reading.
    virtual void ReadOwnAttributes(xmlNode* node) { (void)node; }
    virtual void WriteOwnAttributes(xmlNode* root) { (void)root; }
    virtual QString LeadingText() { return QString(); }
    virtual QString TrailingText() { return QString(); }
    virtual void ReadInitialPacketED(xmlNode* node) { (void)node; }
    // After the EDs are read: the packet's own figures checked against the
    // EDs this read added (from position first of the list on).
    // (firstKept: the same for the children kept as read).
    virtual void CheckContents(size_t first, size_t firstKept) {
        (void)first;
        (void)firstKept;
    }

private:
    // One child of the packet element on reading: an ED is added and read
    // (position counts the EDs), InitialPacketED goes to its reader, others
    // are passed over.
    void ReadChild(xmlNode* c, bool first, int& position);
};

class TPacketEPD : public TPacket {
public:
    QString FEDReceiver;
    int FEDQuantity = 0;
    rtl::Currency FSum;
    QString FSystemCode;
    QString FSessionID;

    void AfterConstruction() override;
    EDPtr makeED(int edType) override;

    QString CoClassName() const override { return QStringLiteral("PacketEPD"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;

protected:
    bool Accepts(int kind) const override;
    [[noreturn]] void Refuse(int kind) const override;
    void ReadOwnAttributes(xmlNode* node) override;
    void WriteOwnAttributes(xmlNode* root) override;
    void CheckContents(size_t first, size_t firstKept) override;

private:
    // The sum of the payments in the list from position first on; fails
    // (rtl::EOverflow) past the largest sum.
    rtl::Currency PaymentsTotal(size_t first) const;
    // The figures of the element last read, as the file gives them (absent:
    // nothing to check).
    std::optional<int> FReadQuantity;
    std::optional<rtl::Currency> FReadSum;
};

class TPacketESID : public TPacket {
public:
    QString FEDReceiver;
    TDateTime FEDCreationTime = 0;
    olecom::ComPtr<TInitialPacketED> FInitialPacketED;
    QString FSessionID;
    // The file read gave the number of its EDs (EDQuantity): written again,
    // as the number the packet holds.
    bool FQuantityRead = false;

    void AfterConstruction() override;
    olecom::ComPtr<TInitialPacketED> InitialPacketED();

    QString CoClassName() const override { return QStringLiteral("PacketESID"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;

protected:
    bool Accepts(int kind) const override;
    [[noreturn]] void Refuse(int kind) const override;
    void ReadOwnAttributes(xmlNode* node) override;
    void WriteOwnAttributes(xmlNode* root) override;
    QString LeadingText() override;
    QString TrailingText() override;
    void ReadInitialPacketED(xmlNode* node) override;

private:
    // The InitialPacketED element's text; empty when it holds nothing.
    QString InitialPacketEDText();
};

// Reply number of an EPD packet's or a payment document's number: 500000 +
// the number (123 gives 500123, 100000 gives 600000), so replies to
// different numbers never share one. A negative number, or one above
// 999499999 (the reply number would pass nine digits), fails.
int ReplyNumber(int edNo);

} // namespace paxel
