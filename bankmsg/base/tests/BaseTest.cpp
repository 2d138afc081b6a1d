// Object base: settings, names, helpers, codecs, files, reference elements.
#include "EDBase.h"
#include "EDFixture.h"
#include "EDModule.h"
#include "EDRefID.h"
#include "EDRows.h"
#include "TestED.h"

#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Runs a block under the time zone given (TZ), restoring the one before.
class TimeZone {
public:
    explicit TimeZone(const char* zone) : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray FOld;
    bool FHad;
};

} // namespace

using namespace paxel;
using paxel::test::failureOf;

namespace {

using Base = test::EDFixture;

} // namespace

TEST_F(Base, StartValuesAndFormatVersionGates) {
    EXPECT_EQ(Names().FormatVer, "1.1.3");
    auto ed = CreateByCoClass("ED101");
    XmlElem e = ed->makeXML();
    EXPECT_EQ(xml::Attribute(e.node, "xmlns"), "urn:cbr-ru:ed:v1.1");

    struct Case {
        const char* ver;
        const char* ed;
        const char* msg;
    };
    const Case cases[] = {
        {"1.1.3", "urn:cbr-ru:ed:v1.1", "urn:cbr-ru:msg:props:v1.1"},
        {"2.0.9", "urn:cbr-ru:ed:v1.1", "urn:cbr-ru:msg:props:v1.1"},
        {"2.1.0", "urn:cbr-ru:ed:v2.0", "urn:cbr-ru:msg:props:v1.2"},
        {"2.4.9", "urn:cbr-ru:ed:v2.0", "urn:cbr-ru:msg:props:v1.2"},
        {"2.4.9.1", "urn:cbr-ru:ed:v2.0", "urn:cbr-ru:msg:props:v1.3"},
        {"2.10.0", "urn:cbr-ru:ed:v2.0", "urn:cbr-ru:msg:props:v1.3"},
        {"2015.4.1", "urn:cbr-ru:ed:v2.0", "urn:cbr-ru:msg:props:v1.3"},
    };
    for (const Case& c : cases) {
        SetFormatVer(c.ver);
        EXPECT_EQ(Names().NSURIs[nstEd], c.ed) << c.ver;
        EXPECT_EQ(Names().NSURIs[nstMsg], c.msg) << c.ver;
        EXPECT_EQ(Names().NSURIs[nstDsig], "urn:cbr-ru:dsig:v1.1");
    }
    EXPECT_EQ(CompareVersion("2.5", "2.5.0.0.0"), 0);
    EXPECT_EQ(CompareVersion("2.5.0.0.0.9", "2.5"), 0); // extra parts dropped
    EXPECT_EQ(CompareVersion("2.4.10", "2.4.9"), 1);
    EXPECT_EQ(CompareVersion("2-4", "2.5"), -1);
}

TEST_F(Base, PrefixesRenameElementsAndDriveNodeNameLookup) {
    SetNSType(nstEd, "  ed  ");
    EXPECT_EQ(Names().NSPrefixes[nstEd], "ed:");
    EXPECT_EQ(Names().EDElementNames[edtED101], "ed:ED101");
    // Every name of the ED namespace takes its prefix.
    EXPECT_EQ(Names().EDElementNames[edtEDCopyBrf], "ed:EDCopyBrf");
    EXPECT_EQ(Names().EDElementNames[edtESIDRequest], "ed:ESIDRequest");
    // Entry 73 keeps its real name under the prefix.
    EXPECT_EQ(Names().EDElementNames[edtNoAndValueListRef], "ed:NoAndValueListItem");
    EXPECT_EQ(Names().EDElementNames[edtSigValue], "SigValue");

    EXPECT_EQ(EDTypeByNodeName("ED101"), edtED101);
    EXPECT_EQ(EDTypeByNodeName("ed:ED101"), edtED101);
    EXPECT_EQ(EDTypeByNodeName("x:ED101"), 0);
    EXPECT_EQ(EDTypeByNodeName("EDRefID"), edtEDRefID);

    auto ed = CreateByCoClass("ED101");
    XmlElem e = ed->makeXML();
    EXPECT_EQ(xml::QName(e.node), "ed:ED101");
    EXPECT_EQ(xml::Attribute(e.node, "xmlns:ed"), "urn:cbr-ru:ed:v1.1");

    SetNSType(nstEd, "   ");
    EXPECT_EQ(Names().NSPrefixes[nstEd], "");
    EXPECT_EQ(EDTypeByNodeName("ed:ED101"), 0);

    // Values outside the enumerations are refused, not used as indices.
    EXPECT_TRUE(failureOf([] { SetNSType(5, "x"); }).contains("TNSType"));
    EXPECT_TRUE(failureOf([] { ElementName(89); }).contains("TEDType"));
    EXPECT_TRUE(failureOf([&] { olecom::PutProperty(ed.get(), "EDType", Variant(-1)); }).contains("TEDType"));
}

