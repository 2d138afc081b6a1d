// A Pascal script drives the module as the exchange scripts do: creates an
// ED101 by ProgID, fills it by member names, signs it, saves it, and reads
// the file back; a load script reads an account statement and lists its
// transactions. The module is loaded by the COM-like runtime only.
#include "TestPki.h"

#include "olecom/OleCom.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"
#include "script/fsScript.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fs;
using rtl::Variant;

namespace {

// Must stay the same as the digits spliced into kSource for OIDSignZK. They are two separate
// literals, so a change to one has to be made in the other as well.
const char* const kOidZK = "1.2.643.100.901.1";

// The main block is empty, so executing the script calls neither function; the test invokes them
// by name. Build makes the XML before signing, and takes XMLText last so that it returns the
// signed text. Check reads every value from the object LoadFromFile returns, not from the one it
// created. It sets no key folder and makes no VCERTInitialize call of its own, but ends with
// VCERTUninitialize, so it belongs after Build.
const char* kSource = R"(
function Build(const KeyFolder, FileName: String): String;
var
  Ed, Payer: Variant;
begin
  Ed := CreateOleObject('Paxel.ED101');
  Ed.EDNo := 7;
  Ed.EDDate := EncodeDate(2015, 1, 2);
  Ed.Sum := 100.5;
  Ed.Priority := 5;
  Payer := Ed.Payer;
  Payer.Name := 'ООО Плательщик';
  Payer.Bank.BIC := '044525000';
  Ed.Payee.INN := '7700000002';
  Ed.Purpose := 'Оплата по счёту 7';
  Ed.makeXML;
  Ed.VCERTLocalPath := KeyFolder;
  Ed.OIDSignZK := ')"
                      "1.2.643.100.901.1"
                      R"(';
  Ed.VCERTInitialize;
  Ed.SignType := 1;
  Ed.Sign;
  Ed.SaveToFile(FileName);
  Result := Ed.XMLText;
end;

function Check(const FileName: String): String;
var
  Ed, Back: Variant;
begin
  Ed := CreateOleObject('Paxel.ED101');
  Back := Ed.LoadFromFile(FileName);
  if Back.Verify then
    Result := 'verified'
  else
    Result := 'not verified';
  Result := Result + ',' + IntToStr(Back.EDType) + ',' + Back.Payer.Name + ',' + IntToStr(Back.Priority);
  Back.VCERTUninitialize;
end;

begin
end.
)";

} // namespace

