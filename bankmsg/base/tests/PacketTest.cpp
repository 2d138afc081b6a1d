// Packets of EDs.
#include "EDBase.h"
#include "EDFixture.h"
#include "EDModule.h"
#include "Packet.h"
#include "TestED.h"
#include "TestKeys.h"

#include "rtl/DateUtils.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <climits>
#include <functional>

#include <gtest/gtest.h>

using namespace paxel;
using paxel::test::failureOf;

namespace {

class Packets : public test::EDFixture {
protected:
    static olecom::ComPtr<test::TTestED101> ed101(int no, qint64 kopecks) {
        auto ed = CreateAs<test::TTestED101>("ED101");
        ed->FEDNo = no;
        ed->FEDDate = rtl::EncodeDate(2015, 1, 2);
        ed->FSum = rtl::Currency::FromRaw(kopecks * 100);
        ed->FPurpose = QStringLiteral("P") + QString::number(no);
        return ed;
    }
};

} // namespace

TEST_F(Packets, AcceptedKindsAndList) {
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    auto esid = CreateAs<TPacketESID>("PacketESID");
    EXPECT_FALSE(epd->addED(EDPtr()));
    EXPECT_EQ(epd->Count(), 0);
    EXPECT_THROW(epd->ED(0), rtl::EVariantBadIndexError);

    auto a = ed101(1, 100);
    epd->addED(EDPtr(a.get()));
    epd->addED(EDPtr(a.get()));
    EXPECT_EQ(epd->Count(), 2);
    EXPECT_EQ(epd->ED(1).get(), a.get());
    epd->addEDType(edtED110);

    auto other = CreateByCoClass("EDRefID");
    other->FEDType = edtED201;
    EXPECT_EQ(failureOf([&] { epd->addED(other); }), "В пакет ЭПД нельзя вставлять документ класса: ED201");
    EXPECT_EQ(failureOf([&] { esid->addED(EDPtr(a.get())); }), "В пакет ЭСИД нельзя вставлять документ класса: ED101");
    EXPECT_EQ(failureOf([&] { epd->addEDType(edtMessageInfo); }),
              "В пакеты нельзя вставлять класс документов: MessageInfo");
    EXPECT_EQ(epd->Count(), 3);

    // By name, as a script adds them.
    Variant added = olecom::CallMethod(epd.get(), "addEDType", {Variant(int(edtED101))});
    EXPECT_TRUE(EDFromVariant(added));
    EXPECT_EQ(olecom::GetProperty(epd.get(), "Count").ToInteger(), 4);
    EXPECT_TRUE(olecom::CallMethod(epd.get(), "addED", {Variant()}).ToDispatch() == nullptr);
}

