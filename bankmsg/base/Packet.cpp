#include "Packet.h"
#include "EDModule.h"
#include "EDRows.h"
#include "olecom/Members.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TPacketEPD, "PacketEPD");
PAXEL_REGISTER_CLASS(TPacketESID, "PacketESID");

namespace {
bool inList(int kind, std::initializer_list<int> list) {
    for (int k : list)
        if (k == kind) return true;
    return false;
}

bool addableKind(int kind) { return (kind >= 1 && kind <= 24) || inList(kind, {64, 70, 72, 77, 78, 84, 85, 86, 88}); }
} // namespace

// ---- TPacket ---------------------------------------------------------------------

bool TPacket::Accepts(int) const { return true; }

void TPacket::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет нельзя вставлять документ класса: ") + ElementName(kind));
}

EDPtr TPacket::addED(const EDPtr& ed) {
    if (!ed) return EDPtr();
    const int kind = ed->FEDType;
    if (!Accepts(kind)) Refuse(kind);
    FList.push_back(ed);
    return ed;
}

EDPtr TPacket::addEDType(int edType) {
    if (!addableKind(edType)) {
        const QString name =
            (edType >= 0 && edType < kEDTypeCount) ? Names().EDElementNames[edType] : QString::number(edType);
        RaiseError(QStringLiteral("В пакеты нельзя вставлять класс документов: ") + name);
    }
    EDPtr obj = CreateByCoClass(BareElementName(edType));
    return addED(obj);
}

EDPtr TPacket::ED(int index) const {
    if (index < 0 || index >= Count())
        throw rtl::EVariantBadIndexError(QStringLiteral("Variant or safe array index out of bounds"));
    return FList[size_t(index)];
}

XmlElem TPacket::makeXML() {
    XmlElem e = TEDBase::makeXML();
    for (const EDPtr& ed : FList) {
        XmlElem child = ed->makeXML();
        xml::AppendChild(e.node, child.node);
    }
    return e;
}

void TPacket::readXML(xmlNode* node) {
    CheckNamespace(node);
    TEDBase::readXML(node);
    if (!node || !node->children) return;
    xmlNode* c = node->children;
    if (IsSignatureElement(c)) c = c->next;
    const QString initialQ = ElementName(edtInitialPacketED);
    int position = 0;
    for (; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const QString name = xml::QName(c);
        if (name == initialQ || name == QLatin1String("InitialPacketED")) continue;
        const int kind = EDTypeByNodeName(name);
        if (kind == 0) continue;
        ++position;
        EDPtr ed = addEDType(kind);
        // A failure names the message's place in the packet (the first is 1).
        try {
            ed->readXML(c);
        } catch (const rtl::Exception& e) {
            RaiseError(QStringLiteral("ЭД № ") + QString::number(position) + QStringLiteral(" пакета (") + name +
                       QStringLiteral("): ") + e.Message());
        }
    }
}

XmlElem TPacket::Sign() {
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)"));
    const int st = G().SignType;
    if (st == stNone) return XmlElem{};
    if (st == stPacket) return TEDBase::Sign();
    XmlElem e = ParseXMLText();
    for (int i = 0; i < Count(); ++i) {
        xmlNode* old = xml::ChildAt(e.node, i);
        XmlElem signedEd = FList[size_t(i)]->Sign();
        if (!signedEd || !old) continue;
        xmlNode* fresh = xmlDocCopyNode(signedEd.node, e.doc.get(), 1);
        xmlReplaceNode(old, fresh);
        xmlFreeNode(old);
    }
    FXMLText = xml::Serialize(e.node);
    return e;
}

bool TPacket::Verify() {
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)."));
    // How the packet is signed is read from the packet itself; the
    // process-wide SignType is left as it is.
    if (IsSignatureElement(FirstChildOf(ParseXMLText()))) return TEDBase::Verify();
    bool result = false;
    for (const EDPtr& ed : FList) {
        result = ed->Verify();
        if (!result) break;
    }
    return result;
}

