#include "AlbumOrder.h"
#include "EDBase.h"
#include "EDRows.h"

#include <map>
#include <vector>

namespace paxel {

namespace {

// (made from the albums' XSDs; AlbumTest checks it against them)
const std::vector<AlbumOrderEntry> k2017 = {
    {"AcknowledgementInfo", "AcknowledgementType ResultCode ResultText"},
    {"CreditInfo", "MOCInfo FTIInfo AccDocInfo"},
    {"CreditTransferTransactionInfo",
     "TransactionPayerInfo TransactionPayeeInfo TransactionPurpose RemittanceInfo CTTDepartmentalInfo"},
    {"DocInfo", "DocFormat DocType EDRefID DocID"},
    {"ED101", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario DepartmentalInfo "
              "SettlementCondition Purpose InitialED ProcessingDetails"},
    {"ED103", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario SettlementCondition "
              "Purpose InitialED ProcessingDetails"},
    {"ED104", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario SettlementCondition "
              "Purpose DepartmentalInfo ArrestID InitialED ProcessingDetails"},
    {"ED105", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario SettlementCondition "
              "Purpose DepartmentalInfo InitialED PartialPayt ProcessingDetails"},
    {"ED107", "SettleNotEarlier SettleNotLater AccDoc RelatedDoc OrderingBank PrevInstrAgent InstructingAgent "
              "InstructedAgent AcctWithInst Beneficiary ParticipantBusinessScenario SettlementCondition Sndr2RecvrInfo "
              "InitialED ProcessingDetails"},
    {"ED108", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario DepartmentalInfo "
              "SettlementCondition Purpose InitialED ProcessingDetails CreditTransferTransactionInfo"},
    {"ED110", "AccDoc PayerBrf PayeeBrf"},
    {"ED111", "InitialAccDoc MemoOrderPayer MemoOrderPayee RefDocInfo InitialED"},
    {"ED201", "Annotation ErrorDiagnostic MsgID EDRefID"},
    {"ED202", "EDRefID"},
    {"ED203", "EDQueryMask"},
    {"ED204", "SPAccountOrIPBIC EDRefID"},
    {"ED205", "Annotation ErrorDiagnostic UnsatisfiedConditions InitialED EDRefID CancellationDetails "
              "PartialPaymentInfo Session"},
    {"ED206", "AccDoc EDRefID ProcessingDetails"},
    {"ED207", "PartInfo InitialED EDInfo"},
    {"ED208", "Annotation EDRefID"},
    {"ED209", "Annotation InitialED"},
    {"ED211", "PartInfo InitialED TransInfo"},
    {"ED214", "Violation InitialED"},
    {"ED215", "PartInfo InitialED EDCopy"},
    {"ED217", "PartInfo InitialED CreditInfo"},
    {"ED219", "PartInfo InitialED ReportContent"},
    {"ED221", "PartInfo InitialED EDCopy EDCopyBrf"},
    {"ED222", "EDRefID RefDocInfo"},
    {"ED240", "TimeFromTo Session"},
    {"ED241", "PartInfo InitialED EDRequisiteList"},
    {"ED242", "Session EDRefID"},
    {"ED243", "OriginalEPD EDDefineRequestInfo"},
    {"ED244", "OriginalEPD EDDefineAnswerInfo InitialED"},
    {"ED245", "IMGroupInfo"},
    {"ED275", "EDRefID"},
    {"ED276", "InitialED EDRefID"},
    {"ED330", "PartInfo CorrectionDescription EDRefID"},
    {"EDCopy", "ED101 ED103 ED104 ED105 ED107 ED108 ED109 ED110 ED111"},
    {"EDCopyBrf", "EDRefID"},
    {"EDDefineAnswerInfo", "PayerLongName PayeeLongName Purpose Address EDDefineAnswerText EDFieldList EDReestrInfo"},
    {"EDDefineRequestInfo", "PayerName PayeeName EDDefineRequestText EDFieldList EDReestrInfo"},
    {"EDFieldList", "FieldNo FieldValue"},
    {"EDInfo", "EDRefID"},
    {"EDReestrFieldList", "FieldNo FieldValue"},
    {"EDReestrInfo", "EDReestrFieldList"},
    {"EDRequisiteList", "EDRefID"},
    {"Envelope", "Header Body"},
    {"MessageInfo", "To From AppMessageID MessageID CorrelationMessageID MessageType Priority LegacyTransportFileName "
                    "CreateTime SendTime ReceiveTime AcceptTime AckRequest ReceivedOnExternalMedium PDI"},
    {"PacketEID", "ED113 ED114 ED208 ED213 ED214 ED243 ED244 ED273 ED274 ED275 ED276 ED818 ED823"},
    {"PacketEPD", "Session ED101 ED103 ED104 ED105 ED107 ED108 ED109 ED110 ED111"},
    {"PacketESID", "InitialPacketED Session ED201 ED202 ED203 ED204 ED205 ED206 ED207 ED209 ED210 ED211 ED215 ED217 "
                   "ED218 ED219 ED220 ED221 ED222 ED234 ED238 ED240 ED241 ED242 ED245 ED373 ED374 ED801 ED802 ED804 "
                   "ED805 ED806 ED807 ED808 ED809 ED811 ED814 ED819"},
    {"PartialPayt", "AccDoc"},
    {"Payee", "Name Bank"},
    {"PayeeBrf", "Bank"},
    {"Payer", "Name Bank"},
    {"PayerBrf", "Bank"},
    {"SequenceInfo", "SequenceNumber SequenceDate SequenceUIC"},
    {"SigEnvelope", "SigContainer Object"},
    {"TransInfo", "Session EDRefID"},
    {"TransactionPayeeInfo", "PersonName PersonAddress TradeName"},
    {"TransactionPayerInfo", "PersonName PersonAddress TradeName"},
};

const std::vector<AlbumOrderEntry> k2021 = {
    {"AccDoc", "AccDocNo AccDocDate"},
    {"AcknowledgementInfo", "AcknowledgementType ResultCode ResultText"},
    {"Bank", "BIC CorrespAcc"},
    {"CreditInfo", "AccDocInfo"},
    {"CreditTransferTransactionInfo", "TransactionPayerInfo TransactionPayeeInfo TransactionPurpose RemittanceInfo "
                                      "CTTDepartmentalInfo TransactionBeneficiaryInfo"},
    {"DocInfo", "DocFormat DocType EDRefID DocID"},
    {"ED101", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario SettlementCondition "
              "Purpose DepartmentalInfo InitialED ProcessingDetails"},
    {"ED103", "SettleNotEarlier SettleNotLater AccDoc Payer Payee IndirectParticipantInfo ParticipantBusinessScenario "
              "SettlementCondition Purpose InitialED ProcessingDetails"},
    {"ED104", "SettleNotEarlier SettleNotLater AccDoc Payer Payee IndirectParticipantInfo ParticipantBusinessScenario "
              "SettlementCondition Purpose DepartmentalInfo ArrestID InitialED ProcessingDetails"},
    {"ED105", "SettleNotEarlier SettleNotLater AccDoc Payer Payee Purpose DepartmentalInfo InitialED PartialPayt "
              "ProcessingDetails"},
    {"ED107", "SettleNotEarlier SettleNotLater AccDoc RelatedDoc OrderingBank PrevInstrAgent InstructingAgent "
              "InstructedAgent AcctWithInst Beneficiary ParticipantBusinessScenario SettlementCondition Sndr2RecvrInfo "
              "InitialED ProcessingDetails"},
    {"ED108", "SettleNotEarlier SettleNotLater AccDoc Payer Payee ParticipantBusinessScenario SettlementCondition "
              "Purpose DepartmentalInfo InitialED ProcessingDetails CreditTransferTransactionInfo"},
    {"ED110", "AccDoc PayerBrf PayeeBrf"},
    {"ED111", "InitialAccDoc MemoOrderPayer MemoOrderPayee RefDocInfo InitialED Session"},
    {"ED201", "Annotation ErrorDiagnostic MsgID EDRefID"},
    {"ED202", "EDRefID"},
    {"ED204", "EDRefID"},
    {"ED205", "Annotation ErrorDiagnostic InitialED EDRefID PartialPaymentInfo Session"},
    {"ED206", "AccDoc EDRefID ProcessingDetails"},
    {"ED207", "PartInfo InitialED EDInfo"},
    {"ED208", "Annotation EDRefID"},
    {"ED211", "PartInfo InitialED TransInfo FPSInfo"},
    {"ED214", "Violation InitialED"},
    {"ED215", "PartInfo InitialED EDCopy"},
    {"ED217", "PartInfo InitialED CreditInfo"},
    {"ED219", "PartInfo InitialED ReportContent"},
    {"ED221", "PartInfo InitialED EDCopy EDCopyBrf"},
    {"ED222", "EDRefID RefDocInfo Session InitialED"},
    {"ED240", "TimeFromTo Session"},
    {"ED241", "PartInfo InitialED EDRequisiteList"},
    {"ED242", "Session EDRefID"},
    {"ED243", "OriginalEPD EDDefineRequestInfo"},
    {"ED244", "OriginalEPD EDDefineAnswerInfo InitialED"},
    {"ED245", "IMGroupInfo"},
    {"ED275", "EDRefID"},
    {"ED276", "InitialED EDRefID"},
    {"ED330", "PartInfo CorrectionDescription EDRefID"},
    {"EDCopy", "ED101 ED103 ED104 ED105 ED107 ED108 ED109 ED110 ED111"},
    {"EDCopyBrf", "EDRefID"},
    {"EDDefineAnswerInfo", "PayerLongName PayeeLongName Purpose Address EDDefineAnswerText EDFieldList EDReestrInfo"},
    {"EDDefineRequestInfo", "PayerName PayeeName EDDefineRequestText EDFieldList EDReestrInfo"},
    {"EDFieldList", "FieldNo FieldValue"},
    {"EDInfo", "EDRefID"},
    {"EDReestrFieldList", "FieldNo FieldValue"},
    {"EDReestrInfo", "EDReestrFieldList"},
    {"EDRequisiteList", "BankPayer BankPayee EDRefID"},
    {"Envelope", "Header Body"},
    {"MessageInfo", "To From AppMessageID MessageID CorrelationMessageID MessageType Priority LegacyTransportFileName "
                    "CreateTime SendTime ReceiveTime AcceptTime AckRequest ReceivedOnExternalMedium PDI"},
    {"PacketEID", "ED113 ED114 ED208 ED213 ED214 ED243 ED244 ED274 ED275 ED276 ED277 ED278 ED279"},
    {"PacketEPD", "Session ED101 ED103 ED104 ED105 ED107 ED108 ED109 ED110 ED111"},
    {"PacketESID", "InitialPacketED Session ED201 ED202 ED203 ED204 ED205 ED206 ED207 ED210 ED211 ED215 ED217 ED218 "
                   "ED219 ED221 ED222 ED240 ED241 ED242 ED245 ED807"},
    {"PartialPayt", "AccDoc"},
    {"Payee", "PersonalAcc INN SumInCurrency AccountingRate Name OrganisationInfo PersonInfo AccountInfo Bank"},
    {"PayeeBrf", "Bank"},
    {"Payer", "OrganisationInfo PersonInfo AccountInfo Address PersonalAcc INN SumInCurrency AccountingRate Name Bank"},
    {"PayerBrf", "Bank"},
    {"SequenceInfo", "SequenceNumber SequenceDate SequenceUIC"},
    {"SigEnvelope", "SigContainer Object"},
    {"TransInfo", "EDRefID"},
    {"TransactionPayeeInfo", "PersonName PersonAddress TradeName"},
    {"TransactionPayerInfo", "PersonName PersonAddress TradeName"},
};

using Orders = std::map<QByteArray, QList<QByteArray>>;

Orders ordersOf(const std::vector<AlbumOrderEntry>& table) {
    Orders m;
    for (const auto& e : table) m[QByteArray(e.element)] = QByteArray(e.children).split(' ');
    return m;
}

} // namespace

const std::vector<AlbumOrderEntry>& AlbumOrderTable(int albumYear) { return albumYear >= 2021 ? k2021 : k2017; }

const QList<QByteArray>* AlbumChildOrder(const QByteArray& element) {
    if (!FormatAtLeast(kAlbumFormat)) return nullptr;
    static const Orders o2017 = ordersOf(k2017), o2021 = ordersOf(k2021);
    const Orders& o = FormatAtLeast(kAlbum2021) ? o2021 : o2017;
    const auto found = o.find(element);
    return found == o.end() ? nullptr : &found->second;
}

} // namespace paxel
