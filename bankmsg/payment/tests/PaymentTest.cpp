// Payment messages and their blocks: golden texts, the value forms, the
// error texts, a round trip of every class driven by its member list, and
// the register of ProgIDs and kinds.
#include "ED101.h"
#include "EDFixture.h"
#include "EDRows.h"
#include "PaymentBlocks.h"
#include "ED108.h"
#include "EIDMessages.h"
#include "PaymentDocs.h"
#include "InfoBase.h"

#include "rtl/DateUtils.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace paxel;
using paxel::test::failureOf;

namespace {

class Payments : public test::EDFixture {};

olecom::ComPtr<TED101> filledED101() {
    auto ed = CreateAs<TED101>("ED101");
    ed->FEDNo = 123;
    ed->FEDDate = rtl::EncodeDate(2015, 1, 2);
    ed->FEDAuthor = "4525000000";
    ed->FPaytKind = 1;
    ed->FSum = rtl::Currency::FromRaw(12345600); // 1234.56
    auto acc = BlockOf<TAccDocRefID>(ed.get(), "AccDoc");
    acc->FAccDocNo = "55";
    acc->FAccDocDate = rtl::EncodeDate(2015, 1, 1);
    auto payer = BlockOf<TCustomerRU>(ed.get(), "Payer");
    payer->FPersonalAcc = "40702810000000000001";
    payer->FINN = "7700000001";
    payer->FKPP = "770001001";
    payer->FName = "ООО \"Ромашка\"";
    auto bank = BlockOf<TBankRU>(payer.get(), "Bank");
    bank->FBIC = "044525000";
    bank->FCorrespAcc = "30101810000000000000";
    BlockOf<TCustomerRU>(ed.get(), "Payee")->FName = "Получатель";
    ed->FTransKind = "01";
    ed->FPriority = 5;
    ed->FReceiptDate = rtl::EncodeDate(2015, 1, 3);
    ed->FFileDate = rtl::EncodeDate(2015, 1, 4);
    ed->FChargeOffDate = rtl::EncodeDate(2015, 1, 5);
    ed->FSystemCode = "02";
    ed->FPurpose = "Оплата по счёту 7";
    ed->FSessionID = "S1";
    ed->FPaymentID = "P1";
    auto dep = BlockOf<TDepartmentalInfo>(ed.get(), "DepartmentalInfo");
    dep->FDrawerStatus = "01";
    dep->FDocDate = "0";
    BlockOf<TEDRefID>(ed.get(), "InitialED")->FEDNo = 9;
    return ed;
}

const char* const kFullED101 =
    "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"123\" EDDate=\"2015-01-02\" EDAuthor=\"4525000000\" PaytKind=\"1\" "
    "Sum=\"123456\" TransKind=\"01\" Priority=\"5\" ReceiptDate=\"2015-01-03\" FileDate=\"2015-01-04\" "
    "ChargeOffDate=\"2015-01-05\" SystemCode=\"02\">"
    "<AccDoc AccDocNo=\"55\" AccDocDate=\"2015-01-01\"/>"
    "<Payer PersonalAcc=\"40702810000000000001\" INN=\"7700000001\" KPP=\"770001001\">"
    "<Name>ООО \"Ромашка\"</Name><Bank BIC=\"044525000\" CorrespAcc=\"30101810000000000000\"/></Payer>"
    "<Payee><Name>Получатель</Name></Payee>"
    "<Purpose>Оплата по счёту 7</Purpose>"
    "<DepartmentalInfo DrawerStatus=\"01\" DocDate=\"0\"/>"
    "<InitialED EDNo=\"9\"/></ED101>";

} // namespace

TEST_F(Payments, ED101Goldens) {
    auto fresh = CreateAs<TED101>("ED101");
    fresh->makeXML();
    EXPECT_EQ(fresh->FXMLText, "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"01\" Priority=\"0\"/>");

    auto ed = filledED101();
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText, QString::fromUtf8(kFullED101));

    // From 2.6.0 the session and payment identifiers follow SystemCode.
    SetFormatVer("2.6.0");
    ed->makeXML();
    EXPECT_TRUE(ed->FXMLText.contains("SystemCode=\"02\" SessionID=\"S1\" PaymentID=\"P1\">"))
        << ed->FXMLText.toStdString();
    EXPECT_TRUE(ed->FXMLText.startsWith("<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\""));
    SetFormatVer("2.5.10");
    ed->makeXML();
    EXPECT_FALSE(ed->FXMLText.contains("SessionID"));
}

