// Canonical form, signatures, encryption, schema validation.
#include "EDBase.h"
#include "EDFixture.h"
#include "EDModule.h"
#include "TestED.h"
#include "TestKeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace paxel;
using paxel::test::failureOf;

namespace {

// Runs real signing, encryption and schema checks on small ED101 documents. Tests feed text in
// through FXMLText and switch key folder, OIDs and format version to play sender, receiver, bank
// or outsider. That state lies outside the document objects, so the order of the switches matters:
// each Sign or Verify works with whatever folder and OID are current at the call.
class Sign : public test::EDFixture {
protected:
    void SetUp() override {
        EDFixture::SetUp();
        // Makes the key folders available but does not start the signing engine:
        // SignVerifyAndTamper relies on SignMem still failing as uninitialised right after this.
        UseKeyFolders();
    }
    // Canonical text of a given XMLText, as the UTF-8 bytes.
    static QByteArray canon(const QString& text) {
        // A new object for each text, with FXMLText assigned directly, so the result depends on
        // the text and the current settings and not on document fields.
        auto ed = CreateByCoClass("ED101");
        ed->FXMLText = text;
        return ed->CanonicalBytes();
    }
    // Builds a document from fields, then turns it into text with makeXML. The namespace follows
    // the format version in force: v2.0 after SetFormatVer("2.1.0"), v1.1 in the schema tests,
    // which leave the version alone. Call SetFormatVer first if the test depends on it.
    olecom::ComPtr<test::TTestED101> newEd(int no = 5) {
        auto ed = CreateAs<test::TTestED101>("ED101");
        ed->FEDNo = no;
        ed->FEDDate = ParseXMLDateTime("2015-01-02");
        // Raw 100000 comes out as Sum="1000" in the text that SignVerifyAndTamper compares.
        ed->FSum = rtl::Currency::FromRaw(100000);
        // Cyrillic, an ampersand and angle brackets make signing and verifying pass through both
        // UTF-8 encoding and escaping.
        ed->FPurpose = QString::fromUtf8("Назначение & <платежа>");
        ed->makeXML();
        return ed;
    }
};

} // namespace

TEST_F(Sign, CanonicalFormGoldens) {
    SetFormatVer("2.1.0");
    // With no prefix configured, ed: counts as part of the name, so ed:ED101 becomes n1:ed:ED101.
    // Attributes are sorted, which puts EDDate before EDNo, and the ampersand in element text is
    // written bare.
    const QString example =
        QString::fromUtf8("<ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" EDNo=\"5\" EDDate=\"2015-01-02\">"
                          "<ed:Purpose>a &amp; b</ed:Purpose></ed:ED101>");
    // Only the process's own prefix is removed.
    EXPECT_EQ(canon(example),
              QByteArray("<n1:ed:ED101 xmlns:n1=\"urn:cbr-ru:ed:v2.0\" EDDate=\"2015-01-02\" EDNo=\"5\">"
                         "<n1:ed:Purpose>a & b</n1:ed:Purpose></n1:ed:ED101>"));
    // Once ed is the configured prefix it is stripped before n1 is put on, so the same input gives
    // n1:ED101.
    SetNSType(nstEd, "ed");
    EXPECT_EQ(canon(example), QByteArray("<n1:ED101 xmlns:n1=\"urn:cbr-ru:ed:v2.0\" EDDate=\"2015-01-02\" EDNo=\"5\">"
                                         "<n1:Purpose>a & b</n1:Purpose></n1:ED101>"));
    // The samples below use the default namespace, so the prefix goes back to empty.
    SetNSType(nstEd, "");

    // Escaping; an empty element; foreign declarations and a nested ED
    // declaration dropped; signatures at any depth removed; UTF-8 out.
    const QString text = QString::fromUtf8(
        "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" xmlns:x=\"urn:other\" A=\"q&quot;t&#9;c&#13;&#10;l\">"
        "<SigValue xmlns=\"urn:cbr-ru:dsig:v1.1\">AAAA</SigValue>"
        "<P>a&lt;b&gt;c&#13;&#10;d</P><E/><Inner xmlns=\"urn:cbr-ru:ed:v2.0\"><SigValue>x</SigValue>Ж</Inner></ED101>");
    // In the attribute the tab becomes a space and the CR LF pair becomes a single space, while in
    // element text CR LF becomes a plain LF. Angle brackets stay escaped, E is written with
    // separate start and end tags, and both SigValue elements vanish although they sit in
    // different namespaces.
    EXPECT_EQ(canon(text),
              QString::fromUtf8("<n1:ED101 xmlns:n1=\"urn:cbr-ru:ed:v2.0\" A=\"q&quot;t c l\">"
                                "<n1:P>a&lt;b&gt;c\nd</n1:P><n1:E></n1:E><n1:Inner>Ж</n1:Inner></n1:ED101>")
                  .toUtf8());

    // Attribute order: one fixed collation on every machine. Ordinal byte
    // order would give A, Field10, Field1, Sum, SumX, _u, b, Ё, Е.
    const QString attrs = QString::fromUtf8(
        "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" b=\"1\" SumX=\"4\" Sum=\"3\" Field10=\"5\" Field1=\"6\" A=\"2\" "
        "_u=\"7\" Ё=\"8\" Е=\"9\"/>");
    // The expected order puts the underscore first, ignores case (A, b, Field1), places a shorter
    // name before its extension (Field1, Field10) and sorts Latin before Cyrillic, with Е ahead of
    // Ё. Changing this order changes the signed bytes, so signatures made with the old order would
    // no longer match.
    EXPECT_EQ(canon(attrs),
              QString::fromUtf8("<n1:ED101 xmlns:n1=\"urn:cbr-ru:ed:v2.0\" _u=\"7\" A=\"2\" b=\"1\" Field1=\"6\" "
                                "Field10=\"5\" Sum=\"3\" SumX=\"4\" Е=\"9\" Ё=\"8\"></n1:ED101>")
                  .toUtf8());

    // Kinds outside the canonical set are refused.
    auto ref = CreateByCoClass("EDRefID");
    ref->FXMLText = "<EDRefID/>";
    EXPECT_TRUE(failureOf([&] { ref->Canonicalize(); }).startsWith("В библиотеке канонизация только для ЭД/Пакета ЭД"));
}

