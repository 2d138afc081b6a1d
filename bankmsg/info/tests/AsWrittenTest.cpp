// A bank's file is read as it says it (its namespace under any prefix, a
// value it lacks absent, the end of the day), and a save at an album writes
// only what that album has a place for, or nothing.
#include "EDFixture.h"
#include "Envelope.h"
#include "InfoMessages.h"
#include "Packet.h"
#include "SigEnvelope.h"
#include "Statements.h"
#include "olecom/OleCom.h"

#include "rtl/DateUtils.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace paxel;
using paxel::test::failureOf;

namespace {

// Drives the message classes from XML text to XML text: a test writes a literal into the fixture's
// folder, loads it by class name, possibly changes or remakes it, and compares the saved bytes,
// FXMLText or the refusal's wording. The album version and the namespace prefix are set by free
// functions rather than on an object, so a test sets the version before it loads and may switch it
// before it writes. makeXML builds the text from the object's values, while SaveToFile alone saves
// the text the object already has. The literals and small helpers below are shared by the tests,
// which otherwise depend on nothing from each other.
class AsWritten : public test::EDFixture {
protected:
    // The version and the prefix outlive the objects of one test, so both go back to fixed values
    // here. Googletest runs this even when an ASSERT has left the test body early, so a test that
    // stops half way does not pass its album or its "ed" prefix on to the next.
    void TearDown() override {
        SetFormatVer("1.1.3");
        SetNSType(nstEd, "");
        EDFixture::TearDown();
    }
    // Replaces whatever stood under that name and returns the full path, so a call can sit
    // directly inside LoadFromFile. The QFile is closed by its destructor on return, before the
    // path is used. The bytes are UTF-8 whatever encoding a declaration in the text names; the
    // texts here that declare WINDOWS-1251 hold ASCII characters, whose bytes are the same in
    // both.
    QString file(const QString& name, const QString& text) {
        const QString path = dir->filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        return path;
    }
    // Gives a path with nothing at it. Removing what an earlier round left is what lets a later
    // QFile::exists mean that this very save wrote the file; without it, the second case of a loop
    // would see the first one's output.
    QString out(const QString& name) {
        const QString path = dir->filePath(name);
        QFile::remove(path);
        return path;
    }
};

// Begins with a blank so that it can follow an element's name directly in a pattern such as
// "<ED101%1%2". Cases that need a message of no namespace put an empty string in its place.
const char* const kNs = " xmlns=\"urn:cbr-ru:ed:v2.0\"";
// Also begins with a blank. Several patterns use it twice, for a packet and for the message inside
// it, so both then carry EDNo 1.
const char* const kHead = " EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"";
// Has no leading blank, unlike kHead, since its patterns write the blank themselves, as in
// "<EDRefID %3/>". Its number is 2, so a reference can be told from the message that holds it.
const char* const kRef = "EDNo=\"2\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"";
// The three children in the order the albums want them: AccDoc, Payer, Payee. A pattern adds
// Purpose after them. Tests that replace part of a text count on the two BIC values being
// different: replacing 044525225 touches the payer's bank and leaves the payee's.
const char* const kParties = "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                             "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>"
                             "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee>";

// A file that cannot be opened gives an empty string, the same as an empty file, so the callers
// compare with a known text rather than with emptiness. The file is opened without
// QIODevice::Text, so line ends come back as they are stored.
QString textOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Reads through the by-name property access that scripts use rather than through the class's own
// members, so the name has to be the published one.
Variant prop(TEDBase* o, const char* name) { return olecom::GetProperty(o, QString::fromLatin1(name)); }

// The attributes every message and packet has.
void head(rtl::IDispatchLike* o, int no) {
    // Takes the dispatch interface rather than a message, so that the same three values can also
    // fill a block such as EDRefID. With no = 2 the block gets what kRef spells out in text, the
    // date being 2024-03-05 in both.
    olecom::PutProperty(o, "EDNo", Variant(no));
    olecom::PutProperty(o, "EDDate", Variant::FromDate(rtl::EncodeDate(2024, 3, 5)));
    olecom::PutProperty(o, "EDAuthor", Variant(QStringLiteral("4525545000")));
}

} // namespace

// The messages' namespace under a second prefix in one message or packet is
// read as the rest is: never as absent.
TEST_F(AsWritten, TheMessagesNamespaceUnderTwoPrefixesIsReadWhole) {
    // Both the default namespace and the prefix ed are bound to the same URI here, so ed:Payer and
    // Payee are names of one namespace to an XML parser. Matching on the prefix or on the raw tag
    // would lose Payer and Purpose and still find Payee.
    SetFormatVer("2017.4.2");
    const QString ed101 = QString("<ED101%1 xmlns:ed=\"urn:cbr-ru:ed:v2.0\"%2 Sum=\"100\" TransKind=\"01\" "
                                  "Priority=\"5\"><AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                                  "<ed:Payer><ed:Name>Иванов</ed:Name><ed:Bank BIC=\"044525225\"/></ed:Payer>"
                                  "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee><ed:Purpose>P</ed:Purpose>"
                                  "</ED101>")
                              .arg(kNs, kHead);
    EDPtr ed = CreateByCoClass("ED101")->LoadFromFile(file("two.xml", ed101));
    const Variant payer = prop(ed.get(), "Payer");
    EXPECT_EQ(olecom::GetProperty(payer.ToDispatch(), "Name").ToString(), "Иванов");
    EXPECT_EQ(prop(ed.get(), "Purpose").ToString(), "P");
    // Saved once each, as the album has it.
    ed->makeXML();
    ed->SaveToFile(out("two-out.xml"));
    // The file spelled this element ed:Purpose, and with an empty prefix in force the save spells
    // it without one. A count of 1 therefore needs two things: the prefix is not carried over, and
    // the element is not written both by the class and again as kept content.
    EXPECT_EQ(textOf(dir->filePath("two-out.xml")).count("<Purpose>"), 1);
    EXPECT_EQ(textOf(dir->filePath("two-out.xml")).count("<Payer>"), 1);

    // A statement's items, one of them under another prefix.
    const QString ed211 = QString("<ED211%1 xmlns:e2=\"urn:cbr-ru:ed:v2.0\"%2 AbstractKind=\"1\" AbstractDate=\"2024-03-05\" "
                                  "EndTime=\"18:00:00\" Acc=\"30101810400000000225\" BIC=\"044525225\" OutBal=\"5\">"
                                  "<TransInfo AccDocNo=\"1\" TransKind=\"01\" DC=\"1\" Sum=\"100\" TurnoverType=\"1\"/>"
                                  "<e2:TransInfo AccDocNo=\"2\" TransKind=\"01\" DC=\"1\" Sum=\"43\" "
                                  "TurnoverType=\"1\"/></ED211>")
                              .arg(kNs, kHead);
    EDPtr st = CreateByCoClass("ED211")->LoadFromFile(file("st.xml", ed211));
    // The rows are TransInfo and e2:TransInfo. A reader that went by the first row's spelling
    // would count 1 here.
    EXPECT_EQ(prop(st.get(), "Count").ToInteger(), 2);

    // A packet whose messages carry a prefix its root does not.
    const QString packet = QString("<PacketEPD%1 xmlns:ed=\"urn:cbr-ru:ed:v2.0\"%2 EDQuantity=\"1\" Sum=\"100\" "
                                   "SystemCode=\"01\"><ed:ED101%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\">%3"
                                   "<ed:Purpose>P</ed:Purpose></ed:ED101></PacketEPD>")
                               .arg(kNs, kHead, QString::fromUtf8(kParties));
    // In this text the message is ed:ED101, but its parties come from kParties without a prefix
    // and so take the default namespace of the packet. The two spellings are thus mixed on three
    // levels: packet, message and children.
    EDPtr p = CreateByCoClass("PacketEPD")->LoadFromFile(file("p.xml", packet));
    // An ASSERT, because the next lines take message 0 and would otherwise go on with a packet
    // that holds none.
    ASSERT_EQ(prop(p.get(), "Count").ToInteger(), 1);
    // CreateByCoClass hands back the base type, and ED(index) is reached through TPacket, hence
    // the cast. The index counts from 0.
    EDPtr first = dynamic_cast<TPacket*>(p.get())->ED(0);
    EXPECT_EQ(prop(first.get(), "Purpose").ToString(), "P");
}

