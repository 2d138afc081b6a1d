// Signature envelope, header blocks, transport envelope, and the exchange
// between two processes.
#include "EDBase.h"
#include "EDFixture.h"
#include "EDModule.h"
#include "Envelope.h"
#include "Packet.h"
#include "TestED.h"
#include "TestKeys.h"

#include "olecom/Members.h"
#include "rtl/DateUtils.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace paxel;
using paxel::test::failureOf;

namespace {

// Takes messages through the layers of an exchange and compares the exact text, bytes and error
// messages at each one. An ED's text becomes the Base64 payload of a signature envelope, which in
// turn goes into the body of a transport envelope next to optional header blocks; reading goes the
// other way. The switches, prefixes and format version are global, so a test may change them
// midway, and the fixture resets them around each test. The last test runs the same path through a
// separate program, once per side.
class Envelopes : public test::EDFixture {
protected:
    // The base set-up resets the settings, so the OIDs have to be filled in after it. Only the
    // folders are made ready here; a test that signs or verifies calls test::UseKeyFolder itself.
    void SetUp() override {
        EDFixture::SetUp();
        UseKeyFolders();
        G().OIDSignKA = test::kOidKA;
        G().OIDSignZK = test::kOidZK;
        G().OIDEncrypt = test::kOidEnc;
    }
    // The sum is 10000 raw, or 100 kopecks. The text is built before returning because
    // makeSigEnvelope refuses an ED without one.
    static olecom::ComPtr<test::TTestED101> ed101(int no) {
        auto ed = CreateAs<test::TTestED101>("ED101");
        ed->FEDNo = no;
        ed->FSum = rtl::Currency::FromRaw(100 * 100);
        ed->FPurpose = QString::fromUtf8("Назначение ") + QString::number(no);
        ed->makeXML();
        return ed;
    }
    // makeSigEnvelope returns a base pointer; the new ComPtr keeps the object alive once p is
    // gone.
    static olecom::ComPtr<TSigEnvelope> sigOf(TEDBase* ed) {
        auto p = ed->makeSigEnvelope();
        return olecom::ComPtr<TSigEnvelope>(dynamic_cast<TSigEnvelope*>(p.get()));
    }
};

// The payload is this declaration followed directly by the ED's text; a saved file has a line
// break between the two.
const QString kDecl = QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>");

} // namespace

