#include "EDRefID.h"
#include "EDDispatch.h"
#include "EDModule.h"

#include "rtl/SysUtils.h"

namespace paxel {

using namespace disp;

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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        IntProp<TEDRefID>(t, QStringLiteral("EDNo"), 301, &TEDRefID::FEDNo);
        DateProp<TEDRefID>(t, QStringLiteral("EDDate"), 302, &TEDRefID::FEDDate);
        TextProp<TEDRefID>(t, QStringLiteral("EDAuthor"), 303, &TEDRefID::FEDAuthor);
        return t;
    }();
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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        TextProp<TInitialPacketED>(t, QStringLiteral("EDNo"), 301, &TInitialPacketED::FEDNo);
        DateProp<TInitialPacketED>(t, QStringLiteral("EDDate"), 302, &TInitialPacketED::FEDDate);
        TextProp<TInitialPacketED>(t, QStringLiteral("EDAuthor"), 303, &TInitialPacketED::FEDAuthor);
        return t;
    }();
    return t;
}

} // namespace paxel