TEST_F(Payments, ED101PrefixedAndBareReadBack) {
    auto ed = filledED101();
    SetNSType(nstEd, "ed");
    ed->makeXML();
    const QString prefixed = ed->FXMLText;
    EXPECT_TRUE(prefixed.startsWith("<ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"123\""));
    for (const char* name : {"ed:AccDoc ", "ed:Payer ", "ed:Name>", "ed:Bank ", "ed:Payee>", "ed:Purpose>",
                             "ed:DepartmentalInfo ", "ed:InitialED "})
        EXPECT_TRUE(prefixed.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(prefixed.contains("<Name>"));

    // Read back under the prefix in both forms: prefixed, and bare.
    for (const QString& text : {prefixed, QString::fromUtf8(kFullED101)}) {
        auto back = CreateAs<TED101>("ED101");
        back->readXML(ParseToElem(text).node);
        EXPECT_EQ(back->FEDNo, 123);
        EXPECT_EQ(back->FSum.Raw, 12345600);
        EXPECT_EQ(back->FPriority, 5);
        EXPECT_EQ(back->FPurpose, "Оплата по счёту 7");
        EXPECT_EQ(BlockOf<TCustomerRU>(back.get(), "Payer")->FName, "ООО \"Ромашка\"");
        EXPECT_EQ(BlockOf<TBankRU>(BlockOf<TCustomerRU>(back.get(), "Payer").get(), "Bank")->FBIC, "044525000");
        EXPECT_EQ(BlockOf<TCustomerRU>(back.get(), "Payee")->FEDType, edtPayee);
        EXPECT_EQ(BlockOf<TEDRefID>(back.get(), "InitialED")->FEDNo, 9);
        EXPECT_EQ(back->FXMLText, text);
    }
}

TEST_F(Payments, ReadingRules) {
    auto ed = CreateAs<TED101>("ED101");
    // (put as a script puts them: a value put before a read that lacks it is written)
    olecom::PutProperty(ed.get(), "Purpose", Variant(QStringLiteral("keep")));
    olecom::PutProperty(ed.get(), "SessionID", Variant(QStringLiteral("old")));
    // SessionID is read at every version; PaytKind absent reads -1 and is not written back.
    ed->readXML(ParseToElem("<ED101 SessionID=\"S\" Priority=\"3\"/>").node);
    EXPECT_EQ(ed->FSessionID, "S");
    EXPECT_EQ(ed->FPurpose, "keep");
    EXPECT_EQ(ed->FPaytKind, -1);
    EXPECT_FALSE(ed->FPayer); // absent blocks are not made
    ed->makeXML();
    // The class's default TransKind, absent from the element read, stays
    // absent; the Purpose put before the read is written.
    EXPECT_EQ(ed->FXMLText, "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" Priority=\"3\"><Purpose>keep</Purpose></ED101>");

    // An empty Name child sets the empty text; a missing one leaves it.
    auto payer = CreateAs<TCustomerRU>("CustomerRU");
    payer->FName = "x";
    payer->readXML(ParseToElem("<Payer INN=\"1\"/>").node);
    EXPECT_EQ(payer->FName, "x");
    payer->readXML(ParseToElem("<Payer><Name/></Payer>").node);
    EXPECT_EQ(payer->FName, "");

    // Blocks are found among the direct children only: the AccDoc of a nested
    // element is not the document's own.
    auto nested = CreateAs<TED101>("ED101");
    nested->readXML(ParseToElem("<ED101><Other><AccDoc AccDocNo=\"9\"/></Other></ED101>").node);
    EXPECT_FALSE(nested->FAccDoc);

    // A bad number fails; what was read before stays, and XMLText is set.
    auto bad = CreateAs<TED101>("ED101");
    EXPECT_FALSE(
        failureOf([&] { bad->readXML(ParseToElem("<ED101 TransKind=\"02\" Priority=\"x\"/>").node); }).isEmpty());
    EXPECT_EQ(bad->FTransKind, "02");
    EXPECT_EQ(bad->FXMLText, "<ED101 TransKind=\"02\" Priority=\"x\"/>");
}

TEST_F(Payments, NameCheckAndErrorMessage) {
    auto ed = CreateAs<TED101>("ED101");
    const QString text = failureOf([&] { ed->readXML(ParseToElem("<ED102/>").node); });
    EXPECT_EQ(text, "Попытка загрузить в обьект ED101 - Node c именем: ED102");
    auto other = CreateAs<TBankRU>("BankRU");
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(other.get(), "ErrorMessage")), text);
    SetNSType(nstEd, "ed");
    EXPECT_EQ(failureOf([&] { ed->readXML(ParseToElem("<ED102/>").node); }),
              "Попытка загрузить в обьект ed:ED101 - Node c именем: ED102");
    ed->readXML(ParseToElem("<ED101 EDNo=\"4\"/>").node);
    EXPECT_EQ(ed->FEDNo, 4);
    // A block reads whatever element its owner hands it.
    CreateAs<TBankRU>("BankRU")->readXML(ParseToElem("<Anything BIC=\"1\"/>").node);
}

TEST_F(Payments, ValueForms) {
    struct Case {
        Form form;
        Variant value;
        const char* text;
    };
    const Case cases[] = {
        {Form::Money, Variant(rtl::Currency::FromRaw(123450)), "1234"}, // 12.345: half to even
        {Form::Money, Variant(rtl::Currency::FromRaw(123550)), "1236"}, // 12.355
        {Form::Money, Variant(rtl::Currency::FromRaw(-15000)), "-150"}, // -1.5
        {Form::Money, Variant(rtl::Currency::FromRaw(12345600)), "123456"},
        {Form::Date, Variant::FromDate(0.5), "1899-12-30"},
        {Form::Date, Variant::FromDate(rtl::EncodeDate(2015, 3, 7) + 0.75), "2015-03-07"},
        {Form::Time, Variant::FromDate(rtl::EncodeTime(9, 5, 7, 0) + 3), "09:05:07"},
        {Form::Int, Variant(-7), "-7"},
        {Form::DateTimeZ, Variant::FromDate(rtl::EncodeDateTime(2015, 3, 7, 23, 1, 2, 999)), "2015-03-07T23:01:02Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatValue(c.form, c.value), QLatin1String(c.text)) << c.text;
    EXPECT_EQ(ParseValue(Form::Money, "150").ToCurrency().Raw, 15000);
    // Exact to the last kopeck; a fraction of a kopeck and overflow refused.
    EXPECT_EQ(ParseValue(Form::Money, "-92233720368547757").ToCurrency().Raw, -9223372036854775700LL);
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Money, "12.5"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Money, "12.00"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Money, "92233720368547758"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Money, "1e5"); }).isEmpty());
    EXPECT_DOUBLE_EQ(ParseValue(Form::Time, "14:05:09").ToDate(), rtl::EncodeTime(14, 5, 9, 0));
    EXPECT_DOUBLE_EQ(ParseValue(Form::Time, "7:05").ToDate(), rtl::EncodeTime(7, 5, 0, 0));
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Time, "25:00"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Int, ""); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseValue(Form::Money, "1.5x"); }).isEmpty());

    // Conditions: blanks are a value, the empty text is not; date 0 is not written.
    auto dep = CreateAs<TDepartmentalInfo>("DepartmentalInfo");
    dep->FCBC = "  ";
    dep->FOKATO = "";
    EXPECT_EQ(xml::Serialize(dep->makeXML().node), "<DepartmentalInfo CBC=\"  \"/>");
    auto acc = CreateAs<TAccDocRefID>("AccDocRefID");
    acc->FAccDocDate = 0;
    EXPECT_EQ(xml::Serialize(acc->makeXML().node), "<AccDoc/>");
    acc->FAccDocDate = -1.25; // before 1899-12-30: written
    EXPECT_EQ(xml::Serialize(acc->makeXML().node), "<AccDoc AccDocDate=\"1899-12-29\"/>");
}

// ---- descriptor-driven checks -----------------------------------------------------

