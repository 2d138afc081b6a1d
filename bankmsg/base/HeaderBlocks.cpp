#include "HeaderBlocks.h"
#include "EDDispatch.h"
#include "EDModule.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

namespace paxel {

using namespace disp;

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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        using M = TMessageInfo;
        TextProp<M>(t, QStringLiteral("SendTo"), 301, &M::FSendTo);
        TextProp<M>(t, QStringLiteral("SendFrom"), 302, &M::FSendFrom);
        TextProp<M>(t, QStringLiteral("AppMessageID"), 303, &M::FAppMessageID);
        TextProp<M>(t, QStringLiteral("MessageID"), 304, &M::FMessageID);
        TextProp<M>(t, QStringLiteral("CorrelationMessageID"), 305, &M::FCorrelationMessageID);
        IntProp<M>(t, QStringLiteral("MessageType"), 306, &M::FMessageType);
        IntProp<M>(t, QStringLiteral("Priority"), 307, &M::FPriority);
        TextProp<M>(t, QStringLiteral("LegacyTransportFileName"), 308, &M::FLegacyTransportFileName);
        DateProp<M>(t, QStringLiteral("CreateTime"), 309, &M::FCreateTime);
        DateProp<M>(t, QStringLiteral("SendTime"), 310, &M::FSendTime);
        DateProp<M>(t, QStringLiteral("ReceiveTime"), 311, &M::FReceiveTime);
        DateProp<M>(t, QStringLiteral("AcceptTime"), 312, &M::FAcceptTime);
        BoolProp<M>(t, QStringLiteral("AckRequest"), 313, &M::FAckRequest);
        TextProp<M>(t, QStringLiteral("ReceivedOnExternalMedium"), 314, &M::FReceivedOnExternalMedium);
        return t;
    }();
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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        using M = TAcknowledgementInfo;
        TextProp<M>(t, QStringLiteral("AcknowledgementType"), 301, &M::FAcknowledgementType);
        TextProp<M>(t, QStringLiteral("ResultCode"), 302, &M::FResultCode);
        TextProp<M>(t, QStringLiteral("ResultText"), 303, &M::FResultText);
        return t;
    }();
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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        using M = TSequenceInfo;
        TextProp<M>(t, QStringLiteral("SequenceNumber"), 301, &M::FSequenceNumber);
        DateProp<M>(t, QStringLiteral("SequenceDate"), 302, &M::FSequenceDate);
        TextProp<M>(t, QStringLiteral("SequenceUIC"), 303, &M::FSequenceUIC);
        return t;
    }();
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
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t(&TEDBase::BaseTable());
        using M = TDocInfo;
        IntProp<M>(t, QStringLiteral("DocFormat"), 301, &M::FDocFormat);
        TextProp<M>(t, QStringLiteral("DocType"), 302, &M::FDocType);
        t.method(QStringLiteral("EDRefID"), 303,
                 [](olecom::ComObject& o, VariantList&) { return Obj(Self<M>(o).EDRefID()); });
        TextProp<M>(t, QStringLiteral("DocID"), 304, &M::FDocID);
        return t;
    }();
    return t;
}

} // namespace paxel