// FormatVer, NSType and ErrorMessage are shared by every thread: while one
// thread changes them, each message another thread builds is built under one
// format (one of the four texts), and ErrorMessage holds one whole text.
TEST_F(Base, SharedNamesAndErrorMessageChangeSafelyUnderOtherThreads) {
    constexpr int kBuilders = 3;
    std::vector<olecom::ComPtr<TED101>> eds;
    for (int i = 0; i < kBuilders; ++i) {
        auto ed = CreateAs<TED101>("ED101");
        ed->FEDNo = 1;
        ed->FPurpose = "P";
        ed->FSessionID = "S";
        ed->makeXML(); // its blocks made here, not in the threads
        eds.push_back(ed);
    }
    QStringList expected;
    for (const char* version : {"1.1.3", "2.6.0"})
        for (const char* prefix : {"", "ed"}) {
            SetFormatVer(version);
            SetNSType(nstEd, prefix);
            eds[0]->makeXML();
            expected << eds[0]->FXMLText;
        }
    ASSERT_EQ(expected.size(), 4);
    ASSERT_NE(expected[0], expected[3]);
    const QStringList errors = {"", "first failure", "the second, longer failure text"};

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, built{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kBuilders; ++t)
        threads.emplace_back([&, ed = eds[size_t(t)].get(), t] {
            while (!stop.load()) {
                ed->makeXML();
                if (!expected.contains(ed->FXMLText)) ++mixed;
                if (t > 0) failureOf([&] { RaiseError(errors[t]); });
                if (!errors.contains(ErrorMessage())) ++mixed;
                ++built;
            }
        });
    for (int i = 0; i < 3000 || built.load() < 300; ++i) {
        SetFormatVer(i % 2 ? "2.6.0" : "1.1.3");
        SetNSType(nstEd, i % 3 ? "ed" : "");
        if (i % 5 == 0) ClearErrorMessage();
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Every value the library writes into an element's attributes goes through
// the rows of the member lists (and their read marks): the sources set
// attributes in the rows' writer, the XML helpers and the namespace
// declaration only. A second writer anywhere else is found here.
TEST_F(Base, AttributesAreWrittenByTheRowsOnly) {
    const QString root = QStringLiteral(QIM_SOURCE_DIR) + "/bankmsg";
    const QRegularExpression setter(
        QStringLiteral("\\b(xml::SetAttribute\\w*|xml(Set|New)(Ns|Doc)?Prop)\\("));
    // (file: how many setters it holds)
    const std::map<QString, int> allowed = {
        {"base/EDRows.cpp", 7}, // the rows' writer and what a read kept
        {"base/EDXml.cpp", 1},  // the helper itself
        {"base/EDBase.cpp", 1}, // the namespace declaration of an element
        // ED107's PaytKind of 0 or below, written after the other attributes
        {"payment/EIDMessages.cpp", 1},
    };
    std::map<QString, int> found;
    QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel.contains("/tests/")) continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = setter.globalMatch(text); m.hasNext(); m.next()) ++found[rel];
    }
    for (const auto& [file, n] : found) {
        const auto a = allowed.find(file);
        EXPECT_TRUE(a != allowed.end() && n <= a->second)
            << file.toStdString() << " sets attributes by hand (" << n << " times): write them through rows";
    }
    EXPECT_EQ(found.count("base/EDRows.cpp"), 1u); // (the scan read the sources)
    // a setter that is gone leaves no room for another
    for (const auto& [file, n] : allowed)
        EXPECT_EQ(found.contains(file) ? found.at(file) : 0, n) << file.toStdString() << ": the setters known there changed";
}