TEST_F(Packets, EpdAttributesSumsAndReplyNumbers) {
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    epd->FEDNo = 7;
    epd->FEDDate = rtl::EncodeDate(2015, 1, 2);
    epd->FEDAuthor = "4525000000";
    epd->FSum = rtl::Currency::FromRaw(10000);
    epd->FEDQuantity = 0;
    EXPECT_EQ(xml::Serialize(epd->makeXML().node), "<PacketEPD xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"7\" "
                                                   "EDDate=\"2015-01-02\" EDAuthor=\"4525000000\" Sum=\"100\"/>");

    epd->addED(EDPtr(ed101(1, 10050).get()));
    epd->addED(EDPtr(ed101(2, 2000).get()));
    // ED110 is no payment document of the interfaces, but its sum counts.
    olecom::PutProperty(epd->addEDType(edtED110).get(), "Sum", Variant(rtl::Currency::FromRaw(50000)));
    epd->FEDQuantity = 99;
    epd->makeXML();
    EXPECT_EQ(epd->FXMLText,
              "<PacketEPD xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"7\" EDDate=\"2015-01-02\" EDAuthor=\"4525000000\" "
              "EDQuantity=\"3\" Sum=\"12550\">"
              "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\" EDDate=\"2015-01-02\" "
              "Sum=\"10050\" TransKind=\"01\" Priority=\"0\"><Purpose>P1</Purpose></ED101>"
              "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"2\" EDDate=\"2015-01-02\" "
              "Sum=\"2000\" TransKind=\"01\" Priority=\"0\"><Purpose>P2</Purpose></ED101>"
              "<ED110 xmlns=\"urn:cbr-ru:ed:v1.1\" Sum=\"500\"/></PacketEPD>");

    // Money by integer arithmetic; a fraction of a kopeck is refused.
    auto odd = CreateAs<TPacketEPD>("PacketEPD");
    odd->FSum = rtl::Currency::FromRaw(12345);
    EXPECT_TRUE(failureOf([&] { odd->makeXML(); }).contains("доли копейки"));
    // A total past the largest sum is said in the operator's words.
    auto huge = CreateAs<TPacketEPD>("PacketEPD");
    huge->addED(ed101(1, Q_INT64_C(92233720368547757)));
    huge->addED(ed101(2, Q_INT64_C(92233720368547757)));
    EXPECT_EQ(failureOf([&] { huge->makeXML(); }),
              "Атрибут Sum элемента PacketEPD: сумма ЭД пакета больше наибольшей возможной суммы");

    // Reply numbers: 500000 + the number, so that two numbers of a day never
    // share a reply (123456 and 23456 once both answered with 523456).
    const struct {
        int no, reply;
    } replies[] = {{123, 500123},   {0, 500000},      {99999, 599999},    {100000, 600000},
                   {23456, 523456}, {123456, 623456}, {1234567, 1734567}, {999499999, 999999999}};
    QSet<int> given;
    for (const auto& r : replies) {
        EXPECT_EQ(ReplyNumber(r.no), r.reply) << r.no;
        epd->FEDNo = r.no;
        EDPtr notice = epd->makeED(edtED201);
        EXPECT_EQ(olecom::GetProperty(notice.get(), "EDNo").ToInteger(), r.reply) << r.no;
        Variant ref = olecom::CallMethod(notice.get(), "EDRefID");
        EXPECT_EQ(olecom::GetProperty(ref.ToDispatch(), "EDNo").ToInteger(), r.no);
        given.insert(r.reply);
    }
    EXPECT_EQ(given.size(), qsizetype(std::size(replies)));
    // A number that gives no reply number of nine digits at most is refused,
    // and no reply is made.
    for (int no : {-1, -99999, 999500000, INT_MAX, INT_MIN}) {
        epd->FEDNo = no;
        EXPECT_EQ(failureOf([&] { epd->makeED(edtED201); }), "Нельзя дать номер ответа на ЭД № " + QString::number(no) +
                                                                 ": номер ЭД должен быть от 0 до 999499999");
        EXPECT_EQ(ErrorMessage(), "Нельзя дать номер ответа на ЭД № " + QString::number(no) +
                                      ": номер ЭД должен быть от 0 до 999499999");
    }
    EXPECT_EQ(failureOf([&] { epd->makeED(edtED206); }), "Из объектаPacketEPD нельзя создаватьобъект ED206");
    epd->FEDNo = 42;
    EDPtr esid = epd->makeED(edtPacketESID);
    EXPECT_EQ(olecom::GetProperty(esid.get(), "EDNo").ToInteger(), 500042);
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(esid.get(), "EDReceiver")), "4525000000");

    // Gates: SessionID from 2.6.0 on.
    epd->FSessionID = "S1";
    EXPECT_FALSE(xml::HasAttribute(epd->makeXML().node, "SessionID"));
    SetFormatVer("2.6.0");
    EXPECT_EQ(xml::Attribute(epd->makeXML().node, "SessionID"), "S1");
}

TEST_F(Packets, ReadingPackets) {
    SetNSType(nstEd, "ed");
    const QString text = "<ed:PacketEPD xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"9\" EDQuantity=\"2\" Sum=\"300\">"
                         "<SigValue>AAAA</SigValue>"
                         "<ed:ED101 EDNo=\"1\" Sum=\"100\"><ed:Purpose>x</ed:Purpose></ed:ED101>"
                         "<Unknown/><ed:InitialPacketED EDNo=\"5\"/>"
                         "<ED101 EDNo=\"2\" Sum=\"200\"/><x:ED101 xmlns:x=\"urn:x\" EDNo=\"3\"/></ed:PacketEPD>";
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    XmlElem e = ParseToElem(text);
    epd->readXML(e.node);
    EXPECT_EQ(epd->FEDNo, 9);
    EXPECT_EQ(epd->FEDQuantity, 2);
    EXPECT_EQ(epd->FSum, rtl::Currency::FromRaw(30000));
    ASSERT_EQ(epd->Count(), 2);
    auto* first = dynamic_cast<test::TTestED101*>(epd->ED(0).get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->FPurpose, "x");
    // A child read alone carries the declarations it needs.
    EXPECT_EQ(first->FXMLText,
              "<ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\" Sum=\"100\"><ed:Purpose>x</ed:Purpose></ed:ED101>");

    auto wrong = CreateAs<TPacketEPD>("PacketEPD");
    EXPECT_EQ(failureOf([&] { wrong->readXML(ParseToElem("<PacketESID/>").node); }),
              "Попытка загрузить в обьект ed:PacketEPD - Node c именем: PacketESID");

    auto esid = CreateAs<TPacketESID>("PacketESID");
    esid->readXML(
        ParseToElem("<PacketESID EDCreationTime=\"14:05:09\"><InitialPacketED EDNo=\"000123\"/></PacketESID>").node);
    EXPECT_DOUBLE_EQ(esid->FEDCreationTime, rtl::EncodeTime(14, 5, 9, 0));
    EXPECT_EQ(esid->InitialPacketED()->FEDNo, "000123");
    EXPECT_EQ(esid->Count(), 0);
}

