/*
 * Describes a payment document that carries a list of credit transfers, together with the nested
 * blocks of one transfer. TED108 extends the shared payment table; its list entry names the
 * transfer class, whose own table names a payer, a payee and a departmental block. Each class
 * stores its kind after construction and lists its interfaces. The tables settle which formats an
 * attribute belongs to, when it is written and what its field is reset to if a document lacks it,
 * using a few constants shared by the tables.
 */
#include "ED108.h"
#include "EDModule.h"

namespace paxel {

// Several of these names appear again as class names in the block and list entries below, for
// example "TransactionPayerInfo". A renamed class needs the same new text in both places.
PAXEL_REGISTER_CLASS(TCTTDepartmentalInfo, "CTTDepartmentalInfo");
PAXEL_REGISTER_CLASS(TCreditTransactionInfo, "CreditTransactionInfo");
PAXEL_REGISTER_CLASS(TTransactionPayerInfo, "TransactionPayerInfo");
PAXEL_REGISTER_CLASS(TTransactionPayeeInfo, "TransactionPayeeInfo");
PAXEL_REGISTER_CLASS(TCreditTransferTransactionInfo, "CreditTransferTransactionInfo");
PAXEL_REGISTER_CLASS(TED108, "ED108");

namespace {
// These constants are initialised at program start in the order written, after anything the
// registrations above define. The tables copy from them or refer to them when Table() is first
// called, so no table that uses them may be requested before that point.
const Variant kEmpty{QString()};
// Marks a number that was absent on reading, which keeps it distinct from a 0 that was really in
// the document.
const Variant kMinus1{-1};
// Day 0 stands for no date. It does not pass the AbsGt1 condition on the date entries, so a date
// absent on reading is not written back.
const Variant kNoDate = Variant::FromDate(0);
const QString k260 = QStringLiteral("2.6.0");
} // namespace

// The kind must agree with the one given in the CTTDepartmentalInfo entry of the transfer table.
void TCTTDepartmentalInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtCTTDepartmentalInfo;
}

QStringList TCTTDepartmentalInfo::InterfaceNames() const {
    return {QStringLiteral("ICTTDepartmentalInfo"), QStringLiteral("IEDBase")};
}

// Ids start at 1001 here and in the other block tables too. They may repeat because each block
// class has a table of its own, but within one table an id must stay unique.
const olecom::DispatchTable& TCTTDepartmentalInfo::Table() const {
    using T = TCTTDepartmentalInfo;
    // Absent attributes read as empty.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"F101R", 1001, &T::FF101R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F106R", 1002, &T::FF106R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F107R", 1003, &T::FF107R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F108R", 1004, &T::FF108R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F109R", 1005, &T::FF109R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F110R", 1006, &T::FF110R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F111R", 1007, &T::FF111R)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"F112R", 1008, &T::FF112R)
                                               .resetOnAbsent(kEmpty)
                                               .table();
    return t;
}

void TCreditTransactionInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtCreditTransactionInfo;
}

QStringList TCreditTransactionInfo::InterfaceNames() const {
    return {QStringLiteral("ICreditTransactionInfo"), QStringLiteral("IEDBase")};
}

// Holds the details common to both sides of a transfer. The first three entries are attributes and
// the last three are child elements; all six are reset to empty when absent, so reading into a
// used object leaves no old value behind.
const olecom::DispatchTable& TCreditTransactionInfo::Table() const {
    using T = TCreditTransactionInfo;
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"PersonalID", 1001, &T::FPersonalID)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"Acc", 1002, &T::FAcc)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"INN", 1003, &T::FINN)
                                               .resetOnAbsent(kEmpty)
                                               .child(u"PersonName", 1004, &T::FPersonName)
                                               .resetOnAbsent(kEmpty)
                                               .child(u"PersonAddress", 1005, &T::FPersonAddress)
                                               .resetOnAbsent(kEmpty)
                                               .child(u"TradeName", 1006, &T::FTradeName)
                                               .resetOnAbsent(kEmpty)
                                               .table();
    return t;
}

// The inherited step stores edtCreditTransactionInfo, and the assignment after it replaces that
// with the payer kind. In the reverse order the object would keep the general kind.
void TTransactionPayerInfo::AfterConstruction() {
    TCreditTransactionInfo::AfterConstruction();
    FEDType = edtTransactionPayerInfo;
}

// ICreditTransactionInfo stays in the list so that a caller can treat payer and payee alike
// through the shared interface.
QStringList TTransactionPayerInfo::InterfaceNames() const {
    return {QStringLiteral("ITransactionPayerInfo"), QStringLiteral("ICreditTransactionInfo"),
            QStringLiteral("IEDBase")};
}

// As for the payer, the kind is set last because the inherited step has already stored the general
// one.
void TTransactionPayeeInfo::AfterConstruction() {
    TCreditTransactionInfo::AfterConstruction();
    FEDType = edtTransactionPayeeInfo;
}

QStringList TTransactionPayeeInfo::InterfaceNames() const {
    return {QStringLiteral("ITransactionPayeeInfo"), QStringLiteral("ICreditTransactionInfo"),
            QStringLiteral("IEDBase")};
}

void TCreditTransferTransactionInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtCreditTransferTransactionInfo;
}

QStringList TCreditTransferTransactionInfo::InterfaceNames() const {
    return {QStringLiteral("ICreditTransferTransactionInfo"), QStringLiteral("IEDBase")};
}