TEST_F(Envelopes, SignatureEnvelopeBuildSignVerify) {
    auto blank = CreateAs<test::TTestED101>("ED101");
    EXPECT_EQ(failureOf([&] { blank->makeSigEnvelope(); }),
              "У обьекта: ED101 XMLText - не заполненно,\r\nвозможно не был вызван метод makeXML");
    auto ed108 = CreateByCoClass("EDRefID");
    // The object has a text, so the first check passes and the refusal comes from its type alone.
    ed108->FEDType = edtED108;
    ed108->FXMLText = "<ED108/>";
    EXPECT_EQ(failureOf([&] { ed108->makeSigEnvelope(); }), "В конверт можно вставлять только обьекты ЭД/Пакет ЭД");

    auto ed = ed101(1);
    const QString edText = ed->FXMLText;
    auto sig = sigOf(ed.get());
    sig->makeXML();
    const QString built = sig->FXMLText;
    sig->makeXML(); // building twice gives the same text, the ED is left alone
    EXPECT_EQ(sig->FXMLText, built);
    EXPECT_EQ(ed->FXMLText, edText);
    const QString prefix = "<SigEnvelope xmlns=\"urn:cbr-ru:dsig:env:v1.1\"><SigContainer>"
                           "<MACValue xmlns=\"urn:cbr-ru:dsig:v1.1\"/></SigContainer><Object>";
    ASSERT_TRUE(built.startsWith(prefix));
    XmlElem builtXml = ParseToElem(built);
    const QString object = xml::Text(xml::FindDescendant(builtXml.node, "Object"));
    EXPECT_TRUE(object.contains("\r\n")); // lines of 76 characters
    // Decoded by Qt's own decoder (which skips the line breaks).
    EXPECT_EQ(QByteArray::fromBase64(object.toLatin1()), ToBytes(kDecl + edText));

    // The fixture has made the key folders but started no signature engine, so even a built
    // envelope cannot be signed yet.
    EXPECT_EQ(failureOf([&] { sig->Sign(); }), "Не произведена инициализация \"СКАД Сигнатура\"");
    test::UseKeyFolder(keys->sender);
    EXPECT_EQ(failureOf([&] { sig->Verify(); }), "Конверт не подписан"); // built, not signed
    // The envelope still holds the old payload while the ED has a new text. Sign notices the
    // difference and refuses, until makeXML takes the new text in.
    ed->FPurpose = "changed";
    ed->makeXML();
    EXPECT_EQ(failureOf([&] { sig->Sign(); }), "После метода makeXML у конверта был переназначен ЭД/Пакет ЭД");
    sig->makeXML();
    sig->Sign();

    // Receiving side: the content is reachable once the signature checks out.
    test::UseKeyFolder(keys->receiver);
    auto got = CreateAs<TSigEnvelope>("SigEnvelope");
    got->readXML(ParseToElem(sig->FXMLText).node);
    // Get_EDObject is closed until Verify succeeds, while EDObjectUnverified gives the parsed
    // content at any time.
    EXPECT_TRUE(failureOf([&] { got->Get_EDObject(); }).startsWith("Содержимое конверта не проверено"));
    EXPECT_EQ(dynamic_cast<test::TTestED101*>(got->EDObjectUnverified().get())->FPurpose, "changed");
    EXPECT_TRUE(got->Verify());
    EXPECT_EQ(got->Get_EDObject()->FEDType, edtED101);
    // By name, as a script does it.
    EXPECT_TRUE(olecom::GetProperty(got.get(), "Verified").ToBoolean());

    // A changed signature fails; so does a text changed after reading and
    // a text without a container.
    auto bad = CreateAs<TSigEnvelope>("SigEnvelope");
    bad->readXML(ParseToElem(sig->FXMLText).node);
    QString t = bad->FXMLText;
    // The opening tag with its namespace takes 39 characters, so offset 60 lands 21 characters
    // into the signature's Base64. Swapping A and B changes the value but leaves it valid Base64.
    const int at = t.indexOf("<MACValue") + 60;
    t[at] = t[at] == QChar('A') ? QChar('B') : QChar('A');
    bad->FXMLText = t;
    EXPECT_FALSE(failureOf([&] { bad->Verify(); }).isEmpty());
    EXPECT_FALSE(bad->FVerified);
    // The container is there but the payload differs from the one read. The error names the
    // changed text, although the signature AAAA would not hold either.
    bad->FXMLText =
        "<SigEnvelope><SigContainer><MACValue>AAAA</MACValue></SigContainer><Object>AA==</Object></SigEnvelope>";
    EXPECT_EQ(failureOf([&] { bad->Verify(); }),
              "Текст конверта изменён после чтения: содержимое не соответствует подписи");
    // This payload differs from the one read too, yet the missing container is what gets reported.
    bad->FXMLText = "<SigEnvelope><Object>AA==</Object></SigEnvelope>";
    EXPECT_EQ(failureOf([&] { bad->Verify(); }), "У конверта нет контейнера с подписью");

    auto wrong = CreateAs<TSigEnvelope>("SigEnvelope");
    // A payload of a kind that envelopes do not take is refused while reading, before there is any
    // signature to check.
    const QString payload108 = QString::fromLatin1(Base64Encode(QByteArray("<ED108/>")));
    EXPECT_TRUE(failureOf([&] {
                    wrong->readXML(ParseToElem("<SigEnvelope><Object>" + payload108 + "</Object></SigEnvelope>").node);
                }).startsWith("Класс документов: ED108"));
}