// What no class takes (the session, an ED of a kind the library has no class
// for, an element of another namespace) is written back where it stood, and
// EDQuantity counts the EDs kept with those read.
TEST_F(Packets, APacketKeepsWhatNoClassTakesInItsPlace) {
    const QString text = "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"9\" EDDate=\"2024-03-05\" "
                         "EDAuthor=\"4525545000\" EDQuantity=\"2\"><Session SessionID=\"1\"/>"
                         "<ED807 EDNo=\"1\"><X>a</X></ED807><ED206 EDNo=\"2\"/>"
                         "<y:Note xmlns:y=\"urn:y\">b</y:Note></PacketESID>";
    auto esid = CreateAs<TPacketESID>("PacketESID");
    esid->readXML(ParseToElem(text).node);
    EXPECT_EQ(esid->Count(), 1);
    esid->makeXML();
    const QString out = esid->FXMLText;
    EXPECT_TRUE(out.contains("EDQuantity=\"2\"")) << out.toStdString();
    EXPECT_LT(out.indexOf("<Session SessionID=\"1\"/>"), out.indexOf("<ED807 EDNo=\"1\"><X>a</X></ED807>"));
    EXPECT_LT(out.indexOf("<ED807"), out.indexOf("<ED206"));
    EXPECT_LT(out.indexOf("<ED206"), out.indexOf("<y:Note xmlns:y=\"urn:y\">b</y:Note>"));
    EXPECT_EQ(out.count("<Session"), 1);
    // Read again, the same.
    auto back = CreateAs<TPacketESID>("PacketESID");
    back->readXML(ParseToElem(out).node);
    back->makeXML();
    EXPECT_EQ(back->FXMLText, out);
}

