// Information messages, statements, copies and clarifications: goldens of a
// representative set checked against the write tables, both sides of every
// version gate, the reading departures (resets, replaced lists), the copy
// and packet add/refuse matrices, the time-zone conversions, and loading a
// file of every kind. The round trip and the register of every class are in
// the payment tests (one table for the whole module).
#include "Clarifications.h"
#include "ED108.h"
#include "EDFixture.h"
#include "EIDMessages.h"
#include "InfoMessages.h"
#include "PaymentDocs.h"
#include "Statements.h"

#include "rtl/DateUtils.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <ctime>

using namespace paxel;
using paxel::test::failureOf;

namespace {

class Info : public test::EDFixture {
protected:
    void TearDown() override {
        rtl::SetClock(nullptr);
        EDFixture::TearDown();
    }
};

QString written(TEDBase& ed) {
    ed.makeXML();
    return ed.FXMLText;
}

Variant obj(TEDBase* ed) { return olecom::Conv<EDPtr>::to(EDPtr(ed)); }

// Runs f with the process's time zone set to tz (POSIX TZ), then restores it.
template <class F> void inZone(const char* tz, F f) {
    const QByteArray old = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", tz);
    tzset();
    f();
    if (had)
        qputenv("TZ", old);
    else
        qunsetenv("TZ");
    tzset();
}

const TDateTime kNoon = rtl::EncodeTime(12, 0, 0, 0);

} // namespace

TEST_F(Info, InformationBaseGoldens) {
    rtl::SetClock([] { return rtl::EncodeDateTime(2015, 3, 7, 9, 5, 7, 0); });
    auto ed201 = CreateAs<TED201>("ED201");
    ed201->FEDNo = 5;
    ed201->FEDReceiver = "R";
    ed201->FAnnotation = "Ошибка";
    BlockOf<TEDRefID>(ed201.get(), "EDRefID")->FEDNo = 9;
    EXPECT_EQ(written(*ed201), "<ED201 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"5\" EDReceiver=\"R\" CtrlTime=\"09:05:07\">"
                               "<Annotation>Ошибка</Annotation><EDRefID EDNo=\"9\"/></ED201>");
    ed201->FCtrlTime = 0;
    EXPECT_FALSE(written(*ed201).contains("CtrlTime"));
    // ED205 keeps the date too; only the time of day is written and read.
    auto ed205 = CreateAs<TED205>("ED205");
    EXPECT_DOUBLE_EQ(ed205->FCtrlTime, rtl::EncodeDateTime(2015, 3, 7, 9, 5, 7, 0));
    ed205->FBalance = rtl::Currency::FromRaw(12345600);
    EXPECT_EQ(written(*ed205), "<ED205 xmlns=\"urn:cbr-ru:ed:v1.1\" Balance=\"123456\" CtrlTime=\"09:05:07\"/>");
    auto back = CreateAs<TED205>("ED205");
    back->readXML(ParseToElem(ed205->FXMLText).node);
    EXPECT_DOUBLE_EQ(back->FCtrlTime, rtl::EncodeTime(9, 5, 7, 0));
    EXPECT_EQ(back->FBalance.Raw, 12345600);

    // ED206: DC is 1 from the start; empty blocks go.
    auto ed206 = CreateAs<TED206>("ED206");
    EXPECT_EQ(written(*ed206), "<ED206 xmlns=\"urn:cbr-ru:ed:v1.1\" DC=\"1\"/>");
    EXPECT_FALSE(ed206->FAccDoc || ed206->FEDRefID); // (made for the writing, let go empty)

    // ED207 writes the number and total of its items, whatever was set.
    auto ed207 = CreateAs<TED207>("ED207");
    ed207->FQuantityED = 9;
    EXPECT_EQ(written(*ed207), "<ED207 xmlns=\"urn:cbr-ru:ed:v1.1\" QuantityED=\"9\"/>");
    for (qint64 raw : {105000LL, 2500LL, 40000LL})
        BlockOf<TEDInfo>(ed207.get(), "addEDInfo")->FSum = rtl::Currency::FromRaw(raw);
    ed207->FEDInfoList[0]->FFileDate = rtl::EncodeDate(2015, 1, 2);
    BlockOf<TPartInfo>(ed207.get(), "PartInfo")->FPartNo = 2;
    EXPECT_EQ(written(*ed207), "<ED207 xmlns=\"urn:cbr-ru:ed:v1.1\" QuantityED=\"3\" Sum=\"1475\">"
                               "<PartInfo PartNo=\"2\"/><EDInfo Sum=\"1050\" FileDate=\"2015-01-02\"/>"
                               "<EDInfo Sum=\"25\"/><EDInfo Sum=\"400\"/></ED207>");
    auto in = CreateAs<TED207>("ED207");
    XmlElem e = ParseToElem(ed207->FXMLText);
    in->readXML(e.node);
    in->readXML(e.node);
    EXPECT_EQ(olecom::CallMethod(in.get(), "Count").ToInteger(), 6);
    EXPECT_EQ(in->FSum.Raw, 147500);
    EXPECT_FALSE(
        failureOf([&] { olecom::GetProperty(CreateAs<TED207>("ED207").get(), "EDInfo", {Variant(0)}); }).isEmpty());
    // An item checks its name.
    EXPECT_EQ(failureOf([&] { in->FEDInfoList[0]->readXML(ParseToElem("<ED207/>").node); }),
              "Попытка загрузить в обьект EDInfo - Node c именем: ED207");
}

