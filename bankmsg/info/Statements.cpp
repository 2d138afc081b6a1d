/*
 * Maps the account statements, the copies of payment documents and the credit information to XML
 * attributes and child elements, and to the numbered properties a script sees. Each class
 * describes itself in one static table, built on first use and shared by its objects; the code
 * outside the tables handles what a row cannot express. Copies enter a statement through a
 * script's adder calls or through reading, and both ways end in the same list of TEDCopy objects.
 * Before a statement is written, its copies are checked to hold documents, and ED215 also
 * recomputes its count and total from them. UTC times gain local counterparts that are converted
 * on access and not stored.
 */
#include "Statements.h"
#include "AlbumOrder.h"
#include "ED108.h"
#include "EDModule.h"
#include "EIDMessages.h"
#include "PaymentDocs.h"

#include "rtl/DateUtils.h"

#include <QDateTime>

#include <cmath>

namespace paxel {

PAXEL_REGISTER_CLASS(TTransInfo, "TransInfo");
PAXEL_REGISTER_CLASS(TED211, "ED211");
PAXEL_REGISTER_CLASS(TEDCopy, "EDCopy");
PAXEL_REGISTER_CLASS(TEDCopyBrf, "EDCopyBrf");
PAXEL_REGISTER_CLASS(TED215, "ED215");
PAXEL_REGISTER_CLASS(TED221, "ED221");
PAXEL_REGISTER_CLASS(TAccDocInfo, "AccDocInfo");
PAXEL_REGISTER_CLASS(TCreditInfo, "CreditInfo");
PAXEL_REGISTER_CLASS(TED217, "ED217");

namespace {

// Lower end of the PartInfo gates in the four messages below, and the version from which ED221 has
// its list of EDCopyBrf.
const QString k210 = QStringLiteral("2.1.0");
// The transaction's document date appears in the bank's 2021 album.
const QString kAccDocDateFormat = QStringLiteral("2021.1.0");

// ---- time zones ----------------------------------------------------------------------

QDateTime toQDateTime(TDateTime v, Qt::TimeSpec spec) {
    // Splits the day count into calendar and clock fields and labels them with spec. Nothing is
    // shifted here: 10:30 stays 10:30 and only its meaning, UTC or local, is set.
    rtl::Word y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), spec);
}

// Both directions share this body: toLocal picks which side is UTC, and routine serves only the
// error text.
TDateTime convertTime(TDateTime value, TDateTime day, bool toLocal, const char* routine) {
    try {
        // The threshold decides both the input and the result. With value 0.4375 (10:30), day
        // 42872 and a zone three hours east, v becomes 42872.4375, the local clock shows 13:30 and
        // 0.5625 is returned.
        const bool timeOfDay = value < 2.0;
        TDateTime v = value;
        if (timeOfDay) {
            // The time of day of a day-count value is the magnitude of its fraction.
            const double time = std::fabs(value - std::trunc(value));
            // The day matters because the offset of a zone can change with the date. Truncating it
            // drops any time it carries, so a day of 42872.5 with 10:30 gives 42872.4375 and not a
            // sum of both times.
            v = std::trunc(day != 0 ? day : rtl::Now()) + time;
        }
        const QDateTime in = toLocal ? toQDateTime(v, Qt::UTC) : LocalDateTime(v);
        // Thrown inside the try, so the handler below rewraps it with the routine's name like any
        // other failure.
        if (!in.isValid()) throw rtl::EConvertError(QStringLiteral("Invalid date and time"));
        const QDateTime out = toLocal ? in.toLocalTime() : in.toUTC();
        const QDate d = out.date();
        const QTime t = out.time();
        // A shift over midnight loses its change of day here: 22:30 UTC three hours east is 01:30
        // of the next day, and 0.0625 is returned. The full date-time below carries the new date.
        if (timeOfDay) return rtl::EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
        return rtl::EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
    } catch (const std::exception& e) {
        throw EPaxelError(QStringLiteral("Модуль: \"DateTimeUtilsUtc\", Подпрограмма: \"") + QLatin1String(routine) +
                          QStringLiteral("\".\r\nСбой: \r\n") + QString::fromUtf8(e.what()));
    }
}