// The clarification base has a name in the type library but no factory: a
// script that creates it learns that the registered server makes no such
// objects, not that registering the server would help.
TEST(PaxelScript, AClassWithoutAFactoryIsNotTakenForAnUnregisteredOne) {
    // Registration comes first because the script finds the class only by its ProgID string; an
    // ASSERT stops the test here, since nothing below means anything without it.
    ASSERT_EQ(olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
    TfsScript script(fsGlobalUnit());
    // The creation sits in the main block, so Execute itself reaches it. The ProgID is a plain
    // string to the compiler, which is why Compile is expected to succeed and the failure to
    // appear at run time.
    script.Lines = QStringList{QStringLiteral("var E: Variant;"), QStringLiteral("begin"),
                               QStringLiteral("  E := CreateOleObject('Paxel.ESIDRequest');"), QStringLiteral("end.")};
    ASSERT_TRUE(script.Compile()) << script.ErrorMsg.toStdString();
    // The failure may arrive either in ErrorMsg or as a C++ exception. Both routes end in this one
    // string, so the checks below hold whichever way the runtime reports it.
    QString message;
    try {
        script.Execute();
        message = script.ErrorMsg;
    } catch (const std::exception& e) { message = QString::fromUtf8(e.what()); }
    EXPECT_TRUE(message.contains(QStringLiteral("Класс Paxel.ESIDRequest не создаётся: его сервер ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("зарегистрирован, но объектов этого класса не даёт")))
        << message.toStdString();
    // The advice to run the registration tool would mislead here, as the server is already
    // registered.
    EXPECT_FALSE(message.contains(QStringLiteral("qim-regsvr"))) << message.toStdString();
    EXPECT_EQ(olecom::UnregisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
}

TEST(PaxelScript, CreateFillSignSaveAndLoadAnED101) {
    ASSERT_EQ(olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);

    QTemporaryDir dir;
    using namespace crypto::testpki;
    Ca ca(QStringLiteral("Test Bank CA"));
    // The sender's certificate is issued with the OID that the script later gives as OIDSignZK.
    Party zk = ca.issue(QStringLiteral("Sender ZK"), {QLatin1String(kOidZK)});
    // The same string goes to writeKeyFolder and, through Build's first argument, to
    // VCERTLocalPath, so the module looks for keys exactly where they were written.
    const QString keys = dir.path() + QStringLiteral("/keys/");
    writeKeyFolder(keys, {zk}, {ca.certPem()}, QStringLiteral("a.pse"), QStringLiteral("a.gdbm"));
    const QString file = dir.path() + QStringLiteral("/ed101.xml");

    TfsScript script(fsGlobalUnit());
    // The source holds Cyrillic names, so it has to be decoded as UTF-8 before it is split into
    // lines.
    script.Lines = QString::fromUtf8(kSource).split(u'\n');
    ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
    script.Execute();
    // The array elements fill the script function's parameters by position: KeyFolder, then
    // FileName.
    const QString text =
        rtl::VarToStr(script.CallFunction(QStringLiteral("Build"), rtl::VarArrayOf({Variant(keys), Variant(file)})));
    // Checked before the text is examined, so that a script error is reported as such and not as a
    // puzzling mismatch in the XML.
    ASSERT_TRUE(script.ErrorMsg.isEmpty()) << script.ErrorMsg.toStdString();
    // The script sets Sum to 100.5 and the attribute holds it in hundredths: 100.5 * 100 = 10050.
    // TransKind is expected although the script never assigns it.
    EXPECT_TRUE(text.startsWith(QStringLiteral("<ED101 xmlns=\"urn:cbr-ru:ed:v1.1\" EDNo=\"7\" EDDate=\"2015-01-02\" "
                                               "Sum=\"10050\" TransKind=\"01\" Priority=\"5\">")))
        << text.toStdString();
    // Only the start of the tag is matched; whether the signature is good is left to Verify in
    // Check.
    EXPECT_TRUE(text.contains(QStringLiteral("<SigValue")));
    // One unbroken string also proves the order of the elements and that members left unset, such
    // as the payee's name, add nothing between them.
    EXPECT_TRUE(text.contains(QStringLiteral("<Payer><Name>ООО Плательщик</Name><Bank BIC=\"044525000\"/></Payer>"
                                             "<Payee INN=\"7700000002\"/><Purpose>Оплата по счёту 7</Purpose>")));

    // The file: declaration, CR LF, the signed text, in Windows-1251.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Whole contents are compared as bytes, so a trailing newline or a different encoding of the
    // Cyrillic text would fail.
    EXPECT_EQ(f.readAll(),
              rtl::StringToCp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n") + text));

    const QString checked =
        rtl::VarToStr(script.CallFunction(QStringLiteral("Check"), rtl::VarArrayOf({Variant(file)})));
    // The fields are the Verify outcome, EDType (1 for an ED101), the payer's name and the
    // priority, which shows that the values set in Build survive the round trip.
    EXPECT_EQ(checked, QStringLiteral("verified,1,ООО Плательщик,5"));
    EXPECT_EQ(olecom::UnregisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
}

namespace {

// Amounts are in hundredths. Only the first TransInfo has an EDRefID, so the other two cover
// reading a number through a missing child element.
const char* const kStatement =
    "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
    "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"12\" EDDate=\"2015-03-02\" EDAuthor=\"4525000000\" "
    "EDReceiver=\"4525000001\" AbstractDate=\"2015-03-02\" Acc=\"40702810000000000001\" EnterBal=\"100000\" "
    "OutBal=\"85050\"><TransInfo AccDocNo=\"5\" DC=\"1\" Sum=\"10050\" TurnoverKind=\"1\">"
    "<EDRefID EDNo=\"101\" EDDate=\"2015-03-02\" EDAuthor=\"4525000000\"/></TransInfo>"
    "<TransInfo AccDocNo=\"6\" DC=\"2\" Sum=\"25000\"/><TransInfo AccDocNo=\"7\" DC=\"1\" Sum=\"30000\"/>"
    "</ED211>";

// Transactions are indexed from 0 to Count - 1; with a Count of 0 the loop is skipped and only the
// account and opening balance are returned.
const char* kLoadSource = R"(
function ListStatement(const FileName: String): String;
var
  Loader, St, Line: Variant;
  I: Integer;
begin
  Loader := CreateOleObject('Paxel.ED211');
  St := Loader.LoadFromFile(FileName);
  Result := St.Acc + ' ' + FloatToStr(St.EnterBal) + ';';
  for I := 0 to St.Count - 1 do
  begin
    Line := St.TransInfo(I);
    Result := Result + Line.AccDocNo + ':' + Line.DC + ':' + FloatToStr(Line.Sum) + ':' +
      IntToStr(Line.EDRefID.EDNo) + ';';
  end;
end;

begin
end.
)";

} // namespace

TEST(PaxelScript, ALoadScriptListsTheTransactionsOfAStatement) {
    ASSERT_EQ(olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/ed211.xml");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The statement is pure ASCII, so its bytes are already valid Windows-1251 and need no
    // conversion.
    f.write(kStatement);
    // Closing flushes the buffered text; the script opens the same path while this QFile object is
    // still in scope.
    f.close();

    TfsScript script(fsGlobalUnit());
    script.Lines = QString::fromUtf8(kLoadSource).split(u'\n');
    ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
    script.Execute();
    const QString listed =
        rtl::VarToStr(script.CallFunction(QStringLiteral("ListStatement"), rtl::VarArrayOf({Variant(file)})));
    ASSERT_TRUE(script.ErrorMsg.isEmpty()) << script.ErrorMsg.toStdString();
    // Stored 100000 reads as 1000, 10050 as 100.5, 25000 as 250 and 30000 as 300. The last field
    // is the EDNo of EDRefID: 101 where it is present, 0 where it is absent.
    EXPECT_EQ(listed, QStringLiteral("40702810000000000001 1000;5:1:100.5:101;6:2:250:0;7:1:300:0;"));
    EXPECT_EQ(olecom::UnregisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
}

namespace {

// The guide's steps in a script: a packet at the 2021 album's version, the
// element makeXML gives, a prefixed file read with NSType, a fraction of a
// kopeck refused with ErrorMessage naming the attribute.
const char* kGuideSource = R"(
function Build(const FileName: String): String;
var
  Packet, Ed, E: Variant;
  I: Integer;
begin
  Packet := CreateOleObject('Paxel.PacketEPD');
  Packet.FormatVer := '2021.1.0';
  Packet.EDNo := 1;
  Packet.EDDate := EncodeDate(2026, 12, 1);
  Packet.EDAuthor := '4525000000';
  Packet.SystemCode := '02';
  for I := 1 to 2 do
  begin
    Ed := Packet.addEDType(1);
    Ed.EDNo := I;
    Ed.EDDate := EncodeDate(2026, 12, 1);
    Ed.EDAuthor := '4525000000';
    Ed.Sum := 100.5 * I;
    Ed.Priority := 5;
    Ed.SystemCode := '02';
    Ed.SessionID := '7';
    Ed.AccDoc.AccDocNo := '1';
    Ed.AccDoc.AccDocDate := EncodeDate(2026, 11, 30);
    Ed.Payer.Name := 'Плательщик';
    Ed.Payer.Bank.BIC := '044525225';
    Ed.Payee.Name := 'Получатель';
    Ed.Payee.Bank.BIC := '044525545';
    Ed.Purpose := 'Оплата';
    Ed.DepartmentalInfo.DrawerStatus := '01';
  end;
  E := Packet.makeXML;
  Packet.SaveToFile(FileName);
  Result := E.nodeName + ' ' + IntToStr(E.childNodes.length) + ' ' + Packet.XMLText;
  Packet.FormatVer := '1.1.3';
end;

function LoadPrefixed(const FileName: String): String;
var
  St: Variant;
begin
  St := CreateOleObject('Paxel.ED211');
  St.NSType[0] := 'ed';
  St := St.LoadFromFile(FileName);
  St.NSType[0] := '';
  Result := St.Acc + ' ' + FloatToStr(St.OutBal);
end;

function LoadRefused(const FileName: String): String;
var
  St: Variant;
begin
  St := CreateOleObject('Paxel.ED211');
  try
    St.LoadFromFile(FileName);
    Result := 'loaded';
  except
    Result := St.ErrorMessage;
  end;
end;

begin
end.
)";

} // namespace

TEST(PaxelScript, TheGuidesStepsFromAScript) {
    ASSERT_EQ(olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
    QTemporaryDir dir;
    TfsScript script(fsGlobalUnit());
    script.Lines = QString::fromUtf8(kGuideSource).split(u'\n');
    ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
    script.Execute();
    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a lambda
    // that returns a QString.
    const auto call = [&](const char* name, const QString& file) {
        const QString r =
            rtl::VarToStr(script.CallFunction(QString::fromLatin1(name), rtl::VarArrayOf({Variant(file)})));
        EXPECT_TRUE(script.ErrorMsg.isEmpty()) << name << ": " << script.ErrorMsg.toStdString();
        return r;
    };

    const QString built = call("Build", dir.path() + "/packet.xml");
    // Build's result is the node name, the child count and the XML, parted by spaces; the 2 stands
    // for the two documents added in the loop.
    EXPECT_TRUE(built.startsWith("PacketEPD 2 <PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\"")) << built.toStdString();
    // The script sets neither total on the packet. The documents carry 100.5 * 1 and 100.5 * 2,
    // together 301.5, hence 30150. FormatVer changes again only after this text has been taken, so
    // the later value does not affect it.
    EXPECT_TRUE(built.contains("EDQuantity=\"2\" Sum=\"30150\" SystemCode=\"02\">")) << built.toStdString();
    // The 2021 layout: Purpose before DepartmentalInfo, no SessionID.
    EXPECT_TRUE(built.contains("<Purpose>Оплата</Purpose><DepartmentalInfo DrawerStatus=\"01\"/>"));
    // The script does assign SessionID on each document, so its absence shows that the chosen
    // format version decides what is written.
    EXPECT_FALSE(built.contains("SessionID"));

    // Puts the XML declaration before the text and returns the path. The local QFile closes on
    // return, so the file is complete before the script reads it.
    const auto fileOf = [&](const char* name, const char* text) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rtl::StringToCp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n") +
                                    QString::fromUtf8(text)));
        return path;
    };
    // The prefix is set on the object that does the loading, before LoadFromFile, and cleared on
    // the loaded one before its members are read.
    EXPECT_EQ(call("LoadPrefixed", fileOf("prefixed.xml", "<ed:ED211 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" "
                                                          "Acc=\"40702810000000000001\" OutBal=\"0\"/>")),
              "40702810000000000001 0");
    // The script catches the load error itself, so ErrorMsg stays empty and the call returns the
    // object's ErrorMessage. Had the load succeeded, the result would be "loaded", which contains
    // neither string sought below.
    const QString refused = call(
        "LoadRefused", fileOf("fraction.xml", "<ED211 xmlns=\"urn:cbr-ru:ed:v2.0\" EnterBal=\"100.5\" OutBal=\"0\"/>"));
    EXPECT_TRUE(refused.contains("EnterBal") && refused.contains("100.5")) << refused.toStdString();
    EXPECT_EQ(olecom::UnregisterServerLibrary(QStringLiteral(PAXEL_MODULE)), olecom::S_OK_);
}
