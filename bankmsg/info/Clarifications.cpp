/*
 * Describes the clarification messages ED243, ED244 and ED245 and their inner blocks as tables of
 * rows, each tying an XML name and a dispatch id to a member. The base class's reading and writing
 * work from these tables, so there is hardly any parsing code here. Each table continues a
 * parent's table, and the three messages share the one of TESIDRequest. Gates at format version
 * 2.5.9 choose between the older and the newer layout.
 */
#include "Clarifications.h"
#include "EDModule.h"

namespace paxel {

// The names registered here are the ones the block and list rows below pass for their items, such
// as "EDReestrFieldList", so a name has to be changed in both places together.
PAXEL_REGISTER_CLASS(TFieldQueryMask, "FieldQueryMask");
PAXEL_REGISTER_CLASS(TNoAndValueListRef, "NoAndValueListRef");
PAXEL_REGISTER_CLASS(TEDFieldList, "EDFieldList");
PAXEL_REGISTER_CLASS(TEDReestrFieldList, "EDReestrFieldList");
PAXEL_REGISTER_CLASS(TEDReestrInfo, "EDReestrInfo");
PAXEL_REGISTER_CLASS(TEDDefineRequestInfo, "EDDefineRequestInfo");
PAXEL_REGISTER_CLASS(TED243, "ED243");
PAXEL_REGISTER_CLASS(TAccDocAddInfo, "AccDocAddInfo");
PAXEL_REGISTER_CLASS(TEDDefineAnswerInfo, "EDDefineAnswerInfo");
PAXEL_REGISTER_CLASS(TED244, "ED244");
PAXEL_REGISTER_CLASS(TED245, "ED245");

namespace {
// Must stay above the two gates: objects of one source file are initialized in the order written,
// and both gates are built from this string.
const QString k259 = QStringLiteral("2.5.9");
// The two gates meet without gap or overlap: 2.5.8 falls under kOld, 2.5.9 itself under kNew.
const Gate kOld = Gate::Before(k259);
const Gate kNew = Gate::Since(k259);
// The reset value of the text rows; a date row needs Variant::FromDate(0) instead.
const Variant kEmpty = Variant(QString());
} // namespace

QStringList TESIDRequest::InterfaceNames() const {
    return QStringList{QStringLiteral("IESIDRequest")} + TEDRefID::InterfaceNames();
}

const olecom::DispatchTable& TESIDRequest::RequestTable() {
    using T = TESIDRequest;
    // Built on the first call and shared by all objects, which works because the rows hold member
    // pointers and not values. The ids start at 401, leaving those from 1001 to the tables of
    // ED243, ED244 and ED245, which continue this one.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"EDDefineRequestCode", 401, &T::FEDDefineRequestCode)
                                               .attr(u"EDDefineAnswerCode", 402, &T::FEDDefineAnswerCode)
                                               .block(u"OriginalEPD", 403, &T::FOriginalEPD, "EDRefID", edtOriginalEPD)
                                               .table();
    return t;
}

// The last member of the shape turns false at 2.5.9, the same boundary as the kOld gate on every
// field of the mask.
Shape TFieldQueryMask::Traits() const { return {false, {}, !FormatAtLeast(k259)}; }

const olecom::DispatchTable& TFieldQueryMask::Table() const {
    using T = TFieldQueryMask;
    static const olecom::DispatchTable t = [] {
        Members<T> m(&TEDBase::BaseTable());
        // The order of this array fixes the dispatch ids: Field60 gets 1001, Field61 1002,
        // Field101 1003 and so on up to 1012 for Field110. A new field belongs at the end, since
        // one put in the middle would shift the ids of all those after it.
        const std::pair<const char16_t*, QString T::*> fields[] = {
            {u"Field60", &T::FField60},   {u"Field61", &T::FField61},   {u"Field101", &T::FField101},
            {u"Field102", &T::FField102}, {u"Field103", &T::FField103}, {u"Field104", &T::FField104},
            {u"Field105", &T::FField105}, {u"Field106", &T::FField106}, {u"Field107", &T::FField107},
            {u"Field108", &T::FField108}, {u"Field109", &T::FField109}, {u"Field110", &T::FField110}};
        int id = 1001;
        for (const auto& [name, field] : fields) m.attr(name, id++, field).gate(kOld);
        return m.table();
    }();
    return t;
}

void TNoAndValueListRef::readXML(xmlNode* node) {
    // With no element the base reader is not called, so the pair is cleared by hand. When there is
    // an element, the resetOnAbsent rows of the table do the emptying.
    if (!node) {
        FFieldNo.clear();
        FFieldValue.clear();
        return;
    }
    TEDBase::readXML(node);
}

const olecom::DispatchTable& TNoAndValueListRef::Table() const {
    using T = TNoAndValueListRef;
    // A modifier applies to the row before it: always() concerns FieldNo alone, while both rows
    // carry resetOnAbsent. An element with just a FieldNo therefore leaves FFieldValue empty and
    // not at the value of an earlier read.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .child(u"FieldNo", 1001, &T::FFieldNo)
                                               .always()
                                               .resetOnAbsent(kEmpty)
                                               .child(u"FieldValue", 1002, &T::FFieldValue)
                                               .resetOnAbsent(kEmpty)
                                               .table();
    return t;
}

const olecom::DispatchTable& TEDReestrInfo::Table() const {
    using T = TEDReestrInfo;
    // clearOnRead makes a read replace the list: an object holding three entries that reads an
    // element with two ends up with two, not five.
    static const olecom::DispatchTable t =
        Members<T>(&TEDBase::BaseTable())
            .attr(u"TransactionID", 1001, &T::FTransactionID)
            .always()
            .resetOnAbsent(kEmpty)
            .list(u"AppendToEDReestrFieldList", 1002, u"EDReestrFieldListCount", 1003, u"EDReestrFieldList", 1004,
                  &T::FEDReestrFieldList, "EDReestrFieldList", edtEDReestrFieldList)
            .clearOnRead()
            .table();
    return t;
}

// FPayerAcc and FPayerName are each bound to two rows with opposite gates, so 2.5.8 writes Acc and
// Name, and 2.5.9 writes PayerAcc and PayerName. alsoReads lets the newer row accept the older
// name; an element with only Acc thus does not count as lacking the account, which resetOnAbsent
// would empty. resetUngated extends the emptying to versions at which the row's gate is closed.
// The mask stands last in the table but is read straight after Sum, as readAfter asks.
const olecom::DispatchTable& TEDDefineRequestInfo::Table() const {
    using T = TEDDefineRequestInfo;
    // The older layout's names first: at each version one of the two rows
    // of a field is written; reading takes either name at every version.
    static const olecom::DispatchTable t =
        Members<T>(&TAccDocRefID::AccDocTable())
            .attr(u"Acc", 1101, &T::FPayerAcc)
            .gate(kOld)
            .attr(u"PayerAcc", 1102, &T::FPayerAcc)
            .gate(kNew)
            .alsoReads({u"Acc"})
            .resetOnAbsent(kEmpty)
            .attr(u"PayeeAcc", 1103, &T::FPayeeAcc)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .resetUngated()
            .attr(u"Sum", 1104, &T::FSum)
            .child(u"Name", 1105, &T::FPayerName)
            .gate(kOld)
            .child(u"PayerName", 1106, &T::FPayerName)
            .gate(kNew)
            .alsoReads({u"Name"})
            .resetOnAbsent(kEmpty)
            .child(u"PayeeName", 1107, &T::FPayeeName)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .resetUngated()
            .child(u"EDDefineRequestText", 1108, &T::FEDDefineRequestText)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .resetUngated()
            .list(u"AppendToEDFieldList", 1109, u"EDFieldListCount", 1110, u"EDFieldList", 1111, &T::FEDFieldList,
                  "EDFieldList", edtEDFieldList)
            .gate(kNew)
            .clearOnRead()
            .block(u"EDReestrInfo", 1112, &T::FEDReestrInfo, "EDReestrInfo", edtEDReestrInfo)
            .when(When::IfExists)
            .gate(kNew)
            .releaseOnRead()
            .block(u"FieldQueryMask", 1113, &T::FFieldQueryMask, "FieldQueryMask", edtFieldQueryMask)
            .readAfter(u"Sum")
            .table();
    return t;
}

const olecom::DispatchTable& TED243::Table() const {
    using T = TED243;
    // EDDefineRequestCode is a row of the shared base table. It is made mandatory here and not
    // there, because ED245 uses the same base row without that demand.
    static const olecom::DispatchTable t = Members<T>(&TESIDRequest::RequestTable())
                                               .attr(u"EDReceiver", 1001, &T::FEDReceiver)
                                               .always()
                                               .resetOnAbsent(kEmpty)
                                               .required(kAlbum2021)
                                               .requireAttr(u"EDDefineRequestCode")
                                               .block(u"EDDefineRequestInfo", 1002, &T::FEDDefineRequestInfo,
                                                      "EDDefineRequestInfo", edtEDDefineRequestInfo)
                                               .table();
    return t;
}

const olecom::DispatchTable& TAccDocAddInfo::Table() const {
    using T = TAccDocAddInfo;
    // These rows have no gates of their own: the kOld gate on the AccDocAddInfo row of
    // TEDDefineAnswerInfo decides whether the block is written.
    static const olecom::DispatchTable t = Members<T>(&TDepartmentalInfo::DepartmentalTable())
                                               .attr(u"PayerINN", 1101, &T::FPayerINN)
                                               .attr(u"PayeeINN", 1102, &T::FPayeeINN)
                                               .attr(u"PayerKPP", 1103, &T::FPayerKPP)
                                               .attr(u"PayeeKPP", 1104, &T::FPayeeKPP)
                                               .table();
    return t;
}

// The accounts, INNs, sum, names, purpose and address belong to both layouts and have no gate.
// AccDocAddInfo is the one row limited to the older layout, and the rows from EDDefineAnswerText
// on are limited to the newer. EnterDate uses 0 for "no date": an absent element resets it to 0,
// and When::AbsGt1 keeps that 0 from being written.
const olecom::DispatchTable& TEDDefineAnswerInfo::Table() const {
    using T = TEDDefineAnswerInfo;
    // Reading takes the fields of both layouts at every version; those of
    // the newer one are emptied by a read of an element that lacks them.
    static const olecom::DispatchTable t =
        Members<T>(&TAccDocRefID::AccDocTable())
            .attr(u"PayerAcc", 1101, &T::FPayerAcc)
            .attr(u"PayeeAcc", 1102, &T::FPayeeAcc)
            .attr(u"PayerINN", 1103, &T::FPayerINN)
            .attr(u"PayeeINN", 1104, &T::FPayeeINN)
            .attr(u"Sum", 1105, &T::FSum)
            .child(u"PayerLongName", 1106, &T::FPayerLongName)
            .child(u"PayeeLongName", 1107, &T::FPayeeLongName)
            .child(u"Purpose", 1108, &T::FPurpose)
            .child(u"Address", 1109, &T::FAddress)
            .block(u"AccDocAddInfo", 1110, &T::FAccDocAddInfo, "AccDocAddInfo", edtAccDocAddInfo)
            .gate(kOld)
            .child(u"EDDefineAnswerText", 1111, &T::FEDDefineAnswerText)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .resetUngated()
            .list(u"AppendToEDFieldList", 1112, u"EDFieldListCount", 1113, u"EDFieldList", 1114, &T::FEDFieldList,
                  "EDFieldList", edtEDFieldList)
            .gate(kNew)
            .clearOnRead()
            .block(u"EDReestrInfo", 1115, &T::FEDReestrInfo, "EDReestrInfo", edtEDReestrInfo)
            .when(When::IfExists)
            .gate(kNew)
            .releaseOnRead()
            .date(u"EnterDate", 1116, &T::FEnterDate)
            .when(When::AbsGt1)
            .gate(kNew)
            .resetOnAbsent(Variant::FromDate(0))
            .resetUngated()
            .attr(u"PayeeCorrAcc", 1117, &T::FPayeeCorrAcc)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .resetUngated()
            .attr(u"PayeeBIC", 1118, &T::FPayeeBIC)
            .gate(kNew)
            .resetOnAbsent(kEmpty)
            .table();
    return t;
}

const olecom::DispatchTable& TED244::Table() const {
    using T = TED244;
    // An answer needs both codes, its own and that of the request, so it demands one more than
    // ED243. InitialED and the inherited OriginalEPD are both objects of class EDRefID, and the
    // edt constant of the row tells them apart.
    static const olecom::DispatchTable t =
        Members<T>(&TESIDRequest::RequestTable())
            .attr(u"EDReceiver", 1001, &T::FEDReceiver)
            .always()
            .resetOnAbsent(kEmpty)
            .required(kAlbum2021)
            .requireAttr(u"EDDefineRequestCode")
            .requireAttr(u"EDDefineAnswerCode")
            .block(u"EDDefineAnswerInfo", 1002, &T::FEDDefineAnswerInfo, "EDDefineAnswerInfo", edtEDDefineAnswerInfo)
            .block(u"InitialED", 1003, &T::FInitialED, "EDRefID", edtInitialED)
            .table();
    return t;
}

const olecom::DispatchTable& TED245::Table() const {
    using T = TED245;
    // Adds the receiver only; the two codes and the original document come from the base table,
    // with no requireAttr on either code.
    static const olecom::DispatchTable t = Members<T>(&TESIDRequest::RequestTable())
                                               .attr(u"EDReceiver", 1001, &T::FEDReceiver)
                                               .always()
                                               .resetOnAbsent(kEmpty)
                                               .table();
    return t;
}

} // namespace paxel