TEST_F(Base, DatesAndEmptyElements) {
    EXPECT_EQ(ParseXMLDateTime(""), 0);
    EXPECT_EQ(ParseXMLDateTime("2015-03-07"), rtl::EncodeDate(2015, 3, 7));
    EXPECT_DOUBLE_EQ(ParseXMLDateTime("10:20:30.400"), rtl::EncodeTime(10, 20, 30, 400));
    EXPECT_DOUBLE_EQ(ParseXMLDateTime("2015-03-07T10:20:30.999+03:00"), rtl::EncodeDateTime(2015, 3, 7, 10, 20, 30, 0));
    EXPECT_FALSE(failureOf([] { ParseXMLDateTime("2015-02-30"); }).isEmpty());
    EXPECT_FALSE(failureOf([] { ParseXMLDateTime("20xx-01-01"); }).isEmpty());

    // A local clock time written in UTC: in a zone with summer time by the
    // offset of the value's own date. A UTC date and time read is the
    // instant it names, whatever the zone: an offset is applied, blanks
    // around it are none of it, the edges of the calendar stay in it.
    {
        TimeZone berlin("Europe/Berlin");
        const TDateTime winter = rtl::EncodeDateTime(2015, 3, 7, 10, 20, 30, 0);
        const TDateTime summer = rtl::EncodeDateTime(2015, 7, 7, 10, 20, 30, 0);
        EXPECT_EQ(FormatXMLDateTimeUTC(winter), "2015-03-07T09:20:30Z");
        EXPECT_EQ(FormatXMLDateTimeUTC(summer), "2015-07-07T08:20:30Z");
        EXPECT_EQ(FormatXMLDateTimeUTC(rtl::EncodeDateTime(2015, 1, 1, 0, 30, 0, 0)), "2014-12-31T23:30:00Z");
        const struct {
            const char* text;
            TDateTime utc;
            const char* written;
        } instants[] = {
            {"2015-07-07T08:20:30Z", rtl::EncodeDateTime(2015, 7, 7, 8, 20, 30, 0), "2015-07-07T08:20:30Z"},
            {"2015-07-07T08:20:30", rtl::EncodeDateTime(2015, 7, 7, 8, 20, 30, 0), "2015-07-07T08:20:30Z"},
            {" 2015-07-07T11:20:30+03:00 ", rtl::EncodeDateTime(2015, 7, 7, 8, 20, 30, 0), "2015-07-07T08:20:30Z"},
            {"2015-01-01T01:00:00+05:45", rtl::EncodeDateTime(2014, 12, 31, 19, 15, 0, 0), "2014-12-31T19:15:00Z"},
            {"2014-10-25T21:30:00Z", rtl::EncodeDateTime(2014, 10, 25, 21, 30, 0, 0), "2014-10-25T21:30:00Z"},
            {"9999-12-31T23:59:59Z", rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 0), "9999-12-31T23:59:59Z"},
            {"0001-01-01T00:00:00Z", rtl::EncodeDateTime(1, 1, 1, 0, 0, 0, 0), "0001-01-01T00:00:00Z"},
        };
        for (const auto& c : instants) {
            EXPECT_DOUBLE_EQ(ParseXMLDateTimeInstant(c.text), c.utc) << c.text;
            EXPECT_EQ(FormatValue(Form::UtcDateTime, Variant::FromDate(c.utc)), c.written) << c.text;
        }
        EXPECT_TRUE(failureOf([] { ParseXMLDateTimeInstant("9999-12-31T23:00:00-03:00"); }).contains("0001-9999"));
        EXPECT_DOUBLE_EQ(ParseXMLDateTime("  2023-05-17  "), rtl::EncodeDate(2023, 5, 17));
    }
    // The time of day is written with ":" whatever the process's separator.
    const QChar sep = rtl::FormatSettings().TimeSeparator;
    rtl::FormatSettings().TimeSeparator = u'.';
    EXPECT_EQ(FormatXMLTime(rtl::EncodeTime(14, 5, 9, 0)), "14:05:09");
    rtl::FormatSettings().TimeSeparator = sep;

    XmlElem e = ParseToElem("<A><B><C/></B><D x=\"1\"/><E>t</E></A>");
    RemoveEmptyElements(e.node);
    EXPECT_EQ(xml::Serialize(e.node), "<A><D x=\"1\"/><E>t</E></A>");
}