// A value the file lacks is no value: an absent control time reads as 0 and
// is not written, also copied into another message; a balance the file
// lacked, put back as the script was shown it, stays absent.
TEST_F(AsWritten, WhatTheFileLacksStaysAbsent) {
    SetFormatVer("2017.4.2");
    const QString ed205 =
        QString("<ED205%1%2 StatusStateCode=\"01\"><EDRefID %3/></ED205>").arg(kNs, kHead, kRef);
    EDPtr ed = CreateByCoClass("ED205")->LoadFromFile(file("205.xml", ed205));
    EXPECT_EQ(prop(ed.get(), "CtrlTime").ToDate(), 0.0);
    ed->makeXML();
    EXPECT_FALSE(ed->FXMLText.contains("CtrlTime")) << ed->FXMLText.toStdString();
    EDPtr copy = CreateByCoClass("ED205");
    // This message is built from properties and not from a file, so everything the text needs is
    // put by hand before makeXML: the status code, the head, and the EDRefID block, which is
    // filled in place through the object its getter returns.
    olecom::PutProperty(copy.get(), "StatusStateCode", Variant(QStringLiteral("01")));
    head(copy.get(), 3);
    head(olecom::GetProperty(copy.get(), "EDRefID").ToDispatch(), 2);
    // The 0 read above is now put explicitly. A setter that took 0 for midnight would make the
    // attribute appear in this copy, although the message it came from never had it.
    olecom::PutProperty(copy.get(), "CtrlTime", prop(ed.get(), "CtrlTime"));
    copy->makeXML();
    EXPECT_FALSE(copy->FXMLText.contains("CtrlTime")) << copy->FXMLText.toStdString();

    const QString ed211 = QString("<ED211%1%2 AbstractKind=\"1\" AbstractDate=\"2024-03-05\" EndTime=\"18:00:00\" "
                                  "Acc=\"30101810400000000225\" BIC=\"044525225\" OutBal=\"5\"/>")
                              .arg(kNs, kHead);
    EDPtr st = CreateByCoClass("ED211")->LoadFromFile(file("211.xml", ed211));
    // What the getter returned goes straight back, as a script does when it copies every field.
    // Absence has to survive this round trip, or the statement would gain an opening balance
    // nobody gave.
    olecom::PutProperty(st.get(), "EnterBal", prop(st.get(), "EnterBal"));
    st->makeXML();
    EXPECT_FALSE(st->FXMLText.contains("EnterBal")) << st->FXMLText.toStdString();
    // The counter-check: a real value is written, so the absence tested above does not come from a
    // property that is never saved. The property counts whole units and the file counts
    // hundredths, so 7 becomes 700.
    olecom::PutProperty(st.get(), "EnterBal", Variant(7));
    st->makeXML();
    EXPECT_TRUE(st->FXMLText.contains("EnterBal=\"700\"")) << st->FXMLText.toStdString();
}

// The end of the day as the albums write it is read, and written back so.
TEST_F(AsWritten, TheEndOfTheDayIsRead) {
    // 24:00:00 is the end of the named day and not the start of it. Written back as 00:00:00 it
    // would move the closing time of the statement a whole day earlier.
    SetFormatVer("2017.4.2");
    const QString ed211 = QString("<ED211%1%2 AbstractKind=\"1\" AbstractDate=\"2024-03-05\" EndTime=\"24:00:00\" "
                                  "Acc=\"30101810400000000225\" BIC=\"044525225\" OutBal=\"5\"/>")
                              .arg(kNs, kHead);
    EDPtr st = CreateByCoClass("ED211")->LoadFromFile(file("end.xml", ed211));
    st->makeXML();
    EXPECT_TRUE(st->FXMLText.contains("EndTime=\"24:00:00\"")) << st->FXMLText.toStdString();
    const QString ed999 = QString("<ED999%1%2 CreationDateTime=\"2024-03-05T24:00:00Z\"/>").arg(kNs, kHead);
    EDPtr n = CreateByCoClass("ED999")->LoadFromFile(file("999.xml", ed999));
    n->makeXML();
    // The value alone cannot give this text back: the end of 5 March and midnight of 6 March are
    // the same moment, as the ParseXMLDateTime check below shows. The message must therefore
    // remember how the file wrote it, its Z included.
    EXPECT_TRUE(n->FXMLText.contains("CreationDateTime=\"2024-03-05T24:00:00Z\"")) << n->FXMLText.toStdString();
    // (a value of its own is the next day's midnight)
    EXPECT_EQ(ParseXMLDateTime("2024-03-05T24:00:00"), rtl::EncodeDate(2024, 3, 6));
    // A time is a fraction of a day, so noon would be 0.5 and the end of the day is exactly 1.0,
    // the one value that reaches a whole day.
    EXPECT_EQ(ParseXMLTime("24:00:00"), 1.0);
    // Hour 24 is taken with zero minutes and seconds; one second later lies in the next day and is
    // refused rather than wrapped to 00:00:01.
    EXPECT_FALSE(failureOf([] { ParseXMLTime("24:00:01"); }).isEmpty());
}

// Packets take the messages their albums list: an ESID packet ED240 to
// ED242, an EID packet ED214.
TEST_F(AsWritten, PacketsHoldWhatTheAlbumsList) {
    SetFormatVer("2017.4.2");
    // Each kind comes with its own further attributes, starting with a blank so that they can
    // follow the head. The head itself is added by the pattern below.
    const std::pair<const char*, const char*> kinds[] = {
        {"ED240", " ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\""},
        {"ED241", " EDReceiver=\"4525545000\""},
        {"ED242", " RepeatReceptInqCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\""}};
    for (const auto& [kind, attributes] : kinds) {
        SCOPED_TRACE(kind);
        // The head, %2, is used twice, for the packet and for the message, and %3 and %4 make the
        // message's tag. For ED241 the inner element becomes <ED241, the head, then EDReceiver and
        // />.
        const QString text = QString("<PacketESID%1%2 EDCreationTime=\"10:00:00\"><%3%2%4/></PacketESID>")
                                 .arg(kNs, kHead, QLatin1String(kind), QLatin1String(attributes));
        EDPtr p = CreateByCoClass("PacketESID")->LoadFromFile(file("esid.xml", text));
        ASSERT_EQ(prop(p.get(), "Count").ToInteger(), 1);
        // The count alone would also be met by a message held under some general type; the class
        // name shows that the element was turned into its own class.
        EXPECT_EQ(dynamic_cast<TPacket*>(p.get())->ED(0)->CoClassName(), kind);
    }
    const QString eid = QString("<PacketEID%1%2 EDCreationTime=\"10:00:00\"><ED214%2 EDReceiver=\"4525545000\" AcptCode=\"2\" SumPT=\"250000\" AcptSum=\"200000\"/></PacketEID>")
                            .arg(kNs, kHead);
    EDPtr p = CreateByCoClass("PacketEID")->LoadFromFile(file("eid.xml", eid));
    ASSERT_EQ(prop(p.get(), "Count").ToInteger(), 1);
    EXPECT_EQ(dynamic_cast<TPacket*>(p.get())->ED(0)->CoClassName(), "ED214");
}

// An empty packet is no packet the albums take: refused on save, at every
// version, and nothing is written.
TEST_F(AsWritten, AnEmptyPacketIsNotSaved) {
    for (const char* version : {"1.1.3", "2017.4.2", "2021.1.0"}) {
        SetFormatVer(version);
        for (const char* kind : {"PacketEPD", "PacketESID", "PacketEID"}) {
            SCOPED_TRACE(std::string(version) + " " + kind);
            EDPtr p = CreateByCoClass(kind);
            head(p.get(), 1);
            if (QLatin1String(kind) == QLatin1String("PacketEPD"))
                olecom::PutProperty(p.get(), "SystemCode", Variant(QStringLiteral("02")));
            const QString path = out("empty.xml");
            // makeXML and SaveToFile sit in one lambda, so either may be the one that refuses. The
            // wording is compared whole, which rules out a refusal for some other reason, such as
            // a missing attribute.
            EXPECT_EQ(failureOf([&] {
                          p->makeXML();
                          p->SaveToFile(path);
                      }),
                      QStringLiteral("Пакет ") + kind + QStringLiteral(" не содержит ни одного ЭД: пустой пакет не сохраняется"));
            EXPECT_FALSE(QFile::exists(path));
            // (nor its text put by a script)
            olecom::PutProperty(p.get(), "XMLText", Variant(QString("<%1%2%3/>").arg(kind, kNs, kHead)));
            // SaveToFile is called without makeXML, so the text just put is what gets checked.
            // Emptiness must therefore be found in the text itself and not only in the packet's
            // list of messages.
            EXPECT_FALSE(failureOf([&] { p->SaveToFile(path); }).isEmpty());
            EXPECT_FALSE(QFile::exists(path));
        }
    }
}