// What a packet keeps as read is written under the names the packet is
// written with: read under one prefix and written under another, every
// element stays in the messages' namespace (a foreign one keeps its own).
TEST_F(Packets, KeptChildrenTakeTheWrittenPrefix) {
    const QString ns = "urn:cbr-ru:ed:v2.0";
    for (const auto& [from, to] : {std::pair{"ed", ""}, std::pair{"", "ed"}, std::pair{"ed", "e"}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        const QString p = *from ? QString(from) + ":" : QString();
        const QString decl = *from ? QString(" xmlns:") + from : QString(" xmlns");
        const QString text = "<" + p + "PacketESID" + decl + "=\"" + ns + "\" EDQuantity=\"2\"><" + p +
                             "Session SessionID=\"1\"><" + p + "Part>a</" + p + "Part></" + p + "Session><" + p +
                             "ED807 EDNo=\"1\"/><" + p + "ED206 EDNo=\"2\"/><y:Note xmlns:y=\"urn:y\">b</y:Note></" +
                             p + "PacketESID>";
        SetFormatVer("2.6.0");
        SetNSType(nstEd, from);
        auto esid = CreateAs<TPacketESID>("PacketESID");
        esid->readXML(ParseToElem(text).node);
        ASSERT_EQ(esid->Count(), 1);
        SetNSType(nstEd, to);
        esid->makeXML();
        const XmlElem out = ParseToElem(esid->FXMLText);
        QStringList seen;
        std::function<void(const xmlNode*)> walk = [&](const xmlNode* n) {
            for (; n; n = n->next) {
                if (n->type != XML_ELEMENT_NODE) continue;
                const QString uri = n->ns ? QString::fromUtf8(reinterpret_cast<const char*>(n->ns->href)) : QString();
                const QString prefix =
                    n->ns && n->ns->prefix ? QString::fromUtf8(reinterpret_cast<const char*>(n->ns->prefix)) : "";
                seen << QString::fromUtf8(reinterpret_cast<const char*>(n->name));
                if (seen.back() == "Note")
                    EXPECT_EQ(uri, "urn:y");
                else {
                    EXPECT_EQ(uri, ns) << seen.back().toStdString() << " in " << esid->FXMLText.toStdString();
                    EXPECT_EQ(prefix, QString(to)) << seen.back().toStdString();
                }
                walk(n->children);
            }
        };
        walk(out.node);
        EXPECT_EQ(seen, QStringList({"PacketESID", "Session", "Part", "ED807", "ED206", "Note"}));
    }
}

// The packets' own attributes are written as the rows write a message's:
// a value read is written again as read (midnight is a time), one the file
// lacked stays absent, one a script set follows the row's condition.
TEST_F(Packets, OwnAttributesComeBackAsRead) {
    const struct {
        const char* packet;
        const char* attributes;
    } cases[] = {
        {"PacketESID", "EDCreationTime=\"00:00:00\""},
        {"PacketEID", "EDCreationTime=\"00:00:00\""},
        {"PacketESID", "EDReceiver=\"4525000000\" EDCreationTime=\"23:59:59\""},
        {"PacketESID", ""},
        {"PacketEID", ""},
        {"PacketEPD", "EDQuantity=\"0\" Sum=\"0\" SystemCode=\"01\""},
    };
    for (const auto& c : cases) {
        const QString text = QString("<%1 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\"%2%3/>")
                                 .arg(c.packet, *c.attributes ? " " : "", c.attributes);
        SCOPED_TRACE(text.toStdString());
        EDPtr p = CreateByCoClass(c.packet);
        p->readXML(ParseToElem(text).node);
        p->makeXML();
        EXPECT_EQ(p->FXMLText, text);
    }
    // A time a script puts is written unless it is 0.
    EDPtr eid = CreateByCoClass("PacketEID");
    olecom::PutProperty(eid.get(), "EDCreationTime", Variant::FromDate(rtl::EncodeTime(6, 0, 0, 0)));
    eid->makeXML();
    EXPECT_EQ(eid->FXMLText, "<PacketEID xmlns=\"urn:cbr-ru:ed:v1.1\" EDCreationTime=\"06:00:00\"/>");
    olecom::PutProperty(eid.get(), "EDCreationTime", Variant::FromDate(0));
    eid->makeXML();
    EXPECT_EQ(eid->FXMLText, "<PacketEID xmlns=\"urn:cbr-ru:ed:v1.1\"/>");
}

// The header of a packet of payment documents states how many EDs it holds
// and their sum; a packet whose header disagrees with its EDs is damaged and
// is refused on reading (a later makeXML would rewrite the header from the
// EDs without a word). Read as a tree and as a file alike, and saved from the
// text a script set (its EDs read to be checked, then let go).
TEST_F(Packets, AHeaderThatDisagreesWithItsEDsIsRefused) {
    const QString ed = "<ED101 EDNo=\"%1\" Sum=\"%2\"/>";
    const QString three = ed.arg(1).arg(150175) + ed.arg(2).arg(150175) + ed.arg(3).arg(150175);
    const QString huge = ed.arg(1).arg(Q_INT64_C(92233720368547757)) + ed.arg(2).arg(Q_INT64_C(92233720368547757));
    const QString esid = "<ED206 EDNo=\"1\"/><ED206 EDNo=\"2\"/>", eid = "<ED243 EDNo=\"1\"/><ED243 EDNo=\"2\"/>";
    const struct {
        QString attributes, eds, failure;
        QString packet = "PacketEPD";
    } cases[] = {
        // The other packets state their count too: a cut-off packet of
        // statements is no packet of fewer statements.
        {"EDQuantity=\"7\"", esid, "Атрибут EDQuantity элемента PacketESID: в заголовке пакета 7, а ЭД в пакете 2",
         "PacketESID"},
        {"EDQuantity=\"7\"", eid, "Атрибут EDQuantity элемента PacketEID: в заголовке пакета 7, а ЭД в пакете 2",
         "PacketEID"},
        {"EDQuantity=\"2\"", esid + "<ED807 EDNo=\"3\"/>",
         "Атрибут EDQuantity элемента PacketESID: в заголовке пакета 2, а ЭД в пакете 3", "PacketESID"},
        {"EDQuantity=\"3\"", esid + "<ED807 EDNo=\"3\"/><Session/>", "", "PacketESID"},
        {"EDQuantity=\"2\"", eid, "", "PacketEID"},
        {"EDQuantity=\"5\" Sum=\"1\"", three,
         "Атрибут EDQuantity элемента PacketEPD: в заголовке пакета 5, а ЭД в пакете 3"},
        {"EDQuantity=\"3\" Sum=\"1\"", three,
         "Атрибут Sum элемента PacketEPD: в заголовке пакета 1, а сумма ЭД пакета 450525"},
        {"Sum=\"450526\"", three,
         "Атрибут Sum элемента PacketEPD: в заголовке пакета 450526, а сумма ЭД пакета 450525"},
        {"EDQuantity=\"2\" Sum=\"300\"", "",
         "Атрибут EDQuantity элемента PacketEPD: в заголовке пакета 2, а ЭД в пакете 0"},
        {"EDQuantity=\"2\" Sum=\"1\"", huge,
         "Атрибут Sum элемента PacketEPD: в заголовке пакета 1, а сумма ЭД пакета больше наибольшей возможной суммы"},
        // Figures that agree, or none at all, pass; ED110 adds its sum.
        {"EDQuantity=\"3\" Sum=\"450525\"", three, ""},
        {"EDQuantity=\"2\" Sum=\"150275\"", ed.arg(1).arg(150175) + "<ED110 Sum=\"100\"/>", ""},
        // (a message of no class counts, with its sum)
        {"EDQuantity=\"3\" Sum=\"150275\"", ed.arg(1).arg(150175) + "<ED109 EDNo=\"2\" Sum=\"100\"/>",
         "Атрибут EDQuantity элемента PacketEPD: в заголовке пакета 3, а ЭД в пакете 2"},
        {"EDQuantity=\"2\" Sum=\"150175\"", ed.arg(1).arg(150175) + "<ED109 EDNo=\"2\" Sum=\"100\"/>",
         "Атрибут Sum элемента PacketEPD: в заголовке пакета 150175, а сумма ЭД пакета 150275"},
        {"", three, ""},
    };
    const QString path = dir->path() + "/totals.xml";
    for (const auto& c : cases) {
        const QString text = "<" + c.packet + " xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"9\" " + c.attributes + ">" + c.eds +
                             "</" + c.packet + ">";
        SCOPED_TRACE(text.toStdString());
        EDPtr tree = CreateByCoClass(c.packet);
        EXPECT_EQ(failureOf([&] { tree->readXML(ParseToElem(text).node); }), c.failure);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        const QString streamed = failureOf([&] { CreateAs<TEDBase>("ED101")->LoadFromFile(path); });
        if (c.failure.isEmpty())
            EXPECT_EQ(streamed, "");
        else
            EXPECT_TRUE(streamed.startsWith(c.failure)) << streamed.toStdString();
        EDPtr byText = CreateByCoClass(c.packet);
        olecom::PutProperty(byText.get(), "XMLText", Variant(text));
        const QString saved = dir->path() + "/saved.xml";
        EXPECT_EQ(failureOf([&] { byText->SaveToFile(saved); }), c.failure);
        EXPECT_EQ(QFile::exists(saved), c.failure.isEmpty());
        QFile::remove(saved);
    }
    // A second read into the same packet checks the EDs of that read.
    auto twice = CreateAs<TPacketEPD>("PacketEPD");
    const QString good = "<PacketEPD EDQuantity=\"3\" Sum=\"450525\">" + three + "</PacketEPD>";
    twice->readXML(ParseToElem(good).node);
    EXPECT_EQ(failureOf([&] { twice->readXML(ParseToElem(good).node); }), "");
    EXPECT_EQ(twice->Count(), 6);
}

TEST_F(Packets, EsidAttributesAndInitialPacket) {
    auto esid = CreateAs<TPacketESID>("PacketESID");
    EXPECT_NE(esid->FEDCreationTime, 0); // the local time of creation
    esid->FEDCreationTime = rtl::EncodeTime(14, 5, 9, 0);
    esid->FEDReceiver = "R";
    // An empty InitialPacketED is pruned; a filled one goes last.
    EXPECT_EQ(xml::Serialize(esid->makeXML().node),
              "<PacketESID xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"R\" EDCreationTime=\"14:05:09\"/>");
    EXPECT_EQ(esid->FXMLText,
              "<PacketESID xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"R\" EDCreationTime=\"14:05:09\"/>");
    // A filled one is written at every version: after the EDs in the
    // classes' own layout, as the first child in the albums'.
    esid->InitialPacketED()->FEDNo = "000123";
    esid->makeXML();
    EXPECT_EQ(esid->FXMLText, "<PacketESID xmlns=\"urn:cbr-ru:ed:v1.1\" EDReceiver=\"R\" EDCreationTime=\"14:05:09\">"
                              "<InitialPacketED EDNo=\"000123\"/></PacketESID>");
    esid->addEDType(edtED206);
    const QString init = "<InitialPacketED EDNo=\"000123\"/>";
    for (const char* v : {"1.1.3", "2.3.0", "2.6.8", "2015.4.1", "2017.4.2", "2021.1.0"}) {
        SCOPED_TRACE(v);
        SetFormatVer(v);
        if (FormatAtLeast(kAlbumFormat)) {
            // without the attributes the albums require (reading refuses it) nothing
            // is written; the albums' place is Album.PacketESIDKeepsItsInitialPacketED's
            EXPECT_EQ(failureOf([&] { esid->makeXML(); }), "Атрибут EDNo элемента PacketESID отсутствует");
            continue;
        }
        esid->makeXML();
        const qsizetype at = esid->FXMLText.indexOf(init), ed = esid->FXMLText.indexOf("<ED206");
        ASSERT_GT(at, 0);
        ASSERT_GT(ed, 0);
        EXPECT_EQ(at < ed, FormatAtLeast(kAlbumFormat)) << esid->FXMLText.toStdString();
    }
    SetFormatVer("2.4.0");
    esid->FEDCreationTime = 0;
    esid->InitialPacketED()->FEDNo.clear(); // empty again: not written
    esid->makeXML();
    EXPECT_FALSE(esid->FXMLText.contains("InitialPacketED"));
    EXPECT_TRUE(esid->FXMLText.startsWith("<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDReceiver=\"R\">"));
}

TEST_F(Packets, DispatchIdsOfThePacketInterfaces) {
    struct Case {
        const char* coClass;
        int dispId;
        const char* name;
    };
    const Case cases[] = {
        {"PacketEPD", 401, "addED"},
        {"PacketEPD", 402, "addEDType"},
        {"PacketEPD", 403, "Count"},
        {"PacketEPD", 404, "ED"},
        {"PacketEPD", 501, "EDReceiver"},
        {"PacketEPD", 502, "EDQuantity"},
        {"PacketEPD", 503, "Sum"},
        {"PacketEPD", 504, "SystemCode"},
        {"PacketEPD", 505, "SessionID"},
        {"PacketESID", 501, "EDReceiver"},
        {"PacketESID", 502, "EDCreationTime"},
        {"PacketESID", 503, "InitialPacketED"},
        {"PacketESID", 504, "SessionID"},
    };
    for (const Case& c : cases) {
        const olecom::DispatchTable& t = CreateByCoClass(c.coClass)->Table();
        const int at = t.findDispId(c.dispId);
        ASSERT_GE(at, 0) << c.coClass << " " << c.dispId;
        EXPECT_EQ(t.at(at).name, QLatin1String(c.name)) << c.coClass << " " << c.dispId;
    }
}

TEST_F(Packets, AForeignObjectIsRefusedWithThePacketAsSource) {
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    XmlElem dom = ParseToElem("<ED101/>");
    try {
        olecom::CallMethod(epd.get(), "addED", {ElemToVariant(dom)});
        FAIL();
    } catch (const olecom::EOleError& e) {
        EXPECT_EQ(e.Message(), "Interface not supported");
        EXPECT_EQ(e.HResult(), olecom::E_NOINTERFACE_);
        EXPECT_EQ(e.Source(), "Paxel.PacketEPD");
        EXPECT_EQ(e.InterfaceName(), "IPacketEPD");
    }
    EXPECT_EQ(epd->Count(), 0);
}

TEST_F(Packets, SignPerEdOrWholePacket) {
    const auto& keys = test::MakeKeyFolders();
    test::UseKeyFolder(keys.sender);
    G().OIDSignZK = test::kOidZK;
    auto epd = CreateAs<TPacketEPD>("PacketEPD");
    epd->FEDNo = 1;
    epd->addED(EDPtr(ed101(1, 100).get()));
    epd->addED(EDPtr(ed101(2, 200).get()));
    epd->makeXML();

    G().SignType = stNone;
    EXPECT_FALSE(epd->Sign());

    G().SignType = stED;
    ASSERT_TRUE(epd->Sign());
    EXPECT_EQ(epd->FXMLText.count("<SigValue"), 2);
    EXPECT_TRUE(epd->FXMLText.contains(
        "EDNo=\"1\" EDDate=\"2015-01-02\" Sum=\"100\" TransKind=\"01\" Priority=\"0\"><SigValue"));
    const QString perEd = epd->FXMLText;

    // The receiver reads the packet and checks every ED; SignType stays.
    test::UseKeyFolder(keys.receiver);
    auto got = CreateAs<TPacketEPD>("PacketEPD");
    got->readXML(ParseToElem(perEd).node);
    G().SignType = stNone;
    EXPECT_TRUE(got->Verify());
    EXPECT_EQ(G().SignType, stNone);
    auto tampered = CreateAs<TPacketEPD>("PacketEPD");
    QString t = perEd;
    t.replace("<Purpose>P2</Purpose>", "<Purpose>P3</Purpose>");
    tampered->readXML(ParseToElem(t).node);
    EXPECT_EQ(failureOf([&] { tampered->Verify(); }), "Подпись неверна");
    auto empty = CreateAs<TPacketEPD>("PacketEPD");
    empty->readXML(ParseToElem("<PacketEPD xmlns=\"urn:cbr-ru:ed:v1.1\"><Foo/></PacketEPD>").node);
    EXPECT_FALSE(empty->Verify());

    // The whole packet: one signature first, the EDs' own ones removed.
    test::UseKeyFolder(keys.sender);
    G().SignType = stPacket;
    epd->Sign();
    EXPECT_EQ(epd->FXMLText.count("<SigValue"), 1);
    EXPECT_TRUE(epd->FXMLText.startsWith(
        "<PacketEPD xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\" EDQuantity=\"2\" Sum=\"300\"><SigValue"));
    test::UseKeyFolder(keys.receiver);
    auto whole = CreateAs<TPacketEPD>("PacketEPD");
    whole->readXML(ParseToElem(epd->FXMLText).node);
    EXPECT_EQ(whole->Count(), 2);
    EXPECT_TRUE(whole->Verify());
    EXPECT_EQ(G().SignType, stPacket);

    // Per ED at the albums: a PacketESID's InitialPacketED comes first and is
    // none of the EDs that get signed.
    test::UseKeyFolder(keys.sender);
    SetFormatVer("2017.4.2");
    G().SignType = stED;
    auto esid = CreateAs<TPacketESID>("PacketESID");
    const auto head = [](rtl::IDispatchLike* o, const Variant& no) {
        olecom::PutProperty(o, "EDNo", no);
        olecom::PutProperty(o, "EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5)));
        olecom::PutProperty(o, "EDAuthor", Variant("4525545000"));
    };
    head(esid.get(), Variant(9));
    head(esid->InitialPacketED().get(), Variant("7"));
    EDPtr ed204 = esid->addEDType(edtED204);
    head(ed204.get(), Variant(3));
    olecom::PutProperty(ed204.get(), "Code", Variant("1"));
    olecom::PutProperty(ed204.get(), "SystemCode", Variant("02"));
    esid->makeXML();
    ASSERT_TRUE(esid->Sign());
    EXPECT_EQ(esid->FXMLText.count("<SigValue"), 1);
    EXPECT_TRUE(esid->FXMLText.contains("><InitialPacketED EDNo=\"7\" EDDate=\"2024-03-05\" "
                                        "EDAuthor=\"4525545000\"/><ED204 "))
        << esid->FXMLText.toStdString();
    test::UseKeyFolder(keys.receiver);
    auto answer = CreateAs<TPacketESID>("PacketESID");
    answer->readXML(ParseToElem(esid->FXMLText).node);
    EXPECT_EQ(answer->InitialPacketED()->FEDNo, "7");
    EXPECT_TRUE(answer->Verify());
}

// A packet file is read one ED at a time: LoadFromFile gives what reading
// the whole tree gives (XMLText, the EDs, the packet's own parts), a file
// that breaks off or goes on after the packet fails as a parse error, and a
// packet saved again after loading is the file it was.
TEST_F(Packets, LoadFromFileReadsAPacketOneEDAtATime) {
    SetFormatVer("2015.4.1");
    const QString path = dir->path() + "/stream.xml";
    const auto fileOf = [&](const QString& text) {
        const QByteArray bytes = ToCp1251Strict(QString::fromUtf16(kDeclaration) + "\r\n" + text);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return bytes;
    };
    const QString epd = "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"9\" EDQuantity=\"2\" Sum=\"300\">"
                        "<SigValue>AAAA</SigValue><!-- note -->\r\n  <ED101 EDNo=\"1\" Sum=\"100\">"
                        "<Purpose>Оплата «1»</Purpose></ED101>\r\n  <Unknown a=\"б\"/>"
                        "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"2\" Sum=\"200\"/></PacketEPD>";
    const QString esid = "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDCreationTime=\"14:05:09\"><ED206 EDNo=\"3\"/>"
                         "<InitialPacketED EDNo=\"000123\"/></PacketESID>";
    for (const QString& text : {epd, esid, QString("<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"4\"/>"),
                                QString("<PacketEPD EDNo=\"5\">\r\n</PacketEPD>")}) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray bytes = fileOf(text);
        EDPtr streamed = CreateAs<TEDBase>("ED101")->LoadFromFile(path);
        XmlDocPtr doc = xml::ParseBytes(bytes);
        EDPtr tree = CreateByCoClass(xml::QName(xml::Root(doc.get())));
        tree->readXML(xml::Root(doc.get()));
        EXPECT_EQ(streamed->FXMLText, tree->FXMLText);
        auto* s = dynamic_cast<TPacket*>(streamed.get());
        auto* t = dynamic_cast<TPacket*>(tree.get());
        ASSERT_TRUE(s && t);
        ASSERT_EQ(s->Count(), t->Count());
        for (int i = 0; i < s->Count(); ++i) EXPECT_EQ(s->ED(i)->FXMLText, t->ED(i)->FXMLText);
        EXPECT_EQ(olecom::GetProperty(s, "EDNo").ToInteger(), olecom::GetProperty(t, "EDNo").ToInteger());
    }
    // The packet's own parts.
    fileOf(epd);
    EDPtr loaded = CreateAs<TEDBase>("ED101")->LoadFromFile(path);
    auto* p = dynamic_cast<TPacketEPD*>(loaded.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->FEDQuantity, 2);
    EXPECT_EQ(p->FSum.Raw, 30000);
    EXPECT_EQ(dynamic_cast<test::TTestED101*>(p->ED(0).get())->FPurpose, "Оплата «1»");
    fileOf(esid);
    EDPtr e = CreateAs<TEDBase>("ED101")->LoadFromFile(path);
    EXPECT_EQ(dynamic_cast<TPacketESID*>(e.get())->InitialPacketED()->FEDNo, "000123");

    // Broken files fail as the tree parser fails.
    for (const QString& broken :
         {QString("<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\"><ED101 EDNo=\"1\"/><ED101 EDNo=\"2\""),
          QString("<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\"><ED101 EDNo=\"1\"/></PacketEPD><!--") +
              QString(100000, 'x') + "--><PacketEPD/>",
          QString("<PacketEPD><ED101 EDNo=\"1\"></ED102></PacketEPD>")}) {
        SCOPED_TRACE(broken.toStdString());
        fileOf(broken);
        EXPECT_TRUE(failureOf([&] {
                        CreateAs<TEDBase>("ED101")->LoadFromFile(path);
                    }).startsWith("Ошибка XML парсера при загрузке:"));
    }

    // Built, saved, loaded and saved again: the same bytes.
    auto built = CreateAs<TPacketEPD>("PacketEPD");
    built->FEDNo = 7;
    built->addED(EDPtr(ed101(1, 150).get()));
    built->addED(EDPtr(ed101(2, 250).get()));
    built->makeXML();
    built->SaveToFile(path);
    QFile first(path);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray saved = first.readAll();
    first.close();
    EDPtr back = CreateAs<TEDBase>("ED101")->LoadFromFile(path);
    back->SaveToFile(path + "2");
    QFile second(path + "2");
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), saved);
}