TEST_F(Base, Base64LinesAndAllByteValues) {
    QByteArray b57(57, 'x');
    QByteArray enc = Base64Encode(b57);
    EXPECT_EQ(enc.size(), 78);
    EXPECT_TRUE(enc.endsWith("\r\n"));
    EXPECT_EQ(Base64Decode(enc), b57);
    QByteArray spaced = enc;
    spaced.insert(10, "  \t");
    EXPECT_EQ(Base64Decode(spaced), b57);

    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    EXPECT_EQ(ToBytes(FromBytes(all)), all); // 0x98 included
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    EXPECT_EQ(Base64Encode("a"), "YQ==");

    // Through the members by name, as a script calls them.
    auto ed = CreateByCoClass("ED101");
    const QString text = FromBytes(all);
    Variant coded = olecom::CallMethod(ed.get(), "Encode64", {Variant(text)});
    EXPECT_EQ(rtl::VarToStr(olecom::CallMethod(ed.get(), "Decode64", {coded})), text);
}

TEST_F(Base, CompressedFormAndItsLimits) {
    QByteArray data = QByteArray("данные ").repeated(1000);
    QByteArray z = ZCompressStrEx(data);
    EXPECT_EQ(quint8(z[0]) | (quint8(z[1]) << 8), data.size() & 0xFFFF);
    EXPECT_EQ(ZDecompressStrEx(z), data);

    // The declared length is only a hint: a wrong one still inflates.
    QByteArray wrongLen = z;
    wrongLen[0] = 1;
    wrongLen[1] = 0;
    EXPECT_EQ(ZDecompressStrEx(wrongLen), data);

    EXPECT_FALSE(failureOf([&] { ZDecompressStrEx(z, 100); }).isEmpty()); // output cap
    EXPECT_FALSE(failureOf([] { ZDecompressStrEx("abc"); }).isEmpty());
    EXPECT_TRUE(
        failureOf([] { ZDecompressStrEx(QByteArray("\x10\0\0\0garbage", 11)); }).startsWith("Ошибка распаковки"));
    QByteArray cut = z.left(z.size() / 2);
    EXPECT_FALSE(failureOf([&] { ZDecompressStrEx(cut); }).isEmpty());
    QByteArray huge("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(failureOf([&] { ZDecompressStrEx(huge + z.mid(4)); }).isEmpty());
}

TEST_F(Base, SaveAndLoadFiles) {
    QTemporaryDir dir;
    auto ed = CreateAs<test::TTestED101>("ED101");
    ed->FEDNo = 15;
    ed->FEDDate = rtl::EncodeDate(2015, 3, 2);
    ed->FEDAuthor = "A1";
    ed->FSum = rtl::Currency::FromRaw(1005000); // 100.50
    ed->FPurpose = QString::fromUtf8("Оплата №5");
    ed->makeXML();
    const QString path = dir.path() + "/ed.xml";
    ed->SaveToFile(path);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QByteArray golden = rtl::StringToCp1251(QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
        "<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"15\" EDDate=\"2015-03-02\" EDAuthor=\"A1\" Sum=\"10050\" "
        "TransKind=\"01\" Priority=\"0\">"
        "<Purpose>Оплата №5</Purpose></ED101>"));
    EXPECT_EQ(bytes, golden);

    EDPtr back = ed->LoadFromFile(path);
    auto* t = dynamic_cast<test::TTestED101*>(back.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FEDNo, 15);
    EXPECT_EQ(t->FPurpose, ed->FPurpose);
    EXPECT_EQ(t->FSum, ed->FSum);
    t->makeXML();
    EXPECT_EQ(t->FXMLText, ed->FXMLText);
    // A write that fails says why and where (a full device here).
    const QString full = dir.path() + "/full.xml";
    ASSERT_TRUE(QFile::link("/dev/full", full));
    EXPECT_EQ(failureOf([&] { ed->SaveToFile(full); }), rtl::FileWriteErrorText(full, ENOSPC));

    // A character Windows-1251 cannot hold is reported, not replaced.
    ed->FPurpose = QString::fromUtf8("日本");
    ed->makeXML();
    EXPECT_TRUE(failureOf([&] { ed->SaveToFile(path); }).contains("Windows-1251"));

    EXPECT_EQ(failureOf([&] { ed->LoadFromFile(dir.path() + "/none.xml"); }),
              "Файл: " + dir.path() + "/none.xml не найден");
    QFile bad(dir.path() + "/bad.xml");
    bad.open(QIODevice::WriteOnly);
    bad.write("<ED101>");
    bad.close();
    EXPECT_TRUE(failureOf([&] { ed->LoadFromFile(bad.fileName()); }).startsWith("Ошибка XML парсера при загрузке:"));

    // A prefixed file loads only once the script sets the same prefix.
    QFile pref(dir.path() + "/pref.xml");
    pref.open(QIODevice::WriteOnly);
    pref.write("<ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"7\"/>");
    pref.close();
    EXPECT_TRUE(failureOf([&] { ed->LoadFromFile(pref.fileName()); }).startsWith("Класс документов: ed:ED101"));
    SetNSType(nstEd, "ed");
    EXPECT_EQ(dynamic_cast<test::TTestED101*>(ed->LoadFromFile(pref.fileName()).get())->FEDNo, 7);

    // An external entity is never loaded.
    QFile secret(dir.path() + "/secret.txt");
    secret.open(QIODevice::WriteOnly);
    secret.write("SECRET");
    secret.close();
    QFile xxe(dir.path() + "/xxe.xml");
    xxe.open(QIODevice::WriteOnly);
    xxe.write(("<!DOCTYPE ED101 [<!ENTITY x SYSTEM \"file://" + secret.fileName() +
               "\">]>"
               "<ED101 EDNo=\"1\"><Purpose>&x;</Purpose></ED101>")
                  .toUtf8());
    xxe.close();
    SetNSType(nstEd, "");
    const QString refused = failureOf([&] { ed->LoadFromFile(xxe.fileName()); });
    EXPECT_TRUE(refused.contains("объявление типа документа (<!DOCTYPE>)")) << refused.toStdString();
    EXPECT_FALSE(refused.contains("SECRET"));
}

