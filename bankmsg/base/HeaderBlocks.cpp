/*
 * Describes the four header blocks as tables that tie each script property to a field and to a
 * child element in the message namespace. The reading and writing are left to the base class,
 * which works from these tables; only the clean-up after writing is done here.
 * THeaderBlock::AfterWrite strips the declaration from a block with no content, and TDocInfo first
 * removes its empty reference so that this test can succeed.
 */
#include "HeaderBlocks.h"
#include "EDModule.h"

#include "rtl/DateUtils.h"

namespace paxel {

// These names are the strings the envelope passes to CreateAs when it makes a block. The compiler
// cannot check that they agree, so a change here needs the same change there.
PAXEL_REGISTER_CLASS(TMessageInfo, "MessageInfo");
PAXEL_REGISTER_CLASS(TAcknowledgementInfo, "AcknowledgementInfo");
PAXEL_REGISTER_CLASS(TSequenceInfo, "SequenceInfo");
PAXEL_REGISTER_CLASS(TDocInfo, "DocInfo");

void THeaderBlock::AfterWrite(xmlNode* root) {
    // A block with no child still has its namespace declaration, which counts as an attribute.
    // With that gone, a block where nothing was set is a bare element; one with, say, only
    // ResultCode set keeps its declaration.
    if (!root->children) xml::RemoveFirstAttribute(root);
}

// ---- MessageInfo ----------------------------------------------------------------------

const olecom::DispatchTable& TMessageInfo::Table() const {
    using M = TMessageInfo;
    // Times are held as the UTC instants they name.
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .inNamespace(nstMsg)
                                               .child(u"SendTo", 301, &M::FSendTo, u"To")
                                               .child(u"SendFrom", 302, &M::FSendFrom, u"From")
                                               .child(u"AppMessageID", 303, &M::FAppMessageID)
                                               .child(u"MessageID", 304, &M::FMessageID)
                                               .child(u"CorrelationMessageID", 305, &M::FCorrelationMessageID)
                                               .child(u"MessageType", 306, &M::FMessageType)
                                               .child(u"Priority", 307, &M::FPriority)
                                               .child(u"LegacyTransportFileName", 308, &M::FLegacyTransportFileName)
                                               .childDate(u"CreateTime", 309, &M::FCreateTime, Form::UtcDateTime)
                                               .childDate(u"SendTime", 310, &M::FSendTime, Form::UtcDateTime)
                                               .childDate(u"ReceiveTime", 311, &M::FReceiveTime, Form::UtcDateTime)
                                               .childDate(u"AcceptTime", 312, &M::FAcceptTime, Form::UtcDateTime)
                                               .child(u"AckRequest", 313, &M::FAckRequest)
                                               .child(u"ReceivedOnExternalMedium", 314, &M::FReceivedOnExternalMedium)
                                               .since(QStringLiteral("2.6.0"))
                                               .table();
    // Built at the first call and then shared by all objects of the class, so it may hold pointers
    // to members but nothing of one object.
    return t;
}

// ---- AcknowledgementInfo ------------------------------------------------------------------

const olecom::DispatchTable& TAcknowledgementInfo::Table() const {
    using M = TAcknowledgementInfo;
    // Member numbers start at 301 in each block's table; they do not clash, since each table
    // stands on the base table by itself.
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .inNamespace(nstMsg)
                                               .child(u"AcknowledgementType", 301, &M::FAcknowledgementType)
                                               .child(u"ResultCode", 302, &M::FResultCode)
                                               .child(u"ResultText", 303, &M::FResultText)
                                               .table();
    return t;
}

// ---- SequenceInfo --------------------------------------------------------------------------

const olecom::DispatchTable& TSequenceInfo::Table() const {
    using M = TSequenceInfo;
    // SequenceDate is a plain date, unlike the UTC date-times of MessageInfo. The number is held
    // as text, so the field itself can keep leading zeros, as in 007.
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .inNamespace(nstMsg)
                                               .child(u"SequenceNumber", 301, &M::FSequenceNumber)
                                               .childDate(u"SequenceDate", 302, &M::FSequenceDate, Form::Date)
                                               .child(u"SequenceUIC", 303, &M::FSequenceUIC)
                                               .table();
    return t;
}

// ---- DocInfo ---------------------------------------------------------------------------------

void TDocInfo::AfterWrite(xmlNode* root) {
    // The reference block is always written; an empty one goes.
    RemoveEmptyElements(root);
    // Must follow the removal. With nothing set, root still has an empty EDRefID child; once that
    // is gone root->children is null and the base drops the declaration. In the other order the
    // declaration would stay.
    THeaderBlock::AfterWrite(root);
}

const olecom::DispatchTable& TDocInfo::Table() const {
    using M = TDocInfo;
    // EDRefID is an object of its own, with the kind edtDocInfoEDRefID to tell this use of the
    // reference from others; the other members are plain values.
    static const olecom::DispatchTable t = Members<M>(&TEDBase::BaseTable())
                                               .inNamespace(nstMsg)
                                               .child(u"DocFormat", 301, &M::FDocFormat)
                                               .child(u"DocType", 302, &M::FDocType)
                                               .block(u"EDRefID", 303, &M::FEDRefID, "EDRefID", edtDocInfoEDRefID)
                                               .child(u"DocID", 304, &M::FDocID)
                                               .table();
    return t;
}

} // namespace paxel