// A script's makeXML of a packet gets an element made from its text when it
// first uses it; handed back to readXML it is read from that text.
TEST_F(Packets, ScriptsElementOfAPacket) {
    auto p = CreateAs<TPacketEPD>("PacketEPD");
    p->FEDNo = 3;
    p->addED(EDPtr(ed101(1, 150).get()));
    p->addED(EDPtr(ed101(2, 250).get()));
    const Variant e = olecom::CallMethod(p.get(), "makeXML");
    ASSERT_TRUE(e.IsDispatch());
    EXPECT_EQ(olecom::GetProperty(e.ToDispatch(), "xml").ToString(), p->FXMLText);
    EXPECT_EQ(olecom::GetProperty(e.ToDispatch(), "nodeName").ToString(), "PacketEPD");
    EXPECT_EQ(olecom::GetProperty(olecom::GetProperty(e.ToDispatch(), "childNodes").ToDispatch(), "length").ToInteger(),
              2);
    auto other = CreateAs<TPacketEPD>("PacketEPD");
    olecom::CallMethod(other.get(), "readXML", {e});
    EXPECT_EQ(other->Count(), 2);
    EXPECT_EQ(other->FXMLText, p->FXMLText);
    // The element of the C++ makeXML is the same text.
    EXPECT_EQ(xml::Serialize(p->makeXML().node), p->FXMLText);
}
