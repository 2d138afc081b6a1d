#include "HeaderBlocks.h"
#include "EDModule.h"
#include "olecom/Members.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TMessageInfo, "MessageInfo");
PAXEL_REGISTER_CLASS(TAcknowledgementInfo, "AcknowledgementInfo");
PAXEL_REGISTER_CLASS(TSequenceInfo, "SequenceInfo");
PAXEL_REGISTER_CLASS(TDocInfo, "DocInfo");

// ---- common pattern -----------------------------------------------------------------

XmlElem THeaderBlock::makeXML() {
    XmlElem e = TEDBase::makeXML();
    WriteRows(e.node);
    if (!e.node->children) xml::RemoveFirstAttribute(e.node);
    return e;
}

void THeaderBlock::readXML(xmlNode* node) {
    if (node) ReadRows(node);
}

void THeaderBlock::AddRow(xmlNode* block, const QString& name, const QString& value) {
    xmlNode* e = xml::AppendElement(block, G().NSPrefixes[nstMsg] + name);
    xml::SetText(e, value);
}

bool THeaderBlock::ReadRow(xmlNode* block, const QString& name, QString& value) {
    xmlNode* n = xml::FindDescendant2(block, G().NSPrefixes[nstMsg] + name, name);
    if (!n) return false;
    value = xml::Text(n);
    return true;
}

namespace {
void text(xmlNode* b, const char* name, const QString& v, void (*add)(xmlNode*, const QString&, const QString&)) {
    if (!v.isEmpty()) add(b, QLatin1String(name), v);
}
} // namespace

// ---- MessageInfo ----------------------------------------------------------------------

void TMessageInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtMessageInfo;
    FCreateTime = rtl::Now();
}

void TMessageInfo::WriteRows(xmlNode* b) {
    text(b, "To", FSendTo, AddRow);
    text(b, "From", FSendFrom, AddRow);
    text(b, "AppMessageID", FAppMessageID, AddRow);
    text(b, "MessageID", FMessageID, AddRow);
    text(b, "CorrelationMessageID", FCorrelationMessageID, AddRow);
    if (FMessageType != 0) AddRow(b, QStringLiteral("MessageType"), QString::number(FMessageType));
    if (FPriority != 0) AddRow(b, QStringLiteral("Priority"), QString::number(FPriority));
    text(b, "LegacyTransportFileName", FLegacyTransportFileName, AddRow);
    // Times are held in local time and written in UTC.
    if (FCreateTime != 0) AddRow(b, QStringLiteral("CreateTime"), FormatXMLDateTimeUTC(FCreateTime));
    if (FSendTime != 0) AddRow(b, QStringLiteral("SendTime"), FormatXMLDateTimeUTC(FSendTime));
    if (FReceiveTime != 0) AddRow(b, QStringLiteral("ReceiveTime"), FormatXMLDateTimeUTC(FReceiveTime));
    if (FAcceptTime != 0) AddRow(b, QStringLiteral("AcceptTime"), FormatXMLDateTimeUTC(FAcceptTime));
    if (FAckRequest) AddRow(b, QStringLiteral("AckRequest"), QStringLiteral("true"));
    if (!FReceivedOnExternalMedium.isEmpty() && FormatAtLeast(QStringLiteral("2.6.0")))
        AddRow(b, QStringLiteral("ReceivedOnExternalMedium"), FReceivedOnExternalMedium);
}

void TMessageInfo::ReadRows(xmlNode* b) {
    QString v;
    auto has = [&](const char* name) { return ReadRow(b, QLatin1String(name), v) && !v.isNull(); };
    if (has("To")) FSendTo = v;
    if (has("From")) FSendFrom = v;
    if (has("AppMessageID")) FAppMessageID = v;
    if (has("MessageID")) FMessageID = v;
    if (has("CorrelationMessageID")) FCorrelationMessageID = v;
    if (has("MessageType")) FMessageType = rtl::StrToInt(v);
    if (has("Priority")) FPriority = rtl::StrToInt(v);
    if (has("LegacyTransportFileName")) FLegacyTransportFileName = v;
    if (has("CreateTime")) FCreateTime = ParseXMLDateTimeUTC(v);
    if (has("SendTime")) FSendTime = ParseXMLDateTimeUTC(v);
    if (has("ReceiveTime")) FReceiveTime = ParseXMLDateTimeUTC(v);
    if (has("AcceptTime")) FAcceptTime = ParseXMLDateTimeUTC(v);
    if (has("AckRequest")) FAckRequest = rtl::StrToBool(v);
    if (has("ReceivedOnExternalMedium")) FReceivedOnExternalMedium = v;
}