TEST_F(Sign, SignVerifyAndTamper) {
    SetFormatVer("2.1.0");
    G().OIDSignZK = test::kOidZK;
    auto ed = newEd();
    // These two checks must come before the first UseKeyFolder, which starts the engine. The two
    // messages differ in their quotation marks, and both spellings are fixed here.
    EXPECT_EQ(failureOf([&] { ed->SignMem("x"); }), "Не произведена инициализация \"СКАД Сигнатура\"");
    EXPECT_EQ(failureOf([&] { ed->VerifyMem("x", "y"); }), "Не произведена инициализация СКАД Сигнатура");

    test::UseKeyFolder(keys->sender);
    G().SignType = stNone;
    const QString unsignedText = ed->FXMLText;
    // With stNone, Sign returns false instead of throwing and leaves the text as it was. Verify,
    // in contrast, throws on an unsigned document.
    EXPECT_FALSE(ed->Sign());
    EXPECT_EQ(ed->FXMLText, unsignedText);
    EXPECT_FALSE(ed->Signed());
    EXPECT_EQ(ed->SignValue(), "");
    EXPECT_EQ(failureOf([&] { ed->Verify(); }), "Документ: ED101 - не подписан.");
    {
        // the message names the object's kind, not whatever root the text has
        auto other = CreateByCoClass("ED101");
        other->FXMLText = "<x:ED101 xmlns:x=\"urn:cbr-ru:ed:v2.0\"><x:P>1</x:P></x:ED101>";
        EXPECT_EQ(failureOf([&] { other->Verify(); }), "Документ: ED101 - не подписан.");
    }

    G().SignType = stED;
    ASSERT_TRUE(ed->Sign());
    ed->Sign(); // an earlier signature is replaced
    EXPECT_TRUE(ed->Signed());
    // Two calls to Sign still leave one SigValue, and the check below shows it placed as the first
    // child of the root.
    EXPECT_EQ(ed->FXMLText.count("<SigValue"), 1);
    EXPECT_TRUE(
        ed->FXMLText.startsWith("<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"5\" EDDate=\"2015-01-02\" Sum=\"1000\" "
                                "TransKind=\"01\" Priority=\"0\">"
                                "<SigValue xmlns=\"urn:cbr-ru:dsig:v1.1\">"));
    EXPECT_FALSE(ed->SignValue().isEmpty());

    // The receiver checks it with its own folder: the signer's certificate
    // must be anchored in the receiver's local directory.
    test::UseKeyFolder(keys->receiver);
    // The receiving object gets the text alone and no fields, so verification has to work from
    // FXMLText.
    auto got = CreateByCoClass("ED101");
    got->FXMLText = ed->FXMLText;
    EXPECT_TRUE(got->Verify());
    // One changed digit in a root attribute alters the canonical bytes. The failure arrives as an
    // exception, and its text stays readable through ErrorMessage().
    got->FXMLText.replace("EDNo=\"5\"", "EDNo=\"6\"");
    EXPECT_EQ(failureOf([&] { got->Verify(); }), "Подпись неверна");
    EXPECT_EQ(ErrorMessage(), "Подпись неверна");

    // A message the bank signed with its own key: the certificate carries the
    // bank's OID, not our signing OIDs, and is trusted by the receiver's local
    // directory; it verifies whatever our own OIDs are.
    test::UseKeyFolder(keys->bank);
    // Signing picks the certificate by this OID, so it must name the bank's one while the bank
    // signs. It is put back before the receiver verifies, to show that verification does not need
    // it.
    G().OIDSignZK = test::kOidBank;
    auto fromBank = newEd();
    ASSERT_TRUE(fromBank->Sign());
    G().OIDSignZK = test::kOidZK;
    test::UseKeyFolder(keys->receiver);
    got->FXMLText = fromBank->FXMLText;
    EXPECT_TRUE(got->Verify());
    // The sender does not trust the bank's certificate: there it fails.
    test::UseKeyFolder(keys->sender);
    // The text is the one that has just verified; only the key folder differs, so the trust
    // decision comes from the local directory in use.
    EXPECT_TRUE(failureOf([&] { got->Verify(); }).contains("не найден в локальном справочнике"));
    test::UseKeyFolder(keys->receiver);

    // A signature by a certificate the receiver does not trust.
    G().OIDSignZK = test::kOidZK;
    test::UseKeyFolder(keys->outsider);
    auto foreign = newEd();
    // The result is not asserted here, but an unsigned text would make Verify report a missing
    // signature and the message check below would fail.
    foreign->Sign();
    test::UseKeyFolder(keys->receiver);
    got->FXMLText = foreign->FXMLText;
    EXPECT_TRUE(failureOf([&] { got->Verify(); }).contains("не найден в локальном справочнике"));
}