namespace {

// A distinct value of a row's form for member number i.
Variant sample(const Row& r, int i) {
    switch (r.form) {
    case Form::Text:
        return Variant(QStringLiteral("v%1").arg(i));
    case Form::Int:
        return Variant(i + 1);
    case Form::Money:
        return Variant(rtl::Currency::FromRaw((i + 1) * 10100LL));
    case Form::Date:
        return Variant::FromDate(rtl::EncodeDate(2015, 1, 1) + i);
    case Form::Time:
    case Form::LocalTime:
        return Variant::FromDate(rtl::EncodeTime(1, i % 60, 7, 0));
    case Form::UtcDateTime:
    case Form::LocalStamp:
    case Form::DateTimeZ:
        return Variant::FromDate(rtl::EncodeDateTime(2015, 1, 1, 1, i % 60, 7, 0));
    case Form::Bool:
        return Variant(true);
    }
    return Variant();
}

TEDBase* blockOf(TEDBase& o, const olecom::DispatchTable::Member& m) {
    VariantList none;
    return EDFromVariant(m.method ? m.method(o, none) : m.get(o, none));
}

// Fills every row of o (blocks recursively) with distinct values.
void fill(TEDBase& o, int& counter) {
    for (const auto& m : o.Table().members()) {
        const Row* r = m.annotationAs<Row>();
        // (a row with no property is a figure the class sets itself)
        if (!r || r->node == Node::Hook || r->value) continue;
        if (r->node == Node::Block) {
            if (TEDBase* b = blockOf(o, m)) fill(*b, counter);
            continue;
        }
        if (r->node == Node::List) {
            for (int k = 0; k < 2; ++k) {
                TEDBase* item = r->add(o);
                fill(*item, counter);
                // a copy is a copy of a document
                if (item->FEDType == edtEDCopy)
                    olecom::PutProperty(item, "ED",
                                        Variant(static_cast<rtl::IDispatchLike*>(CreateByCoClass("ED101").get())));
            }
            continue;
        }
        VariantList args{sample(*r, counter++)};
        m.put(o, args);
    }
}

// Rows that do not come back at the format version of the round trip, by
// design: those not written at that version (DocIndex below 2.6.0 only,
// the older layouts of the clarification blocks, ...).
bool asymmetric(const Row& r) { return !r.gate.Passes(); }

// Compares every row of a and b; returns the differences.
void compare(TEDBase& a, TEDBase& b, const QString& path, QStringList& diffs) {
    const auto& members = a.Table().members();
    for (size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        const Row* r = m.annotationAs<Row>();
        if (!r || r->node == Node::Hook || r->value || asymmetric(*r)) continue;
        if (r->node == Node::Block) {
            TEDBase* ba = blockOf(a, m);
            TEDBase* bb = blockOf(b, b.Table().members()[i]);
            if (ba && bb) compare(*ba, *bb, path + m.name + ".", diffs);
            continue;
        }
        if (r->node == Node::List) {
            const auto ia = r->items(a), ib = r->items(b);
            if (ia.size() != ib.size()) diffs << path + m.name + " count";
            for (size_t k = 0; k < ia.size() && k < ib.size(); ++k)
                compare(*ia[k], *ib[k], path + m.name + "[" + QString::number(k) + "].", diffs);
            continue;
        }
        VariantList none;
        const Variant va = m.get(a, none), vb = b.Table().members()[i].get(b, none);
        if (FormatValue(r->form, va) != FormatValue(r->form, vb)) diffs << path + m.name;
    }
}

struct ClassCase {
    const char* coClass;
    int kind;
    bool message;
};
const ClassCase kClasses[] = {
    {"AccDocRefID", edtAccDoc, false},
    {"BankRU", edtBank, false},
    {"CustomerRU", edtPayer, false},
    {"DepartmentalInfo", edtDepartmentalInfo, false},
    {"ED101", edtED101, true},
    {"PartialPayt", edtPartialPayt, false},
    {"ED102", edtED102, true},
    {"ED103", edtED103, true},
    {"ED104", edtED104, true},
    {"ED105", edtED105, true},
    {"ED111", edtED111, true},
    {"CustomerRUBrf", edtPayerBrf, false},
    {"ED110", edtED110, true},
    {"ED107", edtED107, true},
    {"ED275", edtED275, true},
    {"ED276", edtED276, true},
    {"PacketEID", edtPacketEID, false},
    {"CTTDepartmentalInfo", edtCTTDepartmentalInfo, false},
    {"CreditTransactionInfo", edtCreditTransactionInfo, false},
    {"TransactionPayerInfo", edtTransactionPayerInfo, false},
    {"TransactionPayeeInfo", edtTransactionPayeeInfo, false},
    {"CreditTransferTransactionInfo", edtCreditTransferTransactionInfo, false},
    {"ED108", edtED108, true},
    // Information messages, statements, copies and clarifications.
    {"PartInfo", edtPartInfo, false},
    {"ED201", edtED201, true},
    {"ED206", edtED206, true},
    {"EDInfo", edtEDInfo, false},
    {"ED207", edtED207, true},
    {"ED202", edtED202, true},
    {"ED203", edtED203, true},
    {"ED204", edtED204, true},
    {"ED205", edtED205, true},
    {"ED208", edtED208, true},
    {"ED209", edtED209, true},
    {"ED210", edtED210, true},
    {"ED214", edtED214, true},
    {"ED218", edtED218, true},
    {"ED219", edtED219, true},
    {"ED220", edtED220, true},
    {"ED222", edtED222, true},
    {"ED330", edtED330, true},
    {"ED240", edtED240, true},
    {"ED241List", edtED241List, true},
    {"ED241", edtED241, true},
    {"ED242", edtED242, true},
    {"ED999", edtED999, true},
    {"TransInfo", edtTransInfo, false},
    {"ED211", edtED211, true},
    {"EDCopy", edtEDCopy, false},
    {"EDCopyBrf", edtEDCopyBrf, false},
    {"ED215", edtED215, true},
    {"ED221", edtED221, true},
    {"AccDocInfo", edtAccDocInfo, false},
    {"CreditInfo", edtCreditInfo, false},
    {"ED217", edtED217, true},
    {"FieldQueryMask", edtFieldQueryMask, false},
    {"NoAndValueListRef", edtNoAndValueListRef, false},
    {"EDFieldList", edtEDFieldList, false},
    {"EDReestrFieldList", edtEDReestrFieldList, false},
    {"EDReestrInfo", edtEDReestrInfo, false},
    {"EDDefineRequestInfo", edtEDDefineRequestInfo, false},
    {"ED243", edtED243, true},
    {"AccDocAddInfo", edtAccDocAddInfo, false},
    {"EDDefineAnswerInfo", edtEDDefineAnswerInfo, false},
    {"ED244", edtED244, true},
    {"ED245", edtED245, true},
};

} // namespace

TEST_F(Payments, RoundTripOfEveryClassByItsMembers) {
    // Every gate open: the written side of "2.6.0 or later" rows.
    SetFormatVer("2.6.0");
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.coClass);
        EDPtr a = CreateByCoClass(c.coClass);
        int counter = 0;
        fill(*a, counter);
        XmlElem e = a->makeXML();
        const QString text = xml::Serialize(e.node);
        EDPtr b = CreateByCoClass(c.coClass);
        b->readXML(ParseToElem(text).node);
        QStringList diffs;
        compare(*a, *b, QString(), diffs);
        EXPECT_TRUE(diffs.isEmpty()) << diffs.join(", ").toStdString() << "\n" << text.toStdString();
        EXPECT_EQ(xml::Serialize(b->makeXML().node), text);
    }
}

