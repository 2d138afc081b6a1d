#include "HeaderBlocks.h"
#include "EDModule.h"

#include "rtl/DateUtils.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TMessageInfo, "MessageInfo");
PAXEL_REGISTER_CLASS(TAcknowledgementInfo, "AcknowledgementInfo");
PAXEL_REGISTER_CLASS(TSequenceInfo, "SequenceInfo");
PAXEL_REGISTER_CLASS(TDocInfo, "DocInfo");

void THeaderBlock::AfterWrite(xmlNode* root) {
    if (!root->children) xml::RemoveFirstAttribute(root);
}

// ---- MessageInfo ----------------------------------------------------------------------

void TMessageInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtMessageInfo;
    FCreateTime = rtl::Now();
}

const olecom::DispatchTable& TMessageInfo::Table() const {
    using M = TMessageInfo;
    // Times are held in local time and written in UTC.
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .child(u"SendTo", 301, &M::FSendTo, u"To")
                                               .ns(nstMsg)
                                               .child(u"SendFrom", 302, &M::FSendFrom, u"From")
                                               .ns(nstMsg)
                                               .child(u"AppMessageID", 303, &M::FAppMessageID)
                                               .ns(nstMsg)
                                               .child(u"MessageID", 304, &M::FMessageID)
                                               .ns(nstMsg)
                                               .child(u"CorrelationMessageID", 305, &M::FCorrelationMessageID)
                                               .ns(nstMsg)
                                               .child(u"MessageType", 306, &M::FMessageType)
                                               .ns(nstMsg)
                                               .child(u"Priority", 307, &M::FPriority)
                                               .ns(nstMsg)
                                               .child(u"LegacyTransportFileName", 308, &M::FLegacyTransportFileName)
                                               .ns(nstMsg)
                                               .childDate(u"CreateTime", 309, &M::FCreateTime, Form::UtcDateTime)
                                               .ns(nstMsg)
                                               .childDate(u"SendTime", 310, &M::FSendTime, Form::UtcDateTime)
                                               .ns(nstMsg)
                                               .childDate(u"ReceiveTime", 311, &M::FReceiveTime, Form::UtcDateTime)
                                               .ns(nstMsg)
                                               .childDate(u"AcceptTime", 312, &M::FAcceptTime, Form::UtcDateTime)
                                               .ns(nstMsg)
                                               .child(u"AckRequest", 313, &M::FAckRequest)
                                               .ns(nstMsg)
                                               .child(u"ReceivedOnExternalMedium", 314, &M::FReceivedOnExternalMedium)
                                               .ns(nstMsg)
                                               .since(QStringLiteral("2.6.0"))
                                               .table();
    return t;
}

// ---- AcknowledgementInfo ------------------------------------------------------------------

void TAcknowledgementInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtAcknowledgementInfo;
}

const olecom::DispatchTable& TAcknowledgementInfo::Table() const {
    using M = TAcknowledgementInfo;
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .child(u"AcknowledgementType", 301, &M::FAcknowledgementType)
                                               .ns(nstMsg)
                                               .child(u"ResultCode", 302, &M::FResultCode)
                                               .ns(nstMsg)
                                               .child(u"ResultText", 303, &M::FResultText)
                                               .ns(nstMsg)
                                               .table();
    return t;
}

// ---- SequenceInfo --------------------------------------------------------------------------

void TSequenceInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtSequenceInfo;
}

const olecom::DispatchTable& TSequenceInfo::Table() const {
    using M = TSequenceInfo;
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .child(u"SequenceNumber", 301, &M::FSequenceNumber)
                                               .ns(nstMsg)
                                               .childDate(u"SequenceDate", 302, &M::FSequenceDate, Form::Date)
                                               .ns(nstMsg)
                                               .child(u"SequenceUIC", 303, &M::FSequenceUIC)
                                               .ns(nstMsg)
                                               .table();
    return t;
}

// ---- DocInfo ---------------------------------------------------------------------------------

void TDocInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtDocInfo;
}

void TDocInfo::AfterWrite(xmlNode* root) {
    // The reference block is always written; an empty one goes.
    RemoveEmptyElements(root);
    THeaderBlock::AfterWrite(root);
}

const olecom::DispatchTable& TDocInfo::Table() const {
    using M = TDocInfo;
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .child(u"DocFormat", 301, &M::FDocFormat)
                                               .ns(nstMsg)
                                               .child(u"DocType", 302, &M::FDocType)
                                               .ns(nstMsg)
                                               .block(u"EDRefID", 303, &M::FEDRefID, "EDRefID", edtDocInfoEDRefID)
                                               .child(u"DocID", 304, &M::FDocID)
                                               .ns(nstMsg)
                                               .table();
    return t;
}

} // namespace paxel