TEST_F(Sign, CertificatesByOidAndEngineStart) {
    auto ed = newEd();
    QTemporaryDir empty;
    // The temporary QFile closes at the end of the statement and leaves an empty x.pse behind, so
    // the next start finds the personal directory file and stops at the missing local one.
    QFile(empty.path() + "/x.pse").open(QIODevice::WriteOnly);
    // Starting a running engine does nothing, so it has to be shut down before a new folder can be
    // tried.
    VCERTUninitialize();
    SetVCERTLocalPath(empty.path());
    EXPECT_EQ(failureOf([] { VCERTInitialize(); }),
              "Не найден файл (ЛС) локального справочника: " + G().VCERTLocalPath + "*.gdbm");
    // This folder has neither file, and the .pse message is the one reported, so that file is
    // looked for first.
    SetVCERTLocalPath(empty.path() + "/none");
    EXPECT_TRUE(failureOf([] { VCERTInitialize(); }).startsWith("Не найден файл (ПСП) персонального справочника"));
    // Now both files exist but are empty. The search for files succeeds and the failure comes from
    // the engine itself, with its code in the message.
    QFile(empty.path() + "/x.gdbm").open(QIODevice::WriteOnly);
    SetVCERTLocalPath(empty.path());
    const QString initFailure = failureOf([] { VCERTInitialize(); });
    EXPECT_TRUE(initFailure.startsWith("Ошибка инициализации (код 80A00004)\r\n")) << initFailure.toStdString();

    // The module passes no key password: a password-protected key folder is
    // refused at the start, with the engine's code and without the key.
    VCERTUninitialize();
    SetVCERTLocalPath(keys->locked);
    const QString lockedFailure = failureOf([] { VCERTInitialize(); });
    EXPECT_TRUE(lockedFailure.startsWith("Ошибка инициализации (код 80A00003)\r\n")) << lockedFailure.toStdString();

    test::UseKeyFolder(keys->sender);
    VCERTInitialize(); // a second start does nothing
    G().SignType = stED;
    // A configured OID without a certificate of our own is an error, never
    // a silent fall-back to the default key.
    G().OIDSignZK = "1.2.3.4";
    EXPECT_TRUE(
        failureOf([&] { ed->Sign(); }).startsWith("Не найден личный сертификат для подписи (ZK) по OID: 1.2.3.4"));
    // Changing the OID takes effect at once.
    G().OIDSignZK = test::kOidKA;
    // No engine restart lies between the failed Sign and this one, so the OID is looked up at
    // signing time.
    EXPECT_TRUE(ed->Sign());
    // The receiver's own OIDs take no part in checking it.
    test::UseKeyFolder(keys->receiver);
    for (const char* oid : {test::kOidKA, test::kOidZK, "1.2.3.4"}) {
        G().OIDSignZK = oid;
        EXPECT_TRUE(ed->Verify()) << oid;
    }
    G().OIDSignZK = test::kOidZK;
}