TEST_F(Payments, RegisterOfProgIdsAndKinds) {
    for (const ClassCase& c : kClasses) {
        olecom::ComPtr<olecom::ComObject> o = Module().ByProgId(QStringLiteral("Paxel.") + c.coClass)->CreateInstance();
        EXPECT_EQ(olecom::GetProperty(o.get(), "EDType").ToInteger(), c.kind) << c.coClass;
        EXPECT_EQ(static_cast<TEDBase*>(o.get())->Traits().message, c.message) << c.coClass;
    }
    // The clarification base has a CoClass name but makes no objects.
    EXPECT_FALSE(failureOf([] { CreateByCoClass("ESIDRequest"); }).isEmpty());
    // A block accessor returns the same object; the payee plays kind 42.
    auto ed = CreateAs<TED101>("ED101");
    Variant p1 = olecom::CallMethod(ed.get(), "Payee");
    Variant p2 = olecom::GetProperty(ed.get(), "payee");
    EXPECT_EQ(p1.ToDispatch(), p2.ToDispatch());
    EXPECT_EQ(olecom::GetProperty(p1.ToDispatch(), "EDType").ToInteger(), edtPayee);
    // The dispatch ids of a class and its parents are distinct.
    QSet<int> ids;
    for (const auto& m : ed->Table().members()) {
        if (m.dispId < 0) continue;
        EXPECT_FALSE(ids.contains(m.dispId)) << m.name.toStdString();
        ids << m.dispId;
    }
}

TEST_F(Payments, DocumentsED102ToED105AndED111) {
    struct Case {
        const char* coClass;
        const char* text;
    };
    const Case fresh[] = {
        {"ED102", "<ED102 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"08\" DocCreditForm=\"1\"/>"},
        {"ED103", "<ED103 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"02\"/>"},
        {"ED104", "<ED104 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"06\"/>"},
        {"ED105", "<ED105 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"16\"/>"},
        {"ED111", "<ED111 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"16\"/>"},
        {"ED110", "<ED110 xmlns=\"urn:cbr-ru:ed:v1.1\"/>"},
    };
    for (const Case& c : fresh) {
        EDPtr ed = CreateByCoClass(c.coClass);
        ed->makeXML();
        EXPECT_EQ(ed->FXMLText, QLatin1String(c.text));
    }

    // ED103: PaytCondition 0 is written from 2.5.10 on, left out below.
    auto ed103 = CreateAs<TED103>("ED103");
    SetFormatVer("2.5.10");
    ed103->makeXML();
    EXPECT_EQ(ed103->FXMLText, "<ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" TransKind=\"02\" PaytCondition=\"0\"/>");
    SetFormatVer("2.5.9");
    ed103->makeXML();
    EXPECT_EQ(ed103->FXMLText, "<ED103 xmlns=\"urn:cbr-ru:ed:v2.0\" TransKind=\"02\"/>");
    SetFormatVer("1.1.3");

    // ED105 writes its three blocks (a block made for the writing that wrote
    // nothing is let go: the accessor makes the same empty block again); none
    // of them is left empty in the text.
    auto ed105 = CreateAs<TED105>("ED105");
    ed105->makeXML();
    EXPECT_EQ(BlockOf<TEDRefID>(ed105.get(), "InitialED")->FEDType, edtInitialED);
    BlockOf<TPartialPayt>(ed105.get(), "PartialPayt")->FSumResidualPayt = rtl::Currency::FromRaw(15000);
    ed105->FSessionID = "S";
    ed105->makeXML();
    EXPECT_EQ(ed105->FXMLText,
              "<ED105 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"16\"><PartialPayt SumResidualPayt=\"150\"/></ED105>");
    auto back = CreateAs<TED105>("ED105");
    back->readXML(ParseToElem("<ED105 SessionID=\"S\"><PartialPayt SumResidualPayt=\"150\"/></ED105>").node);
    EXPECT_EQ(back->FPartialPayt->FSumResidualPayt.Raw, 15000);
    EXPECT_EQ(back->FSessionID, "S"); // read at every version

    // ED111 reads an ED105 element and, also under a prefix, its own bare name;
    // ED105 refuses ED111 naming its own element.
    SetNSType(nstEd, "ed");
    auto ed111 = CreateAs<TED111>("ED111");
    for (const char* ok : {"<ed:ED111 xmlns:ed=\"urn:cbr-ru:ed:v2.0\"/>", "<ED105/>", "<ED111/>"})
        EXPECT_TRUE(failureOf([&] { ed111->readXML(ParseToElem(ok).node); }).isEmpty()) << ok;
    EXPECT_EQ(failureOf([&] { ed111->readXML(ParseToElem("<ED102/>").node); }),
              "Попытка загрузить в обьект ed:ED111 - Node c именем: ED102");
    EXPECT_EQ(failureOf([&] { ed105->readXML(ParseToElem("<ED111/>").node); }),
              "Попытка загрузить в обьект ed:ED105 - Node c именем: ED111");

    // A bad Priority fails; TransKind, read before it, keeps its new value.
    auto ed104 = CreateAs<TED104>("ED104");
    EXPECT_FALSE(failureOf([&] {
                     ed104->readXML(ParseToElem("<ED104 TransKind=\"07\" Priority=\"1.5\" EDNo=\"3\"/>").node);
                 }).isEmpty());
    EXPECT_EQ(ed104->FTransKind, "07");
    EXPECT_EQ(ed104->FEDNo, 0);
}

TEST_F(Payments, ED110AndBriefBlocks) {
    auto ed = CreateAs<TED110>("ED110");
    ed->FPaytKind = -1; // written: any value but 0
    BlockOf<TCustomerRUBrf>(ed.get(), "PayerBrf")->FINN = "1";
    auto payee = BlockOf<TCustomerRUBrf>(ed.get(), "PayeeBrf");
    payee->FINN = "2";
    payee->FPersonalAcc = "40";
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText, "<ED110 xmlns=\"urn:cbr-ru:ed:v1.1\" PaytKind=\"-1\"><PayerBrf INN=\"1\"/>"
                            "<PayeeBrf PersonalAcc=\"40\" INN=\"2\"/></ED110>");
    ed->readXML(ParseToElem("<ED110 Sum=\"5\"/>").node);
    EXPECT_EQ(ed->FPaytKind, -1); // absent: unchanged
    EXPECT_EQ(ed->FSum.Raw, 500);
    // A payer block reads a PayeeBrf element and keeps its kind.
    auto brief = CreateAs<TCustomerRUBrf>("CustomerRUBrf");
    brief->readXML(ParseToElem("<PayeeBrf INN=\"9\"/>").node);
    EXPECT_EQ(brief->FINN, "9");
    EXPECT_EQ(brief->FEDType, edtPayerBrf);
}

TEST_F(Payments, ED107WritesSumPriorityAndPaytKindAlways) {
    auto ed = CreateAs<TED107>("ED107");
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText, "<ED107 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"0\" Priority=\"0\" PaytKind=\"0\"/>");
    ed->FPaytKind = 5;
    olecom::PutProperty(ed.get(), "Sum", Variant(rtl::Currency::FromRaw(1500000)));
    olecom::PutProperty(ed.get(), "SystemCode", Variant(QStringLiteral("01")));
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText,
              "<ED107 xmlns=\"urn:cbr-ru:ed:v1.1\" PaytKind=\"5\" Sum=\"15000\" Priority=\"0\" SystemCode=\"01\"/>");
    // Read without PaytKind: -1, which is not written back.
    ed->readXML(ParseToElem("<ED107 Priority=\"2\"/>").node);
    EXPECT_EQ(ed->FPaytKind, -1);
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText, "<ED107 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"15000\" Priority=\"2\" SystemCode=\"01\"/>");
}