TEST_F(Info, VersionGates) {
    auto ed206 = CreateAs<TED206>("ED206");
    ed206->FTransTime = rtl::EncodeTime(10, 0, 0, 0);
    ed206->FVDKCode = 3;
    ed206->FPaytKind = 4;
    ed206->FActualReceiver = "AR";
    ed206->FSessionID = "S";
    auto ed210 = CreateAs<TED210>("ED210");
    ed210->FSessionID = "S";
    ed210->FBIC = "B";
    auto ed209 = CreateAs<TED209>("ED209");
    ed209->FBIC = "B";
    auto ed217 = CreateAs<TED217>("ED217");
    ed217->FPaytKind = 2;
    auto credit = BlockOf<TCreditInfo>(ed217.get(), "addCreditInfo");
    BlockOf<TAccDocInfo>(credit.get(), "AccDocInfo")->FPaytKind = 5;
    // Per version: ED206's gated attributes after DC; ED210's; whether ED209
    // writes BIC; where ED217's PaytKind goes (the message, or the item's block).
    struct Case {
        const char* version;
        const char* ed206;
        const char* ed210;
        bool ed209BIC;
        const char* ed217;
    };
    const Case cases[] = {
        {"1.1.3", "", "", false, ""},
        {"2.0.0", "", "", false, ""},
        {"2.1.0", " TransTime=\"10:00:00\"", "", true, ""},
        {"2.4.2", " TransTime=\"10:00:00\"", "", true, "<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" PaytKind=\"2\"/>"},
        {"2.4.8", " TransTime=\"10:00:00\" DC=\"1\" VDKCode=\"3\"", "", true, " PaytKind=\"2\"/>"},
        {"2.5.8", " TransTime=\"10:00:00\" DC=\"1\" VDKCode=\"3\"", "", true, " PaytKind=\"2\"/>"},
        {"2.5.9", " DC=\"1\" VDKCode=\"3\" PaytKind=\"4\"", "", true, "<AccDocInfo PaytKind=\"5\"/>"},
        {"2.5.10", " VDKCode=\"3\" PaytKind=\"4\" ActualReceiver=\"AR\"", "", true, "<AccDocInfo PaytKind=\"5\"/>"},
        {"2.6.0", " PaytKind=\"4\" ActualReceiver=\"AR\" SessionID=\"S\"", " SessionID=\"S\"", true,
         "<AccDocInfo PaytKind=\"5\"/>"},
        {"2.6.8", " ActualReceiver=\"AR\" SessionID=\"S\"", " SessionID=\"S\" BIC=\"B\"", true,
         "<AccDocInfo PaytKind=\"5\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SetFormatVer(c.version);
        const QString t206 = written(*ed206);
        EXPECT_TRUE(t206.contains(QLatin1String(c.ed206))) << t206.toStdString();
        for (const char* name : {"TransTime", "VDKCode", "PaytKind", "ActualReceiver", "SessionID"})
            EXPECT_EQ(t206.contains(QLatin1String(name)),
                      FormatAtLeast(name == QLatin1String("TransTime")   ? "2.1.0"
                                    : name == QLatin1String("VDKCode")   ? "2.4.8"
                                    : name == QLatin1String("PaytKind")  ? "2.5.9"
                                    : name == QLatin1String("SessionID") ? "2.6.0"
                                                                         : "2.5.10"))
                << name;
        const QString t210 = written(*ed210);
        EXPECT_TRUE(t210.endsWith(QLatin1String(c.ed210) + QLatin1String("/>"))) << t210.toStdString();
        EXPECT_EQ(written(*ed209).contains("BIC"), c.ed209BIC);
        const QString t217 = written(*ed217);
        EXPECT_EQ(t217.count("PaytKind"), *c.ed217 ? 1 : 0) << t217.toStdString();
        if (*c.ed217) { EXPECT_TRUE(t217.contains(QLatin1String(c.ed217))) << t217.toStdString(); }
    }

    // Reading takes what the file holds at every version: PaytKind (-1 when
    // absent, and not written back), ActualReceiver and SessionID.
    XmlElem e = ParseToElem("<ED206 PaytKind=\"7\" ActualReceiver=\"A2\" SessionID=\"S2\"/>");
    SetFormatVer("2.5.8");
    ed206->readXML(e.node);
    EXPECT_EQ(ed206->FPaytKind, 7);
    EXPECT_EQ(ed206->FActualReceiver, "A2");
    EXPECT_EQ(ed206->FSessionID, "S2");
    SetFormatVer("2.5.10");
    ed206->readXML(e.node);
    EXPECT_EQ(ed206->FPaytKind, 7);
    EXPECT_EQ(ed206->FActualReceiver, "A2");
    ed206->readXML(ParseToElem("<ED206/>").node);
    EXPECT_EQ(ed206->FPaytKind, -1);
    EXPECT_FALSE(written(*ed206).contains("PaytKind"));
    // ED217 without PaytKind reads 0; AccDocInfo -1 (never written back).
    ed217->readXML(ParseToElem("<ED217><CreditInfo><AccDocInfo CashDocNo=\"1\"/></CreditInfo></ED217>").node);
    EXPECT_EQ(ed217->FPaytKind, 0);
    ASSERT_EQ(ed217->FCreditInfoList.size(), 2u);
    EXPECT_EQ(ed217->FCreditInfoList[1]->FAccDocInfo->FPaytKind, -1);
    EXPECT_TRUE(written(*ed217).contains("<CreditInfo><AccDocInfo CashDocNo=\"1\"/></CreditInfo>"));
    // ED209 and ED210 read their gated attributes at every version.
    SetFormatVer("1.1.3");
    ed210->readXML(ParseToElem("<ED210 SessionID=\"S3\" BIC=\"B3\"/>").node);
    EXPECT_EQ(ed210->FBIC, "B3");
    EXPECT_EQ(ed210->FSessionID, "S3");
}

TEST_F(Info, ReportLayoutsAndPlainMessages) {
    auto ed219 = CreateAs<TED219>("ED219");
    ed219->FReportID = "R1";
    ed219->FReportContent = "Текст";
    BlockOf<TEDRefID>(ed219.get(), "InitialED")->FEDNo = 3;
    const struct {
        const char* version;
        const char* text;
    } layouts[] = {
        {"1.1.3", "<ED219 xmlns=\"urn:cbr-ru:ed:v1.1\" ReportID=\"R1\"><ReportContent>Текст</ReportContent></ED219>"},
        {"2.0.0", "<ED219 xmlns=\"urn:cbr-ru:ed:v1.1\" ReportID=\"R1\"/>"},
        {"2.1.0", "<ED219 xmlns=\"urn:cbr-ru:ed:v2.0\" ReportID=\"R1\"><InitialED EDNo=\"3\"/>"
                  "<ReportContent>Текст</ReportContent></ED219>"},
    };
    for (const auto& l : layouts) {
        SetFormatVer(l.version);
        EXPECT_EQ(written(*ed219), QString::fromUtf8(l.text)) << l.version;
    }
    // The qualified report text wins over a bare one; read at every version.
    SetFormatVer("1.1.3");
    SetNSType(nstEd, "ed");
    auto in = CreateAs<TED219>("ED219");
    in->readXML(ParseToElem("<ED219 xmlns:ed=\"urn:x\"><ReportContent>b</ReportContent>"
                            "<ed:ReportContent>q</ed:ReportContent></ED219>")
                    .node);
    EXPECT_EQ(in->FReportContent, "q");
    SetNSType(nstEd, "");

    // Messages on the bare ED reference carry no receiver; ED240's order.
    auto ed240 = CreateAs<TED240>("ED240");
    ed240->FEDAuthor = "A";
    ed240->FInquiryDate = rtl::EncodeDate(2015, 2, 3);
    ed240->FARMNo = "01";
    ed240->FSessionID = "S";
    ed240->FEDTypeNo = "T";
    ed240->FExchangeTypeCode = "X";
    EXPECT_EQ(written(*ed240), "<ED240 xmlns=\"urn:cbr-ru:ed:v1.1\" EDAuthor=\"A\" ExchangeTypeCode=\"X\" "
                               "EDTypeNo=\"T\" SessionID=\"S\" ARMNo=\"01\" InquiryDate=\"2015-02-03\"/>");
    // ED241: PartInfo before InitialED, then the items; an item alone keeps its element.
    auto ed241 = CreateAs<TED241>("ED241");
    BlockOf<TEDRefID>(ed241.get(), "InitialED")->FEDNo = 1;
    BlockOf<TPartInfo>(ed241.get(), "PartInfo")->FPartQuantity = 2;
    BlockOf<TED241List>(ed241.get(), "addEDRequisiteList")->FEDProcessingTime = rtl::EncodeTime(9, 30, 0, 0);
    BlockOf<TED241List>(ed241.get(), "addEDRequisiteList");
    EXPECT_EQ(written(*ed241), "<ED241 xmlns=\"urn:cbr-ru:ed:v1.1\"><PartInfo PartQuantity=\"2\"/>"
                               "<InitialED EDNo=\"1\"/><EDRequisiteList EDProcessingTime=\"09:30:00\"/></ED241>");
    auto lone = CreateAs<TED241List>("ED241List");
    EXPECT_EQ(written(*lone), "<EDRequisiteList/>");
    EXPECT_EQ(failureOf([&] { lone->readXML(ParseToElem("<ED241List/>").node); }),
              "Попытка загрузить в обьект EDRequisiteList - Node c именем: ED241List");
    // ED999 writes its creation time always: the UTC instant it holds, the
    // same text in every zone.
    inZone("UTC0", [] {
        auto ed999 = CreateAs<TED999>("ED999");
        ed999->FCreationDateTime = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 8, 250);
        EXPECT_EQ(written(*ed999), "<ED999 xmlns=\"urn:cbr-ru:ed:v1.1\" CreationDateTime=\"2024-03-05T14:07:08Z\"/>");
        ed999->readXML(ParseToElem("<ED999 CreationDateTime=\"2024-03-05T14:07:08Z\"/>").node);
        EXPECT_DOUBLE_EQ(ed999->FCreationDateTime, rtl::EncodeDateTime(2024, 3, 5, 14, 7, 8, 0));
    });
    inZone("<+03>-3", [] {
        auto ed999 = CreateAs<TED999>("ED999");
        ed999->FCreationDateTime = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 8, 0);
        EXPECT_TRUE(written(*ed999).contains("CreationDateTime=\"2024-03-05T14:07:08Z\""));
        // An unset time is no local time: the same text in every zone, read
        // back as unset.
        auto unset = CreateAs<TED999>("ED999");
        EXPECT_TRUE(written(*unset).contains("CreationDateTime=\"1899-12-30T00:00:00Z\""))
            << written(*unset).toStdString();
        unset->FCreationDateTime = 5;
        unset->readXML(ParseToElem("<ED999 CreationDateTime=\"1899-12-30T00:00:00Z\"/>").node);
        EXPECT_EQ(unset->FCreationDateTime, 0);
    });
    // ED330: part information first, then the description.
    auto ed330 = CreateAs<TED330>("ED330");
    ed330->FCorrectionDescription = "d";
    BlockOf<TPartInfo>(ed330.get(), "PartInfo")->FPartAggregateID = "G";
    EXPECT_EQ(written(*ed330), "<ED330 xmlns=\"urn:cbr-ru:ed:v1.1\"><PartInfo PartAggregateID=\"G\"/>"
                               "<CorrectionDescription>d</CorrectionDescription></ED330>");
}