// A save writes only what the album in force has a place for, whatever the
// road (rows, what a read kept, a text a script put), or refuses naming it
// and writes nothing.
TEST_F(AsWritten, ASaveWritesOnlyWhatTheAlbumHasAPlaceFor) {
    const QString ed203 = QString("<ED203%1%2 EDReceiver=\"4525545000\" Acc=\"30101810400000000225\" StatusCode=\"05\" GroupInquiryCode=\"1\"><EDQueryMask Sum=\"1\"/></ED203>").arg(kNs, kHead);
    // Filled in two steps. This arg call takes the two lowest place markers, %1 and %2, and leaves
    // %3 and %4; each case then fills those with extra attributes and the children, which a second
    // arg call treats as its first two.
    const QString ed101 = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"%3>%4"
                                  "<Purpose>P</Purpose></ED101>")
                              .arg(kNs, kHead);
    // A Payer with an attribute from a foreign namespace. The prefix is declared on the element
    // itself, so the text is well formed and the refusal comes from the album and not from the
    // parser.
    const QString payer = "<Payer xmlns:x=\"urn:x\" x:p=\"1\"><Name>A</Name><Bank BIC=\"044525225\"/></Payer>";
    const QString parties = "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>" + payer +
                            "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee>";
    // A case names two albums because a message may be read under one and written under another.
    // Where they differ, the text is in order for readAt and loses its place only at writeAt;
    // where they are equal, reading still succeeds and the refusal has to come on the way out.
    struct Case {
        const char* what;
        const char* coClass;
        QString text;
        const char* readAt;
        const char* writeAt;
        const char* refusal; // what the refusal names
    };
    const Case cases[] = {
        {"a child the type has not at the album written at", "ED203", ed203, "2017.4.2", "2021.1.0",
         "Элемент EDQueryMask не может стоять в элементе ED203: альбом формата 2021.1.0"},
        {"an attribute the album written at has not", "ED101",
         ed101.arg(" CodePurpose=\"1\"", QString::fromUtf8(kParties)), "2021.1.0", "2017.4.2",
         "Атрибут CodePurpose не может стоять в элементе ED101: альбом формата 2017.4.2"},
        {"an attribute no album has", "ED203",
         QString("<ED203%1%2 EDReceiver=\"4525545000\" Acc=\"30101810400000000225\" StatusCode=\"05\" GroupInquiryCode=\"1\" Zz=\"1\"/>").arg(kNs, kHead), "2021.1.0", "2021.1.0",
         "Атрибут Zz не может стоять в элементе ED203"},
        {"an attribute of another namespace", "ED101", ed101.arg(QString(), parties), "2017.4.2", "2017.4.2",
         "Атрибут x:p не может стоять в элементе Payer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFormatVer(c.readAt);
        EDPtr ed = CreateByCoClass(c.coClass)->LoadFromFile(file("in.xml", c.text));
        // Switched between the load and the save: the object now holds something read under one
        // album that the album in force has no place for. It must be refused and not silently
        // dropped, since dropping it would change what the bank is told.
        SetFormatVer(c.writeAt);
        const QString path = out("out.xml");
        const QString refusal = failureOf([&] {
            ed->makeXML();
            ed->SaveToFile(path);
        });
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.refusal))) << refusal.toStdString();
        EXPECT_FALSE(QFile::exists(path));
        // The text a script puts is checked alike.
        olecom::PutProperty(ed.get(), "XMLText", Variant(c.text));
        // Without makeXML, which would build a new text from the object's values and so never test
        // the one just put.
        const QString byText = failureOf([&] { ed->SaveToFile(path); });
        // When both albums are the same, the put text must be refused with the same words as the
        // object was. When they differ, the general phrase is enough, so a refusal that names
        // another element or attribute of that text first also passes.
        if (QLatin1String(c.readAt) == QLatin1String(c.writeAt)) {
            EXPECT_TRUE(byText.contains(QString::fromUtf8(c.refusal))) << byText.toStdString();
        } else {
            EXPECT_TRUE(byText.contains(QStringLiteral("не может стоять"))) << byText.toStdString();
        }
        EXPECT_FALSE(QFile::exists(path));
    }
    // A kept attribute of the schema instance under the prefix the messages
    // are then written with would land in the messages' namespace.
    SetFormatVer("2017.4.2");
    // The file binds ed to the schema instance's namespace, the very prefix the messages get a few
    // lines below. Reading is in order, because the messages are in the default namespace at that
    // point.
    EDPtr ed = CreateByCoClass("ED203")->LoadFromFile(
        file("xsi.xml", QString("<ED203%1 xmlns:ed=\"http://www.w3.org/2001/XMLSchema-instance\"%2 "
                                "EDReceiver=\"4525545000\" Acc=\"30101810400000000225\" StatusCode=\"05\" GroupInquiryCode=\"1\" ed:schemaLocation=\"urn:cbr-ru:ed:v2.0 ed203.xsd\"/>")
                            .arg(kNs, kHead)));
    SetNSType(nstEd, "ed");
    // Here makeXML alone must refuse. With ed now standing for the messages' namespace, a kept
    // ed:schemaLocation would change its meaning without a letter of it changing.
    EXPECT_TRUE(failureOf([&] { ed->makeXML(); }).contains(QStringLiteral("не может стоять в элементе ed:ED203")));
    SetNSType(nstEd, "");
    // Not wrapped in failureOf: an exception here fails the test, so the call is itself the check
    // that the same kept attribute is accepted once the prefixes no longer clash.
    ed->makeXML(); // (under its own prefix it is the schema instance's)
}

