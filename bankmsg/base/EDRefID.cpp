#include "EDRefID.h"
#include "EDModule.h"
#include "olecom/Members.h"

#include "rtl/SysUtils.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TEDRefID, "EDRefID");
PAXEL_REGISTER_CLASS(TInitialPacketED, "InitialPacketED");

void TEDRefID::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtEDRefID;
}

XmlElem TEDRefID::makeXML() {
    XmlElem e = TEDBase::makeXML();
    if (FEDNo != 0) xml::SetAttribute(e.node, QStringLiteral("EDNo"), QString::number(FEDNo));
    if (FEDDate != 0) xml::SetAttribute(e.node, QStringLiteral("EDDate"), FormatXMLDate(FEDDate));
    if (!FEDAuthor.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("EDAuthor"), FEDAuthor);
    return e;
}

void TEDRefID::readXML(xmlNode* node) {
    if (!node) return;
    if (xml::HasAttribute(node, QStringLiteral("EDNo")))
        FEDNo = rtl::StrToInt(xml::Attribute(node, QStringLiteral("EDNo")));
    if (xml::HasAttribute(node, QStringLiteral("EDDate")))
        FEDDate = ParseXMLDateTime(xml::Attribute(node, QStringLiteral("EDDate")));
    if (xml::HasAttribute(node, QStringLiteral("EDAuthor")))
        FEDAuthor = xml::Attribute(node, QStringLiteral("EDAuthor"));
}

QStringList TEDRefID::InterfaceNames() const { return {QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TEDRefID::RefIDTable() {
    static const olecom::DispatchTable t = olecom::ClassMembers<TEDRefID>(&TEDBase::BaseTable())
                                               .field(u"EDNo", 301, &TEDRefID::FEDNo)
                                               .dateField(u"EDDate", 302, &TEDRefID::FEDDate)
                                               .field(u"EDAuthor", 303, &TEDRefID::FEDAuthor)
                                               .table();
    return t;
}

const olecom::DispatchTable& TEDRefID::Table() const { return RefIDTable(); }

void TInitialPacketED::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtInitialPacketED;
}

XmlElem TInitialPacketED::makeXML() {
    XmlElem e = TEDBase::makeXML();
    if (!FEDNo.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("EDNo"), FEDNo);
    if (FEDDate != 0) xml::SetAttribute(e.node, QStringLiteral("EDDate"), FormatXMLDate(FEDDate));
    if (!FEDAuthor.isEmpty()) xml::SetAttribute(e.node, QStringLiteral("EDAuthor"), FEDAuthor);
    return e;
}

void TInitialPacketED::readXML(xmlNode* node) {
    if (!node) return;
    if (xml::HasAttribute(node, QStringLiteral("EDNo"))) FEDNo = xml::Attribute(node, QStringLiteral("EDNo"));
    if (xml::HasAttribute(node, QStringLiteral("EDDate")))
        FEDDate = ParseXMLDateTime(xml::Attribute(node, QStringLiteral("EDDate")));
    if (xml::HasAttribute(node, QStringLiteral("EDAuthor")))
        FEDAuthor = xml::Attribute(node, QStringLiteral("EDAuthor"));
}

QStringList TInitialPacketED::InterfaceNames() const {
    return {QStringLiteral("IInitialPacketED"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TInitialPacketED::Table() const {
    using M = TInitialPacketED;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TEDBase::BaseTable())
                                               .field(u"EDNo", 301, &M::FEDNo)
                                               .dateField(u"EDDate", 302, &M::FEDDate)
                                               .field(u"EDAuthor", 303, &M::FEDAuthor)
                                               .table();
    return t;
}

} // namespace paxel