TEST_F(Base, MembersByNameAndErrorMessage) {
    auto ed = CreateByCoClass("ED101");
    EXPECT_EQ(rtl::VarToStr(olecom::CallMethod(ed.get(), "Version")), "2.2.0.0.0");
    const QString g = rtl::VarToStr(olecom::CallMethod(ed.get(), "genGuid"));
    EXPECT_EQ(g.size(), 32);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(g).hasMatch());
    EXPECT_NE(g, rtl::VarToStr(olecom::CallMethod(ed.get(), "GENGUID")));

    olecom::PutProperty(ed.get(), "VCERTLocalPath", Variant(QStringLiteral("D:\\KEYS")));
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(ed.get(), "VCERTLocalPath")), "D:\\KEYS\\");
    olecom::PutProperty(ed.get(), "VCERTLocalPath", Variant(QStringLiteral("/tmp/keys")));
    EXPECT_EQ(G().VCERTLocalPath, "/tmp/keys/");

    olecom::PutProperty(ed.get(), "EnvelopeCompessed", Variant(true));
    olecom::PutProperty(ed.get(), "EnvelopeCrypted", Variant(2));
    EXPECT_TRUE(G().EnvelopeCompessed && G().EnvelopeCrypted);
    olecom::PutProperty(ed.get(), "EnvelopeCrypted", Variant(0));
    EXPECT_FALSE(olecom::GetProperty(ed.get(), "EnvelopeCrypted").ToBoolean());

    olecom::PutProperty(ed.get(), "EncryptParam", Variant(5));
    EXPECT_EQ(olecom::GetProperty(ed.get(), "EncryptParam").ToInteger(), 0);
    olecom::PutProperty(ed.get(), "EncryptParam", Variant(1));
    EXPECT_TRUE(G().EncryptParamFlag);

    // makeED of a class without its own: a failed call with the text and ProgID.
    EDPtr noReplies = CreateByCoClass("ED108");
    try {
        olecom::CallMethod(noReplies.get(), "makeED", {Variant(7)});
        FAIL();
    } catch (const olecom::EOleError& e) {
        EXPECT_EQ(e.Message(), "У обьекта ED108 метод makeED виртуальный");
        EXPECT_EQ(e.Source(), "Paxel.ED108");
    }
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(ed.get(), "ErrorMessage")), "У обьекта ED108 метод makeED виртуальный");
    // The next call starts with an empty ErrorMessage.
    olecom::CallMethod(ed.get(), "Version");
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(ed.get(), "ErrorMessage")), "");
    EXPECT_THROW(olecom::CallMethod(ed.get(), "NoSuchMember"), olecom::EOleError);

    // A value a property cannot take names the property and the value; the
    // property keeps what it had.
    olecom::PutProperty(ed.get(), "Sum", Variant(rtl::Currency::FromRaw(150)));
    const struct {
        const char* property;
        Variant value;
        const char* text;
    } refused[] = {
        {"Sum", Variant(1e20),
         "Свойство Sum объекта ED101: значение '1E20' не переводится в сумму (вне допустимых пределов)"},
        {"EDNo", Variant(QStringLiteral("12a")),
         "Свойство EDNo объекта ED101: значение '12a' не переводится в целое число"},
        {"EDDate", Variant(QStringLiteral("2024-02-30")),
         "Свойство EDDate объекта ED101: значение '2024-02-30' не переводится в дату и время"},
    };
    for (const auto& r : refused) {
        try {
            olecom::PutProperty(ed.get(), QLatin1String(r.property), r.value);
            ADD_FAILURE() << r.property;
        } catch (const olecom::EOleError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(r.text));
            EXPECT_EQ(e.Source(), "Paxel.ED101");
        }
    }
    EXPECT_EQ(olecom::GetProperty(ed.get(), "Sum").ToCurrency().Raw, 150);
}