// A value the album written at does not allow the attribute (a value list,
// a pattern, a length, a least value) is refused on every road a save takes,
// naming the element, the attribute, the value and the album; the file that
// was there stays as it was.
TEST_F(AsWritten, AValueTheAlbumDoesNotAllowIsNotSaved) {
    // %3 is the SystemCode and %4 the children, both left open for the cases. arg returns a new
    // string, so the replace calls chained to it in the table change one case's text and not this
    // pattern.
    const QString ed101 = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"%3\">%4"
                                  "<Purpose>P</Purpose></ED101>")
                              .arg(kNs, kHead);
    // Stands at the target before each case. The CRLF line ends are part of the check: a file that
    // was rewritten with other line ends would no longer compare equal.
    const QString before = "<?xml version=\"1.0\"?>\r\n<kept/>\r\n";
    struct Case {
        const char* what;
        const char* coClass;
        QString text;
        const char* readAt;
        const char* writeAt;
        const char* refusal;
    };
    // The values fail in different ways, so one kind of check is not enough. 2024-02-30 has the
    // shape of a date but February 2024 ends on the 29th; 04452522X has the right length and a
    // wrong character; 161 letters are too many although each one is allowed. "01" for SystemCode
    // is taken at 2017.4.2 and refused at 2021.1.0, which shows that the album in force at the
    // save decides. The refusal expected for the long name starts after the value, so the table
    // need not repeat it.
    const Case cases[] = {
        {"a value list of the album written at", "ED101", ed101.arg("01", QString::fromUtf8(kParties)), "2017.4.2",
         "2021.1.0",
         "Значение \"01\" атрибута SystemCode элемента ED101 не допускается альбомом формата 2021.1.0, такой файл "
         "банк не примет"},
        {"a fixed value", "ED101", ed101.arg("02", QString::fromUtf8(kParties)).replace("TransKind=\"01\"", "TransKind=\"02\""),
         "2021.1.0", "2021.1.0", "Значение \"02\" атрибута TransKind элемента ED101 не допускается альбомом формата 2021.1.0"},
        {"a pattern, on a block", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties)).replace("BIC=\"044525225\"", "BIC=\"04452522X\""), "2021.1.0",
         "2021.1.0", "Значение \"04452522X\" атрибута BIC элемента Bank не допускается альбомом формата 2021.1.0"},
        {"a pattern of another message", "ED203",
         QString("<ED203%1%2 EDReceiver=\"4525545000\" Acc=\"3010181040000000022\" StatusCode=\"05\" "
                 "GroupInquiryCode=\"1\"/>")
             .arg(kNs, kHead),
         "2017.4.2", "2017.4.2", "Значение \"3010181040000000022\" атрибута Acc элемента ED203 не допускается"},
        {"a date the pattern takes that is no day, on a kept block", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties)).replace("</ED101>", "<ProcessingDetails CreditDate=\"2024-02-30\"/></ED101>"),
         "2021.1.0", "2021.1.0",
         "Значение \"2024-02-30\" атрибута CreditDate элемента ProcessingDetails не допускается альбомом формата 2021.1.0"},
        {"an element's text, a character its pattern lacks", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties)).replace("<Purpose>P<", "<Purpose>\u00abP\u00bb<"), "2017.4.2",
         "2021.1.0",
         "Значение \"\u00abP\u00bb\" элемента Purpose в элементе ED101 не допускается альбомом формата 2021.1.0"},
        {"a date and time of a type that restricts nothing (2017), on a kept block", "ED240",
         QString("<ED240%1%2 ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\"><TimeFromTo "
                 "TimeFrom=\"2024-03-05T25:00:00Z\" TimeTo=\"2024-03-05T18:00:00Z\"/><Session><SessionID>2</SessionID>"
                 "</Session></ED240>")
             .arg(kNs, kHead),
         "2017.4.2", "2017.4.2",
         "Значение \"2024-03-05T25:00:00Z\" атрибута TimeFrom элемента TimeFromTo не допускается альбомом формата 2017.4.2"},
        {"a schema instance's nil, which no element of the albums may be", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties))
             .replace("<Purpose>", "<Purpose xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"false\">"),
         "2021.1.0", "2021.1.0", "Атрибут xsi:nil не может стоять в элементе Purpose: альбом формата 2021.1.0"},
        {"a schema instance's type other than the album's", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties))
             .replace("<Purpose>", "<Purpose xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xs:string\">"),
         "2021.1.0", "2021.1.0",
         "Значение \"xs:string\" атрибута xsi:type элемента Purpose не допускается альбомом формата 2021.1.0"},
        {"an element's text, past its length", "ED101",
         ed101.arg("02", QString::fromUtf8(kParties)).replace("<Name>A<", "<Name>" + QString(161, QChar(0x42f)) + "<"),
         "2021.1.0", "2021.1.0", "элемента Name в элементе Payer не допускается альбомом формата 2021.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFormatVer(c.readAt);
        EDPtr ed = CreateByCoClass(c.coClass)->LoadFromFile(file("in.xml", c.text));
        SetFormatVer(c.writeAt);
        // Rewritten for each case, so damage done by one case cannot pass for the next one's.
        const QString path = file("there.xml", before);
        const QString refusal = failureOf([&] {
            ed->makeXML();
            ed->SaveToFile(path);
        });
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(c.refusal))) << refusal.toStdString();
        // The text a script puts, and the message in a packet, alike.
        olecom::PutProperty(ed.get(), "XMLText", Variant(c.text));
        const QString byText = failureOf([&] { ed->SaveToFile(path); });
        EXPECT_TRUE(byText.contains(QString::fromUtf8(c.refusal))) << byText.toStdString();
        // The message is read afresh at its own album, because ed was given a script's text above
        // and no longer stands for a plain read. The album written at is set again before the
        // packet is made.
        SetFormatVer(c.readAt);
        EDPtr read = CreateByCoClass(c.coClass)->LoadFromFile(file("in.xml", c.text));
        SetFormatVer(c.writeAt);
        // The packet has to be one that takes the message: an ED101 goes into a PacketEPD, the
        // ED203 and ED240 of the other cases into a PacketESID. In the wrong packet the refusal
        // would be about the message's place and not about the value.
        EDPtr packet = CreateByCoClass(QLatin1String(c.coClass) == QLatin1String("ED101") ? "PacketEPD" : "PacketESID");
        head(packet.get(), 9);
        if (QLatin1String(c.coClass) == QLatin1String("ED101"))
            olecom::PutProperty(packet.get(), "SystemCode", Variant(QStringLiteral("02")));
        // The message goes in through the script's own method. Conv wraps the pointer into the
        // Variant that such a call takes.
        olecom::CallMethod(packet.get(), "addED", {olecom::Conv<EDPtr>::to(read)});
        const QString inPacket = failureOf([&] {
            packet->makeXML();
            packet->SaveToFile(path);
        });
        EXPECT_TRUE(inPacket.contains(QString::fromUtf8(c.refusal))) << inPacket.toStdString();
        // One comparison at the end covers all three roads, since nothing puts the earlier content
        // back between them: a single write by any of the saves would show here.
        EXPECT_EQ(textOf(path), before);
    }
}

// A copy of a document the album lists for it that no class models (ED109
// in an ED221 of 2021; the 2017 album lists it for ED215 only) is kept as
// read and written back; the copy shows no object for it.
TEST_F(AsWritten, ACopyOfAnED109IsKeptAsRead) {
    // Carries no namespace of its own and takes the default one of the ED221 around it. It is
    // written here exactly as a save must give it back, so the check further down can look for it
    // as one unbroken piece.
    const QString ed109 = "<ED109 EDNo=\"2\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" SystemCode=\"02\" "
                          "Sum=\"100\" TransKind=\"17\" Priority=\"5\"><AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                          "<PayerOrd BIC=\"044525225\" Acc=\"40702810000000000001\"><Name>A</Name></PayerOrd>"
                          "<PayeeOrd BIC=\"044525545\" Acc=\"40702810000000000002\"><Name>B</Name></PayeeOrd>"
                          "<Purpose>P</Purpose></ED109>";
    const QString ed221 = QString("<ED221%1%2 EDReceiver=\"4525545000\" TransDate=\"2024-03-05\" EndTime=\"18:00:00\" "
                                  "AbstractDate=\"2024-03-05\" Acc=\"30101810400000000545\" EnterBal=\"100\" "
                                  "OutBal=\"200\" CreditSum=\"100\"><EDCopy>%3</EDCopy></ED221>")
                              .arg(kNs, kHead, ed109);
    SetFormatVer("2021.1.0");
    EDPtr ed = CreateByCoClass("ED221")->LoadFromFile(file("221.xml", ed221));
    // Makes the text again from the object. Without this the save could simply repeat the file's
    // text, and the copy would come through even if the class had lost it.
    ed->makeXML();
    const QString path = out("221-out.xml");
    ed->SaveToFile(path);
    EXPECT_TRUE(textOf(path).contains(ed109)) << textOf(path).toStdString();
    SetFormatVer("2017.4.2");
    // At this album the refusal comes while reading, so no object exists afterwards. The same file
    // is used as above; only the album in force has changed.
    EXPECT_TRUE(failureOf([&] { CreateByCoClass("ED221")->LoadFromFile(file("221.xml", ed221)); })
                    .contains(QStringLiteral("EDCopy в ED221 не может содержать такого документа")));
}

// A schema instance's type on a text element (naming the element's own type
// of the album) is read with it and written back, its prefix declared.
TEST_F(AsWritten, ATextElementKeepsItsSchemaInstanceType) {
    for (const char* album : {"2017.4.2", "2021.1.0"}) {
        SCOPED_TRACE(album);
        SetFormatVer(album);
        // lt is used only inside an attribute's value. An XML library does not count that as a use
        // of the prefix, so its declaration has to be carried along deliberately or the type would
        // name nothing.
        const QString text = QString("<ED101%1%2 xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                     "xmlns:lt=\"urn:cbr-ru:ed:leaftypes:v2.0\" Sum=\"100\" TransKind=\"01\" "
                                     "Priority=\"5\" SystemCode=\"02\">%3<Purpose xsi:type=\"lt:Max210TextType\">P</Purpose>"
                                     "</ED101>")
                                 .arg(kNs, kHead, QString::fromUtf8(kParties));
        EDPtr ed = CreateByCoClass("ED101")->LoadFromFile(file("typed.xml", text));
        // A new value is put so that Purpose must be written from the property. The type belongs
        // to the element and has to outlast the change of its text.
        olecom::PutProperty(ed.get(), "Purpose", Variant(QStringLiteral("Q")));
        ed->makeXML();
        const QString path = out("typed-out.xml");
        ed->SaveToFile(path);
        const QString written = textOf(path);
        // Cuts out what lies between the tag's name and the next "<". From <Purpose
        // xsi:type="lt:Max210TextType">Q</Purpose> this leaves the attributes, the ">" and the Q,
        // so both the type and the new text can be checked on this one element.
        const QString purpose = written.section(QStringLiteral("<Purpose"), 1).section(u'<', 0, 0);
        EXPECT_TRUE(purpose.contains(QStringLiteral("xsi:type=\"lt:Max210TextType\""))) << written.toStdString();
        // Looked for in the whole text, since the declaration may stand on Purpose itself or on an
        // element around it; either makes lt known where it is used.
        EXPECT_TRUE(written.contains(QStringLiteral("xmlns:lt=\"urn:cbr-ru:ed:leaftypes:v2.0\"")))
            << written.toStdString();
        EXPECT_TRUE(purpose.endsWith(QStringLiteral(">Q"))) << written.toStdString();
    }
}