// A date-time property shown in local time over a UTC field.
template <class T> auto localTime(TDateTime T::*utc, TDateTime T::*day) {
    // The pair holds member pointers and no object, so one pair serves every object of the class.
    // The setter converts with the day field as it is at that moment: set the date before the
    // local time, since a later change of date leaves the stored UTC value alone and alters what
    // the getter shows. While the date is 0, today's date is used.
    return std::pair{
        [utc, day](T& o, VariantList&) { return Variant::FromDate(UTCToLocalTime(o.*utc, o.*day)); },
        [utc, day](T& o, VariantList& a) { o.*utc = LocalTimeToUTC(olecom::PutValue(a).ToDate(), o.*day); }};
}

// ---- copies ----------------------------------------------------------------------------

// Documents a copy of ED215 and of ED221 may hold (both albums list the same
// for both statements: ED101, ED103 to ED105, ED107 to ED111; ED102 is the
// classes' own layout's; the 2017 album lists ED109 for ED215 only). One the
// album in force lists that has no class here (ED109) is kept as read.
const QList<int> kCopyable = {edtED101, edtED102, edtED103, edtED104, edtED105, edtED110, edtED108, edtED111, edtED107};

// The list and the caller get the same object, so a document put into the returned copy is in the
// statement's copy too.
olecom::ComPtr<TEDCopy> appendCopy(std::vector<olecom::ComPtr<TEDCopy>>& list) {
    olecom::ComPtr<TEDCopy> copy = CreateAs<TEDCopy>(QStringLiteral("EDCopy"));
    list.push_back(copy);
    return copy;
}

Variant addCopy(const TEDBase& owner, std::vector<olecom::ComPtr<TEDCopy>>& list, const QList<int>& accepted,
                const Variant& arg) {
    // With no object given, nothing is appended and the result is an empty Variant, not an error.
    if (arg.IsEmpty() || arg.IsNull() || !arg.ToDispatch()) return Variant();
    TEDBase* ed = EDFromVariant(arg);
    // An object that is not one of the library's documents gets the usual COM refusal, unlike a
    // document of the wrong kind, which gets a message naming both kinds.
    if (!ed) throw olecom::EOleError(QStringLiteral("Interface not supported"), olecom::E_NOINTERFACE_);
    if (!accepted.contains(ed->FEDType))
        RaiseError(QStringLiteral("В ") + ElementName(owner.FEDType) +
                   QStringLiteral(" в EDCopy нельзя вставлять документ класса: ") + ElementName(ed->FEDType));
    // Appending comes after the checks, so a refused document leaves the list without an empty
    // copy. The document is held by reference: later changes to it show in the copy.
    olecom::ComPtr<TEDCopy> copy = appendCopy(list);
    copy->FED = EDPtr(ed);
    return olecom::Conv<olecom::ComPtr<TEDCopy>>::to(copy);
}

Variant addCopyType(const TEDBase& owner, std::vector<olecom::ComPtr<TEDCopy>>& list, const QList<int>& accepted,
                    int kind) {
    // The kind comes from a script and may be any number, so it is checked before an object is
    // made from it. In the message, a kind outside 0 to kEDTypeCount - 1 is shown as the bare
    // number, because ElementName is asked only about kinds in that range.
    if (!accepted.contains(kind))
        RaiseError(QStringLiteral("В ") + ElementName(owner.FEDType) +
                   QStringLiteral(" в EDCopy нельзя вставлять класс документов: ") +
                   (kind >= 0 && kind < kEDTypeCount ? ElementName(kind) : QString::number(kind)));
    // The new document is still empty; the caller fills it through the copy that addCopy returns.
    EDPtr ed = CreateByCoClass(BareElementName(kind));
    return addCopy(owner, list, accepted, olecom::Conv<EDPtr>::to(ed));
}

// The copy adders of a statement over its list of copies.
template <class T>
Members<T>& copyAdders(Members<T>& m, std::vector<olecom::ComPtr<TEDCopy>> T::*list, const QList<int>& accepted,
                       int firstId) {
    // Takes two ids, firstId and firstId + 1, which must be free in the statement's table. The
    // lambdas keep a reference to accepted for as long as the table lives, so pass a list of
    // static lifetime such as kCopyable, never a temporary.
    return m
        .method(
            u"addEDCopy", firstId,
            [list, &accepted](T& o, VariantList& a) { return addCopy(o, o.*list, accepted, olecom::ArgAt(a, 0)); },
            1)
        .method(
            u"addEDCopyType", firstId + 1,
            [list, &accepted](T& o, VariantList& a) {
                return addCopyType(o, o.*list, accepted, olecom::Conv<int>::from(olecom::ArgAt(a, 0)));
            },
            1);
}

} // namespace

