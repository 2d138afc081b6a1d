/*
 * Defines the payment documents ED102 to ED105, ED111 and ED110, with the partial payment and
 * brief customer blocks they use. Each class sets its kind, and often a default TransKind, after
 * its base has been set up, then describes its XML by adding rows to the base's table. Marks on a
 * row tell from which format version it is written or required, so one table serves old and new
 * formats. ED111 builds on ED105, while ED110 stands apart on TEDRefID and brings its own sum,
 * priority and customer blocks.
 */
#include "PaymentDocs.h"
#include "EDModule.h"

namespace paxel {

// These names are also what block rows ask for, such as "PartialPayt" in ED105 and "CustomerRUBrf"
// in ED110.
PAXEL_REGISTER_CLASS(TPartialPayt, "PartialPayt");
PAXEL_REGISTER_CLASS(TED102, "ED102");
PAXEL_REGISTER_CLASS(TED103, "ED103");
PAXEL_REGISTER_CLASS(TED104, "ED104");
PAXEL_REGISTER_CLASS(TED105, "ED105");
PAXEL_REGISTER_CLASS(TED111, "ED111");
PAXEL_REGISTER_CLASS(TCustomerRUBrf, "CustomerRUBrf");
PAXEL_REGISTER_CLASS(TED110, "ED110");

namespace {
// Puts a document's own interface before the three that full payment documents share:
// payment("IED103") gives IED103, IEPDComplete, IEDRefID, IEDBase. It fits direct children of
// TEPDComplete; ED111 has one more level and ED110 one fewer, so they spell out their lists.
QStringList payment(const char* own) {
    return {QLatin1String(own), QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}
const QString k260 = QStringLiteral("2.6.0");
} // namespace

// ---- PartialPayt ------------------------------------------------------------------

void TPartialPayt::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtPartialPayt;
}

QStringList TPartialPayt::InterfaceNames() const { return {QStringLiteral("IPartialPayt"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TPartialPayt::Table() const {
    using T = TPartialPayt;
    // No row here is required or bound to a version. AccDoc is a nested object of class
    // AccDocRefID, made with the kind edtAccDoc.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"PaytNo", 1001, &T::FPaytNo)
                                               .attr(u"TransKind", 1002, &T::FTransKind)
                                               .attr(u"SumResidualPayt", 1003, &T::FSumResidualPayt)
                                               .block(u"AccDoc", 1004, &T::FAccDoc, "AccDocRefID", edtAccDoc)
                                               .table();
    return t;
}

// ---- ED102 ------------------------------------------------------------------------

void TED102::AfterConstruction() {
    TEPDComplete::AfterConstruction();
    FEDType = edtED102;
    // Starting values for a newly made document, set after the base so that it cannot overwrite
    // them. TransKind is text and its leading zero is part of the value: "08" is not the same as
    // "8".
    FTransKind = QStringLiteral("08");
    FDocCreditForm = 1;
}

QStringList TED102::InterfaceNames() const { return payment("IED102"); }

const olecom::DispatchTable& TED102::Table() const {
    using T = TED102;
    // Unlike ED103 to ED105, these rows have no required marks and no version gates, so they apply
    // to all formats alike. The three long texts are child elements and follow the attributes.
    static const olecom::DispatchTable t = Members<T>(&TEPDComplete::EPDTable())
                                               .attr(u"TransKind", 1201, &T::FTransKind)
                                               .attr(u"BeneficiaryAccNo", 1202, &T::FBeneficiaryAccNo)
                                               .attr(u"PaytCondition", 1203, &T::FPaytCondition)
                                               .attr(u"AcptAccNo", 1204, &T::FAcptAccNo)
                                               .date(u"ExpiryDate", 1205, &T::FExpiryDate)
                                               .attr(u"DocCreditForm", 1206, &T::FDocCreditForm)
                                               .attr(u"DocCreditReimbursement", 1207, &T::FDocCreditReimbursement)
                                               .attr(u"SystemCode", 1208, &T::FSystemCode)
                                               .child(u"GoodsDescription", 1209, &T::FGoodsDescription)
                                               .child(u"DocRequired", 1210, &T::FDocRequired)
                                               .child(u"AdditionalConditions", 1211, &T::FAdditionalConditions)
                                               .table();
    return t;
}

// ---- ED103 ------------------------------------------------------------------------

void TED103::AfterConstruction() {
    // The base must come first: it would otherwise be free to replace the kind and the TransKind
    // set below.
    TEPDComplete::AfterConstruction();
    FEDType = edtED103;
    FTransKind = QStringLiteral("02");
}

QStringList TED103::InterfaceNames() const { return payment("IED103"); }

const olecom::DispatchTable& TED103::Table() const {
    using T = TED103;
    // Versions decide much of this table. PaytConditionRef is for formats before kAlbumFormat.
    // SessionID and PaymentID both begin at 2.6.0, but SessionID has an upper bound at kAlbum2021
    // and PaymentID has none, so later formats carry PaymentID alone. Priority and PaytCondition
    // become unconditional at different versions, kAlbumFormat and 2.5.10, so a zero priority is
    // not lost there. SystemCode is required from kAlbum2021.
    static const olecom::DispatchTable t = Members<T>(&TEPDComplete::EPDTable())
                                               .attr(u"TransKind", 1201, &T::FTransKind)
                                               .required()
                                               .attr(u"Priority", 1202, &T::FPriority)
                                               .required()
                                               .alwaysSince(kAlbumFormat) // a priority of 0 is a priority
                                               .attr(u"PaytCondition", 1203, &T::FPaytCondition)
                                               .required()
                                               .alwaysSince(QStringLiteral("2.5.10"))
                                               .attr(u"AcptTerm", 1204, &T::FAcptTerm)
                                               .date(u"DocDispatchDate", 1205, &T::FDocDispatchDate)
                                               .date(u"ReceiptDateCollectBank", 1206, &T::FReceiptDateCollectBank)
                                               .date(u"ReceiptDate", 1207, &T::FReceiptDate)
                                               .date(u"FileDate", 1208, &T::FFileDate)
                                               .date(u"ChargeOffDate", 1209, &T::FChargeOffDate)
                                               .date(u"MaturityDate", 1210, &T::FMaturityDate)
                                               .attr(u"AcptSum", 1211, &T::FAcptSum)
                                               .attr(u"SystemCode", 1212, &T::FSystemCode)
                                               .required(kAlbum2021)
                                               .child(u"Purpose", 1213, &T::FPurpose)
                                               .child(u"PaytConditionRef", 1214, &T::FPaytConditionRef)
                                               .gate(Gate::Before(kAlbumFormat)) // not in the bank's ED103
                                               .attr(u"SessionID", 1215, &T::FSessionID)
                                               .gate(Gate::Range(k260, kAlbum2021))
                                               .readLate()
                                               .attr(u"PaymentID", 1216, &T::FPaymentID)
                                               .since(k260)
                                               .readLate()
                                               .table();
    return t;
}

// ---- ED104 ------------------------------------------------------------------------

void TED104::AfterConstruction() {
    TEPDComplete::AfterConstruction();
    FEDType = edtED104;
    // Default for a new ED104. The full payment documents here differ in this value, so a class
    // copied from another needs its own.
    FTransKind = QStringLiteral("06");
}

QStringList TED104::InterfaceNames() const { return payment("IED104"); }

const olecom::DispatchTable& TED104::Table() const {
    using T = TED104;
    // The order of dates is not that of ED103: here ChargeOffDate comes before FileDate, there
    // after it. Do not copy the date rows from one table to the other. The SessionID and PaymentID
    // rows have the same gates and the same readLate mark in ED103, ED104 and ED105, so a change
    // to one probably concerns all three.
    static const olecom::DispatchTable t =
        Members<T>(&TEPDComplete::EPDTable())
            .attr(u"TransKind", 1201, &T::FTransKind)
            .required()
            .attr(u"Priority", 1202, &T::FPriority)
            .required()
            .alwaysSince(kAlbumFormat) // a priority of 0 is a priority
            .date(u"ReceiptDateCollectBank", 1203, &T::FReceiptDateCollectBank)
            .date(u"ReceiptDate", 1204, &T::FReceiptDate)
            .date(u"ChargeOffDate", 1205, &T::FChargeOffDate)
            .date(u"FileDate", 1206, &T::FFileDate)
            .attr(u"SystemCode", 1207, &T::FSystemCode)
            .required(kAlbum2021)
            .child(u"Purpose", 1208, &T::FPurpose)
            .attr(u"SessionID", 1209, &T::FSessionID)
            .gate(Gate::Range(k260, kAlbum2021))
            .readLate()
            .attr(u"PaymentID", 1210, &T::FPaymentID)
            .since(k260)
            .readLate()
            .block(u"DepartmentalInfo", 1211, &T::FDepartmentalInfo, "DepartmentalInfo", edtDepartmentalInfo)
            .table();
    return t;
}

// ---- ED105 and ED111 ---------------------------------------------------------------

void TED105::AfterConstruction() {
    TEPDComplete::AfterConstruction();
    FEDType = edtED105;
    // ED111 receives this value as well, because its own set-up calls this one.
    FTransKind = QStringLiteral("16");
}

QStringList TED105::InterfaceNames() const { return payment("IED105"); }

// Static and named, so the table can be had without an object and a derived document can use it as
// it is or extend it.
const olecom::DispatchTable& TED105::ED105Table() {
    using T = TED105;
    // The three blocks follow the attributes and the Purpose element. InitialED has the general
    // class EDRefID and is told from other references by its kind, edtInitialED; PartialPayt in
    // turn holds an AccDoc block, so this document nests two levels deep.
    static const olecom::DispatchTable t =
        Members<T>(&TEPDComplete::EPDTable())
            .attr(u"TransKind", 1201, &T::FTransKind)
            .required()
            .attr(u"Priority", 1202, &T::FPriority)
            .required()
            .alwaysSince(kAlbumFormat) // a priority of 0 is a priority
            .attr(u"TransContent", 1203, &T::FTransContent)
            .attr(u"SystemCode", 1204, &T::FSystemCode)
            .required(kAlbum2021)
            .child(u"Purpose", 1205, &T::FPurpose)
            .attr(u"SessionID", 1206, &T::FSessionID)
            .gate(Gate::Range(k260, kAlbum2021))
            .readLate()
            .attr(u"PaymentID", 1207, &T::FPaymentID)
            .since(k260)
            .readLate()
            .block(u"DepartmentalInfo", 1208, &T::FDepartmentalInfo, "DepartmentalInfo", edtDepartmentalInfo)
            .block(u"InitialED", 1209, &T::FInitialED, "EDRefID", edtInitialED)
            .block(u"PartialPayt", 1210, &T::FPartialPayt, "PartialPayt", edtPartialPayt)
            .table();
    return t;
}

void TED111::AfterConstruction() {
    // Calls TED105, not TEPDComplete. The object is thus first set up as an ED105 with TransKind
    // "16"; the next line then changes the kind to ED111 and leaves TransKind as it is.
    TED105::AfterConstruction();
    FEDType = edtED111;
}

// IED105 stays in the list, so that a caller who knows ED105 can work with an ED111 through that
// interface.
QStringList TED111::InterfaceNames() const {
    return {QStringLiteral("IED111"), QStringLiteral("IED105"), QStringLiteral("IEPDComplete"),
            QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

// ---- ED110 and the brief blocks ----------------------------------------------------

void TCustomerRUBrf::AfterConstruction() {
    TEDBase::AfterConstruction();
    // Starts as the payer. ED110 uses the same class for its payee and passes edtPayeeBrf in the
    // row, so do not take the kind set here as final.
    FEDType = edtPayerBrf;
}

QStringList TCustomerRUBrf::InterfaceNames() const {
    return {QStringLiteral("ICustomerRUBrf"), QStringLiteral("IEDBase")};
}

// A shorter TCustomerRU, without KPP and Name. The rows that remain keep the numbers they have
// there: Bank 1001, PersonalAcc 1002, INN 1003.
const olecom::DispatchTable& TCustomerRUBrf::Table() const {
    using T = TCustomerRUBrf;
    // PersonalAcc is written before INN.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"PersonalAcc", 1002, &T::FPersonalAcc)
                                               .attr(u"INN", 1003, &T::FINN)
                                               .block(u"Bank", 1001, &T::FBank, "BankRU", edtBank)
                                               .table();
    return t;
}

void TED110::AfterConstruction() {
    // The base is TEDRefID, so nothing of TEPDComplete is set up or inherited.
    TEDRefID::AfterConstruction();
    FEDType = edtED110;
}

// Written out because payment() would add IEPDComplete, which this class does not implement.
QStringList TED110::InterfaceNames() const {
    return {QStringLiteral("IED110"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TED110::Table() const {
    using T = TED110;
    // Sum and AccDoc are declared here because the TEDRefID table is the starting point, not the
    // full payment table. PaytKind is left out from kAlbumFormat on. SystemCode has no required
    // mark, unlike in ED103 to ED105. PayerBrf and PayeeBrf name the same class, so the kind in
    // each row is what separates them; swapping the two kinds would swap the roles.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"PaytKind", 1101, &T::FPaytKind)
                                               .gate(Gate::Before(kAlbumFormat)) // not in the bank's ED110
                                               .attr(u"Sum", 1102, &T::FSum)
                                               .positive()
                                               .required()
                                               .attr(u"TransKind", 1103, &T::FTransKind)
                                               .required()
                                               .attr(u"Priority", 1104, &T::FPriority)
                                               .required()
                                               .alwaysSince(kAlbumFormat) // a priority of 0 is a priority
                                               .attr(u"SystemCode", 1105, &T::FSystemCode)
                                               .block(u"AccDoc", 1106, &T::FAccDoc, "AccDocRefID", edtAccDoc)
                                               .block(u"PayerBrf", 1107, &T::FPayerBrf, "CustomerRUBrf", edtPayerBrf)
                                               .block(u"PayeeBrf", 1108, &T::FPayeeBrf, "CustomerRUBrf", edtPayeeBrf)
                                               .table();
    return t;
}

} // namespace paxel