TEST_F(Payments, ED275ED276AndTheEIDPacket) {
    auto ed275 = CreateAs<TED275>("ED275");
    ed275->makeXML();
    // The root stays, with the ED namespace, even when nothing is set.
    EXPECT_EQ(ed275->FXMLText, "<ED275 xmlns=\"urn:cbr-ru:ed:v1.1\"/>");
    BlockOf<TEDRefID>(ed275.get(), "EDRefID")->FEDNo = 4;
    ed275->makeXML();
    EXPECT_EQ(ed275->FXMLText, "<ED275 xmlns=\"urn:cbr-ru:ed:v1.1\"><EDRefID EDNo=\"4\"/></ED275>");

    auto ed276 = CreateAs<TED276>("ED276");
    ed276->FEDReceiver = "R";
    BlockOf<TEDRefID>(ed276.get(), "InitialED")->FEDNo = 2;
    ed276->makeXML();
    EXPECT_EQ(ed276->FXMLText,
              "<ED276 xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"R\" InfoCode=\"0\"><InitialED EDNo=\"2\"/></ED276>");

    auto eid = CreateAs<TPacketEID>("PacketEID");
    eid->addED(EDPtr(ed275.get()));
    eid->addED(EDPtr(ed276.get()));
    EXPECT_EQ(failureOf([&] { eid->addED(EDPtr(CreateByCoClass("ED101").get())); }),
              "В пакет ЭИД нельзя вставлять документ класса: ED101");
    EXPECT_EQ(failureOf([&] { eid->addEDType(edtPacketEID); }),
              "В пакеты нельзя вставлять класс документов: PacketEID");
    EXPECT_EQ(eid->Count(), 2);
    eid->FEDCreationTime = 45000.25;
    eid->FEDReceiver = "X";
    eid->makeXML();
    EXPECT_EQ(eid->FXMLText, "<PacketEID xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"X\" EDCreationTime=\"06:00:00\">"
                             "<ED275 xmlns=\"urn:cbr-ru:ed:v1.1\"><EDRefID EDNo=\"4\"/></ED275>"
                             "<ED276 xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"R\" InfoCode=\"0\">"
                             "<InitialED EDNo=\"2\"/></ED276></PacketEID>");

    // Read: a leading SigValue is skipped; reading twice doubles the list.
    auto in = CreateAs<TPacketEID>("PacketEID");
    XmlElem e =
        ParseToElem("<PacketEID EDCreationTime=\"06:00:00\"><SigValue/><ED275/><ED276 InfoCode=\"3\"/></PacketEID>");
    in->readXML(e.node);
    EXPECT_DOUBLE_EQ(in->FEDCreationTime, 0.25);
    ASSERT_EQ(in->Count(), 2);
    EXPECT_EQ(dynamic_cast<TED276*>(in->ED(1).get())->FInfoCode, 3);
    in->readXML(e.node);
    EXPECT_EQ(in->Count(), 4);
    EXPECT_FALSE(failureOf([&] { in->readXML(ParseToElem("<PacketEID><ED101/></PacketEID>").node); }).isEmpty());

    // The EPD packet's reply is an EID packet numbered from the packet.
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    epd->FEDNo = 123;
    epd->FEDAuthor = "A";
    EDPtr reply = epd->makeED(edtPacketEID);
    EXPECT_EQ(reply->FEDType, edtPacketEID);
    EXPECT_EQ(dynamic_cast<TPacketEID*>(reply.get())->FEDNo, 500123);
    EXPECT_EQ(dynamic_cast<TPacketEID*>(reply.get())->FEDReceiver, "A");
}

// At the albums' versions a kept element goes where the album puts it: a
// block a script adds lands in its own place around it (ED101: Payee,
// ParticipantBusinessScenario, DepartmentalInfo, Purpose in 2017), in both albums;
// an element of the messages' own the album has no place for is refused.
TEST_F(Payments, AKeptElementGoesWhereTheAlbumPutsIt) {
    const QString text = "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
                         "Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"1\" "
                         "AccDocDate=\"2024-03-04\"/>"
                         "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer><Payee><Name>B</Name><Bank BIC=\"044525545\"/>"
                         "</Payee>"
                         "<ParticipantBusinessScenario>COVR</ParticipantBusinessScenario><Purpose>P</Purpose></ED101>";
    for (const char* version : {"2017.4.2", "2021.1.0"}) {
        SCOPED_TRACE(version);
        SetFormatVer(version);
        auto ed = CreateAs<TED101>("ED101");
        ed->readXML(ParseToElem(text).node);
        BlockOf<TDepartmentalInfo>(ed.get(), "DepartmentalInfo")->FDrawerStatus = "01";
        ed->makeXML();
        const QString out = ed->FXMLText;
        const qsizetype payee = out.indexOf("<Payee"), kept = out.indexOf("<ParticipantBusinessScenario"),
                        added = out.indexOf("<DepartmentalInfo"), purpose = out.indexOf("<Purpose");
        // (the 2021 album moved DepartmentalInfo after Purpose)
        const bool in2021 = FormatAtLeast(kAlbum2021);
        EXPECT_TRUE(payee > 0 && payee < kept && kept < added && kept < purpose && (added < purpose) != in2021)
            << out.toStdString();
        auto odd = CreateAs<TED101>("ED101");
        odd->readXML(ParseToElem(QString(text).replace("<Purpose>", "<Unknown/><Purpose>")).node);
        EXPECT_TRUE(failureOf([&] { odd->makeXML(); }).startsWith("Элемент Unknown не может стоять в элементе ED101"));
    }
}