TDateTime UTCToLocalTime(TDateTime value, TDateTime day) { return convertTime(value, day, true, "UTCToLocalTime"); }
TDateTime LocalTimeToUTC(TDateTime value, TDateTime day) { return convertTime(value, day, false, "LocalTimeToUTC"); }

// ---- ED211 --------------------------------------------------------------------------------

const olecom::DispatchTable& TTransInfo::Table() const {
    using T = TTransInfo;
    // A call such as gate or since qualifies the row just before it, so a new row must not be put
    // between the two. The ids are stated by hand and need not follow the order of the rows:
    // AccDocDate has 1012 and stands ahead of EDRefID with 1011.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"AccDocNo", 1001, &T::FAccDocNo)
                                               .attr(u"TransKind", 1002, &T::FTransKind)
                                               .attr(u"BICCorr", 1003, &T::FBICCorr)
                                               .attr(u"CorrAccBrf", 1004, &T::FCorrAccBrf)
                                               .gate(Gate::Before(kAlbumFormat)) // not in the bank's TransInfo
                                               .attr(u"PayerPersonalAcc", 1005, &T::FPayerPersonalAcc)
                                               .attr(u"PayeePersonalAcc", 1006, &T::FPayeePersonalAcc)
                                               .attr(u"TurnoverKind", 1007, &T::FTurnoverKind)
                                               .attr(u"DC", 1008, &T::FDC)
                                               .attr(u"Sum", 1009, &T::FSum)
                                               .attr(u"CashDocNo", 1010, &T::FCashDocNo)
                                               .date(u"AccDocDate", 1012, &T::FAccDocDate)
                                               .since(kAccDocDateFormat)
                                               .block(u"EDRefID", 1011, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED211::Table() const {
    using T = TED211;
    // The version to which the TransDate, EDDayNo and MessageNo rows are confined.
    static const QString v113 = QStringLiteral("1.1.3");
    static const auto begin = localTime(&T::FBeginTime, &T::FAbstractDate);
    static const auto end = localTime(&T::FEndTime, &T::FAbstractDate);
    // PartInfo has two places. From kAlbumFormat on, the again row writes it ahead of InitialED;
    // the block row after InitialED owns the member and writes it at its own place only within its
    // gate's range. A change to one gate needs a look at the other. BeginTimeLocal and
    // EndTimeLocal have no fields: they convert FBeginTime and FEndTime.
    static const olecom::DispatchTable t =
        Members<T>(&TESID::ESIDTable())
            .attr(u"AbstractKind", 1001, &T::FAbstractKind)
            .required()
            .attr(u"RTGSRedistLiquidCode", 1002, &T::FRTGSRedistLiquidCode)
            .gate(Gate::Before(kAlbum2021))
            .readAfter(u"MessageNo")
            .date(u"TransDate", 1003, &T::FTransDate)
            .gate(Gate::Only(v113))
            .date(u"LastMovetDate", 1004, &T::FLastMovetDate)
            .date(u"AbstractDate", 1005, &T::FAbstractDate)
            .required()
            .time(u"BeginTime", 1006, &T::FBeginTime)
            .time(u"EndTime", 1007, &T::FEndTime)
            .required()
            .attr(u"Acc", 1008, &T::FAcc)
            .required()
            .attr(u"EnterBal", 1009, &T::FEnterBal)
            .alwaysSince(kAlbumFormat) // a zero balance is a balance
            .attr(u"OutBal", 1010, &T::FOutBal)
            .alwaysSince(kAlbumFormat)
            .required()
            .attr(u"DebetSum", 1011, &T::FDebetSum)
            .attr(u"CreditSum", 1012, &T::FCreditSum)
            .attr(u"CreditLimitSum", 1013, &T::FCreditLimitSum)
            .attr(u"ReservedSum", 1014, &T::FReservedSum)
            .attr(u"EDDayNo", 1015, &T::FEDDayNo)
            .gate(Gate::Only(v113))
            .attr(u"MessageNo", 1016, &T::FMessageNo)
            .gate(Gate::Only(v113))
            // Attributes of the bank's statements; the album requires BIC.
            .attr(u"BIC", 1024, &T::FBIC)
            .since(kAlbumFormat)
            .required()
            .attr(u"InquirySession", 1025, &T::FInquirySession)
            .since(kAlbumFormat)
            .attr(u"ArrestSum", 1026, &T::FArrestSum)
            .since(kAlbumFormat)
            .again(u"PartInfo")
            .since(kAlbumFormat)
            .block(u"InitialED", 1017, &T::FInitialED, "EDRefID", edtInitialED)
            .block(u"PartInfo", 1018, &T::FPartInfo, "PartInfo", edtPartInfo)
            .gate(Gate::Range(k210, kAlbumFormat))
            .readAfter(u"addTransInfo")
            .list(u"addTransInfo", 1019, u"Count", 1020, u"TransInfo", 1021, &T::FTransInfoList, "TransInfo",
                  edtTransInfo)
            .custom(u"BeginTimeLocal", 1022, olecom::ValueType::Date, begin.first, begin.second)
            .custom(u"EndTimeLocal", 1023, olecom::ValueType::Date, end.first, end.second)
            .table();
    return t;
}

// ---- copies -----------------------------------------------------------------------------

void TEDCopy::Set_ED(const Variant& value) {
    // An empty or null value, or an object variant with no object in it, clears the reference. A
    // copy left with neither a document nor one kept as read is refused when its statement is
    // written.
    if (value.IsEmpty() || value.IsNull() || (value.IsDispatch() && !value.ToDispatch())) {
        FED = EDPtr();
        return;
    }
    TEDBase* ed = EDFromVariant(value);
    if (!ed) RaiseError(QStringLiteral("В EDCopy можно вставлять только объекты ЭД"));
    // A document that holds this copy would close a ring: writing would descend through it without
    // end, and the counted references would keep each other alive. The check comes before the
    // assignment, so a refusal leaves the former document in place.
    ed->CheckNotHolding(this, QStringLiteral("эту копию (EDCopy)"));
    FED = EDPtr(ed);
    // (the document put replaces the one kept as read)
    if (FKeptDocument) DropKeptElements();
    // Cleared along with the sum because CopiesTotal adds the kept sum for a copy whose document
    // is no payment; a stale flag would add the replaced document's amount.
    FKeptDocument = false;
    FKeptSum = rtl::Currency();
}

// Reports the document as something this copy holds. Any further object member added to the class
// belongs here too, or a ring through it would go unreported.
void TEDCopy::HeldObjects(std::vector<TEDBase*>& out) {
    TEDBase::HeldObjects(out);
    if (FED) out.push_back(FED.get());
}

const olecom::DispatchTable& TEDCopy::Table() const {
    using T = TEDCopy;
    // The ED row serves scripts only through its getter and setter; the document's XML goes
    // through the hook, because the child element's name depends on which document it is.
    static const olecom::DispatchTable t =
        Members<T>(&TEDBase::BaseTable())
            .attr(u"CtrlCode", 1001, &T::FCtrlCode)
            .custom(
                u"ED", 1002, olecom::ValueType::Object,
                [](T& o, VariantList&) { return olecom::Conv<EDPtr>::to(o.FED); },
                [](T& o, VariantList& a) { o.Set_ED(olecom::PutValue(a)); })
            .hook(
                [](T& o, xmlNode* root) {
                    // FED is null for a document kept as read, so that one is not written from
                    // here.
                    if (o.FED) o.FED->AppendXML(root);
                },
                [](T& o, xmlNode* node) {
                    // The first element child names the document.
                    xmlNode* c = node->children;
                    while (c && c->type != XML_ELEMENT_NODE) c = c->next;
                    // A newly made copy then holds no document, which is not an error in reading
                    // but is refused when the statement is written.
                    if (!c) return;
                    const QString name = xml::QName(c);
                    const int kind = EDTypeByNodeName(name);
                    // Forgets what an earlier read kept, so the flag and sum describe this element
                    // alone.
                    o.FKeptDocument = false;
                    o.FKeptSum = rtl::Currency();
                    // One the album lets a copy hold, of no class here: kept
                    // as read (the copy's own read keeps what it does not take).
                    const QList<QByteArray>* listed = AlbumChildOrder(node);
                    // Drops the prefix: "ed:ED109" has its colon at 2 and gives "ED109"; without a
                    // colon indexOf is -1 and mid(0) keeps the whole name.
                    const QByteArray local = name.mid(name.indexOf(u':') + 1).toUtf8();
                    // Three things must hold: no class for the name as written, a place for it in
                    // the album's list, and no class for the bare name either. A document whose
                    // bare name has a class but whose prefixed name is not recognised therefore
                    // goes on to the refusal below.
                    if (kind == 0 && listed && listed->contains(local) &&
                        EDTypeByNodeName(QString::fromUtf8(local)) == 0) {
                        o.FED = EDPtr();
                        o.FKeptDocument = true;
                        // Only the sum is taken out, converted from minor units, since CopiesTotal
                        // needs it. Without the attribute it stays 0 and the copy adds nothing.
                        if (xml::HasAttribute(c, QStringLiteral("Sum")))
                            o.FKeptSum = ConvertedAttribute(c, QStringLiteral("Sum"), FromMinorUnits);
                        // Leaves before TakeChild on purpose: a child marked as taken would not be
                        // kept by the copy's own read.
                        return;
                    }
                    TakeChild(c);
                    // The same list limits the adders, so a read and a script's addEDCopy admit
                    // the same classes.
                    if (!kCopyable.contains(kind))
                        RaiseError(UnknownClassText(c) + QStringLiteral(", или EDCopy в ") +
                                   (node->parent && node->parent->type == XML_ELEMENT_NODE ? xml::QName(node->parent)
                                                                                           : QStringLiteral("ED215")) +
                                   QStringLiteral(" не может содержать такого документа"));
                    o.FED = CreateByCoClass(BareElementName(kind));
                    o.FED->readXML(c);
                })
            .table();
    return t;
}

const olecom::DispatchTable& TEDCopyBrf::Table() const {
    using T = TEDCopyBrf;
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"CtrlCode", 1001, &T::FCtrlCode)
                                               .attr(u"Sum", 1002, &T::FSum)
                                               .block(u"EDRefID", 1003, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

namespace {
// A copy is a copy of a document: an empty one would be written as a copy of
// nothing (and counted).
void checkCopiesHoldDocuments(const std::vector<olecom::ComPtr<TEDCopy>>& list, int kind) {
    // Copies are numbered from 1 in the message: the element at index 2 is reported as № 3.
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i]->FED && !list[i]->FKeptDocument)
            RaiseError(QStringLiteral("Копия № ") + QString::number(i + 1) + QStringLiteral(" (EDCopy) объекта ") +
                       ElementName(kind) + QStringLiteral(" не содержит документа"));
}
} // namespace

// Only the full copies are checked; an EDCopyBrf has no document, just a reference and a sum.
void TED221::BeforeWrite() { checkCopiesHoldDocuments(FEDCopyList, FEDType); }

// The cast gives null both for a copy without a document and for a document without IPaymentSum,
// and then only a kept sum can count. A payment of 100.00, a kept document of 50.00 and a document
// without a sum make 150.00.
rtl::Currency TED215::CopiesTotal(size_t first) const {
    rtl::Currency sum;
    for (size_t i = first; i < FEDCopyList.size(); ++i)
        if (auto* paid = dynamic_cast<IPaymentSum*>(FEDCopyList[i]->FED.get()))
            sum = sum + paid->Get_Sum();
        else if (FEDCopyList[i]->FKeptDocument)
            sum = sum + FEDCopyList[i]->FKeptSum;
    return sum;
}

void TED215::BeforeWrite() {
    // Without copies the count and total stay as a script or a read set them.
    if (FEDCopyList.empty()) return;
    checkCopiesHoldDocuments(FEDCopyList, FEDType);
    // The flags start as true, so a statement built by a script gets both figures; after a read,
    // only those the message stated are recomputed.
    if (FRead.sum) {
        try {
            // Sums all copies, including those added after the read. The overflow is turned into a
            // message naming the Sum attribute, and FSum keeps its former value.
            FSum = CopiesTotal();
        } catch (const rtl::EOverflow&) {
            RaiseError(QStringLiteral("Атрибут Sum элемента ") + ElementName(FEDType) +
                       QStringLiteral(": сумма копий ЭД больше наибольшей возможной суммы"));
        }
    }
    if (FRead.quantity) FQuantityED = int(FEDCopyList.size());
}

void TED215::readXML(xmlNode* node) {
    // Set before the base reads, so a null node leaves the defaults and not the flags of an
    // earlier message.
    FRead = {true, true};
    // With 2 copies already held and 3 read, the list has 5: the stated count is compared with 5 -
    // 2 = 3 and the stated sum with the total from index 2 on.
    const size_t first = FEDCopyList.size(); // (a read appends its copies)
    TESID::readXML(node);
    if (!node) return;
    // Must follow the base's read, which fills the figures and the list compared here. The result
    // tells BeforeWrite which figures the message had.
    FRead = CheckStatedFigures(
        node, FEDType, FQuantityED, FSum, int(FEDCopyList.size() - first), [&] { return CopiesTotal(first); },
        QStringLiteral("копий ЭД в нём "), QStringLiteral("сумма копий ЭД "));
}

const olecom::DispatchTable& TED215::Table() const {
    using T = TED215;
    // Built in a lambda called once, because copyAdders needs a named table to add its two methods
    // to. StatusCode keeps its property name throughout, while its XML name becomes
    // StatusStateCode from kAlbumFormat on.
    static const olecom::DispatchTable t = [] {
        Members<T> m(&TESID::ESIDTable());
        m.attr(u"StatusCode", 1001, &T::FStatusCode)
            .nameSince(kAlbumFormat, u"StatusStateCode")
            .attr(u"QuantityED", 1002, &T::FQuantityED)
            .attr(u"Sum", 1003, &T::FSum)
            .again(u"PartInfo")
            .since(kAlbumFormat)
            .block(u"InitialED", 1004, &T::FInitialED, "EDRefID", edtInitialED)
            .block(u"PartInfo", 1005, &T::FPartInfo, "PartInfo", edtPartInfo)
            .gate(Gate::Range(k210, kAlbumFormat))
            .list(u"addEDCopyEmpty", 1006, u"Count", 1007, u"EDCopy", 1008, &T::FEDCopyList, "EDCopy", edtEDCopy);
        // The adders take ids 1009 and 1010, following the list's 1006 to 1008.
        return copyAdders(m, &T::FEDCopyList, kCopyable, 1009).table();
    }();
    return t;
}

const olecom::DispatchTable& TED221::Table() const {
    using T = TED221;
    static const olecom::DispatchTable t = [] {
        // Converts on the statement's AbstractDate, not on its TransDate.
        const auto end = localTime(&T::FEndTime, &T::FAbstractDate);
        Members<T> m(&TESID::ESIDTable());
        m.date(u"TransDate", 1001, &T::FTransDate)
            .required()
            .time(u"EndTime", 1002, &T::FEndTime)
            .required()
            .date(u"AbstractDate", 1003, &T::FAbstractDate)
            .required()
            .attr(u"Acc", 1004, &T::FAcc)
            .required()
            .attr(u"EnterBal", 1005, &T::FEnterBal)
            .alwaysSince(kAlbumFormat) // required by the albums, 0 included
            .required()
            .attr(u"OutBal", 1006, &T::FOutBal)
            .alwaysSince(kAlbumFormat)
            .required()
            .attr(u"ReservedSum", 1007, &T::FReservedSum)
            .attr(u"CreditLimitSum", 1008, &T::FCreditLimitSum)
            .attr(u"DebetSum", 1009, &T::FDebetSum)
            .attr(u"DebetQuantity", 1010, &T::FDebetQuantity)
            .attr(u"CreditSum", 1011, &T::FCreditSum)
            .attr(u"CreditQuantity", 1012, &T::FCreditQuantity)
            .attr(u"ExcludedEDSum", 1013, &T::FExcludedEDSum)
            .attr(u"ExcludedEDQuantity", 1014, &T::FExcludedEDQuantity)
            .again(u"PartInfo")
            .since(kAlbumFormat)
            .block(u"InitialED", 1015, &T::FInitialED, "EDRefID", edtInitialED)
            .block(u"PartInfo", 1016, &T::FPartInfo, "PartInfo", edtPartInfo)
            .gate(Gate::Range(k210, kAlbumFormat))
            .list(u"addEDCopyEmpty", 1017, u"Count", 1018, u"EDCopy", 1019, &T::FEDCopyList, "EDCopy", edtEDCopy)
            .list(u"addEDCopyBrf", 1020, u"CountBrf", 1021, u"EDCopyBrf", 1022, &T::FEDCopyBrfList, "EDCopyBrf",
                  edtEDCopyBrf)
            .since(k210)
            .custom(u"EndTimeLocal", 1023, olecom::ValueType::Date, end.first, end.second);
        // The adders take ids 1024 and 1025 and fill the list of full copies; an EDCopyBrf is
        // added only through addEDCopyBrf.
        return copyAdders(m, &T::FEDCopyList, kCopyable, 1024).table();
    }();
    return t;
}

// ---- ED217 ----------------------------------------------------------------------------

const olecom::DispatchTable& TAccDocInfo::Table() const {
    using T = TAccDocInfo;
    // The field starts at 0 in a new object and becomes -1 only by a read that finds no PaytKind,
    // which keeps a missing value apart from a stated 0.
    static const olecom::DispatchTable t = Members<T>(&TAccDocRefID::AccDocTable())
                                               .attr(u"Sum", 1101, &T::FSum)
                                               .attr(u"CashDocNo", 1102, &T::FCashDocNo)
                                               .attr(u"PaytKind", 1103, &T::FPaytKind)
                                               .since(QStringLiteral("2.5.9"))
                                               .resetOnAbsent(Variant(-1))
                                               .table();
    return t;
}

const olecom::DispatchTable& TCreditInfo::Table() const {
    using T = TCreditInfo;
    // A CreditLimit of 0 is written from kAlbumFormat on, where a plain row's zero would count as
    // not set. EndTime has no local counterpart here, unlike in the statements.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"SessionID", 1001, &T::FSessionID)
                                               .attr(u"CreditOperation", 1002, &T::FCreditOperation)
                                               .attr(u"CreditLimit", 1003, &T::FCreditLimit)
                                               .alwaysSince(kAlbumFormat) // required, 0 included
                                               .time(u"EndTime", 1004, &T::FEndTime)
                                               .attr(u"DebtBefore", 1005, &T::FDebtBefore)
                                               .attr(u"DebtAfter", 1006, &T::FDebtAfter)
                                               .block(u"AccDocInfo", 1007, &T::FAccDocInfo, "AccDocInfo", edtAccDocInfo)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED217::Table() const {
    using T = TED217;
    // PaytKind sits on the message up to 2.5.9, the version from which TAccDocInfo has an
    // attribute of that name. Its row stands after PartInfo but is read after CorrespAcc. Reading
    // again a message without it puts the field back to 0, whereas the CreditInfo list keeps its
    // earlier items and grows.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .date(u"InfoDate", 1001, &T::FInfoDate)
                                               .required()
                                               .attr(u"BIC", 1002, &T::FBIC)
                                               .required()
                                               .attr(u"CorrespAcc", 1003, &T::FCorrespAcc)
                                               .required()
                                               .again(u"PartInfo")
                                               .since(kAlbumFormat)
                                               .block(u"InitialED", 1004, &T::FInitialED, "EDRefID", edtInitialED)
                                               .block(u"PartInfo", 1005, &T::FPartInfo, "PartInfo", edtPartInfo)
                                               .gate(Gate::Range(k210, kAlbumFormat))
                                               .attr(u"PaytKind", 1006, &T::FPaytKind)
                                               .gate(Gate::Range(QStringLiteral("2.4.2"), QStringLiteral("2.5.9")))
                                               .resetOnAbsent(Variant(0))
                                               .readAfter(u"CorrespAcc")
                                               .list(u"addCreditInfo", 1007, u"Count", 1008, u"CreditInfo", 1009,
                                                     &T::FCreditInfoList, "CreditInfo", edtCreditInfo)
                                               .table();
    return t;
}

} // namespace paxel