TEST_F(Envelopes, HeaderBlocks) {
    auto mi = CreateAs<TMessageInfo>("MessageInfo");
    // A new block already carries its creation time, which varies from run to run, so only the
    // start and the end of the text are compared.
    QString text = xml::Serialize(mi->makeXML().node);
    EXPECT_TRUE(text.startsWith("<MessageInfo xmlns=\"urn:cbr-ru:msg:props:v1.1\"><CreateTime>")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Z</CreateTime></MessageInfo>"));
    // Zero means no time. With nothing left to write, the block shrinks to a bare element without
    // even its namespace.
    mi->FCreateTime = 0;
    EXPECT_EQ(xml::Serialize(mi->makeXML().node), "<MessageInfo/>");
    mi->FMessageType = 5;
    mi->FAckRequest = true;
    // This value is set but missing from the expected text: it is not written under the settings
    // in force here. Reading, further down, does take it.
    mi->FReceivedOnExternalMedium = "1";
    EXPECT_EQ(
        xml::Serialize(mi->makeXML().node),
        "<MessageInfo "
        "xmlns=\"urn:cbr-ru:msg:props:v1.1\"><MessageType>5</MessageType><AckRequest>true</AckRequest></MessageInfo>");

    auto in = CreateAs<TMessageInfo>("MessageInfo");
    // Upper-case TRUE counts as true, and the medium is kept as plain text whatever it says.
    in->readXML(ParseToElem("<MessageInfo><CreateTime>2015-03-07T10:20:30Z</CreateTime><AckRequest>TRUE</AckRequest>"
                            "<ReceivedOnExternalMedium>x</ReceivedOnExternalMedium></MessageInfo>")
                    .node);
    EXPECT_DOUBLE_EQ(in->FCreateTime, rtl::EncodeDateTime(2015, 3, 7, 10, 20, 30, 0)); // (the instant, in UTC)
    EXPECT_TRUE(in->FAckRequest);
    EXPECT_EQ(in->FReceivedOnExternalMedium, "x");
    // The same object is read a second time: the 0 has to replace the true left by the first read.
    in->readXML(ParseToElem("<MessageInfo><AckRequest>0</AckRequest></MessageInfo>").node);
    EXPECT_FALSE(in->FAckRequest);
    // An unknown word is an error and is not taken as false.
    EXPECT_FALSE(failureOf([&] {
                     in->readXML(ParseToElem("<MessageInfo><AckRequest>yes</AckRequest></MessageInfo>").node);
                 }).isEmpty());

    auto doc = CreateAs<TDocInfo>("DocInfo");
    doc->FDocType = "T";
    EXPECT_EQ(xml::Serialize(doc->makeXML().node),
              "<DocInfo xmlns=\"urn:cbr-ru:msg:props:v1.1\"><DocType>T</DocType></DocInfo>");
    // DocID is set last and EDRefID before it, but the output follows the block's fixed order:
    // DocType, EDRefID, DocID.
    BlockOf<TEDRefID>(doc.get(), "EDRefID")->FEDNo = 5;
    doc->FDocID = "D";
    EXPECT_EQ(xml::Serialize(doc->makeXML().node),
              "<DocInfo xmlns=\"urn:cbr-ru:msg:props:v1.1\"><DocType>T</DocType><EDRefID "
              "EDNo=\"5\"/><DocID>D</DocID></DocInfo>");

    // With a prefix set, the block and its children are all written under it, and the declaration
    // moves to xmlns:props.
    SetNSType(nstMsg, "props");
    auto seq = CreateAs<TSequenceInfo>("SequenceInfo");
    seq->FSequenceDate = rtl::EncodeDate(2015, 3, 7);
    EXPECT_EQ(xml::Serialize(seq->makeXML().node), "<props:SequenceInfo "
                                                   "xmlns:props=\"urn:cbr-ru:msg:props:v1.1\"><props:SequenceDate>2015-"
                                                   "03-07</props:SequenceDate></props:SequenceInfo>");
    auto back = CreateAs<TSequenceInfo>("SequenceInfo");
    back->readXML(ParseToElem(xml::Serialize(seq->makeXML().node)).node);
    EXPECT_EQ(back->FSequenceDate, seq->FSequenceDate);
}

TEST_F(Envelopes, TransportEnvelope) {
    auto env = CreateAs<TEnvelope>("Envelope");
    EXPECT_EQ(failureOf([&] { env->makeXML(); }),
              "У служебного конверта, обьект конверт (SigEnvelope) - не инициализирован");
    // The block is made on first use and kept, so later calls return the same object and values
    // set through it are not lost.
    EXPECT_EQ(env->MessageInfo().get(), env->MessageInfo().get());

    auto ed = ed101(3);
    auto sig = sigOf(ed.get());
    // The envelope is built but not signed: the transport envelope takes it as it is, so this test
    // needs no keys.
    sig->makeXML();
    env->FSigEnvelope = sig;
    // The creation time would be enough to make a Header, so it is cleared to leave the block
    // empty.
    env->MessageInfo()->FCreateTime = 0;
    env->makeXML();
    // No header content: no Header; the payload is the signed bytes.
    EXPECT_TRUE(
        env->FXMLText.startsWith("<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body><SigEnvelope"));
    XmlElem e = ParseToElem(env->FXMLText);
    QByteArray payload = QByteArray::fromBase64(xml::Text(xml::FindDescendant(e.node, "Object")).toLatin1());
    EXPECT_EQ(payload, ToBytes(kDecl + ed->FXMLText));

    // Compressed: length + zlib stream of the same bytes.
    G().EnvelopeCompessed = true;
    // One filled field brings the Header back, and the compression switch affects only the
    // payload, not the header.
    env->MessageInfo()->FSendTo = "uic";
    env->makeXML();
    e = ParseToElem(env->FXMLText);
    EXPECT_TRUE(env->FXMLText.contains(
        "<Header><MessageInfo xmlns=\"urn:cbr-ru:msg:props:v1.1\"><To>uic</To></MessageInfo></Header>"));
    const QString objectText = xml::Text(xml::FindDescendant(e.node, "Object"));
    payload = QByteArray::fromBase64(objectText.toLatin1());
    // Inflated by zlib itself: 4-byte little-endian length, then the stream.
    const QByteArray plain = ToBytes(kDecl + ed->FXMLText);
    // Guards the reads of the four length bytes and the size - 4 below.
    ASSERT_GT(payload.size(), 4);
    const auto* head = reinterpret_cast<const unsigned char*>(payload.constData());
    // The lowest byte comes first: a text of 300 bytes starts with 2C 01 00 00. The last byte is
    // cast before the shift because a set top bit would not fit into a signed int.
    EXPECT_EQ(quint32(head[0] | head[1] << 8 | head[2] << 16 | quint32(head[3]) << 24), quint32(plain.size()));
    QByteArray inflated(plain.size(), Qt::Uninitialized);
    // uncompress takes the buffer's size in this variable and puts the number of bytes written in
    // its place.
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedSize,
                         reinterpret_cast<const Bytef*>(payload.constData() + 4), uLong(payload.size() - 4)),
              Z_OK);
    EXPECT_EQ(inflated.left(int(inflatedSize)), plain);

    auto in = CreateAs<TEnvelope>("Envelope");
    in->readXML(e.node);
    EXPECT_EQ(in->FMessageInfo->FSendTo, "uic");
    // The signature envelope can be reached without verifying; its content is available here only
    // through the unverified accessor, as nothing was signed.
    EXPECT_EQ(dynamic_cast<test::TTestED101*>(in->Get_SigEnvelope()->EDObjectUnverified().get())->FEDNo, 3);
    // The caller's document stays as received.
    EXPECT_EQ(xml::Text(xml::FindDescendant(e.node, "Object")), objectText);

    // The signature envelope is set only to one of ours (nothing clears it).
    try {
        // A DOM element is an object, but not a signature envelope of this library, so the
        // conversion fails and the error carries the envelope's name as its source.
        olecom::PutProperty(in.get(), "SigEnvelope", ElemToVariant(e));
        FAIL();
    } catch (const olecom::EOleError& err) {
        EXPECT_EQ(err.Message(), "Interface not supported");
        EXPECT_EQ(err.Source(), "Paxel.Envelope");
    }
    // The failed assignment left the earlier value in place.
    EXPECT_TRUE(in->FSigEnvelope);
    // Being an object of this library is not enough: an ED is refused as well.
    EXPECT_THROW(olecom::PutProperty(in.get(), "SigEnvelope", olecom::Conv<EDPtr>::to(EDPtr(ed.get()))),
                 olecom::EOleError);
    // An empty Variant is accepted and clears the property.
    olecom::PutProperty(in.get(), "SigEnvelope", Variant());
    EXPECT_FALSE(in->FSigEnvelope);

    // Read with the wrong switches: a clear failure of the decompressor.
    G().EnvelopeCompessed = false;
    // The payload is written plain and then read with compression on, so its first four bytes are
    // taken for a length and the rest for a zlib stream.
    env->makeXML();
    G().EnvelopeCompessed = true;
    EXPECT_TRUE(failureOf([&] {
                    CreateAs<TEnvelope>("Envelope")->readXML(ParseToElem(env->FXMLText).node);
                }).startsWith("Ошибка распаковки данных"));
    // The root's name is checked, so a Body on its own is not accepted as an envelope.
    EXPECT_EQ(failureOf([&] { CreateAs<TEnvelope>("Envelope")->readXML(ParseToElem("<Body/>").node); }),
              "Попытка загрузить в обьект Envelope - Node c именем: Body");

    // From format 2.4.9.1 on the other blocks are built (empty ones pruned).
    SetFormatVer("2.4.9.1");
    G().EnvelopeCompessed = false;
    sig->makeXML();
    // The later format moves the header blocks to the v1.3 namespace. The DocInfo block has no
    // content and must not appear between the two expected ones.
    env->SequenceInfo()->FSequenceNumber = "1";
    env->makeXML();
    EXPECT_TRUE(env->FXMLText.contains(
        "</MessageInfo><SequenceInfo "
        "xmlns=\"urn:cbr-ru:msg:props:v1.3\"><SequenceNumber>1</SequenceNumber></SequenceInfo></Header>"));
}