TEST_F(Base, ReferenceIdentityElements) {
    auto ref = CreateAs<TEDRefID>("EDRefID");
    XmlElem e = ref->makeXML();
    EXPECT_EQ(xml::Serialize(e.node), "<EDRefID/>");
    ref->FEDNo = -15;
    ref->FEDDate = ParseXMLDateTime("2015-03-02T10:11:12");
    ref->FEDAuthor = "A1";
    EXPECT_EQ(xml::Serialize(ref->makeXML().node), "<EDRefID EDNo=\"-15\" EDDate=\"2015-03-02\" EDAuthor=\"A1\"/>");
    EXPECT_DOUBLE_EQ(ref->FEDDate, rtl::EncodeDateTime(2015, 3, 2, 10, 11, 12, 0));
    ref->FEDType = edtInitialED;
    EXPECT_EQ(xml::QName(ref->makeXML().node), "InitialED");

    auto other = CreateAs<TEDRefID>("EDRefID");
    other->FEDNo = 3;
    other->readXML(ParseToElem("<X EDAuthor=\"B\"/>").node);
    EXPECT_EQ(other->FEDNo, 3);
    EXPECT_EQ(other->FEDAuthor, "B");
    other->readXML(nullptr);
    EXPECT_FALSE(failureOf([&] { other->readXML(ParseToElem("<X EDNo=\"1z\"/>").node); }).isEmpty());

    auto init = CreateAs<TInitialPacketED>("InitialPacketED");
    init->FEDNo = "000123";
    EXPECT_EQ(xml::Serialize(init->makeXML().node), "<InitialPacketED EDNo=\"000123\"/>");
}