QStringList TPacket::InterfaceNames() const {
    return {QStringLiteral("IPacket"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacket::PacketTable() {
    using M = TPacket;
    static const olecom::DispatchTable t =
        olecom::ClassMembers<M>(&TEDRefID::RefIDTable())
            .method(
                u"addED", 401,
                [](M& o, VariantList& a) {
                    const Variant& v = olecom::ArgAt(a, 0);
                    if (v.IsEmpty() || v.IsNull() || (v.IsDispatch() && !v.ToDispatch()))
                        return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
                    TEDBase* ed = EDFromVariant(v);
                    if (!ed) throw olecom::EOleError(QStringLiteral("Interface not supported"), olecom::E_NOINTERFACE_);
                    return olecom::Conv<EDPtr>::to(o.addED(EDPtr(ed)));
                },
                1)
            .method(u"addEDType", 402, &M::addEDType)
            .readOnly(u"Count", 403, &M::Count)
            .readOnly(u"ED", 404, &M::ED)
            .table();
    return t;
}

// ---- reply numbers -----------------------------------------------------------------

int ReplyNumber(int edNo) {
    // Right-aligned in six places ("%6d": a longer number is not cut), then
    // the second to sixth characters read as a number.
    const QByteArray six = QByteArray::number(edNo).rightJustified(6, ' ');
    return 500000 + six.mid(1, 5).trimmed().toInt();
}

// ---- TPacketEPD ----------------------------------------------------------------------

void TPacketEPD::AfterConstruction() {
    TPacket::AfterConstruction();
    FEDType = edtPacketEPD;
}

bool TPacketEPD::Accepts(int kind) const { return (kind >= 1 && kind <= 6) || inList(kind, {77, 78, 84, 88}); }

void TPacketEPD::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет ЭПД нельзя вставлять документ класса: ") + ElementName(kind));
}

XmlElem TPacketEPD::makeXML() {
    XmlElem e = TPacket::makeXML();
    if (!FList.empty()) {
        // The payment documents and ED110 add their sums; ED245 has none.
        rtl::Currency sum;
        for (const EDPtr& ed : FList)
            if (const auto* paid = dynamic_cast<const IPaymentSum*>(ed.get())) sum = sum + paid->Get_Sum();
        FSum = sum;
        FEDQuantity = Count();
    }
    if (!FEDReceiver.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("EDReceiver"), FEDReceiver);
    if (FEDQuantity != 0) xml::SetAttribute(e.node, QStringLiteral("EDQuantity"), QString::number(FEDQuantity));
    if (FSum.Raw != 0) xml::SetAttribute(e.node, QStringLiteral("Sum"), MinorUnits(FSum));
    if (!FSystemCode.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("SystemCode"), FSystemCode);
    if (!FSessionID.isEmpty() && FormatAtLeast(QStringLiteral("2.6.0")) && !FormatAtLeast(kAlbum2021))
        xml::SetAttribute(e.node, QStringLiteral("SessionID"), FSessionID);
    FXMLText = xml::Serialize(e.node);
    return e;
}

void TPacketEPD::readXML(xmlNode* node) {
    if (!node) return;
    CheckName(node, QStringLiteral("PacketEPD"));
    FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
    if (xml::HasAttribute(node, QStringLiteral("EDReceiver")))
        FEDReceiver = xml::Attribute(node, QStringLiteral("EDReceiver"));
    if (xml::HasAttribute(node, QStringLiteral("EDQuantity")))
        FEDQuantity = rtl::StrToInt(xml::Attribute(node, QStringLiteral("EDQuantity")));
    if (xml::HasAttribute(node, QStringLiteral("Sum")))
        FSum = FromMinorUnits(xml::Attribute(node, QStringLiteral("Sum")));
    if (xml::HasAttribute(node, QStringLiteral("SystemCode")))
        FSystemCode = xml::Attribute(node, QStringLiteral("SystemCode"));
    if (xml::HasAttribute(node, QStringLiteral("SessionID")))
        FSessionID = xml::Attribute(node, QStringLiteral("SessionID"));
    TPacket::readXML(node);
}

EDPtr TPacketEPD::makeED(int edType) {
    if (edType != edtED201 && edType != edtPacketESID && edType != edtPacketEID)
        RaiseError(QStringLiteral("Из объекта") + ElementName(FEDType) + QStringLiteral(" нельзя создавать") +
                   QStringLiteral("объект ") + ElementName(edType));
    const int number = ReplyNumber(FEDNo);
    EDPtr obj = CreateByCoClass(BareElementName(edType));
    // The new object's members are reached by name: its class may live in
    // another part of the library.
    olecom::PutProperty(obj.get(), QStringLiteral("EDNo"), Variant(number));
    olecom::PutProperty(obj.get(), QStringLiteral("EDDate"), Variant::FromDate(FEDDate));
    olecom::PutProperty(obj.get(), QStringLiteral("EDReceiver"), Variant(FEDAuthor));
    if (edType == edtED201) {
        Variant ref = olecom::CallMethod(obj.get(), QStringLiteral("EDRefID"));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDNo"), Variant(FEDNo));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDDate"), Variant::FromDate(FEDDate));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDAuthor"), Variant(FEDAuthor));
    }
    return obj;
}