TEST_F(Envelopes, TwoProcessExchange) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/packet.xml";
    // Returns the tool's exit code, or -1 if it crashed, so a crash cannot pass for the code 2 of
    // a reported failure.
    auto run = [](const QStringList& args, QString* out, QString* err) {
        QProcess p;
        p.start(QStringLiteral(PAXEL_E2E_TOOL), args);
        p.waitForFinished(60000);
        *out = QString::fromUtf8(p.readAllStandardOutput());
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString sent, received, err;
    ASSERT_EQ(run({"send", keys->sender, file}, &sent, &err), 0) << err.toStdString();
    EXPECT_TRUE(sent.contains(QString::fromUtf8("Налог & сбор <НДС>")));
    // Each message line starts with "ed" and the prefixed element name. The packet's line comes
    // first, so all three have a line break before them.
    EXPECT_EQ(sent.count("\ned ed:ED101"), 3) << sent.toStdString();

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<Envelope"));
    EXPECT_FALSE(bytes.contains("ED101")); // compressed and encrypted

    ASSERT_EQ(run({"receive", keys->receiver, file}, &received, &err), 0) << err.toStdString();
    // Both sides print through the same function, so this one comparison covers the packet's
    // fields and those of every message.
    EXPECT_EQ(received, sent);

    // One changed byte inside the payload: the receiver fails clearly.
    QByteArray tampered = bytes;
    // The tag takes 8 characters, so this lands 192 characters into the payload. The swap between
    // A and B keeps it valid Base64, and the failure comes from decryption rather than decoding.
    const int at = tampered.indexOf("<Object>") + 200;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    QFile t(dir.path() + "/tampered.xml");
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(tampered);
    t.close();
    // Exit code 2 means that the tool caught the error and reported it.
    EXPECT_EQ(run({"receive", keys->receiver, t.fileName()}, &received, &err), 2);
    EXPECT_TRUE(err.startsWith(QString::fromUtf8("Сбой дешифрации пакета"))) << err.toStdString();

    // A process that is not the addressee cannot read it either.
    EXPECT_EQ(run({"receive", keys->outsider, file}, &received, &err), 2);
    // Only the presence of a message is required here, not its wording.
    EXPECT_FALSE(err.isEmpty());
}