TEST_F(Payments, ED108AndItsTransactions) {
    // A new ED108 carries the TransKind "01" the albums fix, as an ED101 does.
    auto ed = CreateAs<TED108>("ED108");
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText, "<ED108 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"01\" Priority=\"0\"/>");
    EXPECT_EQ(olecom::GetProperty(ed.get(), "CreditTransferTransactionInfoCount").ToInteger(), 0);
    EXPECT_THROW(olecom::GetProperty(ed.get(), "CreditTransferTransactionInfo", {Variant(0)}), olecom::EOleError);

    Variant first = olecom::CallMethod(ed.get(), "AppendCreditTransferTransactionInfo");
    olecom::PutProperty(first.ToDispatch(), "TransactionID", Variant(1));
    olecom::PutProperty(first.ToDispatch(), "DocIndex", Variant(QStringLiteral("DI")));
    olecom::PutProperty(olecom::GetProperty(first.ToDispatch(), "TransactionPayerInfo").ToDispatch(), "Acc",
                        Variant(QStringLiteral("40")));
    // The adder appends and returns the new transaction.
    auto second = BlockOf<TCreditTransferTransactionInfo>(ed.get(), "AppendCreditTransferTransactionInfo");
    ASSERT_EQ(ed->FTransactions.size(), 2u);
    second->FTransactionDate = 0.5; // a date within 1 of zero is not written
    second->FPaymentID = "P";
    ed->FReceiptDate = rtl::EncodeDate(2015, 1, 2);
    ed->makeXML();
    EXPECT_EQ(ed->FXMLText,
              "<ED108 xmlns=\"urn:cbr-ru:ed:v1.1\" TransKind=\"01\" Priority=\"0\" ReceiptDate=\"2015-01-02\">"
              "<CreditTransferTransactionInfo TransactionID=\"1\" DocIndex=\"DI\">"
              "<TransactionPayerInfo Acc=\"40\"/></CreditTransferTransactionInfo>"
              "<CreditTransferTransactionInfo TransactionID=\"0\"/></ED108>");
    SetFormatVer("2.6.0"); // DocIndex no longer, PaymentID from now on
    ed->makeXML();
    EXPECT_TRUE(ed->FXMLText.contains("<CreditTransferTransactionInfo TransactionID=\"1\">"));
    EXPECT_TRUE(ed->FXMLText.contains("<CreditTransferTransactionInfo TransactionID=\"0\" PaymentID=\"P\"/>"));
    SetFormatVer("1.1.3");

    // Reading: direct children only, qualified or bare; a read resets what is
    // absent (-1 is not written back); reading twice doubles the list.
    SetNSType(nstEd, "ed");
    auto in = CreateAs<TED108>("ED108");
    in->FSystemCode = "old";
    XmlElem e = ParseToElem(
        "<ed:ED108 xmlns:ed=\"urn:cbr-ru:ed:v2.0\"><ed:CreditTransferTransactionInfo PayerDocNo=\"4\"/>"
        "<CreditTransferTransactionInfo TransactionID=\"2\"><Name/></CreditTransferTransactionInfo>"
        "<x:CreditTransferTransactionInfo xmlns:x=\"urn:y\"/><Other><CreditTransferTransactionInfo/></Other>"
        "</ed:ED108>");
    in->readXML(e.node);
    EXPECT_EQ(in->FSystemCode, "");
    EXPECT_EQ(in->FPriority, -1);
    ASSERT_EQ(in->FTransactions.size(), 2u);
    EXPECT_EQ(in->FTransactions[0]->FTransactionID, -1);
    EXPECT_EQ(in->FTransactions[0]->FPayerDocNo, 4);
    EXPECT_EQ(in->FTransactions[1]->FTransactionID, 2);
    EXPECT_EQ(in->FTransactions[1]->FXMLText,
              "<CreditTransferTransactionInfo TransactionID=\"2\"><Name/></CreditTransferTransactionInfo>");
    in->readXML(e.node);
    EXPECT_EQ(olecom::GetProperty(in.get(), "CreditTransferTransactionInfoCount").ToInteger(), 4);
    in->FTransactions.resize(1);
    in->makeXML();
    // What no row takes (an element of another namespace, one the class
    // does not know, empty or not) is kept and written back after the
    // element it followed.
    EXPECT_EQ(in->FXMLText,
              "<ed:ED108 xmlns:ed=\"urn:cbr-ru:ed:v1.1\"><ed:CreditTransferTransactionInfo PayerDocNo=\"4\"/>"
              "<x:CreditTransferTransactionInfo xmlns:x=\"urn:y\"/><ed:Other><ed:CreditTransferTransactionInfo/>"
              "</ed:Other></ed:ED108>");

    // A transaction checks its name.
    auto t = CreateAs<TCreditTransferTransactionInfo>("CreditTransferTransactionInfo");
    EXPECT_EQ(failureOf([&] { t->readXML(ParseToElem("<Other/>").node); }),
              "Попытка загрузить в обьект ed:CreditTransferTransactionInfo - Node c именем: Other");
}

TEST_F(Payments, RepliesBuiltFromPaymentDocuments) {
    auto ed = filledED101();
    auto payee = BlockOf<TCustomerRU>(ed.get(), "Payee");
    payee->FPersonalAcc = "40702810000000000002";
    BlockOf<TBankRU>(payee.get(), "Bank")->FBIC = "044525001";
    EDPtr notice = ed->makeED(edtED201);
    dynamic_cast<TED201*>(notice.get())->FCtrlTime = 0; // the clock's time is not part of the golden
    notice->makeXML();
    EXPECT_EQ(notice->FXMLText, "<ED201 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"500123\" EDDate=\"2015-01-02\" "
                                "EDReceiver=\"4525000000\"><EDRefID EDNo=\"123\" EDDate=\"2015-01-02\" "
                                "EDAuthor=\"4525000000\"/></ED201>");
    // Through the script name, as exchange scripts call it.
    Variant confirmation = olecom::CallMethod(ed.get(), "makeED", {Variant(int(edtED206))});
    EDPtr c(EDFromVariant(confirmation));
    c->makeXML();
    EXPECT_EQ(c->FXMLText, "<ED206 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"500123\" EDDate=\"2015-01-02\" "
                           "EDReceiver=\"4525000000\" Acc=\"40702810000000000001\" BICCorr=\"044525001\" "
                           "Sum=\"123456\" TransDate=\"2015-01-02\" CorrAcc=\"40702810000000000002\" DC=\"1\">"
                           "<AccDoc AccDocNo=\"55\" AccDocDate=\"2015-01-01\"/><EDRefID EDNo=\"123\" "
                           "EDDate=\"2015-01-02\" EDAuthor=\"4525000000\"/></ED206>");
    // A new document whose blocks were never touched; ED110 answers from its
    // brief sides; ED111 as ED105.
    EDPtr fromNew = CreateAs<TED101>("ED101")->makeED(edtED206);
    fromNew->makeXML();
    EXPECT_EQ(fromNew->FXMLText, "<ED206 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"500000\" DC=\"1\"/>");
    auto ed110 = CreateAs<TED110>("ED110");
    ed110->FEDNo = 7;
    BlockOf<TCustomerRUBrf>(ed110.get(), "PayerBrf")->FPersonalAcc = "401";
    BlockOf<TBankRU>(BlockOf<TCustomerRUBrf>(ed110.get(), "PayeeBrf").get(), "Bank")->FBIC = "045";
    EDPtr fromBrief = ed110->makeED(edtED206);
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(fromBrief.get(), "Acc")), "401");
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(fromBrief.get(), "BICCorr")), "045");
    EXPECT_EQ(olecom::GetProperty(CreateAs<TED111>("ED111")->makeED(edtED201).get(), "EDType").ToInteger(), edtED201);

    // Refusals: another kind names both elements (no blank before "объект");
    // ED107 and ED108 make no reply.
    const struct {
        const char* coClass;
        int kind;
        const char* text;
    } refusals[] = {
        {"ED102", edtED207, "Из объекта ED102 нельзя создаватьобъект ED207"},
        {"ED111", edtED101, "Из объекта ED111 нельзя создаватьобъект ED101"},
        {"ED110", edtNull, "Из объекта ED110 нельзя создаватьобъект <?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>"},
        {"ED107", edtED201, "У обьекта ED107 метод makeED виртуальный"},
        {"ED108", edtED206, "У обьекта ED108 метод makeED виртуальный"},
    };
    for (const auto& r : refusals) {
        EDPtr doc = CreateByCoClass(r.coClass);
        EXPECT_EQ(failureOf([&] { doc->makeED(r.kind); }), QString::fromUtf8(r.text)) << r.coClass;
        EXPECT_EQ(ErrorMessage(), QString::fromUtf8(r.text));
    }
    // Replies of a payment document are numbered as a packet's: 500000 + the
    // number (never the last five digits, which made 123456 and 23456 share
    // one); the reference keeps the whole number.
    for (const auto& [no, reply] : {std::pair{100000, 600000}, {23456, 523456}, {123456, 623456}, {1234567, 1734567}}) {
        ed->FEDNo = no;
        for (int kind : {int(edtED201), int(edtED206)}) {
            EDPtr r = ed->makeED(kind);
            EXPECT_EQ(olecom::GetProperty(r.get(), "EDNo").ToInteger(), reply) << no;
            EXPECT_EQ(olecom::GetProperty(olecom::CallMethod(r.get(), "EDRefID").ToDispatch(), "EDNo").ToInteger(), no);
        }
    }
    ed->FEDNo = -5;
    EXPECT_TRUE(failureOf([&] { ed->makeED(edtED206); }).startsWith("Нельзя дать номер ответа на ЭД № -5:"));
}