TEST_F(Sign, EncryptDecryptThroughMembers) {
    test::UseKeyFolder(keys->sender);
    G().OIDEncrypt = test::kOidEnc;
    auto ed = newEd();
    QByteArray all;
    // Every byte value from 0 to 255, three times over (768 bytes), so a loss at zero bytes or in
    // a text conversion would show up in the comparison.
    for (int i = 0; i < 256; ++i) all.append(char(i));
    const QString plain = FromBytes(all.repeated(3));
    // Called by name through dispatch, as an outside COM client would. OIDEncrypt selects the
    // recipient's certificate, and decryption then needs the receiver's folder.
    Variant enc = olecom::CallMethod(ed.get(), "EncryptMem", {Variant(plain)});
    test::UseKeyFolder(keys->receiver);
    EXPECT_EQ(rtl::VarToStr(olecom::CallMethod(ed.get(), "DecryptMem", {enc})), plain);

    QString broken = rtl::VarToStr(enc);
    // Flipping the lowest bit of one character near the end keeps the length the same, so the
    // content is damaged rather than cut short.
    broken[broken.size() - 3] = QChar(broken[broken.size() - 3].unicode() ^ 1);
    try {
        // A try block instead of failureOf, because the exception type is checked too: failures of
        // dispatch calls must arrive as EOleError. The code is in decimal here: 2157969488 is
        // 0x80A00050, whereas the start-up messages print theirs in hex.
        olecom::CallMethod(ed.get(), "DecryptMem", {Variant(broken)});
        FAIL();
    } catch (const olecom::EOleError& e) {
        EXPECT_TRUE(e.Message().startsWith("Сбой дешифрации пакета (Код 2157969488)\r\n")) << e.Message().toStdString();
    }
    G().OIDEncrypt = "1.2.3";
    EXPECT_EQ(failureOf([&] { ed->EncryptMem("x"); }), "Не найден сертификат получателя");
}