TEST_F(Info, StatementED211) {
    auto ed = CreateAs<TED211>("ED211");
    ed->FEDNo = 1;
    ed->FAbstractKind = "1";
    ed->FRTGSRedistLiquidCode = "L";
    ed->FTransDate = rtl::EncodeDate(2015, 1, 2);
    ed->FAbstractDate = rtl::EncodeDate(2015, 1, 3);
    ed->FBeginTime = rtl::EncodeTime(9, 30, 0, 0);
    ed->FAcc = "40";
    ed->FEnterBal = rtl::Currency::FromRaw(1000000);
    ed->FEDDayNo = 7;
    ed->FMessageNo = 5;
    BlockOf<TPartInfo>(ed.get(), "PartInfo")->FPartNo = 1;
    auto line = BlockOf<TTransInfo>(ed.get(), "addTransInfo");
    line->FDC = "1";
    line->FSum = rtl::Currency::FromRaw(1000000);
    BlockOf<TEDRefID>(line.get(), "EDRefID")->FEDNo = 77;
    BlockOf<TTransInfo>(ed.get(), "addTransInfo"); // empty: removed
    EXPECT_EQ(written(*ed), "<ED211 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\" AbstractKind=\"1\" "
                            "RTGSRedistLiquidCode=\"L\" TransDate=\"2015-01-02\" AbstractDate=\"2015-01-03\" "
                            "BeginTime=\"09:30:00\" Acc=\"40\" EnterBal=\"10000\" EDDayNo=\"7\" MessageNo=\"5\">"
                            "<TransInfo DC=\"1\" Sum=\"10000\"><EDRefID EDNo=\"77\"/></TransInfo></ED211>");
    SetFormatVer("2.1.0");
    EXPECT_EQ(written(*ed), "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" AbstractKind=\"1\" "
                            "RTGSRedistLiquidCode=\"L\" AbstractDate=\"2015-01-03\" "
                            "BeginTime=\"09:30:00\" Acc=\"40\" EnterBal=\"10000\"><PartInfo PartNo=\"1\"/>"
                            "<TransInfo DC=\"1\" Sum=\"10000\"><EDRefID EDNo=\"77\"/></TransInfo></ED211>");
    // Read at any version: the 1.1.3 attributes too; a line records its text.
    auto in = CreateAs<TED211>("ED211");
    in->readXML(ParseToElem("<ED211 TransDate=\"2015-01-02\" EDDayNo=\"7\" MessageNo=\"5\">"
                            "<TransInfo Sum=\"5\"/><TransInfo/></ED211>")
                    .node);
    EXPECT_EQ(in->FEDDayNo, 7);
    EXPECT_DOUBLE_EQ(in->FTransDate, rtl::EncodeDate(2015, 1, 2));
    ASSERT_EQ(in->FTransInfoList.size(), 2u);
    EXPECT_EQ(in->FTransInfoList[0]->FXMLText, "<TransInfo Sum=\"5\"/>");
    // A line reads any element.
    auto anyLine = CreateAs<TTransInfo>("TransInfo");
    anyLine->readXML(ParseToElem("<ED211 DC=\"2\"/>").node);
    EXPECT_EQ(anyLine->FDC, "2");
}

TEST_F(Info, LocalTimesOfStatements) {
    // 3 h east of UTC without daylight saving; a time of day on the
    // statement's date, normalised to a time of day.
    inZone("<+03>-3", [] {
        auto ed = CreateAs<TED211>("ED211");
        olecom::PutProperty(ed.get(), "BeginTimeLocal", Variant::FromDate(kNoon));
        EXPECT_DOUBLE_EQ(ed->FBeginTime, rtl::EncodeTime(9, 0, 0, 0));
        EXPECT_TRUE(written(*ed).contains("BeginTime=\"09:00:00\""));
        EXPECT_DOUBLE_EQ(olecom::GetProperty(ed.get(), "BeginTimeLocal").ToDate(), kNoon);
        ed->readXML(ParseToElem("<ED211 EndTime=\"23:30:00\"/>").node);
        EXPECT_DOUBLE_EQ(olecom::GetProperty(ed.get(), "EndTimeLocal").ToDate(), rtl::EncodeTime(2, 30, 0, 0));
        EXPECT_DOUBLE_EQ(ed->FEndTime, rtl::EncodeTime(23, 30, 0, 0));
        // Local 01:00 is 22:00 UTC of the day before: still a time of day.
        EXPECT_DOUBLE_EQ(LocalTimeToUTC(rtl::EncodeTime(1, 0, 0, 0)), rtl::EncodeTime(22, 0, 0, 0));
        auto ed221 = CreateAs<TED221>("ED221");
        olecom::PutProperty(ed221.get(), "EndTimeLocal", Variant::FromDate(rtl::EncodeTime(18, 0, 0, 0)));
        EXPECT_TRUE(written(*ed221).contains("EndTime=\"15:00:00\""));
    });
    // A zone with daylight saving: the statement's own date decides.
    inZone("CET-1CEST,M3.5.0,M10.5.0/3", [] {
        auto ed = CreateAs<TED211>("ED211");
        ed->FEndTime = kNoon;
        ed->FAbstractDate = rtl::EncodeDate(2015, 7, 1);
        EXPECT_DOUBLE_EQ(olecom::GetProperty(ed.get(), "EndTimeLocal").ToDate(), rtl::EncodeTime(14, 0, 0, 0));
        ed->FAbstractDate = rtl::EncodeDate(2015, 1, 15);
        EXPECT_DOUBLE_EQ(olecom::GetProperty(ed.get(), "EndTimeLocal").ToDate(), rtl::EncodeTime(13, 0, 0, 0));
        // Full dates and times across the change (29 March 2015, 01:00 UTC).
        EXPECT_DOUBLE_EQ(UTCToLocalTime(rtl::EncodeDateTime(2015, 3, 29, 0, 30, 0, 0)),
                         rtl::EncodeDateTime(2015, 3, 29, 1, 30, 0, 0));
        EXPECT_DOUBLE_EQ(UTCToLocalTime(rtl::EncodeDateTime(2015, 3, 29, 1, 30, 0, 0)),
                         rtl::EncodeDateTime(2015, 3, 29, 3, 30, 0, 0));
        EXPECT_DOUBLE_EQ(LocalTimeToUTC(rtl::EncodeDateTime(2015, 3, 29, 3, 30, 0, 0)),
                         rtl::EncodeDateTime(2015, 3, 29, 1, 30, 0, 0));
    });
    // A local time the clocks skipped when summer time began (02:00 went to
    // 03:00) is the time one hour on: 02:30 is 03:30 summer time, in a full
    // date and time and in a statement's time of day alike.
    const struct {
        const char* zone;
        TDateTime date, utc, utcTime;
    } gaps[] = {
        {"Europe/Berlin", rtl::EncodeDate(2015, 3, 29), rtl::EncodeDateTime(2015, 3, 29, 1, 30, 0, 0),
         rtl::EncodeTime(1, 30, 0, 0)},
        {"Europe/Moscow", rtl::EncodeDate(2010, 3, 28), rtl::EncodeDateTime(2010, 3, 27, 23, 30, 0, 0),
         rtl::EncodeTime(23, 30, 0, 0)},
    };
    for (const auto& g : gaps) {
        SCOPED_TRACE(g.zone);
        inZone(g.zone, [&] {
            const TDateTime skipped = g.date + rtl::EncodeTime(2, 30, 0, 0);
            EXPECT_DOUBLE_EQ(LocalTimeToUTC(skipped), g.utc);
            EXPECT_DOUBLE_EQ(UTCToLocalTime(g.utc), g.date + rtl::EncodeTime(3, 30, 0, 0));
            // A message's UTC date-time is no local time: written as held.
            auto ed999 = CreateAs<TED999>("ED999");
            ed999->FCreationDateTime = skipped;
            EXPECT_TRUE(written(*ed999).contains("CreationDateTime=\"" + FormatXMLDateTimeZ(skipped) + "\""))
                << written(*ed999).toStdString();
            auto ed = CreateAs<TED211>("ED211");
            ed->FAbstractDate = g.date;
            olecom::PutProperty(ed.get(), "BeginTimeLocal", Variant::FromDate(rtl::EncodeTime(2, 30, 0, 0)));
            EXPECT_DOUBLE_EQ(ed->FBeginTime, g.utcTime);
            EXPECT_DOUBLE_EQ(olecom::GetProperty(ed.get(), "BeginTimeLocal").ToDate(), rtl::EncodeTime(3, 30, 0, 0));
            auto ed221 = CreateAs<TED221>("ED221");
            olecom::PutProperty(ed221.get(), "AbstractDate", Variant::FromDate(g.date));
            olecom::PutProperty(ed221.get(), "EndTimeLocal", Variant::FromDate(rtl::EncodeTime(2, 30, 0, 0)));
            EXPECT_DOUBLE_EQ(olecom::GetProperty(ed221.get(), "EndTimeLocal").ToDate(), rtl::EncodeTime(3, 30, 0, 0));
        });
    }
    // A date the conversion cannot take: the routine is named.
    EXPECT_TRUE(failureOf([] { UTCToLocalTime(1e8); })
                    .startsWith(QString::fromUtf8("Модуль: \"DateTimeUtilsUtc\", Подпрограмма: \"UTCToLocalTime\".\r\n"
                                                  "Сбой: \r\n")));
}