const olecom::DispatchTable& TMessageInfo::Table() const {
    using M = TMessageInfo;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TEDBase::BaseTable())
                                               .field(u"SendTo", 301, &M::FSendTo)
                                               .field(u"SendFrom", 302, &M::FSendFrom)
                                               .field(u"AppMessageID", 303, &M::FAppMessageID)
                                               .field(u"MessageID", 304, &M::FMessageID)
                                               .field(u"CorrelationMessageID", 305, &M::FCorrelationMessageID)
                                               .field(u"MessageType", 306, &M::FMessageType)
                                               .field(u"Priority", 307, &M::FPriority)
                                               .field(u"LegacyTransportFileName", 308, &M::FLegacyTransportFileName)
                                               .dateField(u"CreateTime", 309, &M::FCreateTime)
                                               .dateField(u"SendTime", 310, &M::FSendTime)
                                               .dateField(u"ReceiveTime", 311, &M::FReceiveTime)
                                               .dateField(u"AcceptTime", 312, &M::FAcceptTime)
                                               .field(u"AckRequest", 313, &M::FAckRequest)
                                               .field(u"ReceivedOnExternalMedium", 314, &M::FReceivedOnExternalMedium)
                                               .table();
    return t;
}

// ---- AcknowledgementInfo ------------------------------------------------------------------

void TAcknowledgementInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtAcknowledgementInfo;
}

void TAcknowledgementInfo::WriteRows(xmlNode* b) {
    text(b, "AcknowledgementType", FAcknowledgementType, AddRow);
    text(b, "ResultCode", FResultCode, AddRow);
    text(b, "ResultText", FResultText, AddRow);
}

void TAcknowledgementInfo::ReadRows(xmlNode* b) {
    ReadRow(b, QStringLiteral("AcknowledgementType"), FAcknowledgementType);
    ReadRow(b, QStringLiteral("ResultCode"), FResultCode);
    ReadRow(b, QStringLiteral("ResultText"), FResultText);
}

const olecom::DispatchTable& TAcknowledgementInfo::Table() const {
    using M = TAcknowledgementInfo;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TEDBase::BaseTable())
                                               .field(u"AcknowledgementType", 301, &M::FAcknowledgementType)
                                               .field(u"ResultCode", 302, &M::FResultCode)
                                               .field(u"ResultText", 303, &M::FResultText)
                                               .table();
    return t;
}

// ---- SequenceInfo --------------------------------------------------------------------------

void TSequenceInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtSequenceInfo;
}

void TSequenceInfo::WriteRows(xmlNode* b) {
    text(b, "SequenceNumber", FSequenceNumber, AddRow);
    if (FSequenceDate != 0) AddRow(b, QStringLiteral("SequenceDate"), FormatXMLDate(FSequenceDate));
    text(b, "SequenceUIC", FSequenceUIC, AddRow);
}

void TSequenceInfo::ReadRows(xmlNode* b) {
    QString date;
    ReadRow(b, QStringLiteral("SequenceNumber"), FSequenceNumber);
    if (ReadRow(b, QStringLiteral("SequenceDate"), date)) FSequenceDate = ParseXMLDateTime(date);
    ReadRow(b, QStringLiteral("SequenceUIC"), FSequenceUIC);
}

const olecom::DispatchTable& TSequenceInfo::Table() const {
    using M = TSequenceInfo;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TEDBase::BaseTable())
                                               .field(u"SequenceNumber", 301, &M::FSequenceNumber)
                                               .dateField(u"SequenceDate", 302, &M::FSequenceDate)
                                               .field(u"SequenceUIC", 303, &M::FSequenceUIC)
                                               .table();
    return t;
}

// ---- DocInfo ---------------------------------------------------------------------------------

void TDocInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtDocInfo;
}

olecom::ComPtr<TEDRefID> TDocInfo::EDRefID() {
    if (!FEDRefID) {
        FEDRefID = CreateAs<TEDRefID>(QStringLiteral("EDRefID"));
        FEDRefID->FEDType = edtDocInfoEDRefID;
    }
    return FEDRefID;
}

void TDocInfo::WriteRows(xmlNode* b) {
    if (FDocFormat != 0) AddRow(b, QStringLiteral("DocFormat"), QString::number(FDocFormat));
    text(b, "DocType", FDocType, AddRow);
    XmlElem ref = EDRefID()->makeXML();
    xml::AppendChild(b, ref.node);
    text(b, "DocID", FDocID, AddRow);
    RemoveEmptyElements(b);
}

void TDocInfo::ReadRows(xmlNode* b) {
    QString format;
    if (ReadRow(b, QStringLiteral("DocFormat"), format)) FDocFormat = rtl::StrToInt(format);
    ReadRow(b, QStringLiteral("DocType"), FDocType);
    if (xmlNode* ref = xml::FindDescendant2(b, ElementName(edtDocInfoEDRefID), QStringLiteral("EDRefID")))
        EDRefID()->readXML(ref);
    ReadRow(b, QStringLiteral("DocID"), FDocID);
}

const olecom::DispatchTable& TDocInfo::Table() const {
    using M = TDocInfo;
    static const olecom::DispatchTable t = olecom::ClassMembers<M>(&TEDBase::BaseTable())
                                               .field(u"DocFormat", 301, &M::FDocFormat)
                                               .field(u"DocType", 302, &M::FDocType)
                                               .object(u"EDRefID", 303, &M::EDRefID)
                                               .field(u"DocID", 304, &M::FDocID)
                                               .table();
    return t;
}

} // namespace paxel