TEST_F(Sign, SchemaValidation) {
    QTemporaryDir sd;
    // Writes a schema file under the given name, replacing an existing one. The target namespace
    // is a separate argument so that the end of the test can make it disagree with the file name.
    auto write = [&](const QString& name, const QString& tns, const QString& body) {
        QFile f(sd.path() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + tns + "\" xmlns=\"" +
                 tns + "\" elementFormDefault=\"qualified\">" + body + "</xs:schema>")
                    .toUtf8());
    };
    // EDNo must be an integer and Purpose may be absent. The skipped anyAttribute lets through the
    // date, sum and other attributes that newEd writes without declaring them here.
    write("cbr_ed_v2.1.xsd", "urn:cbr-ru:ed:v1.1",
          "<xs:element name=\"ED101\"><xs:complexType><xs:sequence>"
          "<xs:element name=\"Purpose\" type=\"xs:string\" minOccurs=\"0\"/></xs:sequence>"
          "<xs:attribute name=\"EDNo\" type=\"xs:int\" use=\"required\"/>"
          "<xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element>");
    write("cbr_dsig_v1.1.xsd", "urn:cbr-ru:dsig:v1.1", "<xs:element name=\"SigValue\" type=\"xs:base64Binary\"/>");
    write("cbr_dsig_env_v1.1.xsd", "urn:cbr-ru:dsig:env:v1.1", "<xs:element name=\"SigEnvelope\"/>");
    write("cbr_msg_props_v1.1.xsd", "urn:cbr-ru:msg:props:v1.1", "<xs:element name=\"MessageInfo\"/>");

    auto ed = newEd();
    EXPECT_EQ(failureOf([&] { ed->Validate(); }), "Схемы Paxel не были загружены");
    // The other four schemas are already in place, so the soap-envelope mask is the one that finds
    // nothing. Files are found by mask, which is why v2.1 in a name can go with a v1.1 namespace.
    EXPECT_EQ(failureOf([&] { SetDirSchems(sd.path()); }),
              "Не найдена схема по маске: " + sd.path() + "/soap-envelope*.*");
    write("soap-envelope.xsd", QString::fromUtf16(kSoap12Namespace), "<xs:element name=\"Envelope\"/>");
    SetDirSchems(sd.path());

    EXPECT_TRUE(ed->Validate());
    ed->FXMLText.replace("EDNo=\"5\"", "EDNo=\"five\"");
    // A document that breaks the schema gives false, with details in LastValidationError().
    // Exceptions are for cases where validation cannot be carried out, such as schemas not loaded,
    // an unknown namespace or a missing file.
    EXPECT_FALSE(ed->Validate());
    EXPECT_TRUE(LastValidationError().reason.contains("EDNo")) << LastValidationError().reason.toStdString();
    EXPECT_EQ(LastValidationError().line, 1);
    // The same error must be readable through dispatch, as an object with errorCode and reason.
    Variant err = olecom::CallMethod(ed.get(), "ValidateError");
    EXPECT_NE(olecom::GetProperty(err.ToDispatch(), "errorCode").ToInteger(), 0);
    EXPECT_EQ(rtl::VarToStr(olecom::GetProperty(err.ToDispatch(), "reason")), LastValidationError().reason);

    ed->FXMLText = "<ED101 xmlns=\"urn:cbr-ru:ed:v9\" EDNo=\"1\"/>";
    EXPECT_EQ(failureOf([&] { ed->Validate(); }), "Пространство имён: urn:cbr-ru:ed:v9 нет в версии формата: 1.1.3");
    ed->FXMLText = "<ED101";
    // Text that is not well-formed counts as invalid and gives false, unlike the unknown namespace
    // above, which throws.
    EXPECT_FALSE(ed->Validate());

    EXPECT_EQ(failureOf([&] { ed->ValidateFile(sd.path() + "/none.xml"); }),
              "Файл: " + sd.path() + "/none.xml не найден");
    QFile bad(sd.path() + "/bad.xml");
    bad.open(QIODevice::WriteOnly);
    bad.write("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><ED101 xmlns=\"urn:cbr-ru:ed:v1.1\"/>");
    // Closing flushes the buffered bytes, so ValidateFile reads the whole file. It is rejected
    // because the required EDNo is missing.
    bad.close();
    EXPECT_FALSE(ed->ValidateFile(bad.fileName()));

    // A schema whose target namespace differs from the one it is added under.
    write("cbr_msg_props_v1.1.xsd", "urn:wrong", "<xs:element name=\"MessageInfo\"/>");
    // Loading must fail at SetDirSchems itself, before any document is validated.
    EXPECT_FALSE(failureOf([&] { SetDirSchems(sd.path()); }).isEmpty());
}

