/*
 * Builds the attribute tables of payment documents and creates the replies to them. A derived
 * table starts from its base's table, so ED101 adds its entries to the shared payment entries,
 * which themselves extend the reference entries. Both tables are function-local statics, built on
 * the first call and shared by the objects of the class. For a reply, makeED passes the document
 * and the names of its two party blocks to MakeReply, which copies values into the new object by
 * property name.
 */
#include "ED101.h"
#include "EDModule.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TED101, "ED101");

// The list is written out in full and does not call the base class, so an interface added to a
// base has to be added here and in the derived lists as well.
QStringList TEPDComplete::InterfaceNames() const {
    return {QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

// PaytKind is written only when above zero: neither the initial 0 nor the -1 of an absent
// attribute goes out, while 1 does. Payer and Payee share the class CustomerRU and are told apart
// by their kinds, edtPayer and edtPayee. The ids here run from 1101 to 1105; derived tables number
// theirs from 1201, which keeps the two groups from colliding.
const olecom::DispatchTable& TEPDComplete::EPDTable() {
    using T = TEPDComplete;
    // A document read without PaytKind holds -1, which is never written back.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"PaytKind", 1101, &T::FPaytKind)
                                               .when(When::GreaterZero)
                                               .resetOnAbsent(Variant(-1))
                                               .attr(u"Sum", 1102, &T::FSum)
                                               .positive()
                                               .required()
                                               .block(u"AccDoc", 1103, &T::FAccDoc, "AccDocRefID", edtAccDoc)
                                               .block(u"Payer", 1104, &T::FPayer, "CustomerRU", edtPayer)
                                               .block(u"Payee", 1105, &T::FPayee, "CustomerRU", edtPayee)
                                               .table();
    return t;
}

// Rejects any kind but ED201 and ED206 before anything is read or created. The error text looks up
// an element name only for a kind from 0 to kEDTypeCount - 1; -1, for example, is printed as a
// number. The payer and payee names are used only for ED206.
EDPtr MakeReply(TEDBase* document, int edType, const QString& payer, const QString& payee) {
    if (edType != edtED201 && edType != edtED206)
        RaiseError(QStringLiteral("Из объекта ") + ElementName(document->FEDType) +
                   QStringLiteral(" нельзя создавать") + QStringLiteral("объект ") +
                   (edType >= 0 && edType < kEDTypeCount ? ElementName(edType) : QString::number(edType)));
    // Members are reached by name: the reply's class lives in another part
    // of the library, and ED110 is no payment document of this base.
    auto get = [](rtl::IDispatchLike* o, const char* name) { return olecom::GetProperty(o, QLatin1String(name)); };
    auto put = [](rtl::IDispatchLike* o, const char* name, const Variant& v) {
        olecom::PutProperty(o, QLatin1String(name), v);
    };
    // A nested block is fetched by calling the method named after it. The result is a raw pointer
    // that this function does not release.
    auto block = [](rtl::IDispatchLike* o, const QString& name) { return olecom::CallMethod(o, name).ToDispatch(); };
    // The number stays in its original Variant because it is needed twice: converted for the reply
    // number, and unchanged for the reference at the end.
    const Variant no = get(document, "EDNo"), date = get(document, "EDDate"), author = get(document, "EDAuthor");
    const int number = ReplyNumber(no.ToInteger());
    EDPtr reply = CreateByCoClass(BareElementName(edType));
    put(reply.get(), "EDNo", Variant(number));
    put(reply.get(), "EDDate", date);
    put(reply.get(), "EDReceiver", author);
    // ED206 repeats the payment itself: the payer's account becomes Acc, the payee's becomes
    // CorrAcc, and the BIC comes from the Bank block inside the payee. An ED201 skips all this and
    // gets only the header and the reference.
    if (edType == edtED206) {
        put(reply.get(), "Acc", get(block(document, payer), "PersonalAcc"));
        put(reply.get(), "BICCorr", get(block(block(document, payee), QStringLiteral("Bank")), "BIC"));
        put(reply.get(), "Sum", get(document, "Sum"));
        put(reply.get(), "TransDate", date);
        // The bank's album requires the time of the transaction too.
        if (FormatAtLeast(kAlbumFormat)) put(reply.get(), "TransTime", Variant::FromDate(rtl::TimeOf(rtl::Now())));
        put(reply.get(), "CorrAcc", get(block(document, payee), "PersonalAcc"));
        rtl::IDispatchLike* from = block(document, QStringLiteral("AccDoc"));
        rtl::IDispatchLike* to = block(reply.get(), QStringLiteral("AccDoc"));
        put(to, "AccDocNo", get(from, "AccDocNo"));
        put(to, "AccDocDate", get(from, "AccDocDate"));
    }
    // The reference identifies the document being answered, so it takes that document's own number
    // and author, not the reply's number set above.
    rtl::IDispatchLike* ref = block(reply.get(), QStringLiteral("EDRefID"));
    put(ref, "EDNo", no);
    put(ref, "EDDate", date);
    put(ref, "EDAuthor", author);
    return reply;
}

// The two names must match the block names in EPDTable, since MakeReply looks them up as text.
EDPtr TEPDComplete::makeED(int edType) {
    return MakeReply(this, edType, QStringLiteral("Payer"), QStringLiteral("Payee"));
}

// The base step runs first so that nothing it sets can replace the kind and the "01" stored here.
void TED101::AfterConstruction() {
    TEPDComplete::AfterConstruction();
    FEDType = edtED101;
    FTransKind = QStringLiteral("01");
}

QStringList TED101::InterfaceNames() const {
    return {QStringLiteral("IED101"), QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TED101::Table() const {
    using T = TED101;
    // DepartmentalInfo has two places, before Purpose and after PaymentID. Their gates, Range and
    // Outside, take the same two bounds, so one format uses one place; change the bounds together.
    // PaymentID starts at 2.6.0 like SessionID but has no upper bound.
    static const olecom::DispatchTable t =
        Members<T>(&TEPDComplete::EPDTable())
            .attr(u"TransKind", 1201, &T::FTransKind)
            .required()
            .attr(u"Priority", 1202, &T::FPriority)
            .required()
            .always()
            .date(u"ReceiptDate", 1203, &T::FReceiptDate)
            .date(u"FileDate", 1204, &T::FFileDate)
            .date(u"ChargeOffDate", 1205, &T::FChargeOffDate)
            .attr(u"SystemCode", 1206, &T::FSystemCode)
            .required(kAlbum2021)
            .again(u"DepartmentalInfo")
            .gate(Gate::Range(kAlbumFormat, kAlbum2021))
            .child(u"Purpose", 1207, &T::FPurpose)
            .attr(u"SessionID", 1208, &T::FSessionID)
            .gate(Gate::Range(QStringLiteral("2.6.0"), kAlbum2021))
            .readLate()
            .attr(u"PaymentID", 1209, &T::FPaymentID)
            .since(QStringLiteral("2.6.0"))
            .readLate()
            .block(u"DepartmentalInfo", 1210, &T::FDepartmentalInfo, "DepartmentalInfo", edtDepartmentalInfo)
            .gate(Gate::Outside(kAlbumFormat, kAlbum2021))
            .block(u"InitialED", 1211, &T::FInitialED, "EDRefID", edtInitialED)
            .table();
    return t;
}

} // namespace paxel