QStringList TPacketEPD::InterfaceNames() const {
    return {QStringLiteral("IPacketEPD"), QStringLiteral("IPacket"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacketEPD::Table() const {
    using M = TPacketEPD;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TPacket::PacketTable())
                                               .field(u"EDReceiver", 501, &M::FEDReceiver)
                                               .field(u"EDQuantity", 502, &M::FEDQuantity)
                                               .field(u"Sum", 503, &M::FSum)
                                               .field(u"SystemCode", 504, &M::FSystemCode)
                                               .field(u"SessionID", 505, &M::FSessionID)
                                               .table();
    return t;
}

// ---- TPacketESID ----------------------------------------------------------------------

void TPacketESID::AfterConstruction() {
    TPacket::AfterConstruction();
    FEDType = edtPacketESID;
    FEDCreationTime = rtl::Time();
}

bool TPacketESID::Accepts(int kind) const { return (kind >= 7 && kind <= 24) || inList(kind, {77, 78, 84, 88}); }

void TPacketESID::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет ЭСИД нельзя вставлять документ класса: ") + ElementName(kind));
}

olecom::ComPtr<TInitialPacketED> TPacketESID::InitialPacketED() {
    if (!FInitialPacketED) FInitialPacketED = CreateAs<TInitialPacketED>(QStringLiteral("InitialPacketED"));
    return FInitialPacketED;
}

XmlElem TPacketESID::makeXML() {
    XmlElem e = TPacket::makeXML();
    if (!FEDReceiver.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("EDReceiver"), FEDReceiver);
    if (FEDCreationTime != 0)
        xml::SetAttribute(e.node, QStringLiteral("EDCreationTime"), FormatXMLTime(FEDCreationTime));
    if (CompareFormatVersion(Names().FormatVer, QStringLiteral("2.3.0")) >= 0) {
        XmlElem init = InitialPacketED()->makeXML();
        xml::AppendChild(e.node, init.node);
    }
    if (!FSessionID.isEmpty() && FormatAtLeast(QStringLiteral("2.6.0")) && !FormatAtLeast(kAlbum2021))
        xml::SetAttribute(e.node, QStringLiteral("SessionID"), FSessionID);
    RemoveEmptyElements(reinterpret_cast<xmlNode*>(e.doc.get()));
    FXMLText = xml::Serialize(e.node);
    return e;
}

void TPacketESID::readXML(xmlNode* node) {
    if (!node) return;
    CheckName(node, QStringLiteral("PacketESID"));
    FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
    if (xml::HasAttribute(node, QStringLiteral("EDReceiver")))
        FEDReceiver = xml::Attribute(node, QStringLiteral("EDReceiver"));
    if (xml::HasAttribute(node, QStringLiteral("EDCreationTime")))
        FEDCreationTime = Variant(xml::Attribute(node, QStringLiteral("EDCreationTime"))).ToDate();
    if (xmlNode* init = xml::FindDescendant2(node, ElementName(edtInitialPacketED), QStringLiteral("InitialPacketED")))
        InitialPacketED()->readXML(init);
    if (xml::HasAttribute(node, QStringLiteral("SessionID")))
        FSessionID = xml::Attribute(node, QStringLiteral("SessionID"));
    TPacket::readXML(node);
}

QStringList TPacketESID::InterfaceNames() const {
    return {QStringLiteral("IPacketESID"), QStringLiteral("IPacket"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacketESID::Table() const {
    using M = TPacketESID;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TPacket::PacketTable())
                                               .field(u"EDReceiver", 501, &M::FEDReceiver)
                                               .dateField(u"EDCreationTime", 502, &M::FEDCreationTime)
                                               .object(u"InitialPacketED", 503, &M::InitialPacketED)
                                               .field(u"SessionID", 504, &M::FSessionID)
                                               .table();
    return t;
}

} // namespace paxel