// Shapes a bank file may take that the albums accept: a byte order mark,
// comments and processing instructions inside a message, CDATA, the
// messages' namespace declared again as the default on a child, the end of
// the day with a fraction and a zone. Read whole and written again; a file
// with a document type declaration is refused; a save that is refused
// leaves the file that was there as it was.
TEST_F(AsWritten, TheShapesTheAlbumsAcceptAreReadWhole) {
    SetFormatVer("2017.4.2");
    const QString ed101 =
        QString("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a note -->\n"
                "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" xmlns:ed=\"urn:cbr-ru:ed:v2.0\"%1 Sum=\"100\" TransKind=\"01\" Priority=\"5\">"
                "<!-- inside --><?pi data?><ed:AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                "<Payer xmlns=\"urn:cbr-ru:ed:v2.0\" INN=\"7701000001\"><Name><![CDATA[A&B <x>]]></Name>"
                "<Bank BIC=\"044525225\"/></Payer>"
                "<ed:Payee><ed:Name>B</ed:Name><ed:Bank BIC=\"044525545\"/></ed:Payee>"
                "<ed:Purpose>P<!-- c -->Q</ed:Purpose></ED101>")
            .arg(kHead);
    EDPtr ed = CreateByCoClass("ED101")->LoadFromFile(file("shapes.xml", ed101));
    // Inside CDATA the ampersand and the angle brackets are plain characters, so the name is the
    // nine characters A&B <x>, with nothing unescaped or taken for a tag.
    EXPECT_EQ(olecom::GetProperty(olecom::GetProperty(ed.get(), "Payer").ToDispatch(), "Name").ToString(),
              "A&B <x>");
    EXPECT_EQ(olecom::GetProperty(olecom::GetProperty(ed.get(), "Payer").ToDispatch(), "INN").ToString(),
              "7701000001");
    // The comment splits the text into two nodes, P and Q. Reading only the first would give P and
    // cut the payment's purpose short.
    EXPECT_EQ(prop(ed.get(), "Purpose").ToString(), "PQ");
    const QString saved = out("shapes-saved.xml");
    ed->makeXML();
    ed->SaveToFile(saved);
    EXPECT_TRUE(QFile::exists(saved));

    // A schema instance's type on a block names its type by a prefix of the
    // file: the prefix comes back declared with it.
    const QString typed = QString("<ED101%1 xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                  "xmlns:t=\"urn:cbr-ru:ed:v2.0\"%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\">%3"
                                  "<SettlementCondition xsi:type=\"t:SettlementCondition\" ConditionCode=\"ERCP\">"
                                  "<RCPSchemeParameters BeginProcessingDate=\"2024-03-05\" "
                                  "EndProcessingDate=\"2024-03-06\"/></SettlementCondition>"
                                  "<Purpose>P</Purpose><InitialED xsi:type=\"t:EDRefID\" %4/></ED101>")
                              .arg(kNs, kHead, QString::fromUtf8(kParties), kRef);
    // In this text the prefix t occurs as an element's type only, and the elements themselves are
    // written without it, so nothing but the two type values needs its declaration.
    EDPtr withType = CreateByCoClass("ED101")->LoadFromFile(file("typed.xml", typed));
    withType->makeXML();
    // (on a block the class reads, and on an element the message keeps as read)
    for (const char* element : {"InitialED", "SettlementCondition"}) {
        SCOPED_TRACE(element);
        // The first section drops everything up to and including the tag's name, the second keeps
        // what comes before the closing ">", so the checks see the attributes of this start tag
        // and no others.
        const QString tag =
            withType->FXMLText.section(QStringLiteral("<") + element, 1).section(u'>', 0, 0);
        // InitialED is declared with a type of another name, EDRefID, while SettlementCondition
        // and its type share one.
        const QString type = QLatin1String(element) == QLatin1String("InitialED") ? "EDRefID" : element;
        EXPECT_TRUE(tag.contains(QStringLiteral("xsi:type=\"t:") + type + "\""))
            << withType->FXMLText.toStdString();
        // Sought within the tag, unlike a check of the whole text: the declaration must come on
        // the element that uses it, which keeps the type readable wherever that element is copied.
        EXPECT_TRUE(tag.contains("xmlns:t=\"urn:cbr-ru:ed:v2.0\"")) << withType->FXMLText.toStdString();
    }

    // The end of the day with a fraction of a second or a zone.
    for (const char* end : {"24:00:00.000", "24:00:00Z", "24:00:00+03:00"}) {
        SCOPED_TRACE(end);
        const QString ed999 = QString("<ED999%1%2 CreationDateTime=\"2024-03-05T%3\"/>").arg(kNs, kHead, end);
        // Covers both reading and making the text again. What is checked is that neither refuses
        // these spellings; the text they lead to is not compared.
        const QString failure =
            failureOf([&] { CreateByCoClass("ED999")->LoadFromFile(file("999.xml", ed999))->makeXML(); });
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // The refusal must come from the load and name the declaration, so that it is not mistaken for
    // a complaint about the ED101, which here lacks most of its content as well.
    EXPECT_TRUE(failureOf([&] {
                    CreateByCoClass("ED101")->LoadFromFile(
                        file("dtd.xml", "<!DOCTYPE ED101><ED101" + QString(kNs) + QString(kHead) + "/>"));
                }).contains(QStringLiteral("<!DOCTYPE>")));

    // A refused save over a file that was there leaves it byte for byte.
    const QString there = dir->filePath("there.xml");
    {
        // The inner block closes the file before the saves begin, so the bytes are on disk and no
        // open handle stands in the way of a save.
        QFile f(there);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<?xml version=\"1.0\"?>\r\n<kept/>\r\n");
    }
    SetFormatVer("2021.1.0");
    const QString refused = failureOf([&] {
        ed->makeXML(); // (no SystemCode, which the 2021 album requires)
        ed->SaveToFile(there);
    });
    EXPECT_FALSE(refused.isEmpty());
    // The second road to a refusal: a text with a head and a Sum but no parties or Purpose, saved
    // as it was put.
    olecom::PutProperty(ed.get(), "XMLText", Variant(QString("<ED101%1%2 Sum=\"100\"/>").arg(kNs, kHead)));
    EXPECT_FALSE(failureOf([&] { ed->SaveToFile(there); }).isEmpty());
    QFile f(there);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as bytes and not as decoded text, so a changed line end or an added byte order mark
    // would show too.
    EXPECT_EQ(f.readAll(), QByteArray("<?xml version=\"1.0\"?>\r\n<kept/>\r\n"));
}