// PayerDocNo goes out only when above zero, so both 0 and the -1 of an absent number are left out,
// while 15 is written. DocIndex and PaymentID divide the formats at 2.6.0: the first belongs to
// those before it, the second to 2.6.0 and later. PaymentID stands before CTTDepartmentalInfo in
// the table but is read after it, so moving either entry must keep both orders in mind.
const olecom::DispatchTable& TCreditTransferTransactionInfo::Table() const {
    using T = TCreditTransferTransactionInfo;
    // TransactionID is written always, except -1 (read as absent).
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"TransactionID", 1001, &T::FTransactionID)
                                               .always()
                                               .resetOnAbsent(kMinus1)
                                               .attr(u"PayerDocNo", 1002, &T::FPayerDocNo)
                                               .when(When::GreaterZero)
                                               .resetOnAbsent(kMinus1)
                                               .date(u"PayerDocDate", 1003, &T::FPayerDocDate)
                                               .when(When::AbsGt1)
                                               .resetOnAbsent(kNoDate)
                                               .attr(u"OperationID", 1004, &T::FOperationID)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"DocIndex", 1005, &T::FDocIndex)
                                               .gate(Gate::Before(k260))
                                               .resetOnAbsent(kEmpty)
                                               .date(u"TransactionDate", 1006, &T::FTransactionDate)
                                               .when(When::AbsGt1)
                                               .resetOnAbsent(kNoDate)
                                               .attr(u"TransactionSum", 1007, &T::FTransactionSum)
                                               .resetOnAbsent(Variant(rtl::Currency()))
                                               .block(u"TransactionPayerInfo", 1008, &T::FTransactionPayerInfo,
                                                      "TransactionPayerInfo", edtTransactionPayerInfo)
                                               .block(u"TransactionPayeeInfo", 1009, &T::FTransactionPayeeInfo,
                                                      "TransactionPayeeInfo", edtTransactionPayeeInfo)
                                               .child(u"TransactionPurpose", 1010, &T::FTransactionPurpose)
                                               .resetOnAbsent(kEmpty)
                                               .child(u"RemittanceInfo", 1011, &T::FRemittanceInfo)
                                               .resetOnAbsent(kEmpty)
                                               .attr(u"PaymentID", 1012, &T::FPaymentID)
                                               .since(k260)
                                               .readAfter(u"CTTDepartmentalInfo")
                                               .block(u"CTTDepartmentalInfo", 1013, &T::FCTTDepartmentalInfo,
                                                      "CTTDepartmentalInfo", edtCTTDepartmentalInfo)
                                               .table();
    return t;
}

// The "01" serves a newly made document. When one is read without TransKind, the table resets the
// field to empty, so the default does not hide the missing attribute.
void TED108::AfterConstruction() {
    TEPDComplete::AfterConstruction();
    FEDType = edtED108;
    // As ED101: the albums fix an ED108's TransKind at "01".
    FTransKind = QStringLiteral("01");
}

// Repeats the names of the payment base instead of calling it, so a change to the TEPDComplete
// list has to be made here as well.
QStringList TED108::InterfaceNames() const {
    return {QStringLiteral("IED108"), QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

// The ids are specific to this class: DepartmentalInfo is 1208 here but 1210 in ED101, and 1208
// there is SessionID. Code that holds an id must therefore know which document it belongs to,
// whereas access by name works for both.
const olecom::DispatchTable& TED108::Table() const {
    using T = TED108;
    // The list entry takes three ids, 1210 to append, 1211 for the count and 1212 for an item, all
    // working on FTransactions, so the next entry starts at 1213. DepartmentalInfo again has two
    // places, here directly before and directly after Purpose, with Range and Outside gates on the
    // same bounds. The three dates are written only when they pass AbsGt1: 0 is left out, 45000 is
    // written. InitialED uses the general class EDRefID under its own kind, edtInitialED.
    static const olecom::DispatchTable t =
        Members<T>(&TEPDComplete::EPDTable())
            .attr(u"TransKind", 1201, &T::FTransKind)
            .required()
            .always()
            .resetOnAbsent(kEmpty)
            .attr(u"Priority", 1202, &T::FPriority)
            .required()
            .always()
            .resetOnAbsent(kMinus1)
            .date(u"ReceiptDate", 1203, &T::FReceiptDate)
            .when(When::AbsGt1)
            .resetOnAbsent(kNoDate)
            .date(u"FileDate", 1204, &T::FFileDate)
            .when(When::AbsGt1)
            .resetOnAbsent(kNoDate)
            .date(u"ChargeOffDate", 1205, &T::FChargeOffDate)
            .when(When::AbsGt1)
            .resetOnAbsent(kNoDate)
            .attr(u"SystemCode", 1206, &T::FSystemCode)
            .required(kAlbum2021)
            .resetOnAbsent(kEmpty)
            .again(u"DepartmentalInfo")
            .gate(Gate::Range(kAlbumFormat, kAlbum2021))
            .child(u"Purpose", 1207, &T::FPurpose)
            .resetOnAbsent(kEmpty)
            .block(u"DepartmentalInfo", 1208, &T::FDepartmentalInfo, "DepartmentalInfo", edtDepartmentalInfo)
            .gate(Gate::Outside(kAlbumFormat, kAlbum2021))
            .block(u"InitialED", 1209, &T::FInitialED, "EDRefID", edtInitialED)
            .list(u"AppendCreditTransferTransactionInfo", 1210, u"CreditTransferTransactionInfoCount", 1211,
                  u"CreditTransferTransactionInfo", 1212, &T::FTransactions, "CreditTransferTransactionInfo",
                  edtCreditTransferTransactionInfo)
            .attr(u"SessionID", 1213, &T::FSessionID)
            .gate(Gate::Range(k260, kAlbum2021))
            .attr(u"PaymentID", 1214, &T::FPaymentID)
            .since(k260)
            .table();
    return t;
}

} // namespace paxel