// A UTC date and time is the instant it names in every zone: read, copied
// by a script into a new object and written, it is the same text, in the
// hour the clocks go back and at the edges of the calendar alike; a date
// with blanks around it is the date.
TEST_F(Info, UtcTimesAreInstantsInEveryZone) {
    const char* const times[] = {"2014-10-25T21:30:00Z", "2014-10-25T22:30:00Z", "2014-11-02T05:30:00Z",
                                 "2014-11-02T06:30:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
                                 "2016-03-27T00:00:00Z"};
    for (const char* zone : {"Europe/Moscow", "UTC", "America/New_York", "Asia/Kathmandu"}) {
        SCOPED_TRACE(zone);
        inZone(zone, [&] {
            for (const char* t : times) {
                SCOPED_TRACE(t);
                const QString text = QString("<ED999 CreationDateTime=\"%1\"/>").arg(t);
                auto read = CreateAs<TED999>("ED999");
                ASSERT_EQ(failureOf([&] { read->readXML(ParseToElem(text).node); }), "");
                auto copy = CreateAs<TED999>("ED999");
                olecom::PutProperty(copy.get(), "CreationDateTime",
                                    olecom::GetProperty(read.get(), "CreationDateTime"));
                EXPECT_EQ(written(*copy),
                          QString("<ED999 xmlns=\"urn:cbr-ru:ed:v1.1\" CreationDateTime=\"%1\"/>").arg(t));
                // and the same in the blocks of the transport envelope
                auto info = CreateAs<TEDBase>("MessageInfo");
                info->readXML(
                    ParseToElem(QString("<MessageInfo><CreateTime>%1</CreateTime></MessageInfo>").arg(t)).node);
                EXPECT_TRUE(xml::Serialize(info->makeXML().node).contains(QString(">%1<").arg(t)));
            }
            auto blanks = CreateAs<TED999>("ED999");
            EXPECT_EQ(failureOf([&] { blanks->readXML(ParseToElem("<ED999 EDDate=\"  2023-05-17  \"/>").node); }), "");
            EXPECT_EQ(blanks->FEDDate, rtl::EncodeDate(2023, 5, 17));
        });
    }
}