// The album's content model on every road (read and saved, made again, a
// script's text, carried in an envelope): a child repeated, out of order, a required choice left
// empty, text among elements only, a schema instance's type not the
// element's own: refused naming the element, what the album wants there and
// the album, the file saved to untouched. Blanks, comments and the element's
// own type are no fault.
TEST_F(AsWritten, TheAlbumsContentModelIsKeptOnEveryRoad) {
    SetFormatVer("2017.4.2");
    // Left wholly unfilled, with even the namespace as a place marker, because one case needs the
    // same message with no namespace at all.
    const QString ed101 = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\"%3>%4"
                                  "<Purpose>P</Purpose></ED101>");
    const QString acc = "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>";
    const QString payer = "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>";
    const QString payee = "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee>";
    // The body lacks Purpose, which the pattern always adds last. InitialED has to stand after
    // Purpose, so cases with one bring their own Purpose in the body and then remove the pattern's
    // by replacing "<Purpose>P</Purpose></ED101>" with "</ED101>". That piece occurs once, at the
    // very end, so the Purpose in the body stays.
    const auto message = [&](const QString& body, const QString& declarations = QString()) {
        return ed101.arg(kNs, kHead, declarations, body);
    };
    const QString typing = " xmlns:ed=\"urn:cbr-ru:ed:v2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    const auto packet = [&](const QString& ed) {
        return QString("<PacketEPD%1%2 EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\">%3</PacketEPD>")
            .arg(kNs, kHead, ed);
    };
    // %1 is the element's name and is used for both the opening and the closing tag; %2 is its
    // content. The namespace is that of signatures, so the message's own album does not describe
    // this element.
    const QString sig = "<s:%1 xmlns:s=\"urn:cbr-ru:dsig:v1.1\">%2</s:%1>";
    // Three place markers are filled here and %4, the type of ReportContent, is left for the
    // cases, which differ in nothing else. The prefixes ed, xsi and xs are all declared, so a
    // refusal is about the type and not about an unknown prefix.
    const QString report =
        QString("<ED219%1%2 EDReceiver=\"4525545000\" ReportID=\"0000001\" ReportDate=\"2024-03-05\"%3>"
                "<PartInfo PartNo=\"1\" PartQuantity=\"2\" PartAggregateID=\"2024030500001\"/>"
                "<InitialED EDNo=\"44\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>"
                "<ReportContent xsi:type=\"%4\">a b</ReportContent></ED219>")
            .arg(kNs, kHead, typing + " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"");
    // Each piece in refusal must occur in the message, in any order, which ties a case to the
    // names that matter and not to a full sentence. madeInOrder changes what is expected on one
    // road only, the one through makeXML.
    struct Case {
        const char* what;
        const char* coClass;
        QString text;
        QStringList refusal; // what the refusal names (empty: written)
        bool madeInOrder = false; // made again, the classes write it in the album's order (nothing lost)
    };
    // Some cases differ only in a detail that decides them. Plain blanks between elements are
    // ignored, but a CDATA section holding one blank counts as text. A message typed as ED108 is
    // refused alone and taken in a packet, because the packet's schema includes the file that
    // defines the type. A second Payer names Payee as well, the element the album wants at that
    // place.
    const Case cases[] = {
        {"a second Payer", "ED101", message(acc + payer + payer + payee), {"Payer", "Payee", "2017.4.2"}},
        {"Payee before Payer", "ED101", message(acc + payee + payer), {"Payee", "Payer", "2017.4.2"}, true},
        {"a required choice left empty", "ED101", message("<SettleNotEarlier/>" + acc + payer + payee),
         {"SettleNotEarlier", "SessionID или SettlementTime", "2017.4.2"}},
        {"text in Payer", "ED101",
         message(acc + "<Payer>x<Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee),
         {"Payer", "не может содержать текст", "2017.4.2"}},
        {"text in an empty AccDoc", "ED101",
         message("<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"><![CDATA[x]]></AccDoc>" + payer + payee),
         {"AccDoc", "не может содержать текст", "2017.4.2"}},
        {"a CDATA section of blanks in Payer", "ED101",
         message(acc + "<Payer><![CDATA[ ]]><Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee),
         {"Payer", "не может содержать текст", "2017.4.2"}},
        {"a CDATA section of blanks between a packet's messages", "PacketEPD",
         packet(message(acc + payer + payee) + "<![CDATA[\n]]>"), {"PacketEPD", "не может содержать текст", "2017.4.2"}},
        {"Payer of no namespace", "ED101",
         message(acc + "<Payer xmlns=\"\"><Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee),
         {"Payer", "без пространства имён", "2017.4.2"}, true},
        {"a message of no namespace", "ED101",
         ed101.arg("", kHead, "", acc + payer + payee), {"ED101", "без пространства имён", "2017.4.2"}, true},
        {"a packet's message of the classes' own namespace", "PacketEPD",
         packet(message(acc + payer + payee).replace("urn:cbr-ru:ed:v2.0", "urn:cbr-ru:ed:v1.1")),
         {"ED101", "urn:cbr-ru:ed:v1.1", "2017.4.2"}, true},
        {"Payer typed as a Payee", "ED101",
         message(acc + "<Payer xsi:type=\"ed:PayeeRU\"><Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee,
                 " xmlns:ed=\"urn:cbr-ru:ed:v2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
         {"xsi:type", "Payer", "PayerRU", "2017.4.2"}},
        {"Payer typed with a type no album has", "ED101",
         message(acc + "<Payer xsi:type=\"ed:Nothing\"><Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee,
                 " xmlns:ed=\"urn:cbr-ru:ed:v2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
         {"xsi:type", "Payer", "2017.4.2"}},
        {"Payer typed under a prefix not declared", "ED101",
         message(acc + "<Payer xsi:type=\"zz:PayerRU\"><Name>A</Name><Bank BIC=\"044525225\"/></Payer>" + payee,
                 " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
         {"xsi:type", "Payer", "2017.4.2"}},
        // (a type the album derives from the element's own stands in for it
        // where the message's schema files have it: its content is then that
        // type's, what it adds allowed and what it requires demanded)
        {"InitialED typed as a type derived from its own", "ED101",
         message(acc + payer + payee + "<Purpose>P</Purpose><InitialED xsi:type=\"ed:ED\" EDNo=\"2\" "
                                       "EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>",
                 typing).replace("<Purpose>P</Purpose></ED101>", "</ED101>"),
         {}},
        {"InitialED typed as a derived type, with what that type holds", "ED101",
         message(acc + payer + payee + "<Purpose>P</Purpose><InitialED xsi:type=\"ed:ED101\" EDNo=\"2\" "
                                       "EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" Sum=\"100\" TransKind=\"01\" "
                                       "Priority=\"5\">" + acc + payer + payee + "<Purpose>Q</Purpose></InitialED>",
                 typing).replace("<Purpose>P</Purpose></ED101>", "</ED101>"),
         {}},
        {"InitialED typed as a derived type, without what that type requires", "ED101",
         message(acc + payer + payee + "<Purpose>P</Purpose><InitialED xsi:type=\"ed:ED101\" EDNo=\"2\" "
                                       "EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>",
                 typing).replace("<Purpose>P</Purpose></ED101>", "</ED101>"),
         {"InitialED", "отсутствует"}},
        {"a message typed as a type of a file its schema does not include", "ED101",
         message(acc + payer + payee, typing + " xsi:type=\"ed:ED108\""),
         {"xsi:type", "ED101", "ED108", "2017.4.2"}},
        {"the same in a packet whose schema includes it", "PacketEPD",
         packet(message(acc + payer + payee, typing + " xsi:type=\"ed:ED108\"")), {}},
        {"a message typed as a type not derived from its own", "PacketEPD",
         packet(message(acc + payer + payee, typing + " xsi:type=\"ed:ED103\"")),
         {"xsi:type", "ED101", "ED103", "2017.4.2"}},
        {"InitialED typed with blanks around the type", "ED101",
         message(acc + payer + payee + "<Purpose>P</Purpose><InitialED xsi:type=\" ed:ED \" EDNo=\"2\" "
                                       "EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/>",
                 typing).replace("<Purpose>P</Purpose></ED101>", "</ED101>"),
         {"xsi:type", "InitialED", "2017.4.2"}},
        // (an element of a simple type: its own type, named in the namespace
        // the album defines it in; a string the album does not restrict is
        // the built-in one)
        {"Purpose typed with its type's name in the message's namespace", "ED101",
         message(acc + payer + payee, typing).replace("<Purpose>", "<Purpose xsi:type=\"ed:Max210TextType\">"),
         {"xsi:type", "Purpose", "2017.4.2"}},
        {"Purpose typed under a prefix not declared", "ED101",
         message(acc + payer + payee, typing).replace("<Purpose>", "<Purpose xsi:type=\"zz:Max210TextType\">"),
         {"xsi:type", "Purpose", "2017.4.2"}},
        {"a string's text typed as a number", "ED219", report.arg("xs:int"), {"xsi:type", "ReportContent", "2017.4.2"}},
        {"a string's text typed as a type no album has", "ED219", report.arg("ed:Nothing"),
         {"xsi:type", "ReportContent", "2017.4.2"}},
        {"a string's text typed as the built-in string", "ED219", report.arg("xs:string"), {}},
        // (a signature a message carries before its own elements: an element
        // of the signature's schema, as that schema has it)
        {"a signature", "ED101", message(sig.arg("SigValue", "AAAA") + acc + payer + payee), {}},
        {"a signature of a name the signature's schema lacks", "ED101",
         message(sig.arg("Bogus", "AAAA") + acc + payer + payee), {"Bogus", "ED101", "2017.4.2"}},
        {"a signature holding an element", "ED101", message(sig.arg("SigValue", "<x/>") + acc + payer + payee),
         {"SigValue", "2017.4.2"}},
        {"a signature in InitialED typed as an ED", "ED101",
         message(acc + payer + payee + "<Purpose>P</Purpose><InitialED xsi:type=\"ed:ED\" EDNo=\"2\" "
                                       "EDDate=\"2024-03-05\" EDAuthor=\"4525545000\">" +
                     sig.arg("Sig", "AAAA") + "</InitialED>",
                 typing).replace("<Purpose>P</Purpose></ED101>", "</ED101>"),
         {"Sig", "InitialED", "2017.4.2"}},
        {"a second Payer deep in a packet", "PacketEPD", packet(message(acc + payer + payer + payee)),
         {"Payer", "Payee", "2017.4.2"}},
        {"a packet's Session after its messages", "PacketEPD",
         QString("<PacketEPD%1%2 EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\">%3"
                 "<Session><SessionID>1</SessionID></Session></PacketEPD>")
             .arg(kNs, kHead, message(acc + payer + payee)),
         {"Session", "2017.4.2"}},
        {"text between a packet's messages", "PacketEPD", packet(message(acc + payer + payee) + "x"),
         {"PacketEPD", "не может содержать текст", "2017.4.2"}},
        {"blanks, a comment and the element's own type", "ED101",
         message(acc + "\n  <!-- c -->\n  <Payer xsi:type=\"ed:PayerRU\"> <Name>A</Name>\n<Bank BIC=\"044525225\"/>"
                       "</Payer>" + payee,
                 " xmlns:ed=\"urn:cbr-ru:ed:v2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = out("out.xml");
        // Called before each save that is checked, so that every road starts with the marker in
        // place and a write on an earlier road cannot be taken for one on the next.
        const auto untouched = [&] {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("<untouched/>");
        };
        // An accepted case must give no failure and must have replaced the marker; a refused one
        // must name each piece and leave the marker alone. The writes flag turns a refused case
        // into an accepted one, for texts that the classes put into the album's order.
        const auto check = [&](const QString& refusal, const char* road, bool writes = false) {
            SCOPED_TRACE(road);
            if (c.refusal.isEmpty() || writes) {
                EXPECT_EQ(refusal, QString());
                EXPECT_NE(textOf(path), QStringLiteral("<untouched/>"));
                return;
            }
            for (const QString& piece : c.refusal)
                EXPECT_TRUE(refusal.contains(piece)) << piece.toStdString() << " in " << refusal.toStdString();
            EXPECT_EQ(textOf(path), QStringLiteral("<untouched/>"));
        };
        // Read and saved as read, then made again and saved.
        untouched();
        // Declared outside the lambda because the load itself may refuse. The pointer then stays
        // empty, the refusal is still checked, and the next road is skipped for want of an object.
        EDPtr ed;
        check(failureOf([&] {
                  ed = CreateByCoClass(c.coClass)->LoadFromFile(file("in.xml", c.text));
                  ed->SaveToFile(path);
              }),
              "as read");
        if (ed) {
            untouched();
            // For Payee before Payer the outcome changes here: as read, the file's order is saved
            // and refused; made again, the class writes Payer first and the result is accepted. A
            // second Payer stays refused on this road too, so no party is lost in silence.
            check(failureOf([&] {
                      ed->makeXML();
                      ed->SaveToFile(path);
                  }),
                  "made again", c.madeInOrder);
        }
        // A script's text.
        untouched();
        // A new object with no values of its own, so the text put next is the only thing there is
        // to check.
        EDPtr byText = CreateByCoClass(c.coClass);
        olecom::PutProperty(byText.get(), "XMLText", Variant(c.text));
        check(failureOf([&] { byText->SaveToFile(path); }), "a script's text");
        // Carried in an envelope: checked as a save of it is.
        if (!c.refusal.isEmpty()) {
            // No file is involved: the refusal has to come while the envelope is made, before a
            // message the album does not take is hidden inside base64. Cases the album accepts are
            // not sealed here.
            const QString sealed = failureOf([&] { byText->makeSigEnvelope()->makeXML(); });
            for (const QString& piece : c.refusal)
                EXPECT_TRUE(sealed.contains(piece)) << piece.toStdString() << " in " << sealed.toStdString();
        }
    }
}

// A signature envelope read and saved unchanged is written only as the album
// has it: its own elements as the envelope schema's content model, and what
// it carries as a save of that; a refusal leaves the target as it was.
TEST_F(AsWritten, AnEnvelopeReadIsSavedUnchangedOnlyAsTheAlbumHasIt) {
    const QString declaration = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>";
    // Gives what an Object element holds: a complete XML document with its declaration, as base64.
    // The message cannot be seen in the envelope's own markup, so checking it means decoding it
    // first. The result is plain ASCII, hence fromLatin1.
    const auto carried = [&](const QString& parties) {
        const QString ed = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">%3"
                                   "<Purpose>P</Purpose></ED101>")
                               .arg(kNs, kHead, parties);
        return QString::fromLatin1((declaration + ed).toUtf8().toBase64());
    };
    const QString object = "<Object>" + carried(kParties) + "</Object>";
    const QString packet = QString("<PacketEPD%1%2 EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\"><ED101%1%2 Sum=\"100\" "
                                   "TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">%3<Purpose>P</Purpose></ED101>"
                                   "</PacketEPD>")
                               .arg(kNs, kHead, kParties);
    // The container belongs to the envelope's namespace and the signature in it to another, so
    // MACValue declares its own default.
    const QString container = "<SigContainer><MACValue xmlns=\"urn:cbr-ru:dsig:v1.1\">AAAA</MACValue></SigContainer>";
    const QString typing = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    // The attributes go on the root, where the cases put a prefix declaration or an attribute the
    // schema lacks. The other variations are made by editing copies of object and container, which
    // are const.
    const auto envelope = [&](const QString& content, const QString& attributes = QString()) {
        return "<SigEnvelope xmlns=\"urn:cbr-ru:dsig:env:v1.1\"" + attributes + ">" + content + "</SigEnvelope>";
    };
    struct Case {
        const char* what;
        QString text;
        QStringList refusal; // what the refusal names (empty: written as read)
    };
    // A type on Object must be ObjectType itself. The built-in type that ObjectType restricts is
    // refused, since it allows more than the element does, whereas a type derived from the
    // element's own could stand in for it. The last case is a sound envelope around a message
    // whose Payee precedes its Payer: the refusal has to come from the decoded content.
    const Case cases[] = {
        {"as the album has it", envelope(container + object), {}},
        {"a packet carried",
         envelope(container + "<Object>" + QString::fromLatin1((declaration + packet).toUtf8().toBase64()) + "</Object>"),
         {}},
        {"Object typed as its own type", envelope(container + QString(object).replace(
                                                                  "<Object>", "<Object xsi:type=\"sen:ObjectType\">"),
                                                  typing + " xmlns:sen=\"urn:cbr-ru:dsig:env:v1.1\""),
         {}},
        {"Object typed as the type its type restricts",
         envelope(container + QString(object).replace("<Object>", "<Object xsi:type=\"xs:base64Binary\">"),
                  typing + " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""),
         {"xsi:type", "Object", "ObjectType"}},
        {"Object twice", envelope(container + object + object), {"Object", "SigEnvelope"}},
        {"Object before SigContainer", envelope(object + container), {"Object", "SigContainer"}},
        {"no SigContainer", envelope(object), {"Object", "SigContainer"}},
        {"text among the envelope's elements", envelope("x" + container + object),
         {"SigEnvelope", "не может содержать текст"}},
        {"an element of another namespace", envelope(container + object + "<o:Extra xmlns:o=\"urn:other\"/>"),
         {"Extra", "SigEnvelope"}},
        {"an attribute the envelope's schema lacks", envelope(container + object, " Foo=\"1\""),
         {"Foo", "SigEnvelope"}},
        {"an attribute on Object", envelope(container + QString(object).replace("<Object>", "<Object Foo=\"1\">")),
         {"Foo", "Object"}},
        {"two signatures in SigContainer",
         envelope(QString(container).replace("</SigContainer>",
                                              "<MACValue xmlns=\"urn:cbr-ru:dsig:v1.1\">AAAA</MACValue></SigContainer>") +
                  object),
         {"MACValue", "SigContainer"}},
        {"a message out of the album's order carried",
         envelope(container + "<Object>" +
                  carried("<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>"
                          "<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee>"
                          "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>") +
                  "</Object>"),
         {"Payee", "Payer"}},
    };
    // Each also in the body of a transport envelope, with the faults of the
    // transport envelope's own.
    const auto transport = [&](const QString& body) {
        // A transport envelope with the children of MessageInfo in the order To, From, MessageID,
        // MessageType, Priority. The body is put in as it is, so one text serves both alone and
        // nested.
        return "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header>"
               "<MessageInfo xmlns=\"urn:cbr-ru:msg:props:v1.3\"><To>uic:4525545000</To><From>uic:4525225000</From>"
               "<MessageID>1</MessageID><MessageType>1</MessageType><Priority>5</Priority></MessageInfo></Header>"
               "<Body>" + body + "</Body></Envelope>";
    };
    std::vector<std::pair<const char*, Case>> roads;
    for (const Case& c : cases) {
        roads.push_back({"SigEnvelope", c});
        // The same pieces are expected as for the bare envelope: being one level deeper must not
        // hide what is wrong or change what is named.
        roads.push_back({"Envelope", Case{c.what, transport(c.text), c.refusal}});
    }
    const QString sealed = envelope(container + object);
    roads.push_back({"Envelope", Case{"a second Body", transport(sealed) + "", {"Body", "Envelope"}}});
    // Edits the entry just added, so it has to follow its push_back directly. The text holds a
    // single closing Body tag, so exactly one empty second Body appears after it.
    roads.back().second.text.replace("</Body>", "</Body><Body/>");
    roads.push_back({"Envelope", Case{"text in Body", transport("x" + sealed), {"Body", "не может содержать текст"}}});
    roads.push_back({"Envelope", Case{"MessageInfo's From before To", transport(sealed), {"From", "MessageInfo"}}});
    // Swaps To and From in the entry just added. The values stay with their elements, so nothing
    // but the order is wrong.
    roads.back().second.text.replace("<To>uic:4525545000</To><From>uic:4525225000</From>",
                                     "<From>uic:4525225000</From><To>uic:4525545000</To>");
    // Thirteen cases on two roads and three more for the transport envelope alone make 29 entries,
    // each run at both albums. The carried messages have SystemCode 02, which both albums take.
    for (const char* album : {"2017.4.2", "2021.1.0"})
        for (const auto& [coClass, c] : roads) {
            SCOPED_TRACE(std::string(album) + ": " + coClass + ": " + c.what);
            SetFormatVer(album);
            const QString path = out("out.xml");
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("<untouched/>");
            }
            const QString refusal = failureOf([&] {
                // Load and save with no makeXML between them, so an accepted file has to come out
                // exactly as it went in, which the comparison below checks down to the CRLF after
                // the declaration.
                CreateByCoClass(coClass)->LoadFromFile(file("in.xml", declaration + "\r\n" + c.text))->SaveToFile(path);
            });
            if (c.refusal.isEmpty()) {
                EXPECT_EQ(refusal, QString());
                EXPECT_EQ(textOf(path), declaration + "\r\n" + c.text);
                continue;
            }
            // The album's version is added to the pieces here rather than in the table, because
            // the same entries run under both.
            for (const QString& piece : c.refusal + QStringList{album})
                EXPECT_TRUE(refusal.contains(piece)) << piece.toStdString() << " in " << refusal.toStdString();
            EXPECT_EQ(textOf(path), QStringLiteral("<untouched/>"));
        }
}

// A message the album takes is sealed at each album: the signature envelope
// and the transport envelope are made with the children the album requires of
// them (their own, added as they are made), in the album's order.
TEST_F(AsWritten, AMessageTheAlbumTakesIsSealedInBothEnvelopes) {
    for (const char* album : {"2017.4.2", "2021.1.0"}) {
        SCOPED_TRACE(album);
        SetFormatVer(album);
        const QString text = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">%3"
                                     "<Purpose>P</Purpose></ED101>")
                                 .arg(kNs, kHead, kParties);
        EDPtr ed = CreateByCoClass("ED101")->LoadFromFile(file("sealed.xml", text));
        ed->makeXML();
        auto sig = CreateAs<TSigEnvelope>("SigEnvelope");
        // The message is the only thing given to the envelope. No signature is set, yet
        // SigContainer is expected below, so the envelope has to supply it itself.
        sig->Set_EDObject(ed);
        EXPECT_EQ(failureOf([&] { sig->makeXML(); }), "");
        XmlElem e = ParseToElem(sig->FXMLText);
        QStringList children;
        // In libxml2 the children are a linked list that holds text and comments besides elements,
        // so other nodes are passed over and only the element names are compared, in document
        // order.
        for (const xmlNode* c = e.node->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) children << xml::QName(c);
        EXPECT_EQ(children, QStringList({"SigContainer", "Object"}));
        auto transport = CreateAs<TEnvelope>("Envelope");
        // The transport envelope is given the very signature envelope made above and places it in
        // its Body.
        transport->FSigEnvelope = sig;
        transport->MessageInfo()->FCreateTime = 0; // (no header)
        EXPECT_EQ(failureOf([&] { transport->makeXML(); }), "");
        // The two tags must touch: nothing, not even an XML declaration of the inner text, may
        // come between Body and what it carries.
        EXPECT_TRUE(transport->FXMLText.contains("<Body><SigEnvelope")) << transport->FXMLText.toStdString();
    }
}

// A script's text that begins as a file does (a byte order mark, an XML
// declaration) is written under the file's one declaration, and carried so
// in an envelope: never a second declaration the bank's parser stops at.
TEST_F(AsWritten, AScriptsTextWithItsOwnDeclarationIsWrittenUnderOne) {
    SetFormatVer("2017.4.2");
    const QString ed101 = QString("<ED101%1%2 Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">%3"
                                  "<Purpose>P</Purpose></ED101>")
                              .arg(kNs, kHead, kParties);
    const QString packet =
        QString("<PacketEPD%1%2 EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\">%3</PacketEPD>").arg(kNs, kHead, ed101);
    // The two beginnings differ in each part that has to go: one names UTF-8 and ends in LF, the
    // other starts with a byte order mark, names no encoding and ends in CRLF.
    const QString declarations[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                                    QChar(0xFEFF) + QString("<?xml version=\"1.0\"?>\r\n")};
    // Both pairs deduce to a C string and a QString, as an initializer list needs one type for its
    // elements. A packet is included because it takes its text by the same property.
    for (const auto& [coClass, text] : {std::pair{"ED101", ed101}, std::pair{"PacketEPD", packet}})
        for (const QString& declaration : declarations) {
            SCOPED_TRACE(std::string(coClass) + " " + declaration.toStdString());
            EDPtr ed = CreateByCoClass(coClass);
            olecom::PutProperty(ed.get(), "XMLText", Variant(declaration + text));
            const QString path = out("declared.xml");
            EXPECT_EQ(failureOf([&] { ed->SaveToFile(path); }), "");
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The script's own beginning is gone with its line end, and the file's declaration and
            // CRLF stand in its place. The text is ASCII, so toUtf8 gives the same bytes as the
            // encoding the declaration names.
            EXPECT_EQ(f.readAll(), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n" + text.toUtf8());
            auto sig = CreateAs<TSigEnvelope>("SigEnvelope");
            sig->Set_EDObject(ed);
            // Differs from the saved file by the missing CRLF: in the payload the message follows
            // the declaration at once. The difference counts, since these are the bytes the
            // envelope carries.
            EXPECT_EQ(sig->PayloadBytes(), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>" + text.toUtf8());
        }
}
