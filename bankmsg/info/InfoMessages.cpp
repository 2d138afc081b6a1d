/*
 * Ties the XML attributes, child texts and reference blocks of the information messages to the
 * members of their classes. The classes have no reading or writing code of their own here: their
 * Table() describes the element row by row, and what a row can't express goes into a hook with a
 * write and a read half. A table is built on the first call of Table() and then shared by the
 * objects of that class, so nothing about one object or one format version may be fixed while
 * building it; versions are expressed as gates instead. Row order matters, because it sets where a
 * part stands in the written element. The Session element, which three of the messages share, is
 * handled by a pair of templates placed ahead of the tables.
 */
#include "InfoMessages.h"
#include "EDModule.h"

namespace paxel {

// The registered string repeats the name that the class passes to EDClass in the header. The two
// are typed separately, so a renamed message has to be changed in both places.
PAXEL_REGISTER_CLASS(TED202, "ED202");
PAXEL_REGISTER_CLASS(TED203, "ED203");
PAXEL_REGISTER_CLASS(TED204, "ED204");
PAXEL_REGISTER_CLASS(TED205, "ED205");
PAXEL_REGISTER_CLASS(TED208, "ED208");
PAXEL_REGISTER_CLASS(TED209, "ED209");
PAXEL_REGISTER_CLASS(TED210, "ED210");
PAXEL_REGISTER_CLASS(TED214, "ED214");
PAXEL_REGISTER_CLASS(TED218, "ED218");
PAXEL_REGISTER_CLASS(TED219, "ED219");
PAXEL_REGISTER_CLASS(TED220, "ED220");
PAXEL_REGISTER_CLASS(TED222, "ED222");
PAXEL_REGISTER_CLASS(TED330, "ED330");
PAXEL_REGISTER_CLASS(TED240, "ED240");
PAXEL_REGISTER_CLASS(TED241List, "ED241List");
PAXEL_REGISTER_CLASS(TED241, "ED241");
PAXEL_REGISTER_CLASS(TED242, "ED242");
PAXEL_REGISTER_CLASS(TED999, "ED999");

namespace {
// First format versions of some rows below. They are read when a table is built, which happens
// inside Table() and not during the start-up of this file.
const QString k210 = QStringLiteral("2.1.0");
const QString k260 = QStringLiteral("2.6.0");

// The session as the albums carry it: a Session element with the SessionID.
// A file's Session that holds more (SessionType, SettlementTime) is kept as
// read and written back instead of one made from the member.
template <class T> void writeSession(const Gate& gate, T& o, xmlNode* root) {
    // An empty FSessionID writes nothing, so no hollow Session element appears. If an element kept
    // from the file is still held, adding another would give the message two Sessions; the kept
    // one goes out with its own SessionID, and a later change of FSessionID isn't written by this
    // function.
    if (!gate.Passes() || o.FSessionID.isEmpty() || o.KeepsElement("Session")) return;
    xmlNode* session = xml::AppendElement(root, Names().NSPrefixes[nstEd] + QStringLiteral("Session"));
    AddTextElement(session, QStringLiteral("SessionID"), o.FSessionID);
}

// Reads without asking for a version, unlike the writer, so a Session found in an element of any
// format fills FSessionID.
template <class T> void readSession(T& o, xmlNode* node) {
    const QString prefix = Names().NSPrefixes[nstEd];
    xmlNode* session = FindChild(node, prefix + QStringLiteral("Session"), QStringLiteral("Session"));
    // Without a Session element the member stays as it is, including a value already set from a
    // SessionID attribute.
    if (!session) return;
    xmlNode* id = FindChild(session, prefix + QStringLiteral("SessionID"), QStringLiteral("SessionID"));
    if (id) o.FSessionID = xml::Text(id);
    // Counts child elements and skips the whitespace text and XML comments between them, so an
    // indented file gives the same count as a compact one.
    int elements = 0;
    for (xmlNode* c = session->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) ++elements;
    // Takes the element over just when FSessionID can reproduce it: one child, the SessionID, and
    // no attributes on Session. A Session with SessionID alone counts 1 and is taken, to be
    // rebuilt by writeSession. One with SessionID and SessionType counts 2 and is left in place,
    // so that SessionType isn't lost when the message is written again.
    if (id && elements == 1 && !session->properties) TakeChild(session);
}

// Adds the Session step to a table under construction and returns the same builder, so the chain
// can go on after it. The gate is captured by value because the callers pass a temporary, while
// the lambda lives on in a static table; a captured reference would dangle. The gate holds back
// the writing half alone.
template <class T> Members<T>& sessionElement(Members<T>& m, const Gate& gate) {
    return m.hook([gate](T& o, xmlNode* root) { writeSession(gate, o, root); },
                  [](T& o, xmlNode* node) { readSession(o, node); });
}
} // namespace

const olecom::DispatchTable& TED202::Table() const {
    using T = TED202;
    // The function-local static is initialised once, even when several threads make the first
    // call, and lives to the end of the program, so the returned reference stays valid. A modifier
    // such as required() acts on the row just before it: here on EDInquiryCode, not on EDRefID.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"EDInquiryCode", 1001, &T::FEDInquiryCode)
                                               .required()
                                               .block(u"EDRefID", 1002, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED203::Table() const {
    using T = TED203;
    // StatusCode and GroupInquiryCode are required, while Acc may be missing.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"Acc", 1001, &T::FAcc)
                                               .attr(u"StatusCode", 1002, &T::FStatusCode)
                                               .required()
                                               .attr(u"GroupInquiryCode", 1003, &T::FGroupInquiryCode)
                                               .required()
                                               .table();
    return t;
}

const olecom::DispatchTable& TED204::Table() const {
    using T = TED204;
    // SystemCode carries 1003 but stands before EDRefID with 1002: the numbers don't follow the
    // row order, so a row can be moved without renumbering it. The gate and the required() of
    // SystemCode name the same range and have to change together, or the attribute would be
    // demanded at a version that doesn't write it.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"Code", 1001, &T::FCode)
                                               .required()
                                               .attr(u"SystemCode", 1003, &T::FSystemCode)
                                               .gate(Gate::Range(kAlbumFormat, kAlbum2021))
                                               .required(Gate::Range(kAlbumFormat, kAlbum2021))
                                               .block(u"EDRefID", 1002, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED205::Table() const {
    using T = TED205;
    // A new object holds the current time in FCtrlTime. Without the reset to 0, reading an element
    // that lacks CtrlTime would leave the moment the object was made looking like a time stated by
    // the sender. InitialED and EDRefID are both held as TEDRefID and are told apart by element
    // name and edt constant.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"StatusStateCode", 1001, &T::FStatusStateCode)
                                               .required()
                                               .attr(u"Balance", 1002, &T::FBalance)
                                               .attr(u"CtrlCode", 1003, &T::FCtrlCode)
                                               .date(u"CtrlTime", 1004, &T::FCtrlTime, Form::LocalTime)
                                               .formSince(kAlbumFormat, Form::LocalStamp)
                                               .resetOnAbsent(Variant::FromDate(0)) // (absent: 0, as other times)
                                               .child(u"Annotation", 1005, &T::FAnnotation)
                                               .child(u"ErrorDiagnostic", 1006, &T::FErrorDiagnostic)
                                               .block(u"InitialED", 1007, &T::FInitialED, "EDRefID", edtInitialED)
                                               .block(u"EDRefID", 1008, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED208::Table() const {
    using T = TED208;
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"ResultCode", 1001, &T::FResultCode)
                                               .required()
                                               .attr(u"CtrlCode", 1002, &T::FCtrlCode)
                                               .child(u"Annotation", 1003, &T::FAnnotation)
                                               .block(u"EDRefID", 1004, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED209::Table() const {
    using T = TED209;
    // BIC is the one row here bound to a version, joining the required attributes from 2.1.0 on.
    // EndDate has no required(), so a mode change with an open end can be expressed by leaving
    // FEndDate at 0.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"OperatingModeCode", 1001, &T::FOperatingModeCode)
                                               .required()
                                               .date(u"BeginDate", 1002, &T::FBeginDate)
                                               .required()
                                               .date(u"EndDate", 1003, &T::FEndDate)
                                               .attr(u"BIC", 1004, &T::FBIC)
                                               .required()
                                               .since(k210)
                                               .attr(u"Acc", 1005, &T::FAcc)
                                               .child(u"Annotation", 1006, &T::FAnnotation)
                                               .block(u"InitialED", 1007, &T::FInitialED, "EDRefID", edtInitialED)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED210::Table() const {
    using T = TED210;
    // The last two attributes came at different versions: at 2.6.0 the element can carry SessionID
    // but not yet BIC, which starts at 2.6.8. SessionID is a plain attribute in this message,
    // without the Session element used by ED222, ED240 and ED242.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"AbstractRequest", 1001, &T::FAbstractRequest)
                                               .required()
                                               .date(u"AbstractDate", 1002, &T::FAbstractDate)
                                               .required()
                                               .time(u"BeginTime", 1003, &T::FBeginTime)
                                               .time(u"EndTime", 1004, &T::FEndTime)
                                               .attr(u"Acc", 1005, &T::FAcc)
                                               .attr(u"SessionID", 1006, &T::FSessionID)
                                               .since(k260)
                                               .attr(u"BIC", 1007, &T::FBIC)
                                               .since(QStringLiteral("2.6.8"))
                                               .table();
    return t;
}

const olecom::DispatchTable& TED214::Table() const {
    using T = TED214;
    // EDReceiver is a row of the base table, so it is tightened by name here instead of being
    // declared again, which leaves the other messages on that base as they are. Crossing
    // kAlbumFormat changes three things at once: SumPT comes in, AcptDenialSum goes out, and the
    // reference held in FEDRefID is named InitialED instead of EDRefID. The member is the same
    // under both names, so callers don't depend on the version.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .requireAttr(u"EDReceiver") // of the information message base
                                               .attr(u"AcptCode", 1001, &T::FAcptCode)
                                               .required()
                                               .attr(u"SumPT", 1006, &T::FSumPT)
                                               .required()
                                               .since(kAlbumFormat)
                                               .attr(u"AcptSum", 1002, &T::FAcptSum)
                                               .attr(u"AcptDenialSum", 1003, &T::FAcptDenialSum)
                                               .gate(Gate::Before(kAlbumFormat))
                                               .child(u"Violation", 1004, &T::FViolation)
                                               // the albums name the acceptance request ED213 InitialED
                                               .block(u"EDRefID", 1005, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .nameSince(kAlbumFormat, u"InitialED")
                                               .table();
    return t;
}

const olecom::DispatchTable& TED218::Table() const {
    using T = TED218;
    // ReportID may be missing; the date and the making status are required.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"ReportID", 1001, &T::FReportID)
                                               .date(u"ReportDate", 1002, &T::FReportDate)
                                               .required()
                                               .attr(u"MakingStatusCode", 1003, &T::FMakingStatusCode)
                                               .required()
                                               .table();
    return t;
}

// PartInfo also has two places: from kAlbumFormat on it stands before InitialED, and from 2.1.0 up
// to that format it follows ReportContent. Both gates use kAlbumFormat as the border, so moving
// one without the other would leave versions with two part blocks or with none.
const olecom::DispatchTable& TED219::Table() const {
    using T = TED219;
    // One element, two places: the 1.1.3 place is a written-only step, the
    // 2.1.0 row reads it at every version.
    static const olecom::DispatchTable t =
        Members<T>(&TESID::ESIDTable())
            .attr(u"ReportID", 1001, &T::FReportID)
            .date(u"ReportDate", 1002, &T::FReportDate)
            .required()
            .hook(
                [](T& o, xmlNode* root) {
                    // The gate is tested inside the lambda, at each write, because the table
                    // around it is built once and may serve several versions. At 1.1.3 the text
                    // goes out here, straight after the attributes; at 2.1.0 this test fails and
                    // the ReportContent row further down writes it after InitialED. An empty text
                    // adds no element.
                    if (Gate::Only(QStringLiteral("1.1.3")).Passes() && !o.FReportContent.isEmpty())
                        AddTextElement(root, Names().NSPrefixes[nstEd] + QStringLiteral("ReportContent"),
                                       o.FReportContent);
                },
                nullptr)
            .again(u"PartInfo")
            .since(kAlbumFormat)
            .block(u"InitialED", 1003, &T::FInitialED, "EDRefID", edtInitialED)
            .since(k210)
            .child(u"ReportContent", 1004, &T::FReportContent)
            .since(k210)
            .block(u"PartInfo", 1005, &T::FPartInfo, "PartInfo", edtPartInfo)
            .gate(Gate::Range(k210, kAlbumFormat))
            .table();
    return t;
}

const olecom::DispatchTable& TED220::Table() const {
    using T = TED220;
    // InquiryDate is left out of the element from kAlbumFormat on, though FInquiryDate stays a
    // member; the two codes are required.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .attr(u"InquiryPeriodCode", 1001, &T::FInquiryPeriodCode)
                                               .required()
                                               .attr(u"EDTypeCode", 1002, &T::FEDTypeCode)
                                               .required()
                                               .date(u"InquiryDate", 1003, &T::FInquiryDate)
                                               .gate(Gate::Before(kAlbumFormat)) // not in the bank's ED220
                                               .table();
    return t;
}

const olecom::DispatchTable& TED222::Table() const {
    using T = TED222;
    // A lambda builds the table because sessionElement is a free function taking the builder by
    // reference, which needs a named object and can't sit in the middle of a member chain. Its
    // return type is deduced as a value, so the table doesn't refer to m, which ends with the
    // lambda.
    static const olecom::DispatchTable t = [] {
        Members<T> m(&TESID::ESIDTable());
        // The result of this chain is dropped on purpose: the calls change m itself, and the
        // return statement goes on from there. FSessionID has two written forms, an attribute from
        // 2.6.0 and the Session element of the later album, with kAlbum2021 as the shared border
        // of both gates.
        m.attr(u"BIC", 1001, &T::FBIC)
            .required()
            .attr(u"CashDocNo", 1002, &T::FCashDocNo)
            .required()
            .date(u"CashDocDate", 1003, &T::FCashDocDate)
            .required()
            .attr(u"CashAcc", 1004, &T::FCashAcc)
            .required()
            .attr(u"CashDC", 1005, &T::FCashDC)
            .required()
            .attr(u"Sum", 1006, &T::FSum)
            .required()
            .attr(u"CorrAcc", 1007, &T::FCorrAcc)
            .required()
            .attr(u"SessionID", 1008, &T::FSessionID)
            .gate(Gate::Range(k260, kAlbum2021))
            .readLate()
            .block(u"EDRefID", 1009, &T::FEDRefID, "EDRefID", edtEDRefID);
        // the 2021 album names a Session element after the reference
        return sessionElement(m, Gate::Since(kAlbum2021)).table();
    }();
    return t;
}

const olecom::DispatchTable& TED330::Table() const {
    using T = TED330;
    // Neither row is required; the part block comes ahead of the description.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .block(u"PartInfo", 1001, &T::FPartInfo, "PartInfo", edtPartInfo)
                                               .child(u"CorrectionDescription", 1002, &T::FCorrectionDescription)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED240::Table() const {
    using T = TED240;
    static const olecom::DispatchTable t = [] {
        // Starts from the reference table because the class derives from TEDRefID directly; the
        // information base table would bring in EDReceiver, for which this class has no member.
        Members<T> m(&TEDRefID::RefIDTable());
        m.attr(u"ExchangeTypeCode", 1001, &T::FExchangeTypeCode)
            .required()
            .attr(u"EDTypeNo", 1002, &T::FEDTypeNo)
            .attr(u"SessionID", 1003, &T::FSessionID)
            .gate(Gate::Before(kAlbumFormat)) // the albums name a Session element
            .attr(u"ARMNo", 1004, &T::FARMNo)
            .date(u"InquiryDate", 1005, &T::FInquiryDate);
        // writeSession appends at the end of the element, so this step has to come where the
        // Session belongs among the child elements. The other rows here are attributes, which
        // leaves Session as the one child.
        return sessionElement(m, Gate::Since(kAlbumFormat)).table();
    }();
    return t;
}

const olecom::DispatchTable& TED241List::Table() const {
    using T = TED241List;
    // A time of day is a fraction of a day, so midnight is 0, the same value as a time that was
    // not set, while noon is 0.5. Without alwaysSince an item processed at 00:00:00 would lose its
    // required attribute.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"EDTypeNo", 1001, &T::FEDTypeNo)
                                               .time(u"EDProcessingTime", 1002, &T::FEDProcessingTime)
                                               .alwaysSince(kAlbumFormat) // required, midnight included
                                               .attr(u"TransportFileName", 1003, &T::FTransportFileName)
                                               .block(u"EDRefID", 1004, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED241::Table() const {
    using T = TED241;
    // The list row names two different things: EDRequisiteList is the element an item is written
    // as, and ED241List is the class name of the item, the one registered above. The row's own
    // three names take 1003 to 1005, so a row added to this table has to start at 1006.
    static const olecom::DispatchTable t = Members<T>(&TESID::ESIDTable())
                                               .block(u"PartInfo", 1001, &T::FPartInfo, "PartInfo", edtPartInfo)
                                               .block(u"InitialED", 1002, &T::FInitialED, "EDRefID", edtInitialED)
                                               .list(u"addEDRequisiteList", 1003, u"Count", 1004, u"EDRequisiteList",
                                                     1005, &T::FEDRequisiteList, "ED241List", edtED241List)
                                               .table();
    return t;
}

const olecom::DispatchTable& TED242::Table() const {
    using T = TED242;
    static const olecom::DispatchTable t = [] {
        Members<T> m(&TEDRefID::RefIDTable());
        // SystemCode and the SessionID attribute both end at kAlbumFormat, but just the session
        // lives on in another form, as the Session element added below.
        m.attr(u"RepeatReceptInqCode", 1001, &T::FRepeatReceptInqCode)
            .attr(u"EDTypeNo", 1002, &T::FEDTypeNo)
            .attr(u"SystemCode", 1003, &T::FSystemCode)
            .gate(Gate::Before(kAlbumFormat)) // not in the bank's ED242
            .attr(u"SessionID", 1004, &T::FSessionID)
            .gate(Gate::Before(kAlbumFormat)) // the albums name a Session element
            .attr(u"ARMNo", 1005, &T::FARMNo);
        // Here the Session step comes before the reference block, the reverse of ED222, where it
        // follows. Because the hook appends as it runs, swapping the two calls would swap the
        // elements in the file.
        return sessionElement(m, Gate::Since(kAlbumFormat))
            .block(u"EDRefID", 1006, &T::FEDRefID, "EDRefID", edtEDRefID)
            .table();
    }();
    return t;
}

const olecom::DispatchTable& TED999::Table() const {
    using T = TED999;
    // FCreationDateTime starts at 0, which would otherwise pass for an absent date; always()
    // writes it regardless, so the caller has to set the time before writing.
    static const olecom::DispatchTable t =
        Members<T>(&TEDRefID::RefIDTable())
            .date(u"CreationDateTime", 1001, &T::FCreationDateTime, Form::UtcDateTime)
            .always()
            .table();
    return t;
}

} // namespace paxel