// A control time (ED201, ED205) is a date and time on the local clock, as a
// script sets it (CtrlTime := Now): at the albums' versions it is written as
// the UTC instant it names, below them as its time of day. A UTC time read
// is seen on the local clock and comes back as written, also copied into a
// new object; an instant with no day of the years 0001-9999 on the local
// clock is refused naming the attribute.
TEST_F(Info, ControlTimesAreLocalAndWrittenAsTheirInstant) {
    const struct {
        const char* zone;
        const char* utc;     // the UTC instant of 2024-03-05 13:14:15 there
        bool lastDayInRange; // 9999-12-31T23:59:59Z has a local day
    } zones[] = {{"Europe/Moscow", "2024-03-05T10:14:15Z", false},
                 {"UTC", "2024-03-05T13:14:15Z", true},
                 {"America/New_York", "2024-03-05T18:14:15Z", true},
                 {"Asia/Kathmandu", "2024-03-05T07:29:15Z", false}};
    const TDateTime local = rtl::EncodeDateTime(2024, 3, 5, 13, 14, 15, 0);
    rtl::SetClock([=] { return local; });
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        inZone(z.zone, [&] {
            for (const char* coClass : {"ED201", "ED205"}) {
                SCOPED_TRACE(coClass);
                const bool is205 = QLatin1String(coClass) == QLatin1String("ED205");
                // (what the albums require besides)
                const QString required =
                    QStringLiteral("EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" ") +
                    (is205 ? QStringLiteral("StatusStateCode=\"03\"") : QStringLiteral("CtrlCode=\"0001\""));
                const QString blocks =
                    is205 ? QStringLiteral("<EDRefID EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>")
                          : QStringLiteral("<Annotation>A</Annotation>");
                // the message with these and the attributes given
                const auto textOf = [&](const QString& more, const QString& ns = QString()) {
                    return QStringLiteral("<%1%2 %3 %4>%5</%1>")
                        .arg(QLatin1String(coClass), ns, required, more, blocks);
                };
                const auto made = [&] {
                    EDPtr ed = CreateByCoClass(QLatin1String(coClass));
                    ed->readXML(ParseToElem(textOf(QStringLiteral("CtrlTime=\"2000-01-01T00:00:00Z\""))).node);
                    return ed;
                };
                const QString attr = QStringLiteral("CtrlTime=\"%1\"").arg(QLatin1String(z.utc));
                SetFormatVer(QStringLiteral("2017.4.2"));
                // set by a script from the clock, and made by the clock
                EDPtr set = made();
                olecom::PutProperty(set.get(), "CtrlTime", Variant::FromDate(rtl::Now()));
                EXPECT_TRUE(written(*set).contains(attr)) << set->FXMLText.toStdString();
                if (is205) {
                    EDPtr fresh = CreateByCoClass(QStringLiteral("ED205"));
                    olecom::PutProperty(fresh.get(), "StatusStateCode", Variant(QStringLiteral("03")));
                    olecom::PutProperty(fresh.get(), "EDNo", Variant(1));
                    olecom::PutProperty(fresh.get(), "EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5)));
                    olecom::PutProperty(fresh.get(), "EDAuthor", Variant(QStringLiteral("4525545000")));
                    rtl::IDispatchLike* ref = olecom::GetProperty(fresh.get(), "EDRefID").ToDispatch();
                    olecom::PutProperty(ref, "EDNo", Variant(1));
                    olecom::PutProperty(ref, "EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5)));
                    olecom::PutProperty(ref, "EDAuthor", Variant(QStringLiteral("4525545000")));
                    EXPECT_TRUE(written(*fresh).contains(attr));
                }
                // read: seen on the local clock, written back and copied as read
                const QString text = textOf(attr, QStringLiteral(" xmlns=\"urn:cbr-ru:ed:v2.0\""));
                EDPtr read = CreateByCoClass(QLatin1String(coClass));
                ASSERT_EQ(failureOf([&] { read->readXML(ParseToElem(text).node); }), "");
                EXPECT_DOUBLE_EQ(olecom::GetProperty(read.get(), "CtrlTime").ToDate(), local);
                EXPECT_TRUE(written(*read).contains(attr));
                EDPtr copy = made();
                olecom::PutProperty(copy.get(), "CtrlTime", olecom::GetProperty(read.get(), "CtrlTime"));
                EXPECT_TRUE(written(*copy).contains(attr));
                // below the albums: the time of day on the local clock
                SetFormatVer(QStringLiteral("2.6.8"));
                EXPECT_TRUE(written(*copy).contains(QStringLiteral("CtrlTime=\"13:14:15\"")));
                // a file below them (the time of day alone) written at them:
                // the instant of that time today, never the time of day
                EDPtr old = CreateByCoClass(QLatin1String(coClass));
                old->readXML(ParseToElem(textOf(QStringLiteral("CtrlTime=\"13:14:15\""))).node);
                SetFormatVer(QStringLiteral("2017.4.2"));
                EXPECT_TRUE(written(*old).contains(attr)) << old->FXMLText.toStdString();
                // the edges of the calendar
                EDPtr edge = CreateByCoClass(QLatin1String(coClass));
                const QString last = failureOf([&] {
                    edge->readXML(ParseToElem(textOf(QStringLiteral("CtrlTime=\"9999-12-31T23:59:59Z\""))).node);
                });
                if (z.lastDayInRange) {
                    EXPECT_EQ(last, "");
                    EXPECT_TRUE(written(*edge).contains(QStringLiteral("CtrlTime=\"9999-12-31T23:59:59Z\"")));
                } else {
                    EXPECT_TRUE(last.contains(QStringLiteral("Атрибут CtrlTime элемента %1: '9999-12-31T23:59:59Z' — "
                                                             "не дата и время: на местных часах день вне годов "
                                                             "0001-9999")
                                                  .arg(coClass)))
                        << last.toStdString();
                }
            }
        });
    }
}

// An element's children take the album's order of the element where it
// stands: the same name has other content in other messages (CreditInfo of
// ED217 and of ED234, TransInfo of ED211 and of ED238's Account), and an
// element one of them takes kept in the other is refused, never written into
// a file the album does not accept; so is an element of another namespace,
// also under a name the album places there.
TEST_F(Info, KeptChildrenTakeTheOrderOfTheirOwnMessage) {
    const struct {
        const char* message;
        const char* element;
        const char* kept;
    } cases[] = {
        {"<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
         "InfoDate=\"2024-03-05\" BIC=\"044525225\" CorrespAcc=\"30101810400000000225\">"
         "<CreditInfo><MOCInfo/></CreditInfo></ED217>",
         "CreditInfo", "MOCInfo"},
        {"<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
         "AbstractKind=\"1\" AbstractDate=\"2024-03-05\" EndTime=\"10:00:00\" Acc=\"30101810400000000225\" "
         "BIC=\"044525225\" EnterBal=\"0\" OutBal=\"0\"><TransInfo><Session SessionID=\"1\"/></TransInfo></ED211>",
         "TransInfo", "Session"},
        {"<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
         "InfoDate=\"2024-03-05\" BIC=\"044525225\" CorrespAcc=\"30101810400000000225\">"
         "<o:Note xmlns:o=\"urn:example:other\">1</o:Note></ED217>",
         "ED217", "o:Note"},
        {"<ED217 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
         "InfoDate=\"2024-03-05\" BIC=\"044525225\" CorrespAcc=\"30101810400000000225\">"
         "<CreditInfo><o:AccDocInfo xmlns:o=\"urn:example:other\"/></CreditInfo></ED217>",
         "CreditInfo", "o:AccDocInfo"},
    };
    SetFormatVer(QStringLiteral("2017.4.2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EDPtr ed = CreateByCoClass(QString::fromLatin1(c.message + 1, 5));
        ASSERT_EQ(failureOf([&] { ed->readXML(ParseToElem(QString::fromUtf8(c.message)).node); }), "");
        EXPECT_TRUE(failureOf([&] {
                        ed->makeXML();
                    }).startsWith(QStringLiteral("Элемент %1 не может стоять в элементе %2").arg(c.kept, c.element)));
    }
}

TEST_F(Info, CopiesOfPaymentDocuments) {
    // ED215 sums its copies: ED101 100.00 + ED102 0.50 + ED108 20.00 + ED110
    // 1.00; a copy without a document is no copy: makeXML fails naming it.
    auto ed215 = CreateAs<TED215>("ED215");
    ed215->FSum = rtl::Currency::FromRaw(50000);
    EXPECT_EQ(written(*ed215), "<ED215 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"500\"/>");
    auto ed101 = CreateAs<TED101>("ED101");
    olecom::CallMethod(ed215.get(), "addEDCopy", {obj(ed101.get())});
    auto docOf = [&](int kind) {
        Variant copy = olecom::CallMethod(ed215.get(), "addEDCopyType", {Variant(kind)});
        return EDFromVariant(olecom::GetProperty(copy.ToDispatch(), "ED"));
    };
    dynamic_cast<TED102*>(docOf(edtED102))->FSum = rtl::Currency::FromRaw(5000);
    dynamic_cast<TED108*>(docOf(edtED108))->FSum = rtl::Currency::FromRaw(200000);
    dynamic_cast<TED110*>(docOf(edtED110))->FSum = rtl::Currency::FromRaw(10000);
    ed101->FSum = rtl::Currency::FromRaw(1000000); // the copy holds the object itself
    const QString text = written(*ed215);
    Variant empty = olecom::CallMethod(ed215.get(), "addEDCopyEmpty");
    EXPECT_EQ(failureOf([&] { ed215->makeXML(); }), "Копия № 5 (EDCopy) объекта ED215 не содержит документа");
    EXPECT_EQ(ed215->FXMLText, text); // the text written before stays
    EXPECT_EQ(olecom::CallMethod(ed215.get(), "Count").ToInteger(), 5);
    olecom::PutProperty(empty.ToDispatch(), "ED", obj(CreateAs<TED103>("ED103").get()));
    EXPECT_TRUE(written(*ed215).startsWith("<ED215 xmlns=\"urn:cbr-ru:ed:v1.1\" QuantityED=\"5\" Sum=\"12150\">"));
    EXPECT_TRUE(text.startsWith("<ED215 xmlns=\"urn:cbr-ru:ed:v1.1\" QuantityED=\"4\" Sum=\"12150\">"
                                "<EDCopy><ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"10000\" TransKind=\"01\" "
                                "Priority=\"0\"/></EDCopy>"))
        << text.toStdString();
    EXPECT_FALSE(olecom::CallMethod(ed215.get(), "addEDCopy", {Variant()}).ToDispatch());
    EXPECT_EQ(olecom::CallMethod(ed215.get(), "Count").ToInteger(), 5);

    // Read back: each copy makes its document; read twice, twice the copies.
    auto in = CreateAs<TED215>("ED215");
    XmlElem e = ParseToElem(text);
    in->readXML(e.node);
    ASSERT_EQ(in->FEDCopyList.size(), 4u);
    EXPECT_EQ(in->FEDCopyList[2]->FED->FEDType, edtED108);
    EXPECT_EQ(in->FEDCopyList[3]->FED->FEDType, edtED110);
    in->readXML(e.node);
    EXPECT_EQ(in->FEDCopyList.size(), 8u);
    // A copy of a kind it cannot hold fails naming the element (a comment
    // before it is passed over); the empty copy made for it stays.
    auto bad = CreateAs<TED215>("ED215");
    EXPECT_EQ(failureOf([&] {
                  bad->readXML(
                      ParseToElem("<ED215><EDCopy><ED101/></EDCopy><EDCopy><!-- c --><ED206/></EDCopy></ED215>").node);
              }),
              "Класс документов: ED206 не реализован, или не соответствует префикс пространства имён, "
              "или EDCopy в ED215 не может содержать такого документа");
    EXPECT_EQ(bad->FEDCopyList.size(), 2u);

    // The add/refuse matrix over every kind, for ED215 and ED221: both
    // albums give both statements' copies the same documents (ED108 and
    // ED111 in ED221 too), and the refusal names the statement it is.
    const QList<int> both = {1, 2, 3, 4, 5, 6, 77, 78, 84};
    for (int kind = 0; kind < kEDTypeCount; ++kind) {
        SCOPED_TRACE(kind);
        for (const char* owner : {"ED215", "ED221"}) {
            EDPtr stmt = CreateByCoClass(owner);
            const bool accepted = both.contains(kind);
            const QString refusal =
                failureOf([&] { olecom::CallMethod(stmt.get(), "addEDCopyType", {Variant(kind)}); });
            EXPECT_EQ(refusal.isEmpty(), accepted) << owner;
            if (!accepted) {
                EXPECT_EQ(refusal, QStringLiteral("В ") + owner +
                                       QStringLiteral(" в EDCopy нельзя вставлять класс документов: ") +
                                       Names().EDElementNames[kind]);
            }
            const QString coClass = StandaloneCoClass(kind);
            if (!accepted && !coClass.isEmpty()) {
                EDPtr doc = CreateByCoClass(coClass);
                EXPECT_EQ(failureOf([&] { olecom::CallMethod(stmt.get(), "addEDCopy", {obj(doc.get())}); }),
                          QStringLiteral("В ") + owner + QStringLiteral(" в EDCopy нельзя вставлять документ класса: ") +
                              Names().EDElementNames[kind]);
            }
            EXPECT_EQ(olecom::CallMethod(stmt.get(), "Count").ToInteger(), accepted ? 1 : 0);
        }
    }
    EXPECT_EQ(failureOf([&] { olecom::CallMethod(ed215.get(), "addEDCopyType", {Variant(100)}); }),
              "В ED215 в EDCopy нельзя вставлять класс документов: 100");
    // A copy of each kind ED215 holds is read back as that kind's class.
    for (int kind : {1, 2, 3, 4, 5, 6, 77, 78, 84}) {
        auto out = CreateAs<TED215>("ED215");
        olecom::CallMethod(out.get(), "addEDCopyType", {Variant(kind)});
        out->makeXML();
        auto back = CreateAs<TED215>("ED215");
        back->readXML(ParseToElem(out->FXMLText).node);
        ASSERT_EQ(back->FEDCopyList.size(), 1u) << kind;
        ASSERT_TRUE(back->FEDCopyList[0]->FED) << kind;
        EXPECT_EQ(back->FEDCopyList[0]->FED->FEDType, kind);
    }
}

// A copy holds a document of the library or nothing: never the statement,
// packet or envelope that holds the copy, directly or deeper (its XML would
// contain itself), never a value that is no object of the library. What is
// refused leaves the copy as it was, and the statement writes.
// An ED215 states how many documents it copies and their sum: figures that
// disagree with its copies are refused with both; figures it lacks are not
// added on writing, and figures that agree come back as read.
TEST_F(Info, ED215FiguresAgreeWithItsCopiesOrAreRefused) {
    const QString copy =
        "<EDCopy><ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"%1\" Sum=\"%2\" TransKind=\"01\" Priority=\"5\"/></EDCopy>";
    const QString two = copy.arg(1).arg(250000) + copy.arg(2).arg(50);
    const struct {
        QString attributes, copies, failure;
    } cases[] = {
        {"QuantityED=\"7\" Sum=\"250050\"", two,
         "Атрибут QuantityED элемента ED215: в сообщении 7, а копий ЭД в нём 2"},
        {"QuantityED=\"2\" Sum=\"250000\"", two,
         "Атрибут Sum элемента ED215: в сообщении 250000, а сумма копий ЭД 250050"},
        {"Sum=\"1\"", two, "Атрибут Sum элемента ED215: в сообщении 1, а сумма копий ЭД 250050"},
        {"QuantityED=\"2\" Sum=\"250050\"", two, ""},
        {"QuantityED=\"2\"", two, ""},
        {"Sum=\"250050\"", two, ""},
        {"", two, ""},
        {"QuantityED=\"3\" Sum=\"9\"", "", ""}, // no copies: the figures of a group it does not copy
    };
    for (const auto& c : cases) {
        const QString text = "<ED215 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"9\"" +
                             (c.attributes.isEmpty() ? QString() : " " + c.attributes) +
                             (c.copies.isEmpty() ? "/>" : ">" + c.copies + "</ED215>");
        SCOPED_TRACE(text.toStdString());
        auto ed = CreateAs<TED215>("ED215");
        EXPECT_EQ(failureOf([&] { ed->readXML(ParseToElem(text).node); }), c.failure);
        if (!c.failure.isEmpty()) continue;
        EXPECT_EQ(written(*ed), text);
    }
    // A script's ED215 writes the figures of its copies.
    auto built = CreateAs<TED215>("ED215");
    olecom::CallMethod(built.get(), "addEDCopyEmpty");
    built->FEDCopyList[0]->readXML(ParseToElem(copy.arg(3).arg(700)).node);
    EXPECT_TRUE(written(*built).contains("QuantityED=\"1\" Sum=\"700\"")) << written(*built).toStdString();
}

TEST_F(Info, ACopyNeverHoldsWhatHoldsIt) {
    const auto put = [](TEDBase* o, const char* name, const Variant& v) {
        return failureOf([&] { olecom::PutProperty(o, name, v); });
    };
    const QString mine = "Объект %1 содержит эту копию (EDCopy): вложить объект в самого себя нельзя";
    for (const char* owner : {"ED215", "ED221"}) {
        SCOPED_TRACE(owner);
        EDPtr stmt = CreateByCoClass(owner);
        auto* copy = EDFromVariant(olecom::CallMethod(stmt.get(), "addEDCopyEmpty"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(put(copy, "ED", obj(stmt.get())), mine.arg(owner));
        EXPECT_EQ(put(copy, "ED", obj(copy)), "Объект EDCopy не может содержать сам себя");
        // Deeper: the statement in another statement's copy, that one put here.
        EDPtr outer = CreateByCoClass("ED221");
        auto* outerCopy = EDFromVariant(olecom::CallMethod(outer.get(), "addEDCopyEmpty"));
        EXPECT_EQ(put(outerCopy, "ED", obj(stmt.get())), QString());
        EXPECT_EQ(put(copy, "ED", obj(outer.get())), mine.arg("ED221"));
        // ... and the same through a packet and through a signature envelope.
        EDPtr packet = CreateByCoClass("PacketESID");
        EXPECT_EQ(put(copy, "ED", obj(packet.get())), QString());
        EXPECT_EQ(failureOf([&] { olecom::CallMethod(packet.get(), "addED", {obj(stmt.get())}); }),
                  QStringLiteral("Объект %1 содержит этот пакет: вложить объект в самого себя нельзя").arg(owner));
        EXPECT_EQ(olecom::GetProperty(packet.get(), "Count").ToInteger(), 0);
        EDPtr envelope = CreateByCoClass("SigEnvelope");
        EXPECT_EQ(put(copy, "ED", obj(envelope.get())), QString());
        EXPECT_EQ(put(envelope.get(), "EDObject", obj(stmt.get())),
                  QStringLiteral("Объект %1 содержит этот конверт: вложить объект в самого себя нельзя").arg(owner));
        // Values that are no object of the library; the document set before stays.
        auto ed101 = CreateAs<TED101>("ED101");
        ASSERT_EQ(put(copy, "ED", obj(ed101.get())), QString());
        for (const Variant& v : {Variant("ED101"), Variant(5), ElemToVariant(ParseToElem("<ED101/>"))}) {
            EXPECT_EQ(put(copy, "ED", v), "В EDCopy можно вставлять только объекты ЭД");
            EXPECT_EQ(EDFromVariant(olecom::GetProperty(copy, "ED")), ed101.get());
        }
        EXPECT_TRUE(written(*stmt).contains("<EDCopy><ED101 ")) << written(*stmt).toStdString();
        // Nothing empties the copy.
        EXPECT_EQ(put(copy, "ED", Variant()), QString());
        EXPECT_EQ(EDFromVariant(olecom::GetProperty(copy, "ED")), nullptr);
    }
}

TEST_F(Info, ED221WritesWhatWasSet) {
    auto ed = CreateAs<TED221>("ED221");
    ed->FDebetSum = rtl::Currency::FromRaw(100000);
    auto doc = CreateAs<TED101>("ED101");
    doc->FSum = rtl::Currency::FromRaw(500000);
    olecom::CallMethod(ed.get(), "addEDCopy", {obj(doc.get())});
    BlockOf<TEDCopyBrf>(ed.get(), "addEDCopyBrf")->FCtrlCode = "C";
    BlockOf<TEDCopyBrf>(ed.get(), "addEDCopyBrf"); // nothing set: removed
    BlockOf<TPartInfo>(ed.get(), "PartInfo")->FPartNo = 1;
    EXPECT_EQ(written(*ed), "<ED221 xmlns=\"urn:cbr-ru:ed:v1.1\" DebetSum=\"1000\"><EDCopy>"
                            "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"5000\" TransKind=\"01\" Priority=\"0\"/>"
                            "</EDCopy></ED221>");
    SetFormatVer("2.1.0");
    SetNSType(nstEd, "ed");
    const QString text = written(*ed);
    EXPECT_TRUE(text.endsWith("<ed:PartInfo PartNo=\"1\"/><ed:EDCopy><ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" "
                              "Sum=\"5000\" TransKind=\"01\" Priority=\"0\"/></ed:EDCopy>"
                              "<ed:EDCopyBrf CtrlCode=\"C\"/></ed:ED221>"))
        << text.toStdString();
    EXPECT_EQ(olecom::CallMethod(ed.get(), "CountBrf").ToInteger(), 2);
    // Both lists read back under the prefix, brief copies at every version;
    // an ED108 copy is read although it cannot be added.
    SetFormatVer("1.1.3");
    auto in = CreateAs<TED221>("ED221");
    in->readXML(ParseToElem(text).node);
    in->readXML(ParseToElem("<ED221><EDCopy><ED108/></EDCopy></ED221>").node);
    ASSERT_EQ(in->FEDCopyList.size(), 2u);
    EXPECT_EQ(in->FEDCopyList[1]->FED->FEDType, edtED108);
    ASSERT_EQ(in->FEDCopyBrfList.size(), 1u);
    EXPECT_EQ(in->FEDCopyBrfList[0]->FCtrlCode, "C");
    EXPECT_EQ(in->FDebetSum.Raw, 100000);
    EXPECT_FALSE(
        failureOf([&] { olecom::GetProperty(CreateAs<TED221>("ED221").get(), "EDCopyBrf", {Variant(0)}); }).isEmpty());
}

TEST_F(Info, ClarificationLayouts) {
    auto ed243 = CreateAs<TED243>("ED243");
    ed243->FEDReceiver = "R";
    ed243->FEDDefineRequestCode = "1";
    BlockOf<TEDRefID>(ed243.get(), "OriginalEPD")->FEDNo = 5;
    auto req = BlockOf<TEDDefineRequestInfo>(ed243.get(), "EDDefineRequestInfo");
    olecom::PutProperty(req.get(), "Acc", Variant(QStringLiteral("123")));
    req->FPayeeAcc = "456";
    olecom::PutProperty(req.get(), "Name", Variant(QStringLiteral("A")));
    req->FPayeeName = "B";
    req->FEDDefineRequestText = "T";
    BlockOf<TFieldQueryMask>(req.get(), "FieldQueryMask")->FField61 = "1";
    auto field = BlockOf<TEDFieldList>(req.get(), "AppendToEDFieldList");
    field->FFieldNo = "101";
    BlockOf<TEDReestrInfo>(req.get(), "EDReestrInfo")->FTransactionID = "7";
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(req.get(), "PayerAcc")), "123");
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(req.get(), "PayerName")), "A");
    SetFormatVer("2.5.8");
    EXPECT_EQ(written(*ed243), "<ED243 xmlns=\"urn:cbr-ru:ed:v2.0\" EDDefineRequestCode=\"1\" EDReceiver=\"R\">"
                               "<OriginalEPD EDNo=\"5\"/><EDDefineRequestInfo Acc=\"123\"><Name>A</Name>"
                               "<FieldQueryMask Field61=\"1\"/></EDDefineRequestInfo></ED243>");
    SetFormatVer("2.5.9");
    const QString newer = written(*ed243);
    EXPECT_EQ(newer, "<ED243 xmlns=\"urn:cbr-ru:ed:v2.0\" EDDefineRequestCode=\"1\" EDReceiver=\"R\">"
                     "<OriginalEPD EDNo=\"5\"/><EDDefineRequestInfo PayerAcc=\"123\" PayeeAcc=\"456\">"
                     "<PayerName>A</PayerName><PayeeName>B</PayeeName><EDDefineRequestText>T</EDDefineRequestText>"
                     "<EDFieldList><FieldNo>101</FieldNo></EDFieldList><EDReestrInfo TransactionID=\"7\"/>"
                     "</EDDefineRequestInfo></ED243>");

    // Reading replaces: the field list once after two reads, the register
    // entry released when absent, missing texts emptied, Sum kept.
    auto in = CreateAs<TED243>("ED243");
    auto inReq = BlockOf<TEDDefineRequestInfo>(in.get(), "EDDefineRequestInfo");
    inReq->FSum = rtl::Currency::FromRaw(100);
    XmlElem e = ParseToElem(newer);
    in->readXML(e.node);
    in->readXML(e.node);
    EXPECT_EQ(inReq->FEDFieldList.size(), 1u);
    ASSERT_TRUE(inReq->FEDReestrInfo);
    EXPECT_EQ(inReq->FEDReestrInfo->FTransactionID, "7");
    EXPECT_EQ(inReq->FSum.Raw, 100);
    in->readXML(ParseToElem("<ED243><EDDefineRequestInfo PayerAcc=\"9\"/></ED243>").node);
    EXPECT_FALSE(inReq->FEDReestrInfo);
    EXPECT_TRUE(inReq->FEDFieldList.empty());
    EXPECT_EQ(inReq->FPayeeName, "");
    EXPECT_EQ(in->FEDReceiver, ""); // absent: empty
    // Below 2.5.9 the newer names are read as well, and the older ones at
    // every version.
    SetFormatVer("2.5.8");
    in->readXML(e.node);
    EXPECT_EQ(inReq->FPayerAcc, "123");
    EXPECT_EQ(inReq->FPayeeAcc, "456");
    SetFormatVer("2.5.9");
    in->readXML(ParseToElem("<ED243><EDDefineRequestInfo Acc=\"8\"><Name>N</Name></EDDefineRequestInfo></ED243>").node);
    EXPECT_EQ(inReq->FPayerAcc, "8");
    EXPECT_EQ(inReq->FPayerName, "N");
    SetFormatVer("2.5.8");
    EXPECT_EQ(failureOf([&] { in->readXML(ParseToElem("<ED244/>").node); }),
              "Попытка загрузить в обьект ED243 - Node c именем: ED244");

    // The field mask: read at every version, its text recorded below 2.5.9.
    auto mask = CreateAs<TFieldQueryMask>("FieldQueryMask");
    mask->readXML(ParseToElem("<FieldQueryMask Field60=\"x\"/>").node);
    EXPECT_EQ(mask->FField60, "x");
    SetFormatVer("2.5.9");
    mask->readXML(ParseToElem("<FieldQueryMask Field60=\"y\"/>").node);
    EXPECT_EQ(mask->FField60, "y");
    EXPECT_EQ(mask->FXMLText, "<FieldQueryMask Field60=\"x\"/>");
    // A field item empties what the element lacks, and both with no element.
    field->FFieldValue = "v";
    field->readXML(ParseToElem("<EDFieldList><FieldNo>1</FieldNo></EDFieldList>").node);
    EXPECT_EQ(field->FFieldValue, "");
    field->readXML(nullptr);
    EXPECT_EQ(field->FFieldNo, "");
}

TEST_F(Info, AnswerLayoutsAndED245) {
    auto ed244 = CreateAs<TED244>("ED244");
    EXPECT_EQ(written(*ed244), "<ED244 xmlns=\"urn:cbr-ru:ed:v1.1\"/>");
    auto ans = BlockOf<TEDDefineAnswerInfo>(ed244.get(), "EDDefineAnswerInfo");
    ans->FPayerAcc = "1";
    ans->FPurpose = "P";
    ans->FEnterDate = 1; // 1899-12-31: within a day of zero, not written
    ans->FPayeeBIC = "B";
    ans->FEDDefineAnswerText = "T";
    BlockOf<TAccDocAddInfo>(ans.get(), "AccDocAddInfo")->FPayerKPP = "1";
    BlockOf<TEDRefID>(ed244.get(), "InitialED")->FEDNo = 2;
    SetFormatVer("2.5.8");
    EXPECT_EQ(written(*ed244), "<ED244 xmlns=\"urn:cbr-ru:ed:v2.0\"><EDDefineAnswerInfo PayerAcc=\"1\">"
                               "<Purpose>P</Purpose><AccDocAddInfo PayerKPP=\"1\"/></EDDefineAnswerInfo>"
                               "<InitialED EDNo=\"2\"/></ED244>");
    SetFormatVer("2.5.9");
    ans->FEnterDate = 2;
    EXPECT_EQ(written(*ed244), "<ED244 xmlns=\"urn:cbr-ru:ed:v2.0\"><EDDefineAnswerInfo PayerAcc=\"1\" "
                               "EnterDate=\"1900-01-01\" PayeeBIC=\"B\"><Purpose>P</Purpose>"
                               "<EDDefineAnswerText>T</EDDefineAnswerText></EDDefineAnswerInfo>"
                               "<InitialED EDNo=\"2\"/></ED244>");
    // Reading resets the newer layout's fields at every version.
    ans->FPayeeCorrAcc = "C";
    SetFormatVer("2.5.8");
    ans->readXML(ParseToElem("<EDDefineAnswerInfo/>").node);
    EXPECT_EQ(ans->FPayeeBIC, "");
    EXPECT_EQ(ans->FPayeeCorrAcc, "");
    EXPECT_EQ(ans->FEDDefineAnswerText, "");
    EXPECT_DOUBLE_EQ(ans->FEnterDate, 0);
    EXPECT_EQ(ans->FPayerAcc, "1");
    SetFormatVer("2.5.9");
    ans->readXML(ParseToElem("<EDDefineAnswerInfo/>").node);
    EXPECT_EQ(ans->FPayeeBIC, "");

    // ED245: the base's members are reachable by name and written.
    auto ed245 = CreateAs<TED245>("ED245");
    olecom::PutProperty(ed245.get(), "EDDefineAnswerCode", Variant(QStringLiteral("2")));
    EXPECT_EQ(written(*ed245), "<ED245 xmlns=\"urn:cbr-ru:ed:v2.0\" EDDefineAnswerCode=\"2\"/>");
    ed245->FEDReceiver = "X";
    ed245->readXML(ParseToElem("<ED245 EDDefineRequestCode=\"1\"><OriginalEPD EDNo=\"4\"/></ED245>").node);
    EXPECT_EQ(ed245->FEDReceiver, "");
    EXPECT_EQ(written(*ed245), "<ED245 xmlns=\"urn:cbr-ru:ed:v2.0\" EDDefineRequestCode=\"1\" "
                               "EDDefineAnswerCode=\"2\"><OriginalEPD EDNo=\"4\"/></ED245>");
    EXPECT_EQ(failureOf([&] { ed245->readXML(ParseToElem("<ED243/>").node); }),
              "Попытка загрузить в обьект ED245 - Node c именем: ED243");
}

namespace {
// A packet holds a message of a kind it takes (an empty one is not saved).
void fillPacket(TEDBase& ed) {
    if (auto* packet = dynamic_cast<TPacket*>(&ed))
        packet->addEDType(ed.FEDType == edtPacketEPD ? edtED101 : ed.FEDType == edtPacketESID ? edtED201 : edtED208);
}
} // namespace

TEST_F(Info, LoadingAFileOfEveryKindAndTheEIDPacket) {
    // Every message of the module, saved and loaded, comes back as its class.
    for (int kind = 1; kind < kEDTypeCount; ++kind) {
        const QString coClass = StandaloneCoClass(kind);
        if (coClass.isEmpty() || kind == edtSigEnvelope || kind == edtEnvelope) continue;
        SCOPED_TRACE(coClass.toStdString());
        EDPtr ed = CreateByCoClass(coClass);
        olecom::PutProperty(ed.get(), "EDNo", Variant(kind));
        const QString file = dir->filePath(coClass + ".xml");
        fillPacket(*ed);
        ed->makeXML();
        ed->SaveToFile(file);
        EDPtr back = ed->LoadFromFile(file);
        EXPECT_EQ(back->FEDType, kind);
        EXPECT_EQ(back->CoClassName(), coClass);
        EXPECT_EQ(olecom::GetProperty(back.get(), "EDNo").ToInteger(), kind);
    }
    // The EID packet takes ED208, ED214, ED243, ED244, ED245, ED275 and ED276 only.
    const QList<int> accepted = {edtED208, edtED214, edtED243, edtED244, edtED245, edtED275, edtED276};
    auto eid = CreateAs<TPacketEID>("PacketEID");
    for (int kind = 1; kind < kEDTypeCount; ++kind) {
        const QString coClass = StandaloneCoClass(kind);
        if (coClass.isEmpty() || IsPacketKind(kind) || kind == edtSigEnvelope || kind == edtEnvelope) continue;
        EDPtr ed = CreateByCoClass(coClass);
        const QString refusal = failureOf([&] { eid->addED(ed); });
        EXPECT_EQ(refusal.isEmpty(), accepted.contains(kind)) << kind;
        if (!refusal.isEmpty()) {
            EXPECT_EQ(refusal,
                      QStringLiteral("В пакет ЭИД нельзя вставлять документ класса: ") + Names().EDElementNames[kind]);
        }
    }
    EXPECT_EQ(eid->Count(), accepted.size());
}

// A second tool reads the saved file of every kind, bare and prefixed: it is
// well-formed, and its root has the element name and the ED namespace.
TEST_F(Info, SavedFilesOfEveryKindAsXmllintReadsThem) {
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint missing";
    for (const char* prefix : {"", "ed"}) {
        SetNSType(nstEd, prefix);
        for (int kind = 1; kind < kEDTypeCount; ++kind) {
            const QString coClass = StandaloneCoClass(kind);
            if (coClass.isEmpty() || kind == edtSigEnvelope || kind == edtEnvelope) continue;
            EDPtr ed = CreateByCoClass(coClass);
            fillPacket(*ed);
            ed->makeXML();
            const QString file = dir->filePath(QStringLiteral("lint-%1%2.xml").arg(prefix, coClass));
            ed->SaveToFile(file);
            QProcess lint;
            lint.start(xmllint, {"--xpath", "concat(namespace-uri(/*), ' ', name(/*))", file});
            ASSERT_TRUE(lint.waitForFinished());
            EXPECT_EQ(lint.exitCode(), 0) << coClass.toStdString() << lint.readAllStandardError().toStdString();
            EXPECT_EQ(QString::fromUtf8(lint.readAllStandardOutput()).trimmed(),
                      "urn:cbr-ru:ed:v1.1 " + Names().EDElementNames[kind])
                << prefix;
        }
    }
}
