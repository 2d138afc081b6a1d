// Messages as the bank's schema albums have them: one full message of each
// class that the albums lay out differently, written at a calendar format
// version (the albums' layout) and at the last version of the classes' own
// layout (2015.4.1), each golden checked by hand against the album; files of
// the bank's shape read back (control times as date and time, the status
// under its album name, PartInfo before InitialED, the statement's own
// attributes); the reading order where a read fails part-way; attribute
// texts with their own characters.
#include "Clarifications.h"
#include "ED108.h"
#include "PaymentBlocks.h"
#include "Albums.h"
#include "EDFixture.h"
#include "EIDMessages.h"
#include "InfoMessages.h"
#include "Packet.h"
#include "PaymentDocs.h"
#include "Statements.h"

#include "rtl/DateUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace paxel;
using paxel::test::albumsFolder;
using paxel::test::albumsMissingText;
using paxel::test::albumsThere;
using paxel::test::failureOf;
using paxel::test::skipWithoutAlbums;

namespace {

// Format version of the 2017 album. The same text serves twice: it goes to SetFormatVer to choose
// the layout, and it names both the schema folder and the schema file's suffix, as in
// 2017.4.2/ed/cbr_ed101_v2017.4.2.xsd. Changing it therefore changes which schemas the tests look
// for, not just what the classes write.
const char* const kAlbum = "2017.4.2";
// Format version of the 2021 album, used for the layout and for the schema path in the same way.
// Goldens give a separate text for it just where it differs from the 2017 one; otherwise the 2017
// text is expected at this version too.
const char* const kAlbum2021Ver = "2021.1.0";
// Version at which the classes write their own layout. No schema is looked up for it, so its
// goldens are compared as text alone and are not validated.
const char* const kOwn = "2015.4.1";

// Tests run three hours east of UTC (POSIX TZ sign) on a fixed clock.
class Album : public test::ZoneEastFixture {
protected:
    // The fixture's own set-up runs first and the clock is fixed after it. The clock gives local
    // wall time, 13:11:12, which is 10:11:12 in UTC at three hours east. That is why the ED201 and
    // ED205 goldens expect CtrlTime 13:11:12 in the own layout and 2024-03-05T10:11:12Z at the
    // albums. The clock has to be set before a message is created, since control times are taken
    // without a test setting them.
    void SetUp() override {
        ZoneEastFixture::SetUp();
        rtl::SetClock([] { return rtl::EncodeDateTime(2024, 3, 5, 13, 11, 12, 0); });
    }
    // Undoes the set-up in reverse order. The clock is set through a free function and not through
    // the fixture object, so without this reset the fixed time would carry over into whatever test
    // runs next in the same process.
    void TearDown() override {
        rtl::SetClock(nullptr);
        ZoneEastFixture::TearDown();
    }
};

// Builds the message's XML at the format version in force and returns the text that makeXML leaves
// in FXMLText. The version is thus read at the time of this call and not when the message was
// created: callers may switch the version and call this again on the same object to get the other
// layout.
QString written(TEDBase& ed) {
    ed.makeXML();
    return ed.FXMLText;
}

// The date the messages share, held as a count of days, so whole numbers can be added and taken
// away. kDay - 1 is 2024-03-04, kDay + 5 is 2024-03-10 and kDay + 30 is 2024-04-04, because March
// has 31 days. Goldens hold these results as literals, so moving this date means rewriting them.
const TDateTime kDay = rtl::EncodeDate(2024, 3, 5);

// Fills the three values that identify a message: number, date and author. It is a template so
// that the same lines serve a message itself and a reference block inside one, such as EDRefID or
// InitialED. The default author is the one the payments carry; messages that come from the other
// side pass 4583001999 instead.
template <class T> void ref(T* r, int no, const char* author = "4525545000") {
    r->FEDNo = no;
    r->FEDDate = kDay;
    r->FEDAuthor = QString::fromLatin1(author);
}
// Heads a message with the second author and addresses it to the first, so author and receiver are
// the reverse of a payment's sender. The type must have an FEDReceiver member; the factories for
// messages that go out without a receiver, such as ED240, ED242 and ED999, call ref directly.
template <class T> void head(T& ed, int no) {
    ref(&ed, no, "4583001999");
    ed.FEDReceiver = "4525545000";
}
// Marks a message as part 1 of 2. The block is reached through its script name on the base class,
// so one helper serves each message class that has a PartInfo. Where the block lands in the text
// depends on the version: for ED207 it comes before InitialED at the albums and after it in the
// own layout.
void part(TEDBase* owner) {
    auto p = BlockOf<TPartInfo>(owner, "PartInfo");
    p->FPartNo = 1;
    p->FPartQuantity = 2;
    p->FPartAggregateID = "2024030500001";
}
// Fills the InitialED block with number 44. The EDRefID blocks use 17, so a golden shows at once
// if the two references were swapped, which matters for ED205 and ED276, where a message carries
// both.
void initial(TEDBase* owner) { ref(BlockOf<TEDRefID>(owner, "InitialED").get(), 44); }

// The requisites every payment document carries.
void payment(TEDRefID* d, const char* payerBlock = "Payer", const char* payeeBlock = "Payee") {
    // Number 17 is given to each payment built here. References elsewhere in the goldens point at
    // 17, and a packet holding two payments has to renumber one of them.
    ref(d, 17);
    // The sum is set by script name because the parameter is the base class TEDRefID, shared by
    // the payment classes. A raw currency value has 100 units to the kopeck: 25000000 raw is
    // written as Sum="250000", that is 2500 roubles.
    olecom::PutProperty(d, "Sum", Variant(rtl::Currency::FromRaw(25000000)));
    // The payment's own paper document: number 123, dated one day before the message, so
    // AccDocDate is expected as 2024-03-04 while EDDate is 2024-03-05. The differing dates show a
    // mix-up between the two.
    auto acc = BlockOf<TAccDocRefID>(d, "AccDoc");
    acc->FAccDocNo = "123";
    acc->FAccDocDate = kDay - 1;
    // Runs once for the payer and once for the payee. The names are parameters because ED110 keeps
    // the same requisites in blocks called PayerBrf and PayeeBrf.
    for (const char* side : {payerBlock, payeeBlock}) {
        // Calling the method named after the side returns the block as a dispatch object. Nothing
        // here knows the block's class, which is what lets the full and the short customer blocks
        // share the loop; the properties below are set by name for the same reason.
        rtl::IDispatchLike* c = olecom::CallMethod(d, QLatin1String(side)).ToDispatch();
        // This compares addresses, not characters. It works because the loop variable is a copy of
        // one of the two parameter pointers. A caller that passed the same pointer for both sides
        // would get payer data in both blocks.
        const bool payer = side == payerBlock;
        olecom::PutProperty(c, "PersonalAcc", Variant(payer ? "40702810000000000001" : "40702810900000000002"));
        olecom::PutProperty(c, "INN", Variant(payer ? "7701000001" : "7702000002"));
        // The name is set just where the block turns out to be a TCustomerRU. For another class
        // the cast gives null and the step is passed over; the ED110 goldens, built on the Brf
        // blocks, accordingly expect no Name element.
        if (auto* full = dynamic_cast<TCustomerRU*>(EDFromVariant(Variant(c))))
            full->FName = payer ? "ООО \"Ромашка\"" : "АО \"Василёк\"";
        // The bank block hangs under the side's block, so it is asked for on that block and not on
        // the payment. Payer and payee get different BICs and correspondent accounts, and a golden
        // would show them exchanged.
        auto b = BlockOf<TBankRU>(EDFromVariant(Variant(c)), "Bank");
        b->FBIC = payer ? "044525225" : "044525545";
        b->FCorrespAcc = payer ? "30101810400000000225" : "30101810300000000545";
    }
}

// Adds the tax block with two of its fields. For ED101 and ED108 its place is what differs between
// layouts: the 2017 album wants it before Purpose, the 2021 album and the own layout after.
// PaytReason is given in Cyrillic letters, so it also exercises non-Latin attribute values.
void tax(TEDBase* d) {
    auto dep = BlockOf<TDepartmentalInfo>(d, "DepartmentalInfo");
    dep->FDrawerStatus = "01";
    dep->FPaytReason = "ТП";
}

// A payment order with the tax block and a reference to an initial message. TransKind is not set,
// yet the goldens expect "01", so the value comes from the object's creation. The return makes a
// new EDPtr from the raw pointer while d still holds the object, which relies on the reference
// count being kept in the object itself; the other factories here return in the same way.
EDPtr fullED101() {
    auto d = CreateAs<TED101>("ED101");
    payment(d.get());
    d->FPaytKind = 4;
    d->FPriority = 5;
    d->FReceiptDate = kDay;
    d->FSystemCode = "02";
    d->FPurpose = "Оплата по счёту №7";
    tax(d.get());
    initial(d.get());
    return EDPtr(d.get());
}

// A payment request with dates on both sides of the message's own: dispatched on 2024-03-03,
// received on 2024-03-05, maturing on 2024-03-10. TransKind "02" is expected without being set.
// There is no tax block, so the text is the same at the albums and in the own layout.
EDPtr fullED103() {
    auto d = CreateAs<TED103>("ED103");
    payment(d.get());
    d->FPriority = 5;
    d->FPaytCondition = 1;
    d->FAcptTerm = 5;
    d->FDocDispatchDate = kDay - 2;
    d->FReceiptDate = kDay;
    d->FMaturityDate = kDay + 5;
    d->FAcptSum = rtl::Currency::FromRaw(25000000);
    d->FSystemCode = "02";
    d->FPurpose = "Требование по договору №3";
    return EDPtr(d.get());
}

// A collection order, with the collecting bank's receipt date one day before the receipt date so
// the two attributes can be told apart. The goldens expect TransKind "06" although it is not set
// here. Its tax block follows Purpose in both layouts, unlike that of ED101.
EDPtr fullED104() {
    auto d = CreateAs<TED104>("ED104");
    payment(d.get());
    d->FPriority = 3;
    d->FReceiptDateCollectBank = kDay - 1;
    d->FReceiptDate = kDay;
    d->FSystemCode = "02";
    d->FPurpose = "Взыскание по решению суда";
    tax(d.get());
    return EDPtr(d.get());
}

// A partial payment order; TransKind "16" is expected without being set, while the PartialPayt
// block has its own TransKind, "02", set below. The block is written last, after InitialED, at
// each of the tested versions.
EDPtr fullED105() {
    auto d = CreateAs<TED105>("ED105");
    payment(d.get());
    d->FPriority = 5;
    d->FTransContent = "Частичная оплата";
    d->FSystemCode = "02";
    d->FPurpose = "Оплата по требованию №3";
    tax(d.get());
    initial(d.get());
    auto p = BlockOf<TPartialPayt>(d.get(), "PartialPayt");
    p->FPaytNo = "1";
    p->FTransKind = "02";
    p->FSumResidualPayt = rtl::Currency::FromRaw(5000000);
    // PartialPayt carries a document reference of its own, apart from the payment's. It is asked
    // for on the block, not on the message, and gets number 3 and the date 2024-03-02, so the
    // golden can tell it from document 123 of 2024-03-04.
    auto pa = BlockOf<TAccDocRefID>(p.get(), "AccDoc");
    pa->FAccDocNo = "3";
    pa->FAccDocDate = kDay - 3;
    return EDPtr(d.get());
}

// The shortened payment, whose customer blocks go by other names, hence the two arguments.
// PaytKind is set so that the goldens can show it written in the own layout and left out at the
// albums.
EDPtr fullED110() {
    auto d = CreateAs<TED110>("ED110");
    payment(d.get(), "PayerBrf", "PayeeBrf");
    d->FPaytKind = 4;
    d->FTransKind = "01";
    d->FPriority = 5;
    d->FSystemCode = "02";
    return EDPtr(d.get());
}

// A control message reporting an error. CtrlTime is not set: it comes from the fixed clock when
// the object is created. The albums write it as a date and time in UTC, the own layout as a bare
// local time, so one object yields 2024-03-05T10:11:12Z and 13:11:12.
EDPtr fullED201() {
    auto d = CreateAs<TED201>("ED201");
    head(*d, 700123);
    d->FCtrlCode = "3008";
    d->FAnnotation = "Ошибка в реквизитах получателя";
    d->FErrorDiagnostic = "БИК не найден";
    d->FMsgID = "A1B2C3";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// Carries both references, InitialED with 44 and EDRefID with 17, in that order in the text. As
// with ED201, the control time is left to the clock, and its form is the one thing that differs
// between the layouts.
EDPtr fullED205() {
    auto d = CreateAs<TED205>("ED205");
    head(*d, 800001);
    d->FStatusStateCode = "03";
    d->FBalance = rtl::Currency::FromRaw(15000000);
    d->FCtrlCode = "0000";
    d->FAnnotation = "Помещён в очередь";
    initial(d.get());
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// A confirmation of a debit or credit. DC is not set here and the goldens expect "1". PaytKind and
// SessionID are given so that the 2021 golden can show them dropped. TransTime stays a plain time
// of day at each version, without the change to UTC that control times undergo.
EDPtr fullED206() {
    auto d = CreateAs<TED206>("ED206");
    head(*d, 500017);
    d->FAcc = "40702810000000000001";
    d->FBICCorr = "044525545";
    d->FSum = rtl::Currency::FromRaw(25000000);
    d->FTransDate = kDay;
    d->FTransTime = rtl::EncodeTime(10, 11, 12, 0);
    d->FCorrAcc = "40702810900000000002";
    d->FVDKCode = 1;
    d->FPaytKind = 4;
    d->FSessionID = "2";
    auto acc = BlockOf<TAccDocRefID>(d.get(), "AccDoc");
    acc->FAccDocNo = "123";
    acc->FAccDocDate = kDay - 1;
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// A list of messages by status. QuantityED and Sum are not set here, yet the goldens expect 2 and
// 30000: they follow from the items, 10000 + 20000 kopecks. EDDayNo and MessageNo are given so
// that the 2021 golden can show them left out.
EDPtr fullED207() {
    auto d = CreateAs<TED207>("ED207");
    head(*d, 800002);
    d->FStatusCode = "05";
    d->FEDDayNo = 3;
    d->FMessageNo = 1;
    initial(d.get());
    part(d.get());
    for (int i = 0; i < 2; ++i) {
        // Each call of the add method appends a new item and returns it. The first item gets
        // 1000000 raw, 10000 kopecks, and the file date 2024-03-05; the second twice that sum and
        // the day before. References 17 and 18 show that the order of adding is the order of
        // writing.
        auto item = BlockOf<TEDInfo>(d.get(), "addEDInfo");
        item->FSum = rtl::Currency::FromRaw((i + 1) * 1000000LL);
        item->FFileDate = kDay - i;
        ref(BlockOf<TEDRefID>(item.get(), "EDRefID").get(), 17 + i);
    }
    return EDPtr(d.get());
}

// The account statement, the message whose layouts differ most here. BIC, InquirySession and
// ArrestSum are written at the albums and not in the own layout; RTGSRedistLiquidCode is gone in
// 2021; a transaction's AccDocDate is written in 2021 alone. Members are filled for each of these,
// so a golden that lacks one shows a choice of the layout and not a missing value.
EDPtr fullED211() {
    auto d = CreateAs<TED211>("ED211");
    head(*d, 900001);
    d->FAbstractKind = "1";
    d->FBIC = "044525000";
    d->FAcc = "30101810400000000225";
    d->FAbstractDate = kDay;
    d->FLastMovetDate = kDay - 1;
    d->FBeginTime = rtl::EncodeTime(6, 0, 0, 0);
    d->FEndTime = rtl::EncodeTime(15, 30, 0, 0);
    // The figures agree with one another: 10000000 kopecks on entry, less 25000 debited, plus 5000
    // credited, leaves 9980000 on exit. The two transactions below carry those same turnovers.
    d->FEnterBal = rtl::Currency::FromRaw(1000000000);
    d->FOutBal = rtl::Currency::FromRaw(998000000);
    d->FDebetSum = rtl::Currency::FromRaw(2500000);
    d->FCreditSum = rtl::Currency::FromRaw(500000);
    d->FInquirySession = "3";
    d->FArrestSum = rtl::Currency::FromRaw(10000000);
    d->FRTGSRedistLiquidCode = "1";
    initial(d.get());
    part(d.get());
    for (int i = 0; i < 2; ++i) {
        // One debit and one credit line: DC "1" with 25000 kopecks and DC "2" with 5000, matching
        // DebetSum and CreditSum above. Document numbers 123 and 124 and references 17 and 18 keep
        // the lines apart.
        auto t = BlockOf<TTransInfo>(d.get(), "addTransInfo");
        t->FAccDocNo = QString::number(123 + i);
        t->FAccDocDate = kDay - 1;
        t->FTransKind = "01";
        t->FBICCorr = "044525545";
        t->FPayerPersonalAcc = "40702810000000000001";
        t->FPayeePersonalAcc = "40702810900000000002";
        t->FTurnoverKind = "1";
        t->FDC = i == 0 ? "1" : "2";
        t->FSum = rtl::Currency::FromRaw(i == 0 ? 2500000 : 500000);
        ref(BlockOf<TEDRefID>(t.get(), "EDRefID").get(), 17 + i);
    }
    return EDPtr(d.get());
}

// Carries a whole payment inside itself. The status is put in FStatusCode and is written as
// StatusStateCode at the albums, as StatusCode in the own layout. QuantityED 1 and Sum 250000 are
// expected without being set and match the one copy added.
EDPtr fullED215() {
    auto d = CreateAs<TED215>("ED215");
    head(*d, 800003);
    d->FStatusCode = "05";
    initial(d.get());
    part(d.get());
    // The payment goes in through the script method, wrapped in a variant. It is written afresh
    // with its parent, so the nested ED101 also follows the version in force: its tax block moves
    // around Purpose just as in the ED101 goldens.
    auto copy = olecom::CallMethod(d.get(), "addEDCopy", {olecom::Conv<EDPtr>::to(fullED101())});
    // What the add method returns is the EDCopy wrapper and not the payment, so the control code
    // lands on the EDCopy element, outside the nested ED101.
    dynamic_cast<TEDCopy*>(EDFromVariant(copy))->FCtrlCode = "0000";
    return EDPtr(d.get());
}

// Credit limits. FCreditLimit of 100000000 raw is written as 1000000 kopecks. The document under
// the limit is a TAccDocInfo, which has a sum of its own besides number and date, unlike the plain
// AccDoc of a payment.
EDPtr fullED217() {
    auto d = CreateAs<TED217>("ED217");
    head(*d, 800004);
    d->FInfoDate = kDay;
    d->FBIC = "044525225";
    d->FCorrespAcc = "30101810400000000225";
    initial(d.get());
    part(d.get());
    auto c = BlockOf<TCreditInfo>(d.get(), "addCreditInfo");
    c->FCreditOperation = "1";
    c->FCreditLimit = rtl::Currency::FromRaw(100000000);
    c->FEndTime = rtl::EncodeTime(16, 0, 0, 0);
    auto doc = BlockOf<TAccDocInfo>(c.get(), "AccDocInfo");
    doc->FAccDocNo = "123";
    doc->FAccDocDate = kDay - 1;
    doc->FSum = rtl::Currency::FromRaw(25000000);
    return EDPtr(d.get());
}

// A report with a text body. Its blocks are reordered between the layouts: the albums write
// PartInfo, InitialED, ReportContent, while the own layout writes InitialED, ReportContent,
// PartInfo.
EDPtr fullED219() {
    auto d = CreateAs<TED219>("ED219");
    head(*d, 800005);
    d->FReportID = "0000001";
    d->FReportDate = kDay;
    d->FReportContent = "Отчёт";
    initial(d.get());
    part(d.get());
    return EDPtr(d.get());
}

// A statement of the day with one short copy in it. The balances agree: 10000000 kopecks on entry
// less the one debit of 250000 leaves 9750000, and DebetQuantity is 1. The layouts differ in the
// order of PartInfo and InitialED.
EDPtr fullED221() {
    auto d = CreateAs<TED221>("ED221");
    head(*d, 800006);
    d->FAcc = "30101810400000000225";
    d->FTransDate = kDay;
    d->FAbstractDate = kDay;
    d->FEndTime = rtl::EncodeTime(15, 30, 0, 0);
    d->FEnterBal = rtl::Currency::FromRaw(1000000000);
    d->FOutBal = rtl::Currency::FromRaw(975000000);
    d->FDebetSum = rtl::Currency::FromRaw(25000000);
    d->FDebetQuantity = 1;
    initial(d.get());
    part(d.get());
    auto brf = BlockOf<TEDCopyBrf>(d.get(), "addEDCopyBrf");
    brf->FSum = rtl::Currency::FromRaw(25000000);
    ref(BlockOf<TEDRefID>(brf.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// The receiver, kind, sum and both BICs are filled although the own layout writes none of them:
// there the message is down to its header and EDRefID. The album golden shows them present, so the
// pair proves that the layout decides and the data is not lost.
EDPtr fullED275() {
    auto d = CreateAs<TED275>("ED275");
    ref(d.get(), 800007, "4583001999");
    d->FEDReceiver = "4525545000";
    d->FTransKind = "02";
    d->FSum = rtl::Currency::FromRaw(25000000);
    d->FPayerBIC = "044525225";
    d->FPayeeBIC = "044525545";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// Holds InitialED and EDRefID, whose order is what the two layouts disagree on: InitialED first at
// the albums, EDRefID first in the own layout. Filling just one of them would leave that
// difference untested.
EDPtr fullED276() {
    auto d = CreateAs<TED276>("ED276");
    ref(d.get(), 800008, "4583001999");
    d->FEDReceiver = "4525545000";
    d->FInfoCode = 1;
    initial(d.get());
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

EDPtr fullED202() {
    auto d = CreateAs<TED202>("ED202");
    head(*d, 800009);
    d->FEDInquiryCode = "RSTS";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// SystemCode is set because the 2017 album alone writes it; the 2021 album and the own layout
// leave it out. The packet of information messages reuses this message, so the same difference
// shows up nested there.
EDPtr fullED204() {
    auto d = CreateAs<TED204>("ED204");
    head(*d, 800019);
    d->FCode = "1";
    d->FSystemCode = "02";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// An answer to a payment request, accepted in part: 200000 of 250000 kopecks, with 50000 refused.
// The albums write the presented sum, SumPT, and call the reference InitialED; the own layout
// writes the refused sum, AcptDenialSum, and calls the same reference EDRefID. One member, filled
// once, thus appears under two element names.
EDPtr fullED214() {
    auto d = CreateAs<TED214>("ED214");
    head(*d, 800020);
    d->FAcptCode = "2";
    d->FSumPT = rtl::Currency::FromRaw(25000000);
    d->FAcptSum = rtl::Currency::FromRaw(20000000);
    d->FAcptDenialSum = rtl::Currency::FromRaw(5000000);
    d->FViolation = "Частичный акцепт по п. 3 договора";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

EDPtr fullED208() {
    auto d = CreateAs<TED208>("ED208");
    head(*d, 800010);
    d->FResultCode = "1";
    d->FCtrlCode = "0000";
    d->FAnnotation = "Принят";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// A request for a statement over part of a day, 06:00 to 12:00. Times of day set this way are
// written as they stand, with no shift to UTC, and the text is the same in both layouts.
EDPtr fullED210() {
    auto d = CreateAs<TED210>("ED210");
    head(*d, 800011);
    d->FAbstractRequest = "1";
    d->FAbstractDate = kDay;
    d->FBeginTime = rtl::EncodeTime(6, 0, 0, 0);
    d->FEndTime = rtl::EncodeTime(12, 0, 0, 0);
    d->FAcc = "30101810400000000225";
    d->FSessionID = "1";
    d->FBIC = "044525225";
    return EDPtr(d.get());
}

// A cash operation. The session is one member with two written forms: an attribute SessionID in
// the 2017 album and the own layout, and a Session element holding a SessionID element, placed
// after EDRefID, in the 2021 album.
EDPtr fullED222() {
    auto d = CreateAs<TED222>("ED222");
    head(*d, 800012);
    d->FBIC = "044525000";
    d->FCashDocNo = "15";
    d->FCashDocDate = kDay;
    d->FCashAcc = "20201810000000000001";
    d->FCashDC = "1";
    d->FSum = rtl::Currency::FromRaw(5000000);
    d->FCorrAcc = "30101810400000000225";
    d->FSessionID = "2";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// An account's mode with a period of 30 days: 2024-03-05 to 2024-04-04. The 2021 album has no
// schema for this message, so there its text is still compared but not validated.
EDPtr fullED209() {
    auto d = CreateAs<TED209>("ED209");
    head(*d, 800013);
    d->FOperatingModeCode = "01";
    d->FBeginDate = kDay;
    d->FEndDate = kDay + 30;
    d->FBIC = "044525225";
    d->FAcc = "30101810400000000225";
    d->FAnnotation = "Режим установлен";
    initial(d.get());
    return EDPtr(d.get());
}

// Lists processed messages. A list entry is itself a reference, number 17 with date and author as
// attributes, and also contains an EDRefID block with number 16. The two numbers must differ for
// the golden to show which went where.
EDPtr fullED241() {
    auto d = CreateAs<TED241>("ED241");
    head(*d, 800014);
    initial(d.get());
    part(d.get());
    auto item = BlockOf<TED241List>(d.get(), "addEDRequisiteList");
    ref(item.get(), 17);
    item->FEDTypeNo = "ED101";
    item->FEDProcessingTime = rtl::EncodeTime(10, 0, 5, 0);
    item->FTransportFileName = "ED101_17.xml";
    ref(BlockOf<TEDRefID>(item.get(), "EDRefID").get(), 16);
    return EDPtr(d.get());
}

EDPtr fullED218() {
    auto d = CreateAs<TED218>("ED218");
    head(*d, 800015);
    d->FReportID = "0000001";
    d->FReportDate = kDay;
    d->FMakingStatusCode = "1";
    return EDPtr(d.get());
}

// InquiryDate is set though the albums do not write it; the own layout does. The 2021 album has no
// schema for this message either.
EDPtr fullED220() {
    auto d = CreateAs<TED220>("ED220");
    head(*d, 800016);
    d->FInquiryPeriodCode = "1";
    d->FEDTypeCode = "2";
    d->FInquiryDate = kDay;
    return EDPtr(d.get());
}

EDPtr fullED330() {
    auto d = CreateAs<TED330>("ED330");
    head(*d, 800017);
    part(d.get());
    d->FCorrectionDescription = "Рейс перенесён на 15:00";
    return EDPtr(d.get());
}

EDPtr fullED203() {
    auto d = CreateAs<TED203>("ED203");
    head(*d, 800018);
    d->FAcc = "30101810400000000225";
    d->FStatusCode = "05";
    d->FGroupInquiryCode = "1";
    return EDPtr(d.get());
}

// The session is written as an attribute in the own layout and as a Session element at the albums,
// where it leaves the attribute list between EDTypeNo and ARMNo. The message has no receiver, so
// it is headed through ref with the second author.
EDPtr fullED240() {
    auto d = CreateAs<TED240>("ED240");
    ref(d.get(), 800019, "4583001999");
    d->FExchangeTypeCode = "1";
    d->FEDTypeNo = "ED101";
    d->FSessionID = "2";
    d->FARMNo = "01";
    d->FInquiryDate = kDay;
    return EDPtr(d.get());
}

// SystemCode and SessionID are both set, and both are treated differently by the layouts: the own
// layout writes them as attributes, while the albums drop the first and turn the second into a
// Session element before EDRefID.
EDPtr fullED242() {
    auto d = CreateAs<TED242>("ED242");
    ref(d.get(), 800020, "4583001999");
    d->FRepeatReceptInqCode = "1";
    d->FEDTypeNo = "ED101";
    d->FSystemCode = "02";
    d->FSessionID = "2";
    d->FARMNo = "01";
    ref(BlockOf<TEDRefID>(d.get(), "EDRefID").get(), 17);
    return EDPtr(d.get());
}

// A clarification request. The reference to the payment in question is called OriginalEPD here,
// and the details sit one block further down, so each nested block is asked for on the object
// returned by the step before.
EDPtr fullED243() {
    auto d = CreateAs<TED243>("ED243");
    head(*d, 800021);
    d->FEDDefineRequestCode = "01";
    ref(BlockOf<TEDRefID>(d.get(), "OriginalEPD").get(), 17);
    auto info = BlockOf<TEDDefineRequestInfo>(d.get(), "EDDefineRequestInfo");
    info->FAccDocNo = "123";
    info->FAccDocDate = kDay - 1;
    info->FPayerAcc = "40702810000000000001";
    info->FPayeeAcc = "40702810900000000002";
    info->FSum = rtl::Currency::FromRaw(25000000);
    info->FPayerName = "ООО \"Ромашка\"";
    info->FEDDefineRequestText = "Уточните назначение платежа";
    // The method that adds a field is called AppendToEDFieldList, but the element written is
    // EDFieldList. Number and value become child elements FieldNo and FieldValue, not attributes.
    auto field = BlockOf<TEDFieldList>(info.get(), "AppendToEDFieldList");
    field->FFieldNo = "24";
    field->FFieldValue = "Оплата";
    return EDPtr(d.get());
}

// A payment covering a register of transfers. Like ED101 it has the tax block before Purpose at
// the 2017 album and after it in the other two layouts; the register's entries come last in each
// of them.
EDPtr fullED108() {
    auto d = CreateAs<TED108>("ED108");
    payment(d.get());
    // TransKind is left at its default, as a script written for ED101 leaves it.
    d->FPriority = 5;
    d->FSystemCode = "02";
    d->FPurpose = "Перечисление по реестру";
    tax(d.get());
    // One entry of the register, equal in sum to the payment itself: 250000 kopecks. The payee's
    // account and the tax field each sit in a nested block of the entry, so the goldens also fix
    // their order around TransactionPurpose: payee, purpose, tax.
    auto t = BlockOf<TCreditTransferTransactionInfo>(d.get(), "AppendCreditTransferTransactionInfo");
    t->FTransactionID = 1;
    t->FPayerDocNo = 10;
    t->FPayerDocDate = kDay - 1;
    t->FTransactionDate = kDay;
    t->FTransactionSum = rtl::Currency::FromRaw(25000000);
    t->FTransactionPurpose = "Пенсия";
    BlockOf<TTransactionPayeeInfo>(t.get(), "TransactionPayeeInfo")->FAcc = "40817810000000000003";
    BlockOf<TCTTDepartmentalInfo>(t.get(), "CTTDepartmentalInfo")->FF101R = "01";
    return EDPtr(d.get());
}

// The answer to a clarification request, with both codes, the original payment and the initial
// request. Besides the short attributes it holds texts written as child elements, in the order
// PayerLongName, Purpose, EDDefineAnswerText, which is not the order they are assigned in.
EDPtr fullED244() {
    auto d = CreateAs<TED244>("ED244");
    head(*d, 800022);
    d->FEDDefineRequestCode = "01";
    d->FEDDefineAnswerCode = "02";
    ref(BlockOf<TEDRefID>(d.get(), "OriginalEPD").get(), 17);
    auto info = BlockOf<TEDDefineAnswerInfo>(d.get(), "EDDefineAnswerInfo");
    info->FAccDocNo = "123";
    info->FAccDocDate = kDay - 1;
    info->FPayerAcc = "40702810000000000001";
    info->FPayerINN = "7701000001";
    info->FSum = rtl::Currency::FromRaw(25000000);
    info->FPayerLongName = "Общество с ограниченной ответственностью \"Ромашка\"";
    info->FPurpose = "Оплата по счёту №7";
    info->FEDDefineAnswerText = "Назначение подтверждено";
    info->FEnterDate = kDay;
    info->FPayeeBIC = "044525545";
    initial(d.get());
    return EDPtr(d.get());
}

// Unlike a control time, this value is taken as UTC already: 10:00 goes out as 10:00:00Z, with no
// three-hour shift, in both layouts.
EDPtr fullED999() {
    auto d = CreateAs<TED999>("ED999");
    ref(d.get(), 800023, "4583001999");
    d->FCreationDateTime = rtl::EncodeDateTime(2024, 3, 5, 10, 0, 0, 0); // (held in UTC)
    return EDPtr(d.get());
}

// A packet of two payments. EDQuantity 2 and Sum 500000 are not set here and follow from the
// contents, 250000 twice. SessionID is given so that the 2021 golden can show it absent.
EDPtr fullPacketEPD() {
    auto p = CreateAs<TPacketEPD>("PacketEPD");
    ref(p.get(), 700001);
    p->FSystemCode = "02";
    p->FSessionID = "1";
    p->addED(fullED101());
    auto second = p->addED(fullED103());
    // Both payment factories number their message 17, so the second is renumbered once it is in
    // the packet. The change is made on the object that addED returned, and the golden's EDNo="18"
    // shows that this is the one the packet writes.
    dynamic_cast<TED103*>(second.get())->FEDNo = 18;
    return EDPtr(p.get());
}

// A packet of information messages, chosen so that its members change with the version: ED206
// loses PaytKind and SessionID in 2021, and ED204 has SystemCode in 2017 alone. No EDQuantity is
// expected for a packet built here; a packet read from a file that has one keeps it, which a later
// test checks.
EDPtr fullPacketESID() {
    auto p = CreateAs<TPacketESID>("PacketESID");
    head(*p, 800024);
    p->FEDCreationTime = rtl::EncodeTime(13, 0, 0, 0);
    p->FSessionID = "1";
    p->addED(fullED206());
    p->addED(fullED204());
    return EDPtr(p.get());
}

// A packet of the two messages ED275 and ED276, both of which differ between album and own layout,
// one in its attributes and the other in the order of its references. The packet's own header
// stays the same, so the golden shows the version reaching the members.
EDPtr fullPacketEID() {
    auto p = CreateAs<TPacketEID>("PacketEID");
    ref(p.get(), 800025, "4583001999");
    p->FEDReceiver = "4525545000";
    p->FEDCreationTime = rtl::EncodeTime(13, 0, 0, 0);
    p->addED(fullED275());
    p->addED(fullED276());
    return EDPtr(p.get());
}

// One message of a class as written at the albums' versions and in the
// classes' own layout; album2021 where the 2021 album's layout differs
// from the 2017 one (null: the same text).
struct Golden {
    // Doubles as the root element's name, the class name the tests create from and, in lower case,
    // the middle part of the schema's file name. A row with a name that fits no schema fails the
    // validating test.
    const char* name;
    // Makes a new message at each call, so tests may alter or load what they get without touching
    // another test's data. Call it after choosing the format version, as the tests here do.
    std::function<EDPtr()> make;
    const char* album;               // at kAlbum
    const char* own;                 // at kOwn
    const char* album2021 = nullptr; // at kAlbum2021Ver
};

// The table of expected texts, one row per message. Each literal is the complete message on one
// line, attributes in the order written, so a change of order fails as surely as a change of
// value. A row with two texts means the 2021 album expects the 2017 text. When a factory gains a
// field, each text of its row that writes it has to be changed, and so do the packets and the
// ED215 row that embed the message.
std::vector<Golden> goldens() {
    return {
        {"ED101", fullED101,
         "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2024-03-05\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><Purpose>Оплата по счёту №7</Purpose><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED101>",
         "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2024-03-05\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo DrawerStatus=\"01\" PaytReason=\"ТП\"/>"
         "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED101>",
         "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2024-03-05\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101>"},
        {"ED103", fullED103,
         "<ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"02\" Priority=\"5\" PaytCondition=\"1\" AcptTerm=\"5\""
         " DocDispatchDate=\"2024-03-03\" ReceiptDate=\"2024-03-05\" MaturityDate=\"2024-03-10\""
         " AcptSum=\"250000\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Требование по договору №3</Purpose></ED103>",
         "<ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"02\" Priority=\"5\" PaytCondition=\"1\" AcptTerm=\"5\""
         " DocDispatchDate=\"2024-03-03\" ReceiptDate=\"2024-03-05\" MaturityDate=\"2024-03-10\""
         " AcptSum=\"250000\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Требование по договору №3</Purpose></ED103>"},
        {"ED104", fullED104,
         "<ED104 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"06\" Priority=\"3\" ReceiptDateCollectBank=\"2024-03-04\""
         " ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Взыскание по решению суда</Purpose><DepartmentalInfo DrawerStatus=\"01\""
         " PaytReason=\"ТП\"/></ED104>",
         "<ED104 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"06\" Priority=\"3\" ReceiptDateCollectBank=\"2024-03-04\""
         " ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Взыскание по решению суда</Purpose><DepartmentalInfo DrawerStatus=\"01\""
         " PaytReason=\"ТП\"/></ED104>"},
        {"ED105", fullED105,
         "<ED105 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"16\" Priority=\"5\" TransContent=\"Частичная оплата\" SystemCode=\"02\"><AccDoc"
         " AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\""
         " INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank BIC=\"044525225\""
         " CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по требованию №3</Purpose>"
         "<DepartmentalInfo DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><PartialPayt PaytNo=\"1\" TransKind=\"02\""
         " SumResidualPayt=\"50000\"><AccDoc AccDocNo=\"3\" AccDocDate=\"2024-03-02\"/></PartialPayt></ED105>",
         "<ED105 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"16\" Priority=\"5\" TransContent=\"Частичная оплата\" SystemCode=\"02\"><AccDoc"
         " AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\""
         " INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank BIC=\"044525225\""
         " CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по требованию №3</Purpose>"
         "<DepartmentalInfo DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><PartialPayt PaytNo=\"1\" TransKind=\"02\""
         " SumResidualPayt=\"50000\"><AccDoc AccDocNo=\"3\" AccDocDate=\"2024-03-02\"/></PartialPayt></ED105>"},
        {"ED108", fullED108,
         "<ED108 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" "
         "AccDocDate=\"2024-03-04\"/>"
         "<Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><Purpose>Перечисление по реестру</Purpose>"
         "<CreditTransferTransactionInfo TransactionID=\"1\" PayerDocNo=\"10\" PayerDocDate=\"2024-03-04\""
         " TransactionDate=\"2024-03-05\" TransactionSum=\"250000\"><TransactionPayeeInfo"
         " Acc=\"40817810000000000003\"/><TransactionPurpose>Пенсия</TransactionPurpose>"
         "<CTTDepartmentalInfo F101R=\"01\"/></CreditTransferTransactionInfo></ED108>",
         "<ED108 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\" "
         "AccDocDate=\"2024-03-04\"/>"
         "<Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
         "<Purpose>Перечисление по реестру</Purpose><DepartmentalInfo DrawerStatus=\"01\" PaytReason=\"ТП\"/>"
         "<CreditTransferTransactionInfo TransactionID=\"1\" PayerDocNo=\"10\" PayerDocDate=\"2024-03-04\""
         " TransactionDate=\"2024-03-05\" TransactionSum=\"250000\"><TransactionPayeeInfo"
         " Acc=\"40817810000000000003\"/><TransactionPurpose>Пенсия</TransactionPurpose>"
         "<CTTDepartmentalInfo F101R=\"01\"/></CreditTransferTransactionInfo></ED108>",
         "<ED108 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО"
         " \"Ромашка\"</Name><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Перечисление по реестру</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><CreditTransferTransactionInfo TransactionID=\"1\""
         " PayerDocNo=\"10\" PayerDocDate=\"2024-03-04\" TransactionDate=\"2024-03-05\""
         " TransactionSum=\"250000\"><TransactionPayeeInfo"
         " Acc=\"40817810000000000003\"/><TransactionPurpose>Пенсия</TransactionPurpose><CTTDepartmentalInfo"
         " F101R=\"01\"/></CreditTransferTransactionInfo></ED108>"},
        {"ED110", fullED110,
         "<ED110 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><PayerBrf PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></PayerBrf><PayeeBrf"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></PayeeBrf></ED110>",
         "<ED110 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc"
         " AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><PayerBrf PersonalAcc=\"40702810000000000001\""
         " INN=\"7701000001\"><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></PayerBrf>"
         "<PayeeBrf PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></PayeeBrf></ED110>"},
        {"ED201", fullED201,
         "<ED201 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700123\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" CtrlCode=\"3008\" CtrlTime=\"2024-03-05T10:11:12Z\">"
         "<Annotation>Ошибка в реквизитах получателя</Annotation>"
         "<ErrorDiagnostic>БИК не найден</ErrorDiagnostic><MsgID>A1B2C3</MsgID><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED201>",
         "<ED201 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700123\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" CtrlCode=\"3008\" CtrlTime=\"13:11:12\">"
         "<Annotation>Ошибка в реквизитах получателя</Annotation>"
         "<ErrorDiagnostic>БИК не найден</ErrorDiagnostic><MsgID>A1B2C3</MsgID><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED201>"},
        {"ED202", fullED202,
         "<ED202 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800009\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDInquiryCode=\"RSTS\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED202>",
         "<ED202 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800009\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDInquiryCode=\"RSTS\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED202>"},
        {"ED203", fullED203,
         "<ED203 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800018\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Acc=\"30101810400000000225\" StatusCode=\"05\" GroupInquiryCode=\"1\"/>",
         "<ED203 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800018\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Acc=\"30101810400000000225\" StatusCode=\"05\" GroupInquiryCode=\"1\"/>"},
        {"ED204", fullED204,
         "<ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Code=\"1\" SystemCode=\"02\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED204>",
         "<ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Code=\"1\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED204>",
         "<ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Code=\"1\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED204>"},
        {"ED205", fullED205,
         "<ED205 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusStateCode=\"03\" Balance=\"150000\" CtrlCode=\"0000\""
         " CtrlTime=\"2024-03-05T10:11:12Z\"><Annotation>Помещён в очередь</Annotation><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED205>",
         "<ED205 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusStateCode=\"03\" Balance=\"150000\" CtrlCode=\"0000\""
         " CtrlTime=\"13:11:12\"><Annotation>Помещён в очередь</Annotation><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED205>"},
        {"ED206", fullED206,
         "<ED206 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"500017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Acc=\"40702810000000000001\" BICCorr=\"044525545\" Sum=\"250000\""
         " TransDate=\"2024-03-05\" TransTime=\"10:11:12\" CorrAcc=\"40702810900000000002\" DC=\"1\""
         " VDKCode=\"1\" PaytKind=\"4\" SessionID=\"2\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/>"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED206>",
         "<ED206 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"500017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Acc=\"40702810000000000001\" BICCorr=\"044525545\" Sum=\"250000\""
         " TransDate=\"2024-03-05\" TransTime=\"10:11:12\" CorrAcc=\"40702810900000000002\" DC=\"1\""
         " VDKCode=\"1\" PaytKind=\"4\" SessionID=\"2\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/>"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED206>",
         "<ED206 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"500017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" Acc=\"40702810000000000001\" BICCorr=\"044525545\" Sum=\"250000\""
         " TransDate=\"2024-03-05\" TransTime=\"10:11:12\" CorrAcc=\"40702810900000000002\" DC=\"1\""
         " VDKCode=\"1\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED206>"},
        {"ED207", fullED207,
         "<ED207 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800002\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusCode=\"05\" QuantityED=\"2\" Sum=\"30000\" EDDayNo=\"3\""
         " MessageNo=\"1\"><PartInfo PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/>"
         "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDInfo Sum=\"10000\""
         " FileDate=\"2024-03-05\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
         "</EDInfo><EDInfo Sum=\"20000\" FileDate=\"2024-03-04\"><EDRefID EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></EDInfo></ED207>",
         "<ED207 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800002\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusCode=\"05\" QuantityED=\"2\" Sum=\"30000\" EDDayNo=\"3\""
         " MessageNo=\"1\"><InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><PartInfo"
         " PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><EDInfo Sum=\"10000\""
         " FileDate=\"2024-03-05\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
         "</EDInfo><EDInfo Sum=\"20000\" FileDate=\"2024-03-04\"><EDRefID EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></EDInfo></ED207>",
         "<ED207 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800002\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusCode=\"05\" QuantityED=\"2\" Sum=\"30000\"><PartInfo PartNo=\"1\""
         " PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDInfo Sum=\"10000\" FileDate=\"2024-03-05\"><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDInfo><EDInfo Sum=\"20000\""
         " FileDate=\"2024-03-04\"><EDRefID EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></EDInfo></ED207>"},
        {"ED208", fullED208,
         "<ED208 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800010\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ResultCode=\"1\" CtrlCode=\"0000\"><Annotation>Принят</Annotation>"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED208>",
         "<ED208 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800010\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ResultCode=\"1\" CtrlCode=\"0000\"><Annotation>Принят</Annotation>"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED208>"},
        {"ED209", fullED209,
         "<ED209 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800013\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" OperatingModeCode=\"01\" BeginDate=\"2024-03-05\" EndDate=\"2024-04-04\""
         " BIC=\"044525225\" Acc=\"30101810400000000225\"><Annotation>Режим установлен</Annotation><InitialED"
         " EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED209>",
         "<ED209 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800013\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" OperatingModeCode=\"01\" BeginDate=\"2024-03-05\" EndDate=\"2024-04-04\""
         " BIC=\"044525225\" Acc=\"30101810400000000225\"><Annotation>Режим установлен</Annotation><InitialED"
         " EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED209>"},
        {"ED210", fullED210,
         "<ED210 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800011\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AbstractRequest=\"1\" AbstractDate=\"2024-03-05\" BeginTime=\"06:00:00\""
         " EndTime=\"12:00:00\" Acc=\"30101810400000000225\" SessionID=\"1\" BIC=\"044525225\"/>",
         "<ED210 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800011\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AbstractRequest=\"1\" AbstractDate=\"2024-03-05\" BeginTime=\"06:00:00\""
         " EndTime=\"12:00:00\" Acc=\"30101810400000000225\" SessionID=\"1\" BIC=\"044525225\"/>"},
        {"ED211", fullED211,
         "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"900001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AbstractKind=\"1\" RTGSRedistLiquidCode=\"1\""
         " LastMovetDate=\"2024-03-04\" AbstractDate=\"2024-03-05\" BeginTime=\"06:00:00\""
         " EndTime=\"15:30:00\" Acc=\"30101810400000000225\" EnterBal=\"10000000\" OutBal=\"9980000\""
         " DebetSum=\"25000\" CreditSum=\"5000\" BIC=\"044525000\" InquirySession=\"3\" ArrestSum=\"100000\">"
         "<PartInfo PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><TransInfo AccDocNo=\"123\" TransKind=\"01\""
         " BICCorr=\"044525545\" PayerPersonalAcc=\"40702810000000000001\""
         " PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\" DC=\"1\" Sum=\"25000\"><EDRefID"
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo><TransInfo AccDocNo=\"124\""
         " TransKind=\"01\" BICCorr=\"044525545\" PayerPersonalAcc=\"40702810000000000001\""
         " PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\" DC=\"2\" Sum=\"5000\"><EDRefID"
         " EDNo=\"18\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo></ED211>",
         "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"900001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AbstractKind=\"1\" RTGSRedistLiquidCode=\"1\""
         " LastMovetDate=\"2024-03-04\" AbstractDate=\"2024-03-05\" BeginTime=\"06:00:00\""
         " EndTime=\"15:30:00\" Acc=\"30101810400000000225\" EnterBal=\"10000000\" OutBal=\"9980000\""
         " DebetSum=\"25000\" CreditSum=\"5000\"><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><TransInfo AccDocNo=\"123\" TransKind=\"01\""
         " BICCorr=\"044525545\" PayerPersonalAcc=\"40702810000000000001\""
         " PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\" DC=\"1\" Sum=\"25000\"><EDRefID"
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo><TransInfo AccDocNo=\"124\""
         " TransKind=\"01\" BICCorr=\"044525545\" PayerPersonalAcc=\"40702810000000000001\""
         " PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\" DC=\"2\" Sum=\"5000\"><EDRefID"
         " EDNo=\"18\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo></ED211>",
         "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"900001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AbstractKind=\"1\" LastMovetDate=\"2024-03-04\" AbstractDate=\"2024-03-05\""
         " BeginTime=\"06:00:00\" EndTime=\"15:30:00\" Acc=\"30101810400000000225\" EnterBal=\"10000000\""
         " OutBal=\"9980000\" DebetSum=\"25000\" CreditSum=\"5000\" BIC=\"044525000\" InquirySession=\"3\""
         " ArrestSum=\"100000\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><TransInfo AccDocNo=\"123\" TransKind=\"01\" BICCorr=\"044525545\""
         " PayerPersonalAcc=\"40702810000000000001\" PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\""
         " DC=\"1\" Sum=\"25000\" AccDocDate=\"2024-03-04\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></TransInfo><TransInfo AccDocNo=\"124\" TransKind=\"01\" BICCorr=\"044525545\""
         " PayerPersonalAcc=\"40702810000000000001\" PayeePersonalAcc=\"40702810900000000002\" TurnoverKind=\"1\""
         " DC=\"2\" Sum=\"5000\" AccDocDate=\"2024-03-04\"><EDRefID EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></TransInfo></ED211>"},
        {"ED214", fullED214,
         "<ED214 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800020\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AcptCode=\"2\" SumPT=\"250000\" AcptSum=\"200000\">"
         "<Violation>Частичный акцепт по п. 3 договора</Violation><InitialED EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED214>",
         "<ED214 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800020\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" AcptCode=\"2\" AcptSum=\"200000\" AcptDenialSum=\"50000\">"
         "<Violation>Частичный акцепт по п. 3 договора</Violation><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED214>"},
        {"ED215", fullED215,
         "<ED215 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800003\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusStateCode=\"05\" QuantityED=\"1\" Sum=\"250000\"><PartInfo"
         " PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDCopy CtrlCode=\"0000\"><ED101"
         " xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2024-03-05\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank"
         " BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><Purpose>Оплата по счёту №7</Purpose><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED101></EDCopy></ED215>",
         "<ED215 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800003\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusCode=\"05\" QuantityED=\"1\" Sum=\"250000\"><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><EDCopy CtrlCode=\"0000\"><ED101 xmlns=\"urn:cbr-ru:ed:v2.0\""
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" PaytKind=\"4\" Sum=\"250000\""
         " TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc"
         " AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\""
         " INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank BIC=\"044525225\""
         " CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101></EDCopy></ED215>",
         "<ED215 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800003\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" StatusStateCode=\"05\" QuantityED=\"1\" Sum=\"250000\"><PartInfo PartNo=\"1\""
         " PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDCopy CtrlCode=\"0000\"><ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\""
         " Priority=\"5\" ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО"
         " \"Ромашка\"</Name><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101></EDCopy></ED215>"},
        {"ED217", fullED217,
         "<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800004\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InfoDate=\"2024-03-05\" BIC=\"044525225\""
         " CorrespAcc=\"30101810400000000225\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><CreditInfo CreditOperation=\"1\" CreditLimit=\"1000000\""
         " EndTime=\"16:00:00\"><AccDocInfo AccDocNo=\"123\" AccDocDate=\"2024-03-04\" Sum=\"250000\"/>"
         "</CreditInfo></ED217>",
         "<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800004\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InfoDate=\"2024-03-05\" BIC=\"044525225\""
         " CorrespAcc=\"30101810400000000225\"><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><CreditInfo CreditOperation=\"1\" CreditLimit=\"1000000\""
         " EndTime=\"16:00:00\"><AccDocInfo AccDocNo=\"123\" AccDocDate=\"2024-03-04\" Sum=\"250000\"/>"
         "</CreditInfo></ED217>"},
        {"ED218", fullED218,
         "<ED218 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800015\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ReportID=\"0000001\" ReportDate=\"2024-03-05\" MakingStatusCode=\"1\"/>",
         "<ED218 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800015\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ReportID=\"0000001\" ReportDate=\"2024-03-05\" MakingStatusCode=\"1\"/>"},
        {"ED219", fullED219,
         "<ED219 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800005\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ReportID=\"0000001\" ReportDate=\"2024-03-05\"><PartInfo PartNo=\"1\""
         " PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><ReportContent>Отчёт</ReportContent></ED219>",
         "<ED219 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800005\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" ReportID=\"0000001\" ReportDate=\"2024-03-05\"><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><ReportContent>Отчёт</ReportContent><PartInfo"
         " PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/></ED219>"},
        {"ED220", fullED220,
         "<ED220 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800016\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InquiryPeriodCode=\"1\" EDTypeCode=\"2\"/>",
         "<ED220 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800016\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InquiryPeriodCode=\"1\" EDTypeCode=\"2\" InquiryDate=\"2024-03-05\"/>"},
        {"ED221", fullED221,
         "<ED221 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800006\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" TransDate=\"2024-03-05\" EndTime=\"15:30:00\" AbstractDate=\"2024-03-05\""
         " Acc=\"30101810400000000225\" EnterBal=\"10000000\" OutBal=\"9750000\" DebetSum=\"250000\""
         " DebetQuantity=\"1\"><PartInfo PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/>"
         "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDCopyBrf Sum=\"250000\">"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDCopyBrf></ED221>",
         "<ED221 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800006\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" TransDate=\"2024-03-05\" EndTime=\"15:30:00\" AbstractDate=\"2024-03-05\""
         " Acc=\"30101810400000000225\" EnterBal=\"10000000\" OutBal=\"9750000\" DebetSum=\"250000\""
         " DebetQuantity=\"1\"><InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><PartInfo"
         " PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/><EDCopyBrf Sum=\"250000\">"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDCopyBrf></ED221>"},
        {"ED222", fullED222,
         "<ED222 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800012\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" BIC=\"044525000\" CashDocNo=\"15\" CashDocDate=\"2024-03-05\""
         " CashAcc=\"20201810000000000001\" CashDC=\"1\" Sum=\"50000\" CorrAcc=\"30101810400000000225\""
         " SessionID=\"2\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED222>",
         "<ED222 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800012\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" BIC=\"044525000\" CashDocNo=\"15\" CashDocDate=\"2024-03-05\""
         " CashAcc=\"20201810000000000001\" CashDC=\"1\" Sum=\"50000\" CorrAcc=\"30101810400000000225\""
         " SessionID=\"2\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED222>",
         "<ED222 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800012\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" BIC=\"044525000\" CashDocNo=\"15\" CashDocDate=\"2024-03-05\""
         " CashAcc=\"20201810000000000001\" CashDC=\"1\" Sum=\"50000\" CorrAcc=\"30101810400000000225\"><EDRefID"
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><Session><SessionID>2</SessionID></Session>"
         "</ED222>"},
        {"ED240", fullED240,
         "<ED240 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\" InquiryDate=\"2024-03-05\"><Session>"
         "<SessionID>2</SessionID></Session></ED240>",
         "<ED240 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" SessionID=\"2\" ARMNo=\"01\" InquiryDate=\"2024-03-05\"/>"},
        {"ED241", fullED241,
         "<ED241 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800014\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDRequisiteList EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " EDTypeNo=\"ED101\" EDProcessingTime=\"10:00:05\" TransportFileName=\"ED101_17.xml\"><EDRefID"
         " EDNo=\"16\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDRequisiteList></ED241>",
         "<ED241 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800014\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDRequisiteList EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " EDTypeNo=\"ED101\" EDProcessingTime=\"10:00:05\" TransportFileName=\"ED101_17.xml\"><EDRefID"
         " EDNo=\"16\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDRequisiteList></ED241>"},
        {"ED242", fullED242,
         "<ED242 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800020\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " RepeatReceptInqCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\"><Session><SessionID>2</SessionID></Session>"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED242>",
         "<ED242 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800020\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " RepeatReceptInqCode=\"1\" EDTypeNo=\"ED101\" SystemCode=\"02\" SessionID=\"2\" ARMNo=\"01\">"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED242>"},
        {"ED243", fullED243,
         "<ED243 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800021\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDDefineRequestCode=\"01\" EDReceiver=\"4525545000\"><OriginalEPD EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDDefineRequestInfo AccDocNo=\"123\" AccDocDate=\"2024-03-04\""
         " PayerAcc=\"40702810000000000001\" PayeeAcc=\"40702810900000000002\" Sum=\"250000\">"
         "<PayerName>ООО \"Ромашка\"</PayerName>"
         "<EDDefineRequestText>Уточните назначение платежа</EDDefineRequestText><EDFieldList>"
         "<FieldNo>24</FieldNo><FieldValue>Оплата</FieldValue></EDFieldList></EDDefineRequestInfo></ED243>",
         "<ED243 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800021\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDDefineRequestCode=\"01\" EDReceiver=\"4525545000\"><OriginalEPD EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDDefineRequestInfo AccDocNo=\"123\" AccDocDate=\"2024-03-04\""
         " PayerAcc=\"40702810000000000001\" PayeeAcc=\"40702810900000000002\" Sum=\"250000\">"
         "<PayerName>ООО \"Ромашка\"</PayerName>"
         "<EDDefineRequestText>Уточните назначение платежа</EDDefineRequestText><EDFieldList>"
         "<FieldNo>24</FieldNo><FieldValue>Оплата</FieldValue></EDFieldList></EDDefineRequestInfo></ED243>"},
        {"ED244", fullED244,
         "<ED244 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800022\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDDefineRequestCode=\"01\" EDDefineAnswerCode=\"02\" EDReceiver=\"4525545000\"><OriginalEPD"
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDDefineAnswerInfo AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\" PayerAcc=\"40702810000000000001\" PayerINN=\"7701000001\" Sum=\"250000\""
         " EnterDate=\"2024-03-05\" PayeeBIC=\"044525545\">"
         "<PayerLongName>Общество с ограниченной ответственностью \"Ромашка\"</PayerLongName>"
         "<Purpose>Оплата по счёту №7</Purpose>"
         "<EDDefineAnswerText>Назначение подтверждено</EDDefineAnswerText></EDDefineAnswerInfo><InitialED"
         " EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED244>",
         "<ED244 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800022\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDDefineRequestCode=\"01\" EDDefineAnswerCode=\"02\" EDReceiver=\"4525545000\"><OriginalEPD"
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDDefineAnswerInfo AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\" PayerAcc=\"40702810000000000001\" PayerINN=\"7701000001\" Sum=\"250000\""
         " EnterDate=\"2024-03-05\" PayeeBIC=\"044525545\">"
         "<PayerLongName>Общество с ограниченной ответственностью \"Ромашка\"</PayerLongName>"
         "<Purpose>Оплата по счёту №7</Purpose>"
         "<EDDefineAnswerText>Назначение подтверждено</EDDefineAnswerText></EDDefineAnswerInfo><InitialED"
         " EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED244>"},
        {"ED275", fullED275,
         "<ED275 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800007\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" TransKind=\"02\" Sum=\"250000\" PayerBIC=\"044525225\""
         " PayeeBIC=\"044525545\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED275>",
         "<ED275 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800007\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\">"
         "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED275>"},
        {"ED276", fullED276,
         "<ED276 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800008\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InfoCode=\"1\"><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
         "</ED276>",
         "<ED276 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800008\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" InfoCode=\"1\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
         "</ED276>"},
        {"ED330", fullED330,
         "<ED330 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/>"
         "<CorrectionDescription>Рейс перенесён на 15:00</CorrectionDescription></ED330>",
         "<ED330 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\"><PartInfo PartNo=\"1\" PartQuantity=\"2\""
         " PartAggregateID=\"2024030500001\"/>"
         "<CorrectionDescription>Рейс перенесён на 15:00</CorrectionDescription></ED330>"},
        {"ED999", fullED999,
         "<ED999 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800023\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " CreationDateTime=\"2024-03-05T10:00:00Z\"/>",
         "<ED999 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800023\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " CreationDateTime=\"2024-03-05T10:00:00Z\"/>"},
        {"PacketEPD", fullPacketEPD,
         "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700001\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " EDQuantity=\"2\" Sum=\"500000\" SystemCode=\"02\" SessionID=\"1\"><ED101 xmlns=\"urn:cbr-ru:ed:v2.0\""
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\""
         " Priority=\"5\" ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО"
         " \"Ромашка\"</Name><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><DepartmentalInfo DrawerStatus=\"01\""
         " PaytReason=\"ТП\"/><Purpose>Оплата по счёту №7</Purpose><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101><ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\" Sum=\"250000\" TransKind=\"02\" Priority=\"5\" PaytCondition=\"1\" AcptTerm=\"5\""
         " DocDispatchDate=\"2024-03-03\" ReceiptDate=\"2024-03-05\" MaturityDate=\"2024-03-10\" AcptSum=\"250000\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Требование по договору"
         " №3</Purpose></ED103></PacketEPD>",
         "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700001\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " EDQuantity=\"2\" Sum=\"500000\" SystemCode=\"02\" SessionID=\"1\"><ED101 xmlns=\"urn:cbr-ru:ed:v2.0\""
         " EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\""
         " Priority=\"5\" ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО"
         " \"Ромашка\"</Name><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101><ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\" Sum=\"250000\" TransKind=\"02\" Priority=\"5\" PaytCondition=\"1\" AcptTerm=\"5\""
         " DocDispatchDate=\"2024-03-03\" ReceiptDate=\"2024-03-05\" MaturityDate=\"2024-03-10\" AcptSum=\"250000\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Требование по договору"
         " №3</Purpose></ED103></PacketEPD>",
         "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700001\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\""
         " EDQuantity=\"2\" Sum=\"500000\" SystemCode=\"02\"><ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\""
         " Priority=\"5\" ReceiptDate=\"2024-03-05\" SystemCode=\"02\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО"
         " \"Ромашка\"</Name><Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee"
         " PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Оплата по счёту №7</Purpose><DepartmentalInfo"
         " DrawerStatus=\"01\" PaytReason=\"ТП\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED101><ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"18\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\" Sum=\"250000\" TransKind=\"02\" Priority=\"5\" PaytCondition=\"1\" AcptTerm=\"5\""
         " DocDispatchDate=\"2024-03-03\" ReceiptDate=\"2024-03-05\" MaturityDate=\"2024-03-10\" AcptSum=\"250000\""
         " SystemCode=\"02\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><Payer"
         " PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>ООО \"Ромашка\"</Name><Bank"
         " BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer><Payee PersonalAcc=\"40702810900000000002\""
         " INN=\"7702000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\""
         " CorrespAcc=\"30101810300000000545\"/></Payee><Purpose>Требование по договору"
         " №3</Purpose></ED103></PacketEPD>"},
        {"PacketESID", fullPacketESID,
         "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800024\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDCreationTime=\"13:00:00\" SessionID=\"1\"><ED206 xmlns=\"urn:cbr-ru:ed:v2.0\""
         " EDNo=\"500017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\""
         " Acc=\"40702810000000000001\" BICCorr=\"044525545\" Sum=\"250000\" TransDate=\"2024-03-05\""
         " TransTime=\"10:11:12\" CorrAcc=\"40702810900000000002\" DC=\"1\" VDKCode=\"1\" PaytKind=\"4\""
         " SessionID=\"2\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED206><ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" Code=\"1\""
         " SystemCode=\"02\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED204></PacketESID>",
         "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800024\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDCreationTime=\"13:00:00\" SessionID=\"1\"><ED206 xmlns=\"urn:cbr-ru:ed:v2.0\""
         " EDNo=\"500017\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\""
         " Acc=\"40702810000000000001\" BICCorr=\"044525545\" Sum=\"250000\" TransDate=\"2024-03-05\""
         " TransTime=\"10:11:12\" CorrAcc=\"40702810900000000002\" DC=\"1\" VDKCode=\"1\" PaytKind=\"4\""
         " SessionID=\"2\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED206><ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" Code=\"1\"><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED204></PacketESID>",
         "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800024\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDCreationTime=\"13:00:00\"><ED206 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"500017\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" Acc=\"40702810000000000001\""
         " BICCorr=\"044525545\" Sum=\"250000\" TransDate=\"2024-03-05\" TransTime=\"10:11:12\""
         " CorrAcc=\"40702810900000000002\" DC=\"1\" VDKCode=\"1\"><AccDoc AccDocNo=\"123\""
         " AccDocDate=\"2024-03-04\"/><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED206><ED204 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800019\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" Code=\"1\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED204></PacketESID>"},
        {"PacketEID", fullPacketEID,
         "<PacketEID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800025\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDCreationTime=\"13:00:00\"><ED275 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800007\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" TransKind=\"02\" Sum=\"250000\""
         " PayerBIC=\"044525225\" PayeeBIC=\"044525545\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED275><ED276 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800008\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" InfoCode=\"1\"><InitialED EDNo=\"44\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED276></PacketEID>",
         "<PacketEID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800025\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\""
         " EDReceiver=\"4525545000\" EDCreationTime=\"13:00:00\"><ED275 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800007\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\"><EDRefID EDNo=\"17\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED275><ED276 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800008\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" InfoCode=\"1\"><EDRefID EDNo=\"17\""
         " EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/><InitialED EDNo=\"44\" EDDate=\"2024-03-05\""
         " EDAuthor=\"4525545000\"/></ED276></PacketEID>"},
    };
}

} // namespace

// Writes each message at three versions and compares the texts character by character. One object
// is used for the three, so the test also shows that makeXML rebuilds the text from the members
// and that nothing of an earlier layout stays behind in the next one.
TEST_F(Album, GoldensAtTheAlbumsAndTheOwnLayout) {
    for (const Golden& c : goldens()) {
        SCOPED_TRACE(c.name);
        // The version is chosen before the message is created, so creation and first writing
        // happen under the same setting. It must be set again in each round, because the round
        // before ended at the 2021 version.
        SetFormatVer(QLatin1String(kAlbum));
        EDPtr ed = c.make();
        const QString album = written(*ed);
        SetFormatVer(QLatin1String(kOwn));
        const QString own = written(*ed);
        SetFormatVer(QLatin1String(kAlbum2021Ver));
        const QString album2021 = written(*ed);
        // ALBUM_DUMP=folder writes the texts there, for a check with xmllint --schema.
        if (qEnvironmentVariableIsSet("ALBUM_DUMP"))
            for (const auto& [suffix, text] :
                 {std::pair{".2017.xml", album}, std::pair{".own.xml", own}, std::pair{".2021.xml", album2021}}) {
                // File names are the message name and the layout, for instance ED101.2017.xml,
                // ED101.own.xml and ED101.2021.xml. The folder has to exist. A file that cannot be
                // opened is passed over, since the dump is an aid and the comparisons below do not
                // need it.
                QFile f(qEnvironmentVariable("ALBUM_DUMP") + "/" + c.name + suffix);
                if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
            }
        // The goldens are UTF-8 literals with Cyrillic in them, so they are decoded as such; a
        // Latin-1 conversion, good enough for names and versions, would spoil them.
        EXPECT_EQ(album, QString::fromUtf8(c.album));
        EXPECT_EQ(own, QString::fromUtf8(c.own));
        // A null third text means that the 2017 text is expected again. This holds for ED209 and
        // ED220 as well: the classes still write them at the 2021 version, even though that album
        // has no schema for them.
        EXPECT_EQ(album2021, QString::fromUtf8(c.album2021 ? c.album2021 : c.album));
    }
}

namespace {

// The schema's complaints about text, empty when it validates.
QString schemaErrors(const QString& xsd, const QString& text) {
    // Gathers the complaints of both stages, reading the schema and validating the message, one
    // per line. The handler gets its address as an untyped pointer, so it must outlive both
    // contexts, and it does as a local of this function.
    QString errors;
    // (the error's constness differs between libxml2 versions)
    const xmlStructuredErrorFunc collect = [](void* sink, auto* e) {
        *static_cast<QString*>(sink) += QString::fromUtf8(e->message).trimmed() + QLatin1Char('\n');
    };
    // The parser context is needed just to turn the schema file into a schema object, and is freed
    // right after the parse. The schema lives on without it until the end of the function.
    xmlSchemaParserCtxt* pc = xmlSchemaNewParserCtxt(xsd.toUtf8().constData());
    // The handler is attached before parsing. Attached later, the reasons why a schema cannot be
    // read would go elsewhere, and the message returned below would have nothing after its colon.
    xmlSchemaSetParserStructuredErrors(pc, collect, &errors);
    xmlSchema* schema = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    // A schema that cannot be read gives a non-empty answer, so a wrong path is not mistaken for a
    // valid message. At this point there is nothing left to free: the parser context is gone and
    // no schema was made.
    if (!schema) return QStringLiteral("schema not readable: ") + errors;
    // The bytes are kept in a named variable because both the pointer and the length are taken
    // from them, and the parser needs them to stay in place while it reads.
    const QByteArray utf8 = text.toUtf8();
    // The encoding is given outright, since the text was just converted to UTF-8 and the goldens
    // carry no declaration to say so. XML_PARSE_NONET keeps the parser from fetching anything over
    // the network.
    xmlDoc* doc = xmlReadMemory(utf8.constData(), int(utf8.size()), "message.xml", "UTF-8", XML_PARSE_NONET);
    // A text that does not parse has no document to validate, so it is reported as a complaint and
    // not passed on. The schema is still freed on this path, as both branches meet below.
    if (!doc) {
        errors += QStringLiteral("message not well-formed");
    } else {
        xmlSchemaValidCtxt* vc = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(vc, collect, &errors);
        // The validator returns 0 for a valid document and another value for an invalid one or for
        // an internal failure. If it fails without having sent a message, a word is put in,
        // because the callers take an empty string to mean valid.
        if (xmlSchemaValidateDoc(vc, doc) != 0 && errors.isEmpty()) errors = QStringLiteral("invalid");
        xmlSchemaFreeValidCtxt(vc);
        xmlFreeDoc(doc);
    }
    // The schema goes last. The validation context was made from it and is freed first, inside the
    // branch above.
    xmlSchemaFree(schema);
    return errors;
}

} // namespace

namespace {

// Classes whose album message of the same number is another document, and
// messages an album no longer has.
bool notInTheAlbumsShape(const QString& name) { return name == "ED107" || name == "ED111" || name == "ED245"; }
// True for ED209 and ED220 at the 2021 version and false for whatever else is asked. The versions
// are compared as text and not as pointers, so it also works for a caller with its own copy of the
// version string.
bool droppedBy(const char* album, const QString& name) {
    return QLatin1String(album) == QLatin1String(kAlbum2021Ver) && (name == "ED209" || name == "ED220");
}

} // namespace

// Every golden validates against the schema of its message in both albums,
// as the classes write it at the album's version; every message class that
// stands alone in a file and has a schema in an album has a golden.
TEST_F(Album, GoldensValidateAgainstTheAlbumsSchemas) {
    // The schemas are looked for in a folder outside the test itself. Without it the test is
    // either skipped or failed, as skipWithoutAlbums decides; the assertion that follows covers
    // the case where a skip is not allowed, so a missing folder cannot pass for success.
    const QString folder = albumsFolder();
    if (skipWithoutAlbums(folder)) GTEST_SKIP() << albumsMissingText(folder);
    ASSERT_TRUE(albumsThere(folder)) << albumsMissingText(folder);
    // Builds the path from folder, version and message name; the version goes in twice. For ED101
    // at the 2017 album it gives, below the folder, 2017.4.2/ed/cbr_ed101_v2017.4.2.xsd. The three
    // values are filled in by one arg call, which replaces them together, so a percent sign in the
    // folder's name is not taken for a place marker.
    const auto schemaOf = [&](const char* album, const QString& name) {
        return QStringLiteral("%1/%2/ed/cbr_%3_v%2.xsd").arg(folder, QLatin1String(album), name.toLower());
    };
    // The table is built once and used for both albums. That is enough because its rows hold
    // functions that make messages, not messages.
    const std::vector<Golden> all = goldens();
    for (const char* album : {kAlbum, kAlbum2021Ver}) {
        // Names validated against the album at hand. It starts empty for each album, as the search
        // for classes without a golden further down is made per album.
        QStringList checked;
        for (const Golden& c : all) {
            const QString name = QLatin1String(c.name);
            SCOPED_TRACE(name.toStdString() + " at " + album);
            const QString xsd = schemaOf(album, name);
            // The list of dropped messages is itself checked: the schema must be absent. Should a
            // schema appear in the folder for one of them, this fails instead of leaving the
            // message unvalidated without notice.
            if (droppedBy(album, name)) {
                EXPECT_FALSE(QFile::exists(xsd));
                continue;
            }
            // A missing schema ends the test here, with the path as the message. Going on would
            // report the same thing less clearly, as an unreadable schema.
            ASSERT_TRUE(QFile::exists(xsd)) << xsd.toStdString();
            SetFormatVer(QLatin1String(album));
            EDPtr ed = c.make();
            // What is validated is the text just written and not the golden literal. Together with
            // the comparison test, where written text and golden must be equal, this makes the
            // goldens themselves valid at their album.
            EXPECT_EQ(schemaErrors(xsd, written(*ed)), QString());
            checked << name;
        }
        // The opposite direction: from the message kinds to the goldens. It walks the kind numbers
        // from 1 and asks for the class name, so a class added later with a schema in an album
        // fails here until it gets a row in the table.
        for (int kind = 1; kind < kEDTypeCount; ++kind) {
            const QString name = StandaloneCoClass(kind);
            // Three reasons to pass a kind over: it has no class name as a file of its own, its
            // number means another document in the albums, or the album holds no schema for it.
            // The cheap checks come before the one that touches the disk.
            if (name.isEmpty() || notInTheAlbumsShape(name) || !QFile::exists(schemaOf(album, name))) continue;
            EXPECT_TRUE(checked.contains(name))
                << name.toStdString() << " has a schema in " << album << " but no golden";
        }
        // Leaves a line per album in the test's output, naming what was validated, so a reader of
        // a passing run can see that the check covered something.
        std::printf("validated against %s: %s\n", album, qPrintable(checked.join(' ')));
    }
}

namespace {

// Files as the bank sends them: written from the albums' structure (own
// data), saved in Windows-1251 and loaded through LoadFromFile.
EDPtr loadBankFile(const QString& folder, const char* name, const QString& text) {
    // The name given becomes the file's name in the folder, name.xml. Tests that load several
    // files into one folder use different names or accept that the earlier file is overwritten;
    // the refusal tests also expect this path in the error text.
    const QString path = folder + "/" + name + ".xml";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ToCp1251Strict(QString::fromUtf16(kDeclaration) + "\r\n" + text));
    // Closed before loading, so that the buffered bytes are on disk when LoadFromFile opens the
    // same path.
    f.close();
    // The ED201 made here is just something to call LoadFromFile on. The message returned is of
    // the class that the file names: callers cast it to TED211, TPacketESID and others.
    return CreateAs<TEDBase>("ED201")->LoadFromFile(path);
}

// A date and time read is held as the UTC instant it names.
TDateTime utc(int h, int mi, int s) { return rtl::EncodeDateTime(2024, 3, 5, h, mi, s, 0); }

} // namespace

// A bank's PacketESID that names the packet it answers (InitialPacketED, the
// packet's first child in both albums) and the number of its EDs keeps them
// through a load and a save at either album's version, and what is saved
// validates.
TEST_F(Album, PacketESIDKeepsItsInitialPacketED) {
    const QString folder = albumsFolder();
    if (skipWithoutAlbums(folder)) GTEST_SKIP() << albumsMissingText(folder);
    ASSERT_TRUE(albumsThere(folder)) << albumsMissingText(folder);
    // A reference unlike the others in the packet, number 41 of the day before, so finding it
    // after the load cannot be a confusion with the packet's own number or a member's EDRefID.
    const QString init = "<InitialPacketED EDNo=\"41\" EDDate=\"2024-03-04\" EDAuthor=\"4525545000\"/>";
    for (const Golden& c : goldens()) {
        // One row of the table is wanted. The others are passed over, and the body below runs for
        // it at both albums; this row has its own 2021 text, so neither of the two golden pointers
        // is null.
        if (QLatin1String(c.name) != QLatin1String("PacketESID")) continue;
        for (const auto& [album, golden] : {std::pair{kAlbum, c.album}, std::pair{kAlbum2021Ver, c.album2021}}) {
            SCOPED_TRACE(album);
            SetFormatVer(QLatin1String(album));
            QString bank = QString::fromUtf8(golden);
            // The first '>' closes the packet's start tag, so the text right after it is the place
            // of the first child. The schema demands that place, and the attributes contain no '>'
            // that could be met earlier.
            bank.insert(bank.indexOf(u'>') + 1, init);
            // and the number of its EDs, which the packet writes again
            bank.insert(bank.indexOf(" EDCreationTime="), " EDQuantity=\"2\"");
            const QString xsd = QStringLiteral("%1/%2/ed/cbr_packetesid_v%2.xsd").arg(folder, QLatin1String(album));
            // The input is validated before it is used. If the edited text did not fit the album,
            // the later comparisons would say nothing about files the bank can send.
            ASSERT_EQ(schemaErrors(xsd, bank), QString()); // the bank's file is album-valid
            EDPtr loaded = loadBankFile(dir->path(), "esid", bank);
            // The raw pointer from the cast borrows the object: loaded must stay alive as long as
            // packet is used. The assertion after it stops the test when the file was read as
            // another class.
            auto* packet = dynamic_cast<TPacketESID*>(loaded.get());
            ASSERT_TRUE(packet);
            // The number is compared as text here. InitialPacketED holds it as a string, whereas
            // the number of an EDRefID or InitialED elsewhere in these tests is an integer.
            EXPECT_EQ(packet->InitialPacketED()->FEDNo, "41");
            EXPECT_EQ(packet->Count(), 2);
            // Saved as it was read, and as the classes build it again.
            const QString path = dir->path() + "/esid-saved.xml";
            // Saving comes before makeXML is called, so this first check covers the text as it was
            // read. The rebuild from the members is checked separately, a few lines on.
            loaded->SaveToFile(path);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Cuts off the declaration: the file's text is split at line breaks and the part after
            // the first one is kept. This works because the messages are written on a single line,
            // with the break after the declaration as the separator.
            const QString saved = FromBytes(f.readAll()).section(QStringLiteral("\r\n"), 1);
            EXPECT_EQ(saved, bank);
            // Now the text is built again from the members. Equality with the bank's text means
            // that InitialPacketED went back to first place and that EDQuantity was written in
            // front of EDCreationTime, where it had been.
            EXPECT_EQ(written(*loaded), bank);
            EXPECT_EQ(schemaErrors(xsd, written(*loaded)), QString());
            // Two of them: the packet holds one, so neither road writes it
            // (made again, the second would be gone; as read, the album refuses it).
            QString twice = bank;
            // A second copy of the same element goes in front of the first. The result is
            // well-formed and still loads; the refusal is expected at saving and at rebuilding,
            // not at reading.
            twice.insert(twice.indexOf(u'>') + 1, init);
            EDPtr both = loadBankFile(dir->path(), "esid2", twice);
            const QString again = dir->path() + "/esid-twice.xml";
            // Saving what was read is refused by the album's rules, so the text is expected to
            // name the element and the album's version.
            const QString asRead = test::failureOf([&] { both->SaveToFile(again); });
            EXPECT_TRUE(asRead.contains(QStringLiteral("InitialPacketED")) && asRead.contains(QLatin1String(album)))
                << asRead.toStdString();
            // Rebuilding is refused too, since the packet has room for one such element and would
            // otherwise leave the second out without a word. Here the element's name alone is
            // looked for, not the album.
            const QString made = test::failureOf([&] { both->makeXML(); });
            EXPECT_TRUE(made.contains(QStringLiteral("InitialPacketED"))) << made.toStdString();
            // The refused save must not leave a file behind. Checked last, this covers the attempt
            // above, which was given this very path.
            EXPECT_FALSE(QFile::exists(again));
        }
    }
}

// A message element without an attribute its album requires is refused when
// read ("Атрибут … элемента … отсутствует"); without an optional one it
// loads. Each golden's root loses one attribute at a time and the album's
// schema says which are required. Not checked yet: the packets' own
// attributes.
TEST_F(Album, ReadingRefusesWhatTheAlbumRequiresAndTheFileLacks) {
    const QString folder = albumsFolder();
    if (skipWithoutAlbums(folder)) GTEST_SKIP() << albumsMissingText(folder);
    ASSERT_TRUE(albumsThere(folder)) << albumsMissingText(folder);
    // Each entry is a class name, a blank and an attribute name, the same form as is put together
    // in the loop. Such a pair is passed over just when the schema calls the attribute required;
    // when it is optional, the message must still load without it.
    const QStringList unchecked = {"PacketEPD EDQuantity", "PacketEPD Sum"};
    // Counts the refusals seen. If the schemas, the parser or the table gave nothing to check, the
    // loops would pass without testing, and the count at the end catches that.
    int refused = 0;
    for (const Golden& c : goldens()) {
        const QString name = QLatin1String(c.name);
        for (const auto& [album, golden] : {std::pair{kAlbum, c.album}, std::pair{kAlbum2021Ver, c.album2021}}) {
            if (droppedBy(album, name)) continue;
            SetFormatVer(QLatin1String(album));
            const QString xsd =
                QStringLiteral("%1/%2/ed/cbr_%3_v%2.xsd").arg(folder, QLatin1String(album), name.toLower());
            XmlElem e = ParseToElem(QString::fromUtf8(golden ? golden : c.album));
            // The names are gathered first, because each trial removes an attribute from a tree of
            // its own. In libxml2 a namespace declaration is not among the properties, so xmlns is
            // not in this list and is not taken away.
            QStringList attributes;
            for (xmlAttr* a = e.node->properties; a; a = a->next)
                attributes << QString::fromUtf8(reinterpret_cast<const char*>(a->name));
            for (const QString& attribute : attributes) {
                SCOPED_TRACE((name + " " + attribute + " at " + album).toStdString());
                // Parsed anew for each attribute, as removing one changes the tree. With a shared
                // tree the second trial would lack two attributes, and the refusal could not be
                // put down to one of them.
                XmlElem without = ParseToElem(QString::fromUtf8(golden ? golden : c.album));
                xmlUnsetProp(without.node, reinterpret_cast<const xmlChar*>(attribute.toUtf8().constData()));
                // The schema decides and no list is kept by hand. The golden is valid as it
                // stands, which another test makes sure of, so a complaint after the removal means
                // that the missing attribute is required.
                const bool required = !schemaErrors(xsd, xml::Serialize(without.node)).isEmpty();
                if (required && unchecked.contains(name + " " + attribute)) continue;
                EDPtr ed = CreateByCoClass(name);
                // Reads straight from the element, not from a file, into a new object of the
                // class. The error is therefore the bare reason, without the file name that a load
                // would add at its end.
                const QString error = failureOf([&] { ed->readXML(without.node); });
                // The whole text is compared, not a part of it. For a required attribute it names
                // the attribute and the element; for an optional one the empty string means that
                // nothing was thrown.
                EXPECT_EQ(error, required ? QStringLiteral("Атрибут %1 элемента %2 отсутствует").arg(attribute, name)
                                          : QString());
                // The flag adds 1 for a required attribute and 0 for an optional one.
                refused += required;
            }
        }
    }
    // A floor and not the exact number, so rows can be added or dropped without touching it, while
    // an empty or nearly empty run still fails.
    EXPECT_GT(refused, 100);
}
// Loads hand-written files of five kinds at the 2017 version and looks at the members they end up
// in. It needs no schema folder, so it runs where the validating tests are skipped. The files
// leave out some attributes and vary the values, so they are not simply the goldens read back.
TEST_F(Album, BankFilesOfControlStatusStatementAndCopies) {
    SetFormatVer(QLatin1String(kAlbum));
    const QString folder = dir->path();

    EDPtr ed201 = loadBankFile(
        folder, "ED201",
        "<ED201 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"700123\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" "
        "EDReceiver=\"4525545000\" CtrlCode=\"3008\" CtrlTime=\"2024-03-05T10:11:12Z\">"
        "<Annotation>Ошибка в реквизитах получателя</Annotation><MsgID>A1B2C3</MsgID>"
        "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED201>");
    auto* c201 = dynamic_cast<TED201*>(ed201.get());
    ASSERT_TRUE(c201);
    EXPECT_EQ(c201->FCtrlCode, "3008");
    // The file's 10:11:12Z is held as local time, 13:11:12. The tolerance is in days: 1e-9 of a
    // day is about 0.09 milliseconds, enough for rounding in the floating-point value and far less
    // than a second.
    EXPECT_NEAR(c201->FCtrlTime, rtl::EncodeDateTime(2024, 3, 5, 13, 11, 12, 0), 1e-9); // (the local clock: UTC+3)
    EXPECT_EQ(c201->FAnnotation, "Ошибка в реквизитах получателя");
    EXPECT_EQ(c201->FEDRefID->FEDNo, 17);

    EDPtr ed205 = loadBankFile(
        folder, "ED205",
        "<ED205 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" "
        "StatusStateCode=\"03\" Balance=\"150000\" CtrlCode=\"0000\" CtrlTime=\"2024-03-05T13:14:15+03:00\">"
        "<Annotation>Помещён в очередь</Annotation>"
        "<InitialED EDNo=\"5\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
        "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></ED205>");
    auto* c205 = dynamic_cast<TED205*>(ed205.get());
    ASSERT_TRUE(c205);
    EXPECT_EQ(c205->FStatusStateCode, "03");
    // The same kind of value written with an offset. 13:14:15+03:00 is 10:14:15 in UTC and, three
    // hours east, 13:14:15 again, so here the local time equals the digits in the file. Together
    // with the ED201 case it shows that the offset is applied and not just cut off.
    EXPECT_NEAR(c205->FCtrlTime, rtl::EncodeDateTime(2024, 3, 5, 13, 14, 15, 0), 1e-9);
    // The file gives 150000 kopecks; the raw value has 100 units to each, hence 15000000.
    EXPECT_EQ(c205->FBalance.Raw, 15000000);
    EXPECT_EQ(c205->FInitialED->FEDNo, 5);

    // The statement: PartInfo before InitialED, the album's own attributes,
    // a transaction's document date.
    EDPtr ed211 = loadBankFile(
        folder, "ED211",
        "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"900001\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" "
        "EDReceiver=\"4525545000\" AbstractKind=\"1\" BIC=\"044525000\" Acc=\"30101810400000000225\" "
        "AbstractDate=\"2024-03-05\" EndTime=\"15:30:00\" EnterBal=\"100000000\" OutBal=\"99800000\" "
        "DebetSum=\"250000\" CreditSum=\"50000\" InquirySession=\"3\" ArrestSum=\"1000000\">"
        "<PartInfo PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/>"
        "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
        "<TransInfo AccDocNo=\"123\" AccDocDate=\"2024-03-04\" BICCorr=\"044525225\" DC=\"1\" "
        "PayerPersonalAcc=\"40702810000000000001\" Sum=\"250000\" TransKind=\"01\" TurnoverKind=\"1\">"
        "<EDRefID EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo>"
        "<TransInfo BICCorr=\"044525545\" DC=\"2\" PayerPersonalAcc=\"40702810900000000002\" Sum=\"50000\" "
        "TransKind=\"01\" TurnoverKind=\"1\" CashDocNo=\"77\">"
        "<EDRefID EDNo=\"18\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></TransInfo></ED211>");
    auto* c211 = dynamic_cast<TED211*>(ed211.get());
    ASSERT_TRUE(c211);
    EXPECT_EQ(c211->FBIC, "044525000");
    EXPECT_EQ(c211->FInquirySession, "3");
    EXPECT_EQ(c211->FArrestSum.Raw, 100000000);
    // 99800000 kopecks are 9980000000 raw, more than a 32-bit integer holds; the LL suffix keeps
    // the expected value in 64 bits whatever the platform.
    EXPECT_EQ(c211->FOutBal.Raw, 9980000000LL);
    EXPECT_DOUBLE_EQ(c211->FEndTime, rtl::EncodeTime(15, 30, 0, 0));
    // PartInfo stands before InitialED in the file, the reverse of the own layout's order. Both
    // being filled shows that blocks are found by name and not by their position.
    EXPECT_EQ(c211->FPartInfo->FPartQuantity, 2);
    EXPECT_EQ(c211->FInitialED->FEDNo, 44);
    // Asserted and not just expected, because the lines below index the list, and with fewer
    // entries they would read past its end.
    ASSERT_EQ(c211->FTransInfoList.size(), 2u);
    // The date is read at the 2017 version, although the goldens show that this version does not
    // write it. Reading is thus wider than writing.
    EXPECT_DOUBLE_EQ(c211->FTransInfoList[0]->FAccDocDate, kDay - 1);
    EXPECT_EQ(c211->FTransInfoList[1]->FCashDocNo, "77");
    EXPECT_EQ(c211->FTransInfoList[1]->FEDRefID->FEDNo, 18);
    // Script names of the new members.
    EXPECT_EQ(olecom::GetProperty(ed211.get(), "BIC").ToString(), "044525000");
    // Reaches the same member through its script name, so the property table and the C++ member
    // are shown to agree on the value.
    EXPECT_EQ(olecom::GetProperty(c211->FTransInfoList[0].get(), "AccDocDate").ToDate(), kDay - 1);

    // ED215: the status under the album's name, a copy of a payment document.
    EDPtr ed215 = loadBankFile(
        folder, "ED215",
        "<ED215 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800003\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" "
        "StatusStateCode=\"05\" QuantityED=\"1\" Sum=\"250000\">"
        "<PartInfo PartNo=\"1\" PartQuantity=\"1\" PartAggregateID=\"2024030500002\"/>"
        "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
        "<EDCopy CtrlCode=\"0000\"><ED101 EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
        "Sum=\"250000\" TransKind=\"01\" Priority=\"5\"><AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/>"
        "<Payer PersonalAcc=\"40702810000000000001\"><Name>ООО \"Ромашка\"</Name><Bank BIC=\"044525225\"/></Payer>"
        "<Payee PersonalAcc=\"40702810900000000002\"><Name>АО \"Василёк\"</Name><Bank BIC=\"044525545\"/></Payee>"
        "<DepartmentalInfo DrawerStatus=\"01\" PaytReason=\"ТП\"/><Purpose>Оплата по счёту №7</Purpose>"
        "</ED101></EDCopy></ED215>");
    // The nested ED101 in this file has no xmlns of its own and takes the one of the surrounding
    // message. It must still be recognised, which the cast of the copy below relies on.
    auto* c215 = dynamic_cast<TED215*>(ed215.get());
    ASSERT_TRUE(c215);
    // The file says StatusStateCode, the member is FStatusCode: the album's name is read into the
    // member that the own layout calls StatusCode.
    EXPECT_EQ(c215->FStatusCode, "05");
    EXPECT_EQ(c215->FPartInfo->FPartAggregateID, "2024030500002");
    EXPECT_EQ(c215->FInitialED->FEDNo, 44);
    ASSERT_EQ(c215->FEDCopyList.size(), 1u);
    // The copy is reached in two steps: the list holds EDCopy wrappers and the wrapper's FED is
    // the payment. The pointer is borrowed from c215, which itself borrows from ed215, so that
    // variable keeps the chain alive.
    auto* copied = dynamic_cast<TED101*>(c215->FEDCopyList[0]->FED.get());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->FPurpose, "Оплата по счёту №7");
    EXPECT_EQ(BlockOf<TDepartmentalInfo>(copied, "DepartmentalInfo")->FPaytReason, "ТП");
    // Read in the classes' own layout, the same status is read under its own name.
    auto own = CreateAs<TED215>("ED215");
    // The format version is still the album's, so this shows the other name accepted without
    // switching it. The element is read directly, with no file and no namespace.
    own->readXML(
        ParseToElem("<ED215 EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" StatusCode=\"07\"/>").node);
    EXPECT_EQ(own->FStatusCode, "07");

    // ED214: the acceptance request under the album's name, the presented sum.
    EDPtr ed214 = loadBankFile(
        folder, "ED214",
        "<ED214 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"800004\" EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" "
        "EDReceiver=\"4525545000\" AcptCode=\"1\" SumPT=\"250000\" AcptSum=\"250000\">"
        "<InitialED EDNo=\"21\" EDDate=\"2024-03-04\" EDAuthor=\"4525545000\"/></ED214>");
    auto* c214 = dynamic_cast<TED214*>(ed214.get());
    ASSERT_TRUE(c214);
    EXPECT_EQ(c214->FSumPT.Raw, 25000000);
    EXPECT_EQ(c214->FAcptSum.Raw, 25000000);
    // The album calls this reference InitialED; it has to arrive in FEDRefID, the member that the
    // own layout writes as EDRefID. The number 21 and the date of the day before come from nowhere
    // else in the file.
    EXPECT_EQ(c214->FEDRefID->FEDNo, 21);
    EXPECT_EQ(c214->FEDRefID->FEDDate, kDay - 1);
}

// Times of day are read from a time or from a date and time (the UTC
// instant it names: "Z", an offset applied, or no zone as written).
TEST_F(Album, TimesReadFromEitherForm) {
    // The rows name one instant in several notations. 13:11:12+03:00 and 07:11:12-03:00 both come
    // to 10:11:12 UTC: an eastern offset is taken away and a western one is added. Without a zone
    // the digits stand as they are, and a bare time gives a value with no date part.
    const struct {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"10:11:12", rtl::EncodeTime(10, 11, 12, 0)},
        {"2024-03-05T10:11:12Z", utc(10, 11, 12)},
        {"2024-03-05T10:11:12.123Z", utc(10, 11, 12)},
        {"2024-03-05T13:11:12+03:00", utc(10, 11, 12)},
        {"2024-03-05T07:11:12-03:00", utc(10, 11, 12)},
        {"2024-03-05T10:11:12", rtl::EncodeDateTime(2024, 3, 5, 10, 11, 12, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The row with .123 seconds expects the whole second. 0.123 s is about 1.4e-6 of a day,
        // well over the tolerance of 1e-9, so the row passes just when the fraction is dropped.
        EXPECT_NEAR(ParseValue(Form::Time, QString::fromLatin1(c.text)).ToDate(), c.expected, 1e-9);
    }
    // A wrong separator between date and time must fail and not be read as far as it makes sense;
    // the same goes for an hour beyond the day in the next check.
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Time, "2024-03-05X10:11"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Time, "25:00:00"); }).isEmpty());
    // Written at the album's versions as a date and time; a bare time of day
    // (ED201 holds one from its construction) is taken on today's date.
    SetFormatVer(QLatin1String(kAlbum));
    // FCtrlTime is deliberately not set. The object took 13:11:12 from the fixed clock, and the
    // writer joins it to the current date and moves it to UTC, which gives 2024-03-05T10:11:12Z.
    auto ed201 = CreateAs<TED201>("ED201");
    head(*ed201, 1);
    ed201->FCtrlCode = "0000";
    ed201->FAnnotation = "A";
    EXPECT_TRUE(written(*ed201).contains("CtrlTime=\"2024-03-05T10:11:12Z\""));
}

// Where a read fails part-way, what was read before stays: the reading order
// is observable and follows the classes' own order.
TEST_F(Album, ReadingOrderWhereAReadFails) {
    // ED207: Sum is read after MessageNo, before the blocks.
    auto ed207 = CreateAs<TED207>("ED207");
    // StatusCode is read first and kept, then EDDayNo="x" fails as a number. Sum is valid in the
    // text and stands before EDDayNo there, yet it is still zero afterwards: the class's order of
    // reading counts, not the order in the file.
    EXPECT_FALSE(failureOf([&] {
                     ed207->readXML(ParseToElem("<ED207 StatusCode=\"05\" Sum=\"100\" EDDayNo=\"x\"/>").node);
                 }).isEmpty());
    EXPECT_EQ(ed207->FStatusCode, "05");
    EXPECT_EQ(ed207->FSum.Raw, 0) << "Sum comes after EDDayNo and MessageNo";

    // ED211: RTGSRedistLiquidCode with the attributes, PartInfo after the
    // transactions.
    auto ed211 = CreateAs<TED211>("ED211");
    // The failure is placed in a transaction. In the text PartInfo comes first, but it is read
    // after the transactions, so it must still be missing, while the attribute and InitialED, read
    // before them, must be there.
    EXPECT_FALSE(failureOf([&] {
                     ed211->readXML(ParseToElem("<ED211 RTGSRedistLiquidCode=\"2\"><PartInfo PartNo=\"3\"/>"
                                                "<InitialED EDNo=\"4\"/><TransInfo Sum=\"bad\"/></ED211>")
                                        .node);
                 }).isEmpty());
    EXPECT_EQ(ed211->FRTGSRedistLiquidCode, "2");
    EXPECT_EQ(ed211->FInitialED->FEDNo, 4);
    // The block pointer itself is tested: a block that has not been read is null, not an empty
    // object.
    EXPECT_FALSE(ed211->FPartInfo) << "PartInfo is read after the transactions";

    // ED217: PaytKind right after the attributes, before the blocks.
    auto ed217 = CreateAs<TED217>("ED217");
    // PaytKind="x" fails between the attributes and the blocks. BIC is therefore kept and
    // InitialED is not reached, although it is well-formed and would have been read without
    // trouble.
    EXPECT_FALSE(failureOf([&] {
                     ed217->readXML(ParseToElem("<ED217 BIC=\"044525225\" PaytKind=\"x\"><InitialED EDNo=\"4\"/>"
                                                "</ED217>")
                                        .node);
                 }).isEmpty());
    EXPECT_EQ(ed217->FBIC, "044525225");
    EXPECT_FALSE(ed217->FInitialED) << "InitialED comes after PaytKind";
}

// Attribute values keep their characters in XMLText and in the saved file.
TEST_F(Album, CyrillicAttributesAsPlainCharacters) {
    auto dep = CreateAs<TED101>("ED101");
    // The value goes into an attribute on purpose. Serialisers often turn non-Latin characters in
    // attributes into numeric references, which the check for "&#" below would find.
    BlockOf<TDepartmentalInfo>(dep.get(), "DepartmentalInfo")->FPaytReason = "ТП";
    dep->FPurpose = "Налог";
    const QString text = written(*dep);
    EXPECT_TRUE(text.contains("PaytReason=\"ТП\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("&#"));
    const QString path = dir->path() + "/cyr.xml";
    dep->SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as bytes, with the expected piece converted to Windows-1251, so both the encoding
    // of the file and the absence of numeric references are checked in one step.
    EXPECT_TRUE(f.readAll().contains(ToCp1251Strict("PaytReason=\"ТП\"")));
    // A parsed message too.
    auto back = CreateAs<TED101>("ED101");
    // For a message that was read, FXMLText is looked at without calling makeXML, so this covers
    // the text kept from reading and not one built from the members.
    back->readXML(ParseToElem(text).node);
    EXPECT_TRUE(back->FXMLText.contains("PaytReason=\"ТП\""));
}

// A zero balance is a balance: the amounts the albums require (and the
// statement's entering balance) are written at the albums' versions when 0,
// and a zero read from the bank's file is written again; the classes' own
// layout keeps leaving them out.
TEST_F(Album, ZeroBalancesWrittenAtTheAlbumsAndKeptWhenRead) {
    const struct {
        // Also used as the class name when loading back and as part of the file's name.
        const char* name;
        std::function<EDPtr()> make;
        // Pieces of text looked for in the message. The closing quote is part of each, so a sum
        // that merely begins with 0 could not match.
        QStringList zeros;
    } cases[] = {
        {"ED211",
         [] {
             // Starts from the full message and zeroes just the two balances, so the rest of the
             // content stays as in the goldens and the zeros are the one thing being tried.
             EDPtr ed = fullED211();
             auto* st = dynamic_cast<TED211*>(ed.get());
             st->FEnterBal = st->FOutBal = rtl::Currency();
             return ed;
         },
         {"EnterBal=\"0\"", "OutBal=\"0\""}},
        {"ED221",
         [] {
             EDPtr ed = fullED221();
             auto* st = dynamic_cast<TED221*>(ed.get());
             st->FEnterBal = st->FOutBal = rtl::Currency();
             return ed;
         },
         {"EnterBal=\"0\"", "OutBal=\"0\""}},
        {"ED217",
         [] {
             EDPtr ed = fullED217();
             // The limit sits in the first entry of the list, which fullED217 has put there. The
             // local ed keeps the object alive while the cast pointer is used.
             dynamic_cast<TED217*>(ed.get())->FCreditInfoList[0]->FCreditLimit = rtl::Currency();
             return ed;
         },
         {"CreditLimit=\"0\""}},
    };
    for (const auto& c : cases) {
        for (const char* version : {kAlbum, kAlbum2021Ver, kOwn}) {
            SCOPED_TRACE(std::string(c.name) + " at " + version);
            SetFormatVer(QLatin1String(version));
            EDPtr ed = c.make();
            const QString text = written(*ed);
            // One comparison covers both expectations: at the albums the zero must be present, in
            // the own layout it must be absent. The right-hand side is true for the two album
            // versions and false for the own one.
            for (const QString& zero : c.zeros)
                EXPECT_EQ(text.contains(zero), QLatin1String(version) != QLatin1String(kOwn)) << text.toStdString();
            // The own layout has just been shown to leave the zeros out, so a file saved at that
            // version has none to be kept and the second half does not apply.
            if (QLatin1String(version) == QLatin1String(kOwn)) continue;
            // Read back from the file and saved again: the zeros stay.
            const QString path = dir->path() + "/zero-" + c.name + ".xml";
            // Goes through a file and a second object, then writes again. A class that treats zero
            // as "not given" when reading would pass the first half and lose the attribute here.
            ed->SaveToFile(path);
            EDPtr back = CreateAs<TEDBase>(c.name)->LoadFromFile(path);
            const QString again = written(*back);
            for (const QString& zero : c.zeros) EXPECT_TRUE(again.contains(zero)) << again.toStdString();
        }
    }
}

// Reading refuses what the bank's files cannot hold: a message in another
// namespace, a fraction of a kopeck; a value that does not convert names its
// attribute or element and, in a packet, the message's place. A prefixed
// file loads once NSType names the prefix.
TEST_F(Album, ReadingRefusesForeignNamespacesAndFractionsOfAKopeck) {
    SetFormatVer(QLatin1String(kAlbum));
    const QString folder = dir->path();
    // Returns the error text of a load, or an empty string if it went well; the loaded message
    // itself is thrown away. The cases that must fail and those that must load can thus share it.
    const auto loadFails = [&](const char* name, const QString& text) {
        return failureOf([&] { loadBankFile(folder, name, text); });
    };
    // The attributes the albums require besides the one a case is about.
    const QString dated = " EDDate=\"2024-03-05\" EDAuthor=\"4583001999\"";
    // The attributes a payment inside a packet must have. With them in place, the refusal in a
    // packet case comes from the value being tried and not from a missing attribute.
    const QString paid = dated + " TransKind=\"01\" Priority=\"5\"";
    // Each case lists pieces that the error must contain, not its full wording, which the next
    // test pins down. The packet cases put the bad value in the third and the second payment, so
    // the place named in the error, counted from 1, can be checked.
    const struct {
        const char* file;
        QString text;
        QStringList named; // what the message must name
    } refused[] = {
        {"foreign", "<ED101 xmlns=\"urn:other:ed\" EDNo=\"1\" Sum=\"100\"/>", {"ED101", "urn:other:ed"}},
        {"foreignPacket",
         "<PacketEPD xmlns=\"urn:other:ed\" EDNo=\"1\"><ED101 EDNo=\"1\"/></PacketEPD>",
         {"PacketEPD", "urn:other:ed"}},
        {"kopeck", "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" Sum=\"100.5\"/>", {"Sum", "ED101", "100.5"}},
        {"transaction",
         "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" OutBal=\"0\"><TransInfo DC=\"1\" Sum=\"19x00\"/></ED211>",
         {"Sum", "TransInfo", "19x00"}},
        {"packet",
         "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\"" + dated +
             " SystemCode=\"02\"><ED101 EDNo=\"1\" Sum=\"100\"" + paid + "/><ED101 EDNo=\"2\" Sum=\"200\"" + paid +
             "/><ED101 EDNo=\"3\" Sum=\"300\"" + paid +
             "><AccDoc AccDocNo=\"3\" AccDocDate=\"x\"/></ED101></PacketEPD>",
         {"ЭД № 3", "ED101", "AccDocDate", "AccDoc"}},
        {"packetKopeck",
         "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\"" + dated +
             " SystemCode=\"02\"><ED101 EDNo=\"1\" Sum=\"100\"" + paid + "/><ED101 EDNo=\"2\" Sum=\"2.50\"" + paid +
             "/></PacketEPD>",
         {"ЭД № 2", "Sum", "2.50"}},
        {"prefixed", "<ed:ED211 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\"/>", {"ed:ED211"}},
    };
    // The table runs before a prefix is named, and its last case depends on that: the prefixed
    // file is refused now and the same kind of file loads further down, once the setting is made.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const QString error = loadFails(c.file, c.text);
        EXPECT_FALSE(error.isEmpty());
        for (const QString& n : c.named) EXPECT_TRUE(error.contains(n)) << error.toStdString();
        // The text is also available afterwards from ErrorMessage and must be the same as the one
        // thrown, for callers that ask for the last error instead of catching it.
        EXPECT_EQ(ErrorMessage(), error);
    }
    // Whole kopecks, no namespace and the messages' own namespaces load.
    for (const char* ok :
         {"<ED101 EDNo=\"1\" Sum=\"100\"%1/>", "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\" Sum=\"7\"%1/>",
          "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" Sum=\" 250 \"%1/>"})
        EXPECT_EQ(loadFails("ok", QString::fromUtf8(ok).arg(paid)), QString()) << ok;
    // With the prefix named, the prefixed file loads.
    SetNSType(nstEd, "ed");
    // The same prefix and root as in the refused case, now with the attributes the album requires,
    // so that the prefix is the one thing that had stood in the way.
    EDPtr st = loadBankFile(folder, "prefixed",
                            "<ed:ED211 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" EDNo=\"5\"" + dated +
                                " AbstractKind=\"1\" BIC=\"044525000\" Acc=\"30101810400000000225\" "
                                "AbstractDate=\"2024-03-05\" EndTime=\"15:30:00\" OutBal=\"0\"/>");
    ASSERT_TRUE(dynamic_cast<TED211*>(st.get()));
    EXPECT_EQ(dynamic_cast<TED211*>(st.get())->FEDNo, 5);
}

// What an operator reads when a bank file is refused: the reason in Russian
// with the value or the place that is wrong, never the runtime's or the
// parser's English, and the file's name.
TEST_F(Album, ARefusedFileIsNamedWithItsReasonInRussian) {
    SetFormatVer(QLatin1String(kAlbum));
    const QString ns = "xmlns=\"urn:cbr-ru:ed:v2.0\"";
    // A packet's reference, which the albums require.
    const QString ref = " EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"";
    // 300 nested elements, more than the 256 levels that the expected error names as the limit. It
    // is closed properly, so depth is the one reason to refuse it. The text is used both in a
    // single message and inside a packet.
    const QString deep = QString("<Purpose>").repeated(300) + QString("</Purpose>").repeated(300);
    // Each case gives a broken file and the beginning of the error expected for it. Single
    // messages and packets both appear because the expected texts differ: an error in a packet's
    // member is led by its number in the packet, and an unclosed packet is reported without the
    // line where it began.
    const struct {
        const char* file;
        QString text, reason;
    } refused[] = {
        {"kopeck", "<ED101 " + ns + " EDNo=\"1\" Sum=\"100.5\"/>",
         "Атрибут Sum элемента ED101: '100.5' — не сумма в целых копейках"},
        {"tooMuch", "<ED101 " + ns + " EDNo=\"1\" Sum=\"99999999999999999\"/>",
         "Атрибут Sum элемента ED101: '99999999999999999' — сумма больше наибольшей возможной (92233720368547757 "
         "коп.)"},
        {"noSuchDay", "<ED101 " + ns + " EDNo=\"1\" EDDate=\"2024-02-30\"/>",
         "Атрибут EDDate элемента ED101: '2024-02-30' — не дата вида ГГГГ-ММ-ДД (или дата и время "
         "ГГГГ-ММ-ДДTчч:мм:сс)"},
        {"dotted", "<ED101 " + ns + " EDNo=\"1\" EDDate=\"05.03.2024\"/>",
         "Атрибут EDDate элемента ED101: '05.03.2024' — не дата вида ГГГГ-ММ-ДД (или дата и время "
         "ГГГГ-ММ-ДДTчч:мм:сс)"},
        {"number", "<ED101 " + ns + " EDNo=\"12345678901\"/>",
         "Атрибут EDNo элемента ED101: '12345678901' — не целое число (от -2147483648 до 2147483647)"},
        {"time", "<ED211 " + ns + " EDNo=\"1\" BeginTime=\"25:00:00\"/>",
         "Атрибут BeginTime элемента ED211: '25:00:00' — не время вида чч:мм:сс"},
        {"packetSum", "<PacketEPD " + ns + ref + " Sum=\"1x\"><ED101 EDNo=\"1\" Sum=\"100\"/></PacketEPD>",
         "Атрибут Sum элемента PacketEPD: '1x' — не сумма в целых копейках"},
        {"packetCount", "<PacketEPD " + ns + ref + " EDQuantity=\"1x\"><ED101 EDNo=\"1\" Sum=\"100\"/></PacketEPD>",
         "Атрибут EDQuantity элемента PacketEPD: '1x' — не целое число (от -2147483648 до 2147483647)"},
        {"packetTime", "<PacketESID " + ns + ref + " EDCreationTime=\"25:61:00\"/>",
         "Атрибут EDCreationTime элемента PacketESID: '25:61:00' — не время вида чч:мм:сс"},
        {"inPacket", "<PacketEPD " + ns + ref + " SystemCode=\"02\"><ED101 EDNo=\"1\" Sum=\"100.5\"/></PacketEPD>",
         "ЭД № 1 пакета (ED101): Атрибут Sum элемента ED101: '100.5' — не сумма в целых копейках"},
        {"brokenOff", "<ED101 " + ns + " EDNo=\"1\"><Purpose>x</Purpose>",
         "Ошибка XML парсера при загрузке:документ обрывается: элемент \"ED101\" (начат в строке 2) не закрыт"},
        {"packetBrokenOff", "<PacketEPD " + ns + ref + " SystemCode=\"02\"><ED101 EDNo=\"1\" Sum=\"100\"/>",
         "Ошибка XML парсера при загрузке:документ обрывается: элемент \"PacketEPD\" не закрыт"},
        {"endTag", "<ED101 " + ns + "><Purpose>x</Purp></ED101>",
         "Ошибка XML парсера при загрузке:закрывающий тег \"Purp\" не подходит к элементу \"Purpose\" (начат в строке "
         "2)"},
        // a kind the bank reader has no words of its own for: the DOM's
        {"comment", "<ED101 " + ns + "><!-- a -- b --></ED101>",
         "Ошибка XML парсера при загрузке:неверно записан комментарий"},
        {"cdataEnd", "<ED101 " + ns + "><Purpose>a]]>b</Purpose></ED101>",
         "Ошибка XML парсера при загрузке:неверно записан раздел CDATA"},
        {"deep", "<ED101 " + ns + ">" + deep + "</ED101>",
         "Ошибка XML парсера при загрузке:элементы вложены глубже 256 уровней: такой файл не читается"},
        {"deepInPacket", "<PacketEPD " + ns + ref + " SystemCode=\"02\"><ED101>" + deep + "</ED101></PacketEPD>",
         "Ошибка XML парсера при загрузке:элементы вложены глубже 256 уровней: такой файл не читается"},
        {"foreignPrefix", "<x:ED101 xmlns:x=\"urn:other\" EDNo=\"1\"/>",
         "Класс документов: x:ED101 не реализован, или не соответствует префикс пространства имён (элемент в чужом "
         "пространстве имён \"urn:other\")"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const QString path = dir->path() + "/" + c.file + ".xml";
        const QString error = failureOf([&] { loadBankFile(dir->path(), c.file, c.text); });
        // Beginning and end are checked separately. The reason has to come first and the file's
        // path last, while something more may stand between them, as the reader may add detail of
        // its own.
        EXPECT_TRUE(error.startsWith(c.reason)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(" (файл " + path + ")")) << error.toStdString();
        // The kept error must include the file name as well, not just the bare reason that was
        // there before the loader added it.
        EXPECT_EQ(ErrorMessage(), error);
        // Fragments of the messages that the XML parser, the conversion routines and the runtime
        // produce in English. The check guards cases where a Russian reason stands first and an
        // untranslated one trails behind it.
        for (const char* english : {"is not a valid", "Invalid argument", "Premature", "XML_PARSE_HUGE", "Could not",
                                    "Couldn't", "Overflow", "Extra content", "mismatch", "Comment", "Sequence"})
            EXPECT_FALSE(error.contains(QLatin1String(english))) << error.toStdString();
    }
}

namespace {

// An element as its data: local name, attributes in name order and values,
// text, and the children in order (prefixes and namespace declarations
// aside), one line per element.
void dataOf(const xmlNode* n, int depth, QString& out) {
    // Collected into a list first, because the order of attributes carries no meaning in XML;
    // sorting below makes two elements that differ in that order alone come out equal.
    QStringList attrs;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        // Joins the attribute's value, which the tree may hold as several nodes, into one string
        // with entities replaced. The string is newly allocated for the caller, hence the xmlFree
        // once it has been converted.
        xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
        attrs << QString::fromUtf8(reinterpret_cast<const char*>(a->name)) + "=" +
                     QString::fromUtf8(reinterpret_cast<const char*>(v));
        xmlFree(v);
    }
    attrs.sort();
    // Gathers the text nodes that are direct children, wherever they stand between elements. Text
    // further down belongs to the child's own line.
    QString text;
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE) text += QString::fromUtf8(reinterpret_cast<const char*>(c->content));
    // One line per element, indented by two blanks a level, such as "  AccDoc
    // AccDocDate=2024-03-05 AccDocNo=17", with text in braces. The indentation matters for the
    // comparison: without it a child moved out of its parent could give the same lines.
    out += QString(depth * 2, u' ') + QString::fromUtf8(reinterpret_cast<const char*>(n->name)) + " " +
           attrs.join(' ') + (text.isEmpty() ? QString() : " {" + text + "}") + "\n";
    // Children are visited in document order and not sorted, so a change in the order of elements
    // shows up as a difference.
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) dataOf(c, depth + 1, out);
}

// Parses a whole message and renders it from the root. Two texts can then be compared whatever
// their prefixes and attribute order.
QString dataOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    xmlDoc* doc = xmlReadMemory(utf8.constData(), int(utf8.size()), "m.xml", "UTF-8", XML_PARSE_NONET);
    // The text is included in the answer, so an unreadable message compares unequal to a readable
    // one and the failure shows what it was.
    if (!doc) return "not well-formed: " + text;
    QString out;
    dataOf(xmlDocGetRootElement(doc), 0, out);
    xmlFreeDoc(doc);
    return out;
}

// Bank files valid at their album that hold what the objects have no member
// for, or more of what they hold one of.
struct BankFile {
    // Key by which later tests pick a file out of the table. Names end in _2017 or _2021, and the
    // test of the clarifications puts such names together from the message and the album.
    const char* name;
    const char* album;
    // The schema's message part in lower case, as in the file's name. It is kept apart from name
    // because two rows, ed221_2021 and ed221brf_2021, use the same schema.
    const char* schema;
    const char* text;
};
// The files go beyond the classes on purpose: two AccDocInfo under one limit, two EDReestrInfo in
// a clarification, a TimeFromTo beside a session, control and status codes on a copy. Each must be
// valid at its album, which the test checks before using it; most messages come in a version for
// each album, since the allowed content differs.
const BankFile kBankFiles[] = {
    {"ed217_2021", kAlbum2021Ver, "ed217",
     R"(<ED217 xmlns="urn:cbr-ru:ed:v2.0" EDNo="13" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000" InfoDate="2024-03-05" BIC="044525545" CorrespAcc="30101810300000000545"><CreditInfo CreditOperation="1" CreditLimit="0" EndTime="12:00:00"><AccDocInfo AccDocNo="1" AccDocDate="2024-03-05" Sum="100"/><AccDocInfo AccDocNo="2" AccDocDate="2024-03-05" Sum="200" CashDocNo="7"/></CreditInfo></ED217>)"},
    {"ed217_2017", kAlbum, "ed217",
     R"(<ED217 xmlns="urn:cbr-ru:ed:v2.0" EDNo="13" EDDate="2024-03-05" EDAuthor="4525000000" InfoDate="2024-03-05" BIC="044525545" CorrespAcc="30101810300000000545"><CreditInfo CreditOperation="1" CreditLimit="0" EndTime="12:00:00"><AccDocInfo AccDocNo="1" AccDocDate="2024-03-05" Sum="100"/><AccDocInfo AccDocNo="2" AccDocDate="2024-03-05" Sum="200" CashDocNo="7"/></CreditInfo></ED217>)"},
    {"ed243_2021", kAlbum2021Ver, "ed243",
     R"(<ED243 xmlns="urn:cbr-ru:ed:v2.0" EDNo="14" EDDate="2024-03-05" EDAuthor="4525545000" EDReceiver="4525000000" EDDefineRequestCode="01"><OriginalEPD EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/><EDDefineRequestInfo AccDocNo="17" AccDocDate="2024-03-04" PayerAcc="40702810000000000001" PayeeAcc="40702810000000000002" Sum="10050"><PayerName>Payer Ltd</PayerName><PayeeName>Payee Ltd</PayeeName><EDDefineRequestText>please clarify</EDDefineRequestText><EDFieldList><FieldNo>24</FieldNo><FieldValue>x</FieldValue></EDFieldList><EDReestrInfo TransactionID="1"><EDReestrFieldList><FieldNo>5</FieldNo></EDReestrFieldList></EDReestrInfo><EDReestrInfo TransactionID="2"><EDReestrFieldList><FieldNo>6</FieldNo><FieldValue>y</FieldValue></EDReestrFieldList></EDReestrInfo></EDDefineRequestInfo></ED243>)"},
    {"ed243_2017", kAlbum, "ed243",
     R"(<ED243 xmlns="urn:cbr-ru:ed:v2.0" EDNo="14" EDDate="2024-03-05" EDAuthor="4525545000" EDDefineRequestCode="01"><OriginalEPD EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/><EDDefineRequestInfo AccDocNo="17" AccDocDate="2024-03-04" PayerAcc="40702810000000000001" PayeeAcc="40702810000000000002" Sum="10050"><PayerName>Payer Ltd</PayerName><PayeeName>Payee Ltd</PayeeName><EDDefineRequestText>please clarify</EDDefineRequestText><EDFieldList><FieldNo>24</FieldNo><FieldValue>x</FieldValue></EDFieldList><EDReestrInfo TransactionID="1"><EDReestrFieldList><FieldNo>5</FieldNo></EDReestrFieldList></EDReestrInfo><EDReestrInfo TransactionID="2"><EDReestrFieldList><FieldNo>6</FieldNo><FieldValue>y</FieldValue></EDReestrFieldList></EDReestrInfo></EDDefineRequestInfo></ED243>)"},
    {"ed244_2021", kAlbum2021Ver, "ed244",
     R"(<ED244 xmlns="urn:cbr-ru:ed:v2.0" EDNo="15" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000" EDDefineRequestCode="01" EDDefineAnswerCode="02"><OriginalEPD EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/><EDDefineAnswerInfo AccDocNo="17" AccDocDate="2024-03-04" PayerAcc="40702810000000000001" Sum="10050" EnterDate="2024-03-04" PayeeBIC="044525000"><Purpose>for goods</Purpose><EDDefineAnswerText>answered</EDDefineAnswerText><EDFieldList><FieldNo>24</FieldNo><FieldValue>x</FieldValue></EDFieldList><EDReestrInfo TransactionID="1"><EDReestrFieldList><FieldNo>5</FieldNo></EDReestrFieldList></EDReestrInfo><EDReestrInfo TransactionID="2"/></EDDefineAnswerInfo><InitialED EDNo="14" EDDate="2024-03-05" EDAuthor="4525545000"/></ED244>)"},
    {"ed244_2017", kAlbum, "ed244",
     R"(<ED244 xmlns="urn:cbr-ru:ed:v2.0" EDNo="15" EDDate="2024-03-05" EDAuthor="4525000000" EDDefineRequestCode="01" EDDefineAnswerCode="02"><OriginalEPD EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/><EDDefineAnswerInfo AccDocNo="17" AccDocDate="2024-03-04" PayerAcc="40702810000000000001" Sum="10050" EnterDate="2024-03-04" PayeeBIC="044525000"><Purpose>for goods</Purpose><EDDefineAnswerText>answered</EDDefineAnswerText><EDFieldList><FieldNo>24</FieldNo><FieldValue>x</FieldValue></EDFieldList><EDReestrInfo TransactionID="1"><EDReestrFieldList><FieldNo>5</FieldNo></EDReestrFieldList></EDReestrInfo><EDReestrInfo TransactionID="2"/></EDDefineAnswerInfo><InitialED EDNo="14" EDDate="2024-03-05" EDAuthor="4525545000"/></ED244>)"},
    {"ed107_2021", kAlbum2021Ver, "ed107",
     R"(<ED107 xmlns="urn:cbr-ru:ed:v2.0" EDNo="5" EDDate="2024-03-05" EDAuthor="4525545000" Sum="10050" PaymentPrecedence="11" TransKind="01" Priority="5" SystemCode="02"><AccDoc AccDocNo="17" AccDocDate="2024-03-05"/><RelatedDoc RelatedDocNo="R-1" RelatedDocDate="2024-03-04"/><InstructingAgent BIC="044525545" CorrespAcc="30101810300000000545"/><InstructedAgent BIC="044525000" CorrespAcc="30101810400000000000"/><Sndr2RecvrInfo>по договору 7</Sndr2RecvrInfo></ED107>)"},
    {"ed107_2017", kAlbum, "ed107",
     R"(<ED107 xmlns="urn:cbr-ru:ed:v2.0" EDNo="5" EDDate="2024-03-05" EDAuthor="4525545000" PaytKind="1" Sum="10050" ReqSettlementDate="2024-03-06" TransKind="01" Priority="5" SystemCode="05" SessionID="1"><AccDoc AccDocNo="17" AccDocDate="2024-03-05"/><RelatedDoc RelatedDocNo="R-1" RelatedDocDate="2024-03-04"/><InstructingAgent BIC="044525545" CorrespAcc="30101810300000000545"/><InstructedAgent BIC="044525000" CorrespAcc="30101810400000000000"/><InitialED EDNo="3" EDDate="2024-03-04" EDAuthor="4525000000"/></ED107>)"},
    {"ed221_2021", kAlbum2021Ver, "ed221",
     R"(<ED221 xmlns="urn:cbr-ru:ed:v2.0" EDNo="12" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000" TransDate="2024-03-05" EndTime="18:00:00" AbstractDate="2024-03-05" Acc="30101810300000000545" EnterBal="0" OutBal="10050" CreditQuantity="1" CreditSum="10050"><EDCopy CtrlCode="0000" StatusStateCode="11"><ED107 EDNo="5" EDDate="2024-03-05" EDAuthor="4525545000" Sum="10050" PaymentPrecedence="11" TransKind="01" Priority="5" SystemCode="02"><AccDoc AccDocNo="17" AccDocDate="2024-03-05"/><RelatedDoc RelatedDocNo="R-1" RelatedDocDate="2024-03-04"/><InstructingAgent BIC="044525545" CorrespAcc="30101810300000000545"/><InstructedAgent BIC="044525000" CorrespAcc="30101810400000000000"/><Sndr2RecvrInfo>по договору 7</Sndr2RecvrInfo></ED107></EDCopy></ED221>)"},
    {"ed221brf_2021", kAlbum2021Ver, "ed221",
     R"(<ED221 xmlns="urn:cbr-ru:ed:v2.0" EDNo="12" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000" TransDate="2024-03-05" EndTime="18:00:00" AbstractDate="2024-03-05" Acc="30101810300000000545" EnterBal="0" OutBal="300"><EDCopyBrf CtrlCode="0000" StatusStateCode="12" Sum="300"><EDRefID EDNo="6" EDDate="2024-03-05" EDAuthor="4525545000"/></EDCopyBrf></ED221>)"},
    {"ed222_2021", kAlbum2021Ver, "ed222",
     R"(<ED222 xmlns="urn:cbr-ru:ed:v2.0" EDNo="10" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000" BIC="044525545" CashDocNo="12" CashDocDate="2024-03-05" CashAcc="40702810000000000001" CashDC="1" Sum="500000" CorrAcc="30101810300000000545"><EDRefID EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/><RefDocInfo>cash 12</RefDocInfo><Session><SessionID>2</SessionID></Session><InitialED EDNo="3" EDDate="2024-03-04" EDAuthor="4525545000"/></ED222>)"},
    {"ed240_2017", kAlbum, "ed240",
     R"(<ED240 xmlns="urn:cbr-ru:ed:v2.0" EDNo="8" EDDate="2024-03-05" EDAuthor="4525545000" ExchangeTypeCode="1" EDTypeNo="ED101" ARMNo="01"><TimeFromTo TimeFrom="2024-03-05T09:00:00Z" TimeTo="2024-03-05T18:00:00Z"/><Session><SessionID>2</SessionID></Session></ED240>)"},
    {"ed240_2021", kAlbum2021Ver, "ed240",
     R"(<ED240 xmlns="urn:cbr-ru:ed:v2.0" EDNo="8" EDDate="2024-03-05" EDAuthor="4525545000" ExchangeTypeCode="1" EDTypeNo="ED101" ARMNo="01"><TimeFromTo TimeFrom="2024-03-05T09:00:00Z" TimeTo="2024-03-05T18:00:00Z"/><Session SessionType="URGN"><SettlementTime>10:30:00</SettlementTime></Session></ED240>)"},
    {"ed242_2021", kAlbum2021Ver, "ed242", R"(<ED242 xmlns="urn:cbr-ru:ed:v2.0" EDNo="9" EDDate="2024-03-05" EDAuthor="4525545000" RepeatReceptInqCode="1" EDTypeNo="ED101" ARMNo="01"><Session><SessionID>3</SessionID></Session><EDRefID EDNo="4" EDDate="2024-03-04" EDAuthor="4525000000"/></ED242>)"},
    {"ed241_2017", kAlbum, "ed241",
     R"(<ED241 xmlns="urn:cbr-ru:ed:v2.0" EDNo="11" EDDate="2024-03-05" EDAuthor="4525000000" EDReceiver="4525545000"><EDRequisiteList EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000" EDTypeNo="ED101" EDProcessingTime="00:00:00" EDStatus="1"><EDRefID EDNo="4" EDDate="2024-03-04" EDAuthor="4525545000"/></EDRequisiteList><EDRequisiteList EDNo="5" EDDate="2024-03-04" EDAuthor="4525545000" EDTypeNo="ED103" EDProcessingTime="10:15:00" EDStatus="2"/></ED241>)"},
};

} // namespace

// A bank's file valid at its album is read and written back with every
// element and attribute it holds, in its place: the written message (and
// the file saved and loaded again) has the same data as the bank's file and
// validates at the same album.
TEST_F(Album, BankFilesKeepEverythingTheyHoldOnAReadAndWrite) {
    const QString folder = albumsFolder();
    if (skipWithoutAlbums(folder)) GTEST_SKIP() << albumsMissingText(folder);
    ASSERT_TRUE(albumsThere(folder)) << albumsMissingText(folder);
    // The round trip for one file. An assertion that fails in here leaves the lambda and not the
    // test, so the remaining files are still tried.
    const auto check = [&](const char* album, const QString& schema, const QString& bank) {
        SetFormatVer(QLatin1String(album));
        const QString xsd = QStringLiteral("%1/%2/ed/cbr_%3_v%2.xsd").arg(folder, QLatin1String(album), schema);
        ASSERT_EQ(schemaErrors(xsd, bank), QString()); // the bank's file is album-valid
        // The loaded message stays alive through both halves: it is written again here and saved
        // further down.
        EDPtr loaded = loadBankFile(dir->path(), "bank", bank);
        const QString back = written(*loaded);
        // Validation and comparison look for different faults: the schema notices an element in
        // the wrong place, the comparison notices one that has been lost or changed but was
        // optional.
        EXPECT_EQ(schemaErrors(xsd, back), QString()) << back.toStdString();
        EXPECT_EQ(dataOf(back), dataOf(bank));
        const QString path = dir->path() + "/bank-saved.xml";
        loaded->SaveToFile(path);
        // The second round starts from the file just saved and a new object, so what the first
        // object kept in memory cannot hide something missing from the file.
        EDPtr again = CreateAs<TEDBase>("ED201")->LoadFromFile(path);
        EXPECT_EQ(dataOf(written(*again)), dataOf(bank));
    };
    for (const BankFile& b : kBankFiles) {
        SCOPED_TRACE(b.name);
        check(b.album, QLatin1String(b.schema), QString::fromUtf8(b.text));
    }
    // Attributes of the goldens' messages that the classes have no member for.
    const struct {
        // Attributes added to a golden's root by hand instead of writing out a whole file. The
        // same message appears under both albums because they allow different ones: CodePurpose
        // and ResField are tried on ED101 in 2021 alone.
        const char* name;
        const char* album;
        const char* attributes;
    } extra[] = {
        {"ED101", kAlbum2021Ver,
         " EDReceiver=\"4525000000\" PaymentPrecedence=\"11\" ReqSettlementDate=\"2024-03-06\" CodePurpose=\"1\""
         " ResField=\"r\""},
        {"ED101", kAlbum, " EDReceiver=\"4525000000\" PaymentPrecedence=\"11\" ReqSettlementDate=\"2024-03-06\""},
        {"ED206", kAlbum, " SystemCode=\"02\""},
        {"ED206", kAlbum2021Ver, " SystemCode=\"02\""},
    };
    // Counts the rows that found their golden. A name that matched none would otherwise pass
    // without having been tried.
    int checked = 0;
    for (const auto& x : extra) {
        SCOPED_TRACE(std::string(x.name) + " at " + x.album);
        for (const Golden& c : goldens()) {
            if (QLatin1String(c.name) != QLatin1String(x.name)) continue;
            ++checked;
            // The condition reads as "the 2017 album, or no 2021 text of its own": in both cases
            // the first text is right. Otherwise the 2021 text is taken.
            QString bank = QString::fromUtf8(
                QLatin1String(x.album) == QLatin1String(kAlbum) || !c.album2021 ? c.album : c.album2021);
            // Goes in front of the first '>', which ends the root's start tag, so the new
            // attributes join the root's. Each added piece begins with a blank to part it from the
            // attribute before.
            bank.insert(bank.indexOf(u'>'), QLatin1String(x.attributes));
            check(x.album, QString::fromLatin1(x.name).toLower(), bank);
        }
    }
    EXPECT_EQ(checked, 4);
    // What has a member is read into it: the session of the Session element,
    // midnight as a processing time; a session a script sets is written as
    // the albums carry it.
    SetFormatVer(QLatin1String(kAlbum));
    // Looks a file's text up by its name. A name that is not in the table gives an empty text,
    // which then cannot load as a message.
    const auto bankFile = [](const char* name) {
        for (const BankFile& b : kBankFiles)
            if (QLatin1String(b.name) == QLatin1String(name)) return QString::fromUtf8(b.text);
        return QString();
    };
    // The loaded message is a temporary here. It lives until the end of the statement, so reading
    // a member through the cast pointer is in order; the cases below that need the object longer
    // keep it in a variable.
    EXPECT_EQ(dynamic_cast<TED240*>(loadBankFile(dir->path(), "s240", bankFile("ed240_2017")).get())->FSessionID, "2");
    // Held in a named EDPtr because ed241 is a plain pointer into it and is used over several
    // statements.
    const EDPtr read241 = loadBankFile(dir->path(), "s241", bankFile("ed241_2017"));
    auto ed241 = dynamic_cast<TED241*>(read241.get());
    ASSERT_TRUE(ed241);
    ASSERT_EQ(ed241->FEDRequisiteList.size(), 2u);
    // Midnight is the value 0, the same as a time that was not given. The round trip above has
    // shown that "00:00:00" is written back all the same; this line shows that the member itself
    // reads as 0.
    EXPECT_EQ(ed241->FEDRequisiteList[0]->FEDProcessingTime, 0);
    auto ed240 = CreateAs<TED240>("ED240");
    ref(ed240.get(), 8);
    ed240->FExchangeTypeCode = "1";
    ed240->FSessionID = "4";
    // One object built by script is written at both albums. It has no file behind it, so the
    // Session element must come from the FSessionID member and not from content kept from reading.
    for (const char* album : {kAlbum, kAlbum2021Ver}) {
        SetFormatVer(QLatin1String(album));
        const QString text = written(*ed240);
        // Checks the end of the message, from the start tag's closing bracket on, so the Session
        // element must be the sole child and SessionID must not also appear as a child elsewhere.
        EXPECT_TRUE(text.endsWith("><Session><SessionID>4</SessionID></Session></ED240>")) << text.toStdString();
        EXPECT_EQ(schemaErrors(QStringLiteral("%1/%2/ed/cbr_ed240_v%2.xsd").arg(folder, QLatin1String(album)), text),
                  QString());
    }
    // The loop above ended at this version, but it is set here outright so the load does not
    // depend on how that loop is written.
    SetFormatVer(QLatin1String(kAlbum2021Ver));
    const EDPtr read222 = loadBankFile(dir->path(), "s222", bankFile("ed222_2021"));
    auto ed222 = dynamic_cast<TED222*>(read222.get());
    ASSERT_TRUE(ed222);
    // At the 2021 album the session comes as a nested element, at the 2017 one as an attribute of
    // ED222; either way the value belongs in the same member.
    EXPECT_EQ(ed222->FSessionID, "2");
}

// The clarification request and answer read every field their file holds
// whatever format version is set (none, the album's, another): the payer's
// account, names and request text of ED243, the answer text, field list,
// BIC and entry date of ED244.
TEST_F(Album, ClarificationsReadEveryFieldAtEveryFormatVersion) {
    const auto text = [](const char* name) {
        for (const BankFile& b : kBankFiles)
            if (QLatin1String(b.name) == QLatin1String(name)) return QString::fromUtf8(b.text);
        return QString();
    };
    for (const char* album : {kAlbum, kAlbum2021Ver}) {
        // An empty entry stands for no version set. The last entry is the album's own version, so
        // each file is read under four settings, three of which do not match the album it was
        // written for.
        for (const char* version : {"", "1.1.3", "2.5.8", album}) {
            SCOPED_TRACE(std::string(album) + " read at '" + version + "'");
            // Goes back to the default settings in each round. Without it the round meant to run
            // with no version would still have the one left by the round before.
            ResetSettings();
            if (*version) SetFormatVer(QLatin1String(version));
            // Turns the album into the ending used in the table's names, so "ed243" becomes
            // "ed243_2017" or "ed243_2021".
            const QString suffix = QLatin1String(album) == QLatin1String(kAlbum) ? "_2017" : "_2021";
            const EDPtr read243 = loadBankFile(dir->path(), "c243", text(("ed243" + suffix).toLatin1().constData()));
            auto ed243 = dynamic_cast<TED243*>(read243.get());
            ASSERT_TRUE(ed243);
            // From here on the checks are the same for both albums' files, which hold the same
            // details under different headers. The assertion after it matters because the members
            // are read through this pointer.
            auto req = ed243->FEDDefineRequestInfo;
            ASSERT_TRUE(req);
            EXPECT_EQ(req->FPayerAcc, "40702810000000000001");
            EXPECT_EQ(req->FPayeeAcc, "40702810000000000002");
            EXPECT_EQ(req->FPayerName, "Payer Ltd");
            EXPECT_EQ(req->FPayeeName, "Payee Ltd");
            EXPECT_EQ(req->FEDDefineRequestText, "please clarify");
            EXPECT_EQ(req->FEDFieldList.size(), 1u);
            // The file has two of these blocks and the object has room for one. The first is the
            // one kept in the member, as the TransactionID "1" on the next line shows; the other
            // survives in the round trip, which is tested separately.
            ASSERT_TRUE(req->FEDReestrInfo);
            EXPECT_EQ(req->FEDReestrInfo->FTransactionID, "1");
            const EDPtr read244 = loadBankFile(dir->path(), "c244", text(("ed244" + suffix).toLatin1().constData()));
            auto ed244 = dynamic_cast<TED244*>(read244.get());
            ASSERT_TRUE(ed244);
            auto ans = ed244->FEDDefineAnswerInfo;
            ASSERT_TRUE(ans);
            EXPECT_EQ(ans->FEDDefineAnswerText, "answered");
            EXPECT_EQ(ans->FEDFieldList.size(), 1u);
            EXPECT_EQ(ans->FPayeeBIC, "044525000");
            // One day before the message's own date, so a reader that filled the entry date from
            // EDDate would be noticed.
            EXPECT_EQ(ans->FEnterDate, rtl::EncodeDate(2024, 3, 4));
            EXPECT_EQ(ans->FPurpose, "for goods");
        }
    }
}
