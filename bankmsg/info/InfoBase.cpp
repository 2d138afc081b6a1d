/*
 * Describes the information messages ED201, ED206 and ED207 with their inner blocks as tables of
 * rows over the common base TESID, which adds the receiver. ED207 also guards its totals. A read
 * compares the stated count and sum with the items just read and notes in FRead which of the two
 * were given; BeforeWrite then recalculates only those, so a message that came without a total
 * does not gain one.
 */
#include "InfoBase.h"
#include "EDModule.h"

#include <optional>

namespace paxel {

PAXEL_REGISTER_CLASS(TPartInfo, "PartInfo");
PAXEL_REGISTER_CLASS(TED201, "ED201");
PAXEL_REGISTER_CLASS(TED206, "ED206");
PAXEL_REGISTER_CLASS(TEDInfo, "EDInfo");
PAXEL_REGISTER_CLASS(TED207, "ED207");

QStringList TESID::InterfaceNames() const { return QStringList{QStringLiteral("IESID")} + TEDRefID::InterfaceNames(); }

const olecom::DispatchTable& TESID::ESIDTable() {
    using T = TESID;
    // The receiver is declared once here, and ED201, ED206 and ED207 take it over by continuing
    // this table.
    static const olecom::DispatchTable t =
        Members<T>(&TEDRefID::RefIDTable()).attr(u"EDReceiver", 401, &T::FEDReceiver).table();
    return t;
}

const olecom::DispatchTable& TPartInfo::Table() const {
    using T = TPartInfo;
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"PartNo", 1001, &T::FPartNo)
                                               .attr(u"PartQuantity", 1002, &T::FPartQuantity)
                                               .attr(u"PartAggregateID", 1003, &T::FPartAggregateID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED201::Table() const {
    using T = TED201;
    // CtrlTime has two text forms: Form::LocalTime for formats before kAlbumFormat and
    // Form::LocalStamp from it on. Both go to the same member, so callers need not know the
    // version.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"CtrlCode", 1001, &T::FCtrlCode)
                                               .required()
                                               .date(u"CtrlTime", 1002, &T::FCtrlTime, Form::LocalTime)
                                               .required()
                                               .formSince(kAlbumFormat, Form::LocalStamp)
                                               .resetOnAbsent(Variant::FromDate(0)) // (absent: 0, as other times)
                                               .child(u"Annotation", 1003, &T::FAnnotation)
                                               .child(u"ErrorDiagnostic", 1004, &T::FErrorDiagnostic)
                                               .child(u"MsgID", 1005, &T::FMsgID)
                                               .block(u"EDRefID", 1006, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED206::Table() const {
    using T = TED206;
    // since() sets only a lower version limit, while Gate::Range also ends the row at kAlbum2021.
    // PaytKind resets to -1 and not to 0, so an absent kind stays distinct from a stated 0, and
    // resetUngated does the same at versions outside its range. The three readLate rows are taken
    // out of table order, so their place here does not show when they are read.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"Acc", 1001, &T::FAcc)
                                               .attr(u"BICCorr", 1002, &T::FBICCorr)
                                               .required()
                                               .attr(u"Sum", 1003, &T::FSum)
                                               .required()
                                               .date(u"TransDate", 1004, &T::FTransDate)
                                               .required()
                                               .time(u"TransTime", 1005, &T::FTransTime)
                                               .required()
                                               .since(QStringLiteral("2.1.0"))
                                               .attr(u"CorrAcc", 1006, &T::FCorrAcc)
                                               .attr(u"DC", 1007, &T::FDC)
                                               .required()
                                               .attr(u"VDKCode", 1008, &T::FVDKCode)
                                               .since(QStringLiteral("2.4.8"))
                                               .attr(u"PaytKind", 1009, &T::FPaytKind)
                                               .gate(Gate::Range(QStringLiteral("2.5.9"), kAlbum2021))
                                               .resetOnAbsent(Variant(-1))
                                               .resetUngated()
                                               .readLate()
                                               .attr(u"ActualReceiver", 1010, &T::FActualReceiver)
                                               .since(QStringLiteral("2.5.10"))
                                               .readLate()
                                               .attr(u"SessionID", 1011, &T::FSessionID)
                                               .gate(Gate::Range(QStringLiteral("2.6.0"), kAlbum2021))
                                               .readLate()
                                               .block(u"AccDoc", 1012, &T::FAccDoc, "AccDocRefID", edtAccDoc)
                                               .block(u"EDRefID", 1013, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TEDInfo::Table() const {
    using T = TEDInfo;
    // The Sum of each such item is what ED207 adds up for its own total.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"Sum", 1001, &T::FSum)
                                               .date(u"FileDate", 1002, &T::FFileDate)
                                               .block(u"EDRefID", 1003, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

// Compares the totals a message states with what was read from it, and returns which of them it
// states at all. A mismatch raises an error: QuantityED of 3 with two items held is refused. The
// total comes as a function, so it is calculated only when there is a Sum to compare.
StatedFigures CheckStatedFigures(const xmlNode* node, int kind, int statedCount, rtl::Currency statedSum, int count,
                                 const std::function<rtl::Currency()>& total, const QString& items,
                                 const QString& sumOf) {
    StatedFigures given;
    // Presence of the attribute counts, not its value: a stated QuantityED of 0 is still "given"
    // and is compared.
    given.quantity = xml::HasAttribute(node, QStringLiteral("QuantityED"));
    given.sum = xml::HasAttribute(node, QStringLiteral("Sum"));
    // A message cut short, or damaged, would be rewritten from what is left
    // of it: it is refused instead.
    if (count == 0) return given;
    const auto refuse = [&](const QString& attribute, const QString& stated, const QString& held) {
        RaiseError(QStringLiteral("Атрибут ") + attribute + QStringLiteral(" элемента ") + ElementName(kind) +
                   QStringLiteral(": в сообщении ") + stated + QStringLiteral(", а ") + held);
    };
    // The count goes first, so a message with a missing item is reported by its quantity even if
    // its sum is wrong too.
    if (given.quantity && statedCount != count)
        refuse(QStringLiteral("QuantityED"), QString::number(statedCount), items + QString::number(count));
    if (!given.sum) return given;
    // Stays empty when adding up overflows. That counts as a mismatch below, and the error text
    // then says the sum is too large instead of showing a figure.
    std::optional<rtl::Currency> sum;
    try {
        sum = total();
    } catch (const rtl::EOverflow&) {}
    // The comparison uses the raw values and so is exact; rounding affects only the error text.
    if (!sum || sum->Raw != statedSum.Raw)
        refuse(QStringLiteral("Sum"), MinorUnitsRounded(statedSum),
               sumOf + (sum ? MinorUnitsRounded(*sum) : QStringLiteral("больше наибольшей возможной суммы")));
    return given;
}

void TED207::readXML(xmlNode* node) {
    // Set before anything can fail or return early: after a null node or a refused message both
    // totals count as given, and a later write fills in both.
    FRead = {true, true};
    // Marks where this read's items begin. With two items already held and three more read, first
    // is 2, the count passed on is 3, and the sum runs over indexes 2 to 4.
    const size_t first = FEDInfoList.size(); // (a read appends its items)
    // Has to precede the check, since it fills FQuantityED, FSum and the item list through the
    // table.
    TESID::readXML(node);
    if (!node) return;
    FRead = CheckStatedFigures(
        node, FEDType, FQuantityED, FSum, int(FEDInfoList.size() - first),
        [&] {
            rtl::Currency sum;
            for (size_t i = first; i < FEDInfoList.size(); ++i) sum = sum + FEDInfoList[i]->FSum;
            return sum;
        },
        QStringLiteral("ЭД в нём "), QStringLiteral("сумма ЭД "));
}

void TED207::BeforeWrite() {
    // With no items there is nothing to calculate from, so the stated figures are written as they
    // stand, just as the read accepts them unchecked.
    if (FEDInfoList.empty()) return;
    rtl::Currency sum;
    try {
        for (const auto& item : FEDInfoList) sum = sum + item->FSum;
    } catch (const rtl::EOverflow&) {
        RaiseError(QStringLiteral("Атрибут Sum элемента ") + ElementName(FEDType) +
                   QStringLiteral(": сумма ЭД больше наибольшей возможной суммы"));
    }
    // Reached only after the whole list has been added up, so an overflow leaves FSum as it was.
    if (FRead.sum) FSum = sum;
    // Counts the whole list, including items added since the read: three read and one added give
    // 4.
    if (FRead.quantity) FQuantityED = int(FEDInfoList.size());
}

// The EDInfo list has no clearOnRead, so reads append to it, and readXML relies on this when it
// counts from the former size. EDDayNo and MessageNo are written only before kAlbum2021, and
// EDDayNo is mandatory only from kAlbumFormat up to there. The PartInfo block ends earlier, at
// kAlbumFormat. Sum is read after MessageNo although its row comes first.
const olecom::DispatchTable& TED207::Table() const {
    using T = TED207;
    static const olecom::DispatchTable t =
        Members<T>(&TESID::ESIDTable())
            .attr(u"StatusCode", 1001, &T::FStatusCode)
            .required()
            .attr(u"QuantityED", 1002, &T::FQuantityED)
            .attr(u"Sum", 1003, &T::FSum)
            .readAfter(u"MessageNo")
            .attr(u"EDDayNo", 1004, &T::FEDDayNo)
            .gate(Gate::Before(kAlbum2021))
            .required(Gate::Range(kAlbumFormat, kAlbum2021))
            .attr(u"MessageNo", 1005, &T::FMessageNo)
            .gate(Gate::Before(kAlbum2021))
            .again(u"PartInfo")
            .since(kAlbumFormat)
            .block(u"InitialED", 1006, &T::FInitialED, "EDRefID", edtInitialED)
            .block(u"PartInfo", 1007, &T::FPartInfo, "PartInfo", edtPartInfo)
            .gate(Gate::Before(kAlbumFormat))
            .list(u"addEDInfo", 1008, u"Count", 1009, u"EDInfo", 1010, &T::FEDInfoList, "EDInfo", edtEDInfo)
            .table();
    return t;
}

} // namespace paxel