namespace {

// Loads text as a file of the bank (Windows-1251, declaration first).
EDPtr loadFile(const QString& path, const QString& text) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ToCp1251Strict(QString::fromUtf16(kDeclaration) + "\r\n" + text));
    f.close();
    return CreateAs<TEDBase>("ED101")->LoadFromFile(path);
}

const QString kHead = " EDNo=\"7\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"";

} // namespace

// A payment's sum is at least one kopeck where the albums require it, and
// never below 0: such a sum is refused when it is written (naming the
// element, the text written before stays) and when it is read, alone or in
// a packet. Balances keep their sign.
// What the albums require of a message or packet besides its sum (makeXML
// writes only what reading takes back).
void albumHead(TEDBase* ed, bool payment) {
    olecom::PutProperty(ed, "EDNo", Variant(1));
    olecom::PutProperty(ed, "EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5)));
    olecom::PutProperty(ed, "EDAuthor", Variant(QStringLiteral("4525545000")));
    if (!payment) return;
    // (values both albums take: the kind of transaction each fixes for the class)
    static const std::map<QString, QString> kinds = {{"ED103", "02"}, {"ED104", "06"}, {"ED105", "16"}, {"ED111", "09"}};
    const auto kind = kinds.find(ed->CoClassName());
    olecom::PutProperty(ed, "SystemCode", Variant(QStringLiteral("05")));
    olecom::PutProperty(ed, "Priority", Variant(5));
    olecom::PutProperty(ed, "TransKind", Variant(kind == kinds.end() ? QStringLiteral("01") : kind->second));
}

TEST_F(Payments, APaymentSumIsAboveZero) {
    const QString refused = "Атрибут Sum элемента %1: сумма платежа должна быть больше нуля (%2)";
    for (const char* version : {"1.1.3", "2015.4.1", "2017.4.2", "2021.1.0"}) {
        SCOPED_TRACE(version);
        SetFormatVer(version);
        const bool album = FormatAtLeast(kAlbumFormat);
        // (with the elements the albums require of each: those the class
        // has no member for kept from the file)
        const QString accDoc = "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>";
        const QString parties = accDoc +
                                "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>"
                                "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee><Purpose>P</Purpose>";
        const std::map<QString, QString> required = {
            {"ED101", parties},
            {"ED103", parties}, // (and its PaytCondition, below)
            {"ED104", parties},
            {"ED105", parties + "<PartialPayt PaytNo=\"1\" TransKind=\"01\">" + accDoc + "</PartialPayt>"},
            {"ED107", accDoc + "<RelatedDoc RelatedDocNo=\"1\" RelatedDocDate=\"2024-03-04\"/><InstructingAgent BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/>"
                               "<InstructedAgent BIC=\"044525545\" CorrespAcc=\"30101810400000000545\"/>"},
            {"ED108", parties},
            {"ED110", accDoc + "<PayerBrf><Bank BIC=\"044525225\"/></PayerBrf>"
                               "<PayeeBrf><Bank BIC=\"044525545\"/></PayeeBrf>"},
            {"ED111", "<InitialAccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                      "<MemoOrderPayer PersonalAcc=\"1\"/><MemoOrderPayee PersonalAcc=\"2\"/>"}};
        for (const auto& [coClass, blocks] : required) {
            SCOPED_TRACE(coClass.toStdString());
            EDPtr ed = CreateByCoClass(coClass);
            const QString head = kHead + (coClass == "ED103"   ? " PaytCondition=\"1\""
                                          : coClass == "ED107" ? " PaytKind=\"1\""
                                                               : "");
            ed->readXML(ParseToElem(QString("<%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"01\">%3</%1>")
                                        .arg(coClass, head, blocks))
                            .node);
            albumHead(ed.get(), true);
            olecom::PutProperty(ed.get(), "Sum", Variant(12.5));
            // (ours is the ED105 layout, the albums' ED111 a memorial order
            // without a Priority: no album takes ours)
            if (album && coClass == "ED111") {
                EXPECT_EQ(failureOf([&] { olecom::CallMethod(ed.get(), "makeXML"); }),
                          QString("Атрибут Priority не может стоять в элементе ED111: альбом формата %1 не отводит "
                                  "ему места, такой файл банк не примет")
                              .arg(QLatin1String(version)));
            } else
                olecom::CallMethod(ed.get(), "makeXML");
            const QString before = ed->FXMLText;
            if (!(album && coClass == "ED111")) {
                EXPECT_TRUE(before.contains(" Sum=\"1250\"")) << before.toStdString();
            }
            olecom::PutProperty(ed.get(), "Sum", Variant(-5));
            EXPECT_EQ(failureOf([&] { olecom::CallMethod(ed.get(), "makeXML"); }), refused.arg(coClass, "-5.00"));
            EXPECT_EQ(ed->FXMLText, before);
            olecom::PutProperty(ed.get(), "Sum", Variant(0));
            const QString zero = failureOf([&] { olecom::CallMethod(ed.get(), "makeXML"); });
            EXPECT_EQ(zero, album ? refused.arg(coClass, "0.00") : QString());
        }
        // Read: below 0 never, 0 not at the albums; whole kopecks above 0 always.
        for (const auto& [sum, loads] : {std::pair{"-100", false}, std::pair{"0", !album}, std::pair{"1", true}}) {
            SCOPED_TRACE(sum);
            auto ed = CreateAs<TED101>("ED101");
            const QString text = QString("<ED101%1 Sum=\"%2\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"/>")
                                     .arg(kHead, QLatin1String(sum));
            const QString error = failureOf([&] { ed->readXML(ParseToElem(text).node); });
            EXPECT_EQ(error, loads ? QString()
                                   : QString("Атрибут Sum элемента ED101: сумма платежа должна быть больше нуля ('%1')")
                                         .arg(QLatin1String(sum)));
        }
        // A packet names the message.
        auto packet = CreateAs<TPacketEPD>("PacketEPD");
        auto paid = CreateAs<TED101>("ED101");
        paid->readXML(ParseToElem(QString("<ED101%1 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"01\">%2</ED101>")
                                      .arg(kHead, parties))
                          .node);
        paid->FSum = rtl::Currency::FromRaw(10000);
        auto unpaid = CreateAs<TED110>("ED110");
        unpaid->FSum = rtl::Currency::FromRaw(-10000);
        albumHead(packet.get(), false);
        packet->FSystemCode = "02";
        albumHead(paid.get(), true);
        packet->addED(EDPtr(paid.get()));
        packet->addED(EDPtr(unpaid.get()));
        EXPECT_EQ(failureOf([&] { packet->makeXML(); }), refused.arg("ED110", "-1.00"));
        const QString file =
            QString("<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\"%1 EDQuantity=\"2\" Sum=\"100\" SystemCode=\"02\">"
                    "<ED101%1 Sum=\"200\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"/>"
                    "<ED101%1 Sum=\"-100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"/>"
                    "</PacketEPD>")
                .arg(kHead);
        EXPECT_EQ(failureOf([&] { loadFile(dir->path() + "/negative.xml", file); }),
                  "ЭД № 2 пакета (ED101): Атрибут Sum элемента ED101: сумма платежа должна быть больше нуля ('-100')"
                  " (файл " +
                      dir->path() + "/negative.xml)");
    }
    // Balances of a statement keep their sign, written and read.
    SetFormatVer("2017.4.2");
    EDPtr st = CreateByCoClass("ED211");
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, Variant>>{
             {"EDNo", Variant(7)},
             {"EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5))},
             {"EDAuthor", Variant("4525545000")},
             {"AbstractKind", Variant("1")},
             {"BIC", Variant("044525000")},
             {"Acc", Variant("30101810400000000225")},
             {"AbstractDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5))},
             {"EndTime", Variant::FromDate(rtl::EncodeTime(15, 30, 0, 0))},
             {"EnterBal", Variant(-100)},
             {"OutBal", Variant(-2.5)}})
        olecom::PutProperty(st.get(), name, value);
    st->makeXML();
    EXPECT_TRUE(st->FXMLText.contains(" EnterBal=\"-10000\" OutBal=\"-250\"")) << st->FXMLText.toStdString();
    EDPtr back = CreateByCoClass("ED211");
    back->readXML(ParseToElem(st->FXMLText).node);
    EXPECT_EQ(olecom::GetProperty(back.get(), "OutBal").ToCurrency().Raw, -25000);
}

// An attribute the message's album requires and the file lacks is refused
// when it is read (in a packet with the message's place); the classes' own
// layouts read such a file as before.
TEST_F(Payments, AttributesTheAlbumsRequireAreThereOnReading) {
    const QString full = "<ED101" + kHead +
                         " Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"><AccDoc AccDocNo=\"1\" "
                         "AccDocDate=\"2024-03-04\"/><InitialED EDNo=\"3\" EDDate=\"2024-03-04\" "
                         "EDAuthor=\"4525545000\"/></ED101>";
    const auto without = [](QString text, const QString& attr, int nth = 0) {
        int at = -1;
        for (int i = 0; i <= nth; ++i) at = text.indexOf(" " + attr + "=\"", at + 1);
        return text.remove(at, text.indexOf(u'"', text.indexOf(u'"', at) + 1) - at + 1);
    };
    struct Case {
        QString text;
        QString missing; // what is named; empty: loads at both albums
        bool only2021 = false;
    };
    const QList<Case> cases = {
        {full, {}},
        {without(full, "Sum"), "Атрибут Sum элемента ED101 отсутствует"},
        {without(full, "EDNo"), "Атрибут EDNo элемента ED101 отсутствует"},
        {without(full, "EDDate"), "Атрибут EDDate элемента ED101 отсутствует"},
        {without(full, "EDAuthor"), "Атрибут EDAuthor элемента ED101 отсутствует"},
        {without(full, "TransKind"), "Атрибут TransKind элемента ED101 отсутствует"},
        {without(full, "Priority"), "Атрибут Priority элемента ED101 отсутствует"},
        {without(full, "SystemCode"), "Атрибут SystemCode элемента ED101 отсутствует", true},
        {without(full, "EDNo", 1), "Атрибут EDNo элемента InitialED отсутствует"},
        {"<ED211" + kHead +
             " AbstractKind=\"1\" BIC=\"044525000\" AbstractDate=\"2024-03-05\" EndTime=\"15:30:00\" "
             "OutBal=\"0\"/>",
         "Атрибут Acc элемента ED211 отсутствует"},
        {"<ED221" + kHead +
             " TransDate=\"2024-03-05\" EndTime=\"15:30:00\" AbstractDate=\"2024-03-05\" "
             "Acc=\"30101810400000000225\" EnterBal=\"0\"/>",
         "Атрибут OutBal элемента ED221 отсутствует"},
    };
    for (const char* version : {"2015.4.1", "2017.4.2", "2021.1.0"}) {
        SetFormatVer(version);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(version) + " " + c.text.toStdString());
            XmlElem e = ParseToElem(c.text);
            EDPtr ed = CreateByCoClass(xml::QName(e.node).section(u':', -1));
            const bool refuse = !c.missing.isEmpty() && FormatAtLeast(c.only2021 ? kAlbum2021 : kAlbumFormat);
            EXPECT_EQ(failureOf([&] { ed->readXML(e.node); }), refuse ? c.missing : QString());
        }
        // In a packet, read as one tree or from its file a message at a time.
        const QString packet = "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\"" + kHead +
                               " EDQuantity=\"2\" Sum=\"200\" SystemCode=\"02\">" + full + without(full, "TransKind") +
                               "</PacketEPD>";
        const QString named = FormatAtLeast(kAlbumFormat)
                                  ? "ЭД № 2 пакета (ED101): Атрибут TransKind элемента ED101 отсутствует"
                                  : QString();
        auto tree = CreateAs<TPacketEPD>("PacketEPD");
        EXPECT_EQ(failureOf([&] { tree->readXML(ParseToElem(packet).node); }), named);
        // The file is named too.
        EXPECT_EQ(failureOf([&] { loadFile(dir->path() + "/required.xml", packet); }),
                  named.isEmpty() ? named : named + " (файл " + dir->path() + "/required.xml)");
    }
}
