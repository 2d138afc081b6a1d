// Packets of EDs: the abstract packet and the EPD and ESID packets.
#pragma once

#include "EDRefID.h"

#include <libxml/xmlreader.h>

#include <memory>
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
    // the EDs of the list that preceded it, named at each writing as the
    // packet's own elements are then written (its own copy of the element,
    // made into text only when the packet is written).
    struct KeptChild {
        size_t afterEDs = 0;
        std::shared_ptr<xmlDoc> element; // the element, the root of a document of its own
        bool isED = false;               // a message: counted in EDQuantity
        rtl::Currency sum;               // its Sum attribute (a message of a packet of payments)
    };
    std::vector<KeptChild> FKeptChildren;
    // The number of EDs the packet element gives (EDQuantity), and whether
    // the last read found it there (then it must agree with the EDs read,
    // and it is written again, as the number the packet holds).
    int FEDQuantity = 0;
    bool FQuantityRead = false;
    // The packet element read, without its children, where it has a schema
    // instance's type: that type is written again, and checked as every
    // element's (null: none).
    std::shared_ptr<xmlDoc> FInstanceType;
    const QChar* FMadeText = nullptr; // (what BuildXMLText made: where and how long; no hold on it)
    qsizetype FMadeSize = -1;
    QString FMadeAt;
    // The EDs kept as read (counted with the list in EDQuantity), and their sum.
    int KeptEDCount(size_t fromKept = 0) const;
    rtl::Currency KeptEDSum(size_t fromKept = 0) const;

    // Refuses child, written in the packet root stands for, where the album in
    // force has no place for it or for what it holds.
    static void CheckInPacket(const xmlNode* root, const xmlNode* child);
    // Puts the schema instance's type read on the packet element written.
    void WriteInstanceType(xmlNode* root) const;
    // Refuses a packet's text (read from a file, kept unchanged) at the album
    // in force as its makeXML would: its start tag, then each child where it
    // stands, read one at a time (a large packet is never one tree).
    // (requiredBelow: also a child element the album requires below each child)
    static void CheckTextAtAlbum(const QString& text, bool requiredBelow = false);
    // The local name of the element a text written of one begins with.
    static QByteArray ElementNameOfText(const QString& text);
    // Whether text is the one BuildXMLText made at the format version in
    // force and nothing replaced since (its EDs, what it kept and its start
    // tag were checked as it was made).
    bool MadeUnchanged(const QString& text) const;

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
    // (keep: the text as read is the packet's XMLText and the EDs read its
    // list; else each ED is read, counted with its sum and let go at once,
    // as a check of a text reads it: nothing of a large packet is held)
    void ReadStream(xmlTextReader* reader, qsizetype sizeHint = 0, bool keep = true);
    // Reads a packet's text (a script's XMLText) as a file is read, one
    // child at a time, refusing what reading refuses; neither its text nor
    // its EDs are kept (LetGoCount says how many were read).
    void ReadObjectsOfText(const QString& text);
    int LetGoCount() const { return FLetGo; }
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
    // The packet kind's own part: its element's name check and what a read
    // notes before the rows are read (the attributes are the rows of the
    // member list), the text written before and after the EDs, an
    // InitialPacketED child met on reading.
    virtual void BeforeRead(xmlNode* node);
    virtual QString LeadingText() { return QString(); }
    virtual QString TrailingText() { return QString(); }
    virtual void ReadInitialPacketED(xmlNode* node) { (void)node; }
    // Before the rows are written: EDQuantity, when the file read gave it,
    // the number of EDs the packet holds.
    void BeforeWrite() override;
    // After the EDs are read: the packet's own figures checked against the
    // EDs this read added (from position first of the list on; firstKept:
    // the same for the children kept as read). A figure that disagrees is
    // refused with both numbers.
    virtual void CheckContents(size_t first, size_t firstKept);
    [[noreturn]] void RefuseFigure(const QString& attribute, const QString& stated, const QString& held) const;
    // The sum of the payments read and let go, and that of the EDs of no
    // class let go, each in the order read; empty past the largest sum.
    std::optional<rtl::Currency> LetGoSum() const { return FLetGoSum; }
    std::optional<rtl::Currency> LetGoKeptSum() const { return FLetGoKeptSum; }

private:
    // What a read that keeps nothing read and let go: the number of EDs (of
    // a class or kept as read), the sum of the payments, that of the EDs kept.
    int FLetGo = 0;
    std::optional<rtl::Currency> FLetGoSum = rtl::Currency(), FLetGoKeptSum = rtl::Currency();
    void LetGo(const EDPtr& ed);
    void LetGo(const KeptChild& kept);
    // One child of the packet element on reading: an ED is added and read
    // (position counts the EDs), InitialPacketED goes to its reader, others
    // are passed over.
    void ReadChild(xmlNode* c, bool first, int& position);
};

class TPacketEPD : public TPacket {
public:
    QString FEDReceiver;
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
    void BeforeRead(xmlNode* node) override;
    void BeforeWrite() override;
    void CheckContents(size_t first, size_t firstKept) override;

private:
    // The sum of the payments in the list from position first on; fails
    // (rtl::EOverflow) past the largest sum.
    rtl::Currency PaymentsTotal(size_t first) const;
    // Whether the element last read gave its Sum (then checked).
    bool FSumRead = false;
};

class TPacketESID : public TPacket {
public:
    QString FEDReceiver;
    TDateTime FEDCreationTime = 0;
    olecom::ComPtr<TInitialPacketED> FInitialPacketED;
    int FInitialPacketEDsRead = 0; // (as many as the file read had)
    QString FSessionID;

    void AfterConstruction() override;
    olecom::ComPtr<TInitialPacketED> InitialPacketED();

    QString CoClassName() const override { return QStringLiteral("PacketESID"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;

protected:
    bool Accepts(int kind) const override;
    [[noreturn]] void Refuse(int kind) const override;
    void BeforeRead(xmlNode* node) override;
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