TEST_F(Base, FormatXmlOneElementPerLine) {
    auto ed = CreateByCoClass("ED101");
    ed->FXMLText =
        "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?><A x=\"1\"><B><C>t</C></B><D/></A>";
    ed->formatXML();
    EXPECT_EQ(ed->FXMLText, "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\r\n"
                            "<A x=\"1\">\r\n  <B>\r\n    <C>t</C>\r\n  </B>\r\n  <D/>\r\n</A>");
}

TEST_F(Base, FixedDispatchIdsOfTheBaseInterfaces) {
    // IEDBase holds 201 to 240, IEDRefID adds 301 to 303; each id names one
    // member and calls reach it by id as by name.
    auto ref = CreateByCoClass("EDRefID");
    const olecom::DispatchTable& t = ref->Table();
    for (int id = 201; id <= 241; ++id) EXPECT_GE(t.findDispId(id), 0) << id;
    const struct {
        int id;
        const char* name;
    } named[] = {{201, "XMLText"}, {203, "EDType"}, {205, "ErrorMessage"}, {234, "makeED"},  {240, "OIDSignKA"},
                 {241, "KeptXML"}, {301, "EDNo"},   {302, "EDDate"},       {303, "EDAuthor"}};
    for (const auto& n : named) EXPECT_EQ(t.at(t.findDispId(n.id)).name, QLatin1String(n.name)) << n.id;
    EXPECT_EQ(t.count(), 44);
    VariantList args{Variant(17)};
    ref->InvokeByID(t.findDispId(301), rtl::InvokeKind::PropertyPut, args);
    EXPECT_EQ(dynamic_cast<TEDRefID*>(ref.get())->FEDNo, 17);
}

TEST_F(Base, RefusesWhatCannotBeWritten) {
    // Kind 0 has no element: a library error, not a malformed document.
    auto ref = CreateByCoClass("EDRefID");
    olecom::PutProperty(ref.get(), "EDType", Variant(0));
    try {
        olecom::CallMethod(ref.get(), "makeXML");
        FAIL();
    } catch (const olecom::EOleError& e) {
        EXPECT_EQ(e.Message(), "Не задан тип ЭД (EDType = 0): обьект не может построить XML");
        EXPECT_EQ(e.Source(), "Paxel.EDRefID");
    }
    EXPECT_EQ(ErrorMessage(), "Не задан тип ЭД (EDType = 0): обьект не может построить XML");
    // A prefix that makes no XML name.
    auto ed = CreateByCoClass("ED101");
    SetNSType(nstEd, "a b");
    EXPECT_EQ(failureOf([&] { ed->makeXML(); }), "Недопустимое имя элемента XML: \"a b:ED101\"");
}