// Second tools agree: openssl checks our ZK signature over the canonical
// bytes, xmllint agrees with the schema validation.
TEST_F(Sign, IndependentChecks) {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (openssl.isEmpty() || xmllint.isEmpty()) GTEST_SKIP() << "openssl or xmllint missing";
    QTemporaryDir tmp;
    test::UseKeyFolder(keys->sender);
    G().OIDSignZK = test::kOidZK;
    G().SignType = stED;
    auto ed = newEd();
    ed->Sign();
    // The document is already signed, but the canonical form leaves SigValue out, so these are the
    // bytes the signature covers.
    const QByteArray data = ed->CanonicalBytes();
    const QByteArray sig = Base64Decode(ed->SignValue().toLatin1());
    // The file is closed when the helper returns, so openssl and xmllint see complete contents.
    // Writing to the same name again replaces the file.
    auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile f(tmp.path() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    const QString dataFile = put("data.bin", data);
    const QString sigFile = put("sig.der", sig);
    auto run = [](const QString& exe, const QStringList& args) {
        QProcess p;
        p.start(exe, args);
        p.waitForFinished(30000);
        return p.exitCode();
    };
    // The signature is detached, so the data goes in through -content. Without -binary openssl
    // would convert line endings and the digest would differ. The receiver's local directory file
    // serves directly as the list of trusted certificates, and -purpose any lifts the check on the
    // certificate's intended use.
    const QStringList verify = {"cms",
                                "-verify",
                                "-binary",
                                "-inform",
                                "DER",
                                "-in",
                                sigFile,
                                "-content",
                                dataFile,
                                "-CAfile",
                                keys->receiver + "b.gdbm",
                                "-purpose",
                                "any",
                                "-out",
                                tmp.path() + "/out"};
    EXPECT_EQ(run(openssl, verify), 0);
    // One extra byte under the same file name must make openssl refuse, which proves that the
    // success above depended on the content.
    put("data.bin", data + "x");
    EXPECT_NE(run(openssl, verify), 0);

    // Unlike the schema in SchemaValidation, Purpose is mandatory here, which gives the second
    // case below something to break.
    const QString xsd =
        put("ed.xsd",
            "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:cbr-ru:ed:v1.1\" "
            "elementFormDefault=\"qualified\"><xs:element name=\"ED101\"><xs:complexType><xs:sequence>"
            "<xs:element name=\"Purpose\" type=\"xs:string\"/></xs:sequence>"
            "<xs:attribute name=\"EDNo\" type=\"xs:int\" use=\"required\"/><xs:anyAttribute processContents=\"skip\"/>"
            "</xs:complexType></xs:element></xs:schema>");
    // Puts the ED schema under all five names first; the ns calls below then overwrite every one
    // except cbr_ed_v1.xsd.
    for (const char* name :
         {"cbr_ed_v1.xsd", "cbr_dsig_v1.xsd", "cbr_dsig_env_v1.xsd", "soap-envelope.xsd", "cbr_msg_props_v1.xsd"}) {
        QFile::copy(xsd, tmp.path() + "/" + name);
    }
    // Each namespace gets its own schema file; only the ED one matters here.
    auto ns = [&](const char* file, const QString& uri) {
        QFile f(tmp.path() + "/" + file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(
            ("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + uri + "\"/>").toUtf8());
    };
    ns("cbr_dsig_v1.xsd", "urn:cbr-ru:dsig:v1.1");
    ns("cbr_dsig_env_v1.xsd", "urn:cbr-ru:dsig:env:v1.1");
    ns("soap-envelope.xsd", QString::fromUtf16(kSoap12Namespace));
    ns("cbr_msg_props_v1.xsd", "urn:cbr-ru:msg:props:v1.1");
    SetDirSchems(tmp.path());
    // Only the first case is valid. The others lack Purpose, have a non-numeric EDNo, or carry an
    // undeclared Extra element, so the two validators are compared on both outcomes.
    const struct {
        const char* body;
    } cases[] = {
        {"<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\"><Purpose>x</Purpose></ED101>"},
        {"<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"1\"/>"},
        {"<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"z\"><Purpose>x</Purpose></ED101>"},
        {"<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\"><Purpose>x</Purpose><Extra/></ED101>"},
    };
    for (const auto& c : cases) {
        const QString file = put("case.xml", QByteArray("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>") + c.body);
        const bool ours = ed->ValidateFile(file);
        // xmllint exits with 0 only when the file validates. It gets ed.xsd directly, the same
        // schema our side loaded as cbr_ed_v1.xsd.
        const bool theirs = run(xmllint, {"--noout", "--schema", xsd, file}) == 0;
        EXPECT_EQ(ours, theirs) << c.body;
    }
}
