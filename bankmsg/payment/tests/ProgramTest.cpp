// The module as a user's script meets it: the registration tool installs it
// into a fresh registry store and the script tool runs scripts with the
// client's names (fsrun -L). What a script cannot make into a file the bank
// reads is refused with the reason, and the script stops there.
#include "rtl/CodePage.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The macro comes from the build and is the folder that holds the tools. start() puts this folder
// before the tool's name, so a test runs the tool from that folder and not one the search path
// happens to find.
const QString kBin = QStringLiteral(QIM_BIN_DIR);

// What is left of a tool after it has ended: its exit code and both output streams as text.
// start() fills all of it, and the tests read the reason of a refusal from err and what
// ShowMessage printed from out.
struct ToolRun {
    int code = -1;
    QString out, err;
};

// googletest makes a new fixture object for each test, so each test begins with its own empty
// folder and its own registration of the module. Inside one test the folder is shared by all its
// scripts, which is why the loops below remove or rewrite their files before each run.
class PaxelProgram : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a test does not go on to blame its
    // scripts when the folder could not be made or the module was not registered.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The slash at the end is part of the value: the tests append bare file names to root, and
        // script() and writeFile() do the same.
        root = dir.path() + QLatin1Char('/');
        // Registration has to come before the first script, because the scripts ask for the
        // objects by names such as 'Paxel.ED101'. Both tools are run through start() with an
        // environment made from the same root, so the script tool looks where the registration
        // tool wrote.
        const ToolRun r = start(QStringLiteral("qim-regsvr"), {QStringLiteral(PAXEL_MODULE)});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // Runs one tool to its end and returns what it left. A non-empty tz becomes the child's TZ
    // variable, which lets one test run the same script in several zones; an empty one leaves the
    // environment as OwnFolders made it.
    ToolRun start(const QString& tool, const QStringList& args, const QString& tz = QString()) const {
        QProcessEnvironment env = testenv::OwnFolders(root);
        // The zone is set in the child's environment alone. The test's own process keeps its
        // clock, so the expected times have to be written out as constants.
        if (!tz.isEmpty()) env.insert(QStringLiteral("TZ"), tz);
        QProcess p;
        p.setProcessEnvironment(env);
        // A relative file name in a tool's arguments or in a script is resolved in the test's
        // folder and not where the test program was started.
        p.setWorkingDirectory(root);
        p.start(kBin + QLatin1Char('/') + tool, args);
        ToolRun r;
        // A tool that still runs after 120000 ms, two minutes, is killed so that a hanging script
        // cannot hold up the whole run. The second wait lets the killed process end before its
        // exit code and output are read; after a normal end it returns at once.
        if (!p.waitForFinished(120000)) p.kill();
        p.waitForFinished();
        r.code = p.exitCode();
        // Both streams are decoded as UTF-8, since the reasons the tests look for are Russian text
        // and are compared as QString.
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // The script's body run by fsrun -L (E and F are its variables).
    ToolRun script(const QString& body, const QString& tz = QString()) {
        // The name is the same for every call, so a script overwrites the one before it. Calls in
        // one test therefore have to run one after another, as they do here.
        const QString file = root + QStringLiteral("case.pfs");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The body is set between a fixed head and tail: a body of "  E.makeXML;" gives a program
        // of four lines, the declaration, begin, that statement and end. A body must have its own
        // %1, %2 and %3 filled before it comes here, because this arg() fills the template's
        // marker and does not look into the inserted text.
        f.write(QStringLiteral("var E, F: Variant;\nbegin\n%1\nend.\n").arg(body).toUtf8());
        // The file is closed before the tool starts, because QFile buffers what is written and the
        // other process must find the whole script on disk.
        f.close();
        return start(QStringLiteral("fsrun"), {QStringLiteral("-L"), file}, tz);
    }
    // Writes an input file into the test's folder, replacing one of the same name. The bytes go
    // out as given, so the caller must see to it that they suit the encoding the XML declaration
    // names. The file is flushed and closed when f leaves scope, before a script can open it.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(root + name);
        // ASSERT needs a function that returns void, and it leaves this helper, not the test that
        // called it. A failure is still recorded and fails the test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The folder is removed with everything in it when the fixture object is destroyed, so the
    // tests need no clean-up of their own at the end.
    QTemporaryDir dir;
    QString root;
};

// Each case: what the script does, the reason it is refused with, and that
// nothing after the refused step ran (no "done", no file).
TEST_F(PaxelProgram, WhatCannotBeReadBackIsRefusedWithItsReason) {
    // The entity y is declared in the file itself, so a reader that took the DTD would give the
    // purpose as AYB. The case expects the file to be refused for its declaration before a script
    // can see any purpose.
    writeFile(QStringLiteral("dtd.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                         "<!DOCTYPE ED101 [<!ENTITY y \"Y\">]>\r\n"
                                         "<ED101 EDNo=\"1\" EDDate=\"2024-03-05\" Sum=\"100\"><Purpose>A&y;B</Purpose>"
                                         "</ED101>");
    // This declaration has no entity in it, so the declaration alone has to be enough for the
    // refusal. The root is a packet, and the case loads it through an ED101 object, which takes
    // the reader down the packet road.
    writeFile(QStringLiteral("dtd-packet.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                                "<!DOCTYPE PacketEPD>\r\n"
                                                "<PacketEPD EDNo=\"1\" EDDate=\"2024-03-05\"/>");
    // The header promises 7 messages and the file holds 2, as if its end had been lost. The XML is
    // well formed, so the count is the only thing that shows the cut.
    writeFile(QStringLiteral("cut.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                         "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDQuantity=\"7\">"
                                         "<ED206 EDNo=\"1\"/><ED206 EDNo=\"2\"/></PacketESID>");
    // Both children have the local name ED206, but the prefix of the second is bound to another
    // namespace. The header says 2 and the expected reason says 1, so a count by local name alone
    // would wrongly let this packet through.
    writeFile(QStringLiteral("foreign.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                           "<PacketESID xmlns=\"urn:cbr-ru:ed:v2.0\" xmlns:ed=\"urn:example:not-the-banks\" "
                                           "EDNo=\"1\" EDQuantity=\"2\"><ED206 EDNo=\"1\"/><ed:ED206 EDNo=\"2\"/>"
                                           "</PacketESID>");
    // A whole payment whose system code is 01. One case takes it from 2017.4.2 to 2021.1.0 and is
    // refused for that code; other cases set the code to 02 first, so that they get past it and
    // are refused for their own reason.
    writeFile(QStringLiteral("system01.xml"),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
              "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
              "Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"01\"><AccDoc AccDocNo=\"1\" "
              "AccDocDate=\"2024-03-04\"/><Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer><Payee><Name>B</Name>"
              "<Bank BIC=\"044525545\"/></Payee><Purpose>P</Purpose></ED101>");
    // (a packet the 2017 album takes, its last payment's system code one the 2021 album has not)
    const auto payment = [](const char* no, const char* system) {
        // The first piece is made a QByteArray so that the + signs join bytes; two plain character
        // pointers cannot be added.
        return QByteArray("<ED101 EDNo=\"") + no +
               "\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" Sum=\"100\" TransKind=\"01\" Priority=\"5\" "
               "SystemCode=\"" + system +
               "\"><AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/><Payer><Name>A</Name><Bank BIC=\"044525225\"/>"
               "</Payer><Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee><Purpose>P</Purpose></ED101>";
    };
    // The first payment has the code 02 and the second 01, so the check has to go through the
    // packet and not stop at its first payment. The header agrees with the content, 2 messages and
    // 200 = 100 + 100, which leaves the system code as the reason for the refusal.
    writeFile(QStringLiteral("system01-packet.xml"),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" "
              "EDNo=\"9\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" EDQuantity=\"2\" Sum=\"200\" "
              "SystemCode=\"02\">" +
                  payment("1", "02") + payment("2", "01") + "</PacketEPD>");
    // A statement that holds one brief copy and no full one. Its figures agree with each other:
    // 10000000 - 9750000 = 250000, which is both DebetSum and the sum of the copy. The case that
    // adds a full copy is then refused for the mixture of kinds.
    writeFile(QStringLiteral("brief.xml"),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<ED221 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" "
              "EDDate=\"2024-03-05\" EDAuthor=\"4583001999\" EDReceiver=\"4525545000\" TransDate=\"2024-03-05\" "
              "EndTime=\"15:30:00\" AbstractDate=\"2024-03-05\" Acc=\"30101810400000000225\" EnterBal=\"10000000\" "
              "OutBal=\"9750000\" DebetSum=\"250000\" DebetQuantity=\"1\"><EDCopyBrf Sum=\"250000\"><EDRefID "
              "EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\"/></EDCopyBrf></ED221>");
    // what labels a failure in the test's log, body is the script's statements, and says is a
    // piece of the reason in UTF-8 that the error output must contain. It can be a piece because
    // the full message may add more around it.
    struct Case {
        const char* what;
        QString body;
        const char* says;
    };
    // One name serves all the cases. Those that save nothing are also checked for it, which costs
    // nothing and keeps the loop the same for all.
    const QString out = root + QStringLiteral("out.xml");
    // Each body ends by showing 'done', so that word in the output means the script ran past the
    // step that had to stop it. The dates are day numbers: 2958465 is 31 December 9999, so 2958466
    // + 10 = 2958476 lies after the last year allowed, and -700000 lies before the year 1. In the
    // case of the largest sum two payments of 900000000000000 make 1800000000000000, and the
    // reason names the packet's total and not a payment.
    const QList<Case> cases = {
        {"an ED101 without EDNo at the album's version",
         QStringLiteral(
             "  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2017.4.2';\n  E.Sum := 100;\n"
             "  E.EDDate := EncodeDate(2024, 3, 5);\n  E.EDAuthor := '4525545000';\n  E.SystemCode := '01';\n"
             "  E.makeXML;\n  ShowMessage('done');"),
         "Атрибут EDNo элемента ED101 отсутствует"},
        {"the same saved from a text built before the album's version was set",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.Sum := 100;\n"
                        "  E.EDDate := EncodeDate(2024, 3, 5);\n  E.EDAuthor := '4525545000';\n"
                        "  E.SystemCode := '01';\n  E.makeXML;\n  E.FormatVer := '2017.4.2';\n  E.SaveToFile('%1');\n  ShowMessage('done');")
             .arg(out),
         // (written in the classes' own layout, of their own namespace)
         "Элемент ED101 пространства имён urn:cbr-ru:ed:v1.1: альбом формата 2017.4.2"},
        {"an ED215 with a copy that holds no document",
         QStringLiteral("  E := CreateOleObject('Paxel.ED215');\n  E.addEDCopyEmpty;\n  E.makeXML;\n"
                        "  ShowMessage('done');"),
         "Копия № 1 (EDCopy) объекта ED215 не содержит документа"},
        {"a date before the year 1",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.EDNo := 1;\n  E.Sum := 100;\n"
                        "  E.ReceiptDate := -700000;\n  E.makeXML;\n  ShowMessage('done');"),
         "Атрибут ReceiptDate элемента ED101: '-700000' — не дата"},
        {"a date after the year 9999",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.EDNo := 1;\n  E.Sum := 100;\n"
                        "  E.EDDate := 2958466 + 10;\n  E.makeXML;\n  ShowMessage('done');"),
         "Атрибут EDDate элемента ED101: '2958476' — не дата"},
        {"a file with a DTD",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  F := E.LoadFromFile('%1');\n"
                        "  ShowMessage('done ' + F.Purpose);")
             .arg(root + QStringLiteral("dtd.xml")),
         "объявление типа документа (<!DOCTYPE>)"},
        {"a save after a makeXML that refused",
         QStringLiteral("  E := CreateOleObject('Paxel.ED103');\n  E.FormatVer := '2017.4.2';\n  E.Sum := 100;\n"
                        "  try\n    E.makeXML;\n  except\n  end;\n  E.SaveToFile('%1');\n  ShowMessage('done');")
             .arg(out),
         "Обьект не содержит XML (XMLText - пустое)"},
        {"a packet of payment documents without its system code at the album's version",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n  E.FormatVer := '2021.1.0';\n  E.EDNo := 1;\n"
                        "  E.EDDate := EncodeDate(2024, 3, 5);\n  E.EDAuthor := '4525545000';\n"
                        "  F := E.addEDType(1);\n  F.EDNo := 2;\n  F.EDDate := E.EDDate;\n  F.EDAuthor := E.EDAuthor;\n"
                        "  F.Sum := 100;\n  F.SystemCode := '02';\n  E.makeXML;\n  E.SaveToFile('%1');\n"
                        "  ShowMessage('done');")
             .arg(out),
         "Атрибут SystemCode элемента PacketEPD отсутствует"},
        {"a packet saved from a text the reader refuses",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n"
                        "  E.XMLText := '<PacketEPD EDNo=\"1\" EDDate=\"2024-03-05\" EDQuantity=\"2\" Sum=\"100\"/>';\n"
                        "  E.SaveToFile('%1');\n  ShowMessage('done');")
             .arg(out),
         "в заголовке пакета 2, а ЭД в пакете 0"},
        {"an ED221 with a copy that holds no document",
         QStringLiteral("  E := CreateOleObject('Paxel.ED221');\n  E.addEDCopyEmpty;\n  E.makeXML;\n"
                        "  E.SaveToFile('%1');\n  ShowMessage('done');")
             .arg(out),
         "Копия № 1 (EDCopy) объекта ED221 не содержит документа"},
        {"an element of a DOM document with a DTD",
         QStringLiteral("  F := CreateOleObject('Msxml2.DOMDocument');\n"
                        "  F.loadXML('<!DOCTYPE ED101 [<!ENTITY y \"Y\">]><ED101 EDNo=\"1\" EDDate=\"2024-03-05\" "
                        "Sum=\"100\"><Purpose>A&y;B</Purpose></ED101>');\n"
                        "  E := CreateOleObject('Paxel.ED101');\n  E.readXML(F.documentElement);\n"
                        "  ShowMessage('done ' + E.Purpose);"),
         "объявление типа документа (<!DOCTYPE>)"},
        {"a packet of statements cut short",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  F := E.LoadFromFile('%1');\n"
                        "  ShowMessage('done');")
             .arg(root + QStringLiteral("cut.xml")),
         "Атрибут EDQuantity элемента PacketESID: в заголовке пакета 7, а ЭД в пакете 2"},
        {"a packet with an element of another namespace among its messages",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketESID');\n  F := E.LoadFromFile('%1');\n"
                        "  ShowMessage('done');")
             .arg(root + QStringLiteral("foreign.xml")),
         "Атрибут EDQuantity элемента PacketESID: в заголовке пакета 2, а ЭД в пакете 1"},
        {"a packet whose total passes the largest sum",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n"
                        "  F := E.addEDType(1);\n  F.Sum := 900000000000000;\n"
                        "  F := E.addEDType(1);\n  F.Sum := 900000000000000;\n"
                        "  E.makeXML;\n  E.SaveToFile('%1');\n  ShowMessage('done');")
             .arg(out),
         "Атрибут Sum элемента PacketEPD: сумма ЭД пакета больше наибольшей возможной суммы"},
        {"a packet file with a DTD",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  F := E.LoadFromFile('%1');\n"
                        "  ShowMessage('done');")
             .arg(root + QStringLiteral("dtd-packet.xml")),
         "объявление типа документа (<!DOCTYPE>)"},
        {"a payment of one album saved at an album without its system code",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2017.4.2';\n"
                        "  F := E.LoadFromFile('%1');\n  F.FormatVer := '2021.1.0';\n  F.makeXML;\n"
                        "  F.SaveToFile('%2');\n  ShowMessage('done');")
             .arg(root + QStringLiteral("system01.xml"), out),
         "Значение \"01\" атрибута SystemCode элемента ED101 не допускается альбомом формата 2021.1.0, такой файл "
         "банк не примет"},
        {"a payment's purpose with a character its album's pattern lacks",
         QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2021.1.0';\n"
                        "  F := E.LoadFromFile('%1');\n  F.SystemCode := '02';\n"
                        "  F.Purpose := 'Оплата «по счёту»';\n  F.makeXML;\n  F.SaveToFile('%2');\n"
                        "  ShowMessage('done');")
             .arg(root + QStringLiteral("system01.xml"), out),
         "Значение \"Оплата «по счёту»\" элемента Purpose в элементе ED101 не допускается альбомом формата "
         "2021.1.0, такой файл банк не примет"},
        {"a full copy added to a statement of brief copies (the album takes one kind or the other)",
         QStringLiteral("  E := CreateOleObject('Paxel.ED221');\n  E.FormatVer := '2021.1.0';\n"
                        "  E := E.LoadFromFile('%1');\n  F := E.LoadFromFile('%2');\n  F.SystemCode := '02';\n"
                        "  E.addEDCopy(F);\n  E.makeXML;\n  E.SaveToFile('%3');\n  ShowMessage('done');")
             .arg(root + QStringLiteral("brief.xml"), root + QStringLiteral("system01.xml"), out),
         "Элементы EDCopy и EDCopyBrf не могут стоять вместе в элементе ED221: альбом формата 2021.1.0 берёт только "
         "один из них, такой файл банк не примет"},
        {"a packet made at one album and saved at the other",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n  E.FormatVer := '2017.4.2';\n"
                        "  F := E.LoadFromFile('%1');\n  F.makeXML;\n  F.FormatVer := '2021.1.0';\n"
                        "  F.SaveToFile('%2');\n  ShowMessage('done');")
             .arg(root + QStringLiteral("system01-packet.xml"), out),
         "Значение \"01\" атрибута SystemCode элемента ED101 не допускается альбомом формата 2021.1.0"},
        {"a packet read at one album and saved unchanged at the other",
         QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n  E.FormatVer := '2017.4.2';\n"
                        "  F := E.LoadFromFile('%1');\n  F.FormatVer := '2021.1.0';\n  F.SaveToFile('%2');\n"
                        "  ShowMessage('done');")
             .arg(root + QStringLiteral("system01-packet.xml"), out),
         "Значение \"01\" атрибута SystemCode элемента ED101 не допускается альбомом формата 2021.1.0"},
    };
    // The checks in this loop are EXPECT and not ASSERT, so a case that fails does not hide the
    // results of those after it. The trace adds the case's description to its failures.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed first so that its absence at the end speaks for this case and not
        // for an earlier one. When there is nothing to remove the call just returns false, which
        // does not matter here.
        QFile::remove(out);
        const ToolRun r = script(c.body);
        // The code has to be exactly 1, the one the script tool gives for a script stopped by an
        // error in these cases. A tool that ended in another way, with some other code, does not
        // pass as a refusal.
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        // The exit code alone would also accept a script stopped by a misspelt name. The reason
        // ties the stop to the rule the case is about.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        // The word is looked for anywhere in the output, so it also finds the 'done ' that two of
        // the DTD cases print in front of a purpose.
        EXPECT_FALSE(r.out.contains(QStringLiteral("done"))) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// A message a script builds without an element its album requires is not
// saved: the refusal names the element, and nothing is written (no file, or
// the file that was there as it was), also from a text the script set.
TEST_F(PaxelProgram, AMessageWithoutAnElementItsAlbumRequiresIsNotSaved) {
    // The file the scripts save to. It is put into the scripts' text by the arg() calls below, so
    // it must be known before the cases are made.
    const QString out = root + QStringLiteral("out.xml");
    // A whole payment except for its payer: %1 is where a case puts statements about E.Payer, or
    // nothing, and %2 is the file. The two-argument arg() used on it fills both markers in one
    // pass, so text put in for %1 is not searched for further markers.
    const QString ed101 = QStringLiteral(
        "  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2021.1.0';\n  E.EDNo := 1;\n"
        "  E.EDDate := EncodeDate(2024, 3, 5);\n  E.EDAuthor := '4525545000';\n  E.Sum := 100;\n"
        "  E.Priority := 5;\n  E.SystemCode := '02';\n  E.AccDoc.AccDocNo := '1';\n"
        "  E.AccDoc.AccDocDate := EncodeDate(2024, 3, 4);\n%1  E.Payee.Name := 'B';\n"
        "  E.Payee.Bank.BIC := '044525545';\n  E.Purpose := 'P';\n  E.makeXML;\n  E.SaveToFile('%2');\n"
        "  ShowMessage('done');");
    // Here the element in question sits one level down. F is the TransInfo the script added, and
    // %1 stands after its other fields, so a case fills or leaves out the EDRefID of that F.
    const QString ed211 = QStringLiteral(
        "  E := CreateOleObject('Paxel.ED211');\n  E.FormatVer := '2021.1.0';\n  E.EDNo := 1;\n"
        "  E.EDDate := EncodeDate(2024, 3, 5);\n  E.EDAuthor := '4525545000';\n  E.AbstractKind := '1';\n"
        "  E.AbstractDate := EncodeDate(2024, 3, 5);\n  E.EndTime := EncodeTime(18, 0, 0, 0);\n"
        "  E.Acc := '40702810000000000001';\n  E.BIC := '044525545';\n  E.OutBal := 0;\n"
        "  F := E.addTransInfo;\n  F.AccDocNo := '1';\n  F.TransKind := '01';\n  F.BICCorr := '044525225';\n"
        "  F.PayerPersonalAcc := '40702810000000000002';\n  F.TurnoverKind := '1';\n  F.DC := '1';\n"
        "  F.Sum := 100;\n%1"
        "  E.makeXML;\n  E.SaveToFile('%2');\n  ShowMessage('done');");
    // The script sets the XML itself and does not call makeXML, so the only step left that can
    // refuse it is the save. The XML uses double quotes throughout, which lets it stand inside the
    // script's single-quoted string.
    const QString text = QStringLiteral(
        "  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2021.1.0';\n"
        "  E.XMLText := '<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" "
        "EDAuthor=\"4525545000\" Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">"
        "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>%1<Payee><Name>B</Name><Bank BIC=\"044525545\"/>"
        "</Payee><Purpose>P</Purpose></ED101>';\n  E.SaveToFile('%2');\n  ShowMessage('done');");
    // (an ED101 of a packet the script builds, then the packet's file)
    const QString packet = QStringLiteral(
        "  F := CreateOleObject('Paxel.PacketEPD');\n  F.FormatVer := '2021.1.0';\n  F.EDNo := 5;\n"
        "  F.EDDate := EncodeDate(2024, 3, 5);\n  F.EDAuthor := '4525545000';\n  F.SystemCode := '02';\n"
        "  E := F.addEDType(1);\n  E.EDNo := 1;\n  E.EDDate := EncodeDate(2024, 3, 5);\n"
        "  E.EDAuthor := '4525545000';\n  E.Sum := 100;\n  E.Priority := 5;\n  E.SystemCode := '02';\n"
        "  E.AccDoc.AccDocNo := '1';\n  E.AccDoc.AccDocDate := EncodeDate(2024, 3, 4);\n%1"
        "  E.Payee.Name := 'B';\n  E.Payee.Bank.BIC := '044525545';\n  E.Purpose := 'P';\n"
        "  F.makeXML;\n  F.SaveToFile('%2');\n  ShowMessage('done');");
    // These statements speak of E, which is the payment both in the ED101 script and in the packet
    // script, so one piece completes either of them.
    const QString payer = QStringLiteral("  E.Payer.Name := 'A';\n  E.Payer.Bank.BIC := '044525225';\n");
    // The same payer as XML, for the script that sets a text in place of properties.
    const QString textPayer = QStringLiteral("<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>");
    // These statements speak of F, the TransInfo of the ED211 script, and not of the message E.
    const QString edRefID = QStringLiteral(
        "  F.EDRefID.EDNo := 7;\n  F.EDRefID.EDDate := EncodeDate(2024, 3, 4);\n"
        "  F.EDRefID.EDAuthor := '4525545000';\n");
    // Each case has the same script twice, body without the element and complete with it, so the
    // two runs differ in that element alone. In the case of the empty Payer the body calls makeXML
    // and shows 'done' before the payee is filled: the refusal must come from that early makeXML,
    // since the word would otherwise appear in the output. With a name but no Bank the reason
    // moves down to the Payer's own Bank.
    const struct {
        const char* what;
        QString body, complete;
        const char* says;
        // Says whether out.xml exists before the script runs. With true the test asks that the old
        // file stay as it was, with false that no file appear.
        bool fileBefore;
    } cases[] = {
        {"an ED101 without Payer", ed101.arg(QString(), out), ed101.arg(payer, out),
         "Элемент Payer элемента ED101 отсутствует", false},
        {"an ED101 whose Payer is left empty (dropped from what is made)",
         ed101.arg(QStringLiteral("  E.Payer.Name := '';\n  E.makeXML;\n  ShowMessage('done');\n"), out),
         ed101.arg(payer, out), "Элемент Payer элемента ED101 отсутствует", false},
        {"an ED211 whose TransInfo lacks EDRefID", ed211.arg(QString(), out), ed211.arg(edRefID, out),
         "Элемент EDRefID элемента TransInfo отсутствует", true},
        {"an ED101 without Payer from a text", text.arg(QString(), out), text.arg(textPayer, out),
         "Элемент Payer элемента ED101 отсутствует", true},
        {"an ED101 of a packet without Payer", packet.arg(QString(), out), packet.arg(payer, out),
         "Элемент Payer элемента ED101 отсутствует", true},
        {"an ED101 whose Payer has no Bank", ed101.arg(QStringLiteral("  E.Payer.Name := 'A';\n"), out),
         ed101.arg(payer, out), "Элемент Bank элемента Payer отсутствует", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case ended by saving a whole message under this name, so it has to go
        // before the case decides whether a file stands there.
        QFile::remove(out);
        // A bare ED101 that none of the scripts would write, so an overwritten file cannot be
        // mistaken for the old one.
        const QByteArray before = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<ED101/>";
        if (c.fileBefore) writeFile(QStringLiteral("out.xml"), before);
        ToolRun r = script(c.body);
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("done"))) << r.out.toStdString();
        QFile f(out);
        // The comparison is by bytes. A save that emptied the file first and refused afterwards
        // would fail here, although it wrote no message.
        if (c.fileBefore) {
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before);
            // The file is closed before it is removed below, since Windows does not remove a file
            // that this process still holds open.
            f.close();
        } else {
            EXPECT_FALSE(f.exists());
        }
        // With the element, the same script saves.
        QFile::remove(out);
        // This run shows that the script is otherwise in order. Without it a body refused for some
        // second fault would look like a proof of the rule. The file was removed just before, so
        // one found afterwards was written by this run.
        r = script(c.complete);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(out));
    }
}

// A packet the album refuses deep inside (a second Payer in its ED101, a
// class-less ED109 whose children are out of the album's order) is written on
// no road a script takes: as read, made again, from its text. The script
// stops with the reason, the file saved to as it was.
TEST_F(PaxelProgram, APacketTheAlbumRefusesDeepInsideIsWrittenOnNoRoad) {
    // The header agrees with a content of one message of 100, so the packet's count and total give
    // no reason to refuse it. What is wrong lies inside the message.
    const QString head = QStringLiteral(
        "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"5\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
        "EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\">");
    // %1 is the element's name and appears in the opening and the closing tag, %2 is what stands
    // before Purpose, and %3 is the TransKind. The arguments are matched by number, so %3 standing
    // before %2 in the text makes no difference.
    const QString ed = QStringLiteral(
        "<%1 EDNo=\"1\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" Sum=\"100\" TransKind=\"%3\" "
        "Priority=\"5\" SystemCode=\"02\">%2<Purpose>P</Purpose></%1>");
    const QString acc = QStringLiteral("<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/>");
    const QString payer = QStringLiteral("<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>");
    const QString payee = QStringLiteral("<Payee><Name>B</Name><Bank BIC=\"044525545\"/></Payee>");
    // The first packet repeats a whole, correct Payer, so the number of them is at fault and not
    // their content. The second has the blocks of an ED109 in the order PayerOrd, AccDoc,
    // PayeeOrd; the element named in the expected reason is AccDoc, the one that comes too late.
    const struct {
        const char* what;
        QString packet, says;
    } cases[] = {
        {"a second Payer",
         head + ed.arg(QStringLiteral("ED101"), acc + payer + payer + payee, QStringLiteral("01")) + "</PacketEPD>",
         QStringLiteral("Payer")},
        {"an ED109's PayerOrd before its AccDoc",
         head +
             ed.arg(QStringLiteral("ED109"),
                    QStringLiteral("<PayerOrd><Name>A</Name></PayerOrd>") + acc +
                        QStringLiteral("<PayeeOrd><Name>B</Name></PayeeOrd>"),
                    QStringLiteral("17")) +
             "</PacketEPD>",
         QStringLiteral("AccDoc")},
    };
    const QString in = root + QStringLiteral("in.xml"), out = root + QStringLiteral("out.xml");
    // A short packet that differs from what the scripts would write, so the comparison after each
    // run shows whether the file was touched.
    const QByteArray before = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<PacketEPD/>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The packet is put out as UTF-8 under a declaration of WINDOWS-1251. That agrees because
        // the packet is plain ASCII, which has the same bytes in both.
        writeFile(QStringLiteral("in.xml"),
                  "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n" + c.packet.toUtf8());
        // The start common to all three roads. The version is set before anything is read, and it
        // is the version the refusal has to name.
        const QString open = QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n  E.FormatVer := '2017.4.2';\n");
        // The first road saves the loaded object without a makeXML, the second makes its XML again
        // first, and the third involves no input file: the packet is pasted into the script as a
        // string, which works because it holds no single quote. The first two save through F, the
        // object LoadFromFile returned, and the third through E itself.
        const QString roads[] = {
            open + QStringLiteral("  F := E.LoadFromFile('%1');\n  F.SaveToFile('%2');\n").arg(in, out),
            open + QStringLiteral("  F := E.LoadFromFile('%1');\n  F.makeXML;\n  F.SaveToFile('%2');\n").arg(in, out),
            open + QStringLiteral("  E.XMLText := '%1';\n  E.SaveToFile('%2');\n").arg(c.packet, out),
        };
        for (const QString& road : roads) {
            SCOPED_TRACE(road.toStdString());
            // Written anew for each road, so a file spoilt by one road is not held against the
            // next.
            writeFile(QStringLiteral("out.xml"), before);
            const ToolRun r = script(road + QStringLiteral("  ShowMessage('done');"));
            EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
            // The name of an element alone could come from many messages. Asking for the version
            // as well shows that the album's rules were the ones that refused.
            EXPECT_TRUE(r.err.contains(c.says) && r.err.contains(QStringLiteral("2017.4.2"))) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("done"))) << r.out.toStdString();
            QFile f(out);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before);
        }
    }
}

// A bank file's elements and attributes the objects have no member for come
// back in the file a script saves, and a script reads the session of an
// ED240 and sees what was kept.
TEST_F(PaxelProgram, ABankFileKeepsWhatTheObjectsHaveNoMemberFor) {
    // TimeFromTo is the element the objects have no member for, and SessionID is the one the
    // script can read. Having both in one file shows that keeping the first does not disturb the
    // second.
    writeFile(QStringLiteral("ed240.xml"),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
              "<ED240 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"8\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
              "ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\"><TimeFromTo TimeFrom=\"2024-03-05T09:00:00Z\" "
              "TimeTo=\"2024-03-05T18:00:00Z\"/><Session><SessionID>2</SessionID></Session></ED240>");
    const QString saved = root + QStringLiteral("saved.xml");
    // The script looks at the object first and calls makeXML afterwards, so the saved file is made
    // from the object's members and what it kept, and is not just the text that was read.
    ToolRun r = script(QStringLiteral("  E := CreateOleObject('Paxel.ED240');\n  E.FormatVer := '2017.4.2';\n"
                                      "  F := E.LoadFromFile('%1');\n  ShowMessage(F.SessionID);\n"
                                      "  ShowMessage(F.KeptXML);\n  F.makeXML;\n  F.SaveToFile('%2');")
                           .arg(root + QStringLiteral("ed240.xml"), saved));
    // Without a good run there is no saved file to read, so the test stops here and shows the
    // script's error.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // remove() changes r.out itself, which is why r is not const. It drops the carriage returns so
    // that the expected text holds on systems with either kind of line end. Each ShowMessage gives
    // one line: first the session, then the kept element as it stood in the file.
    EXPECT_EQ(r.out.remove(u'\r'), QStringLiteral("2\n<TimeFromTo TimeFrom=\"2024-03-05T09:00:00Z\" "
                                                  "TimeTo=\"2024-03-05T18:00:00Z\"/>\n"));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // section() from part 1 drops the XML declaration, which ends at the first line break, and
    // keeps the rest. The whole rest is compared, so the order of attributes and elements counts,
    // and so would a line break added anywhere.
    EXPECT_EQ(rtl::Cp1251ToString(f.readAll()).section(QStringLiteral("\r\n"), 1),
              QStringLiteral("<ED240 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"8\" EDDate=\"2024-03-05\" "
                             "EDAuthor=\"4525545000\" ExchangeTypeCode=\"1\" EDTypeNo=\"ED101\" ARMNo=\"01\">"
                             "<TimeFromTo TimeFrom=\"2024-03-05T09:00:00Z\" TimeTo=\"2024-03-05T18:00:00Z\"/>"
                             "<Session><SessionID>2</SessionID></Session></ED240>"));
}

// A block a script adds to a bank file that lacked it goes where the album
// has it: before the element the file kept (which the objects have no member
// for) that followed the blocks before it.
TEST_F(PaxelProgram, ABlockAScriptAddsGoesBeforeWhatTheFileKeptBehindIt) {
    // The file has SettlementCondition directly behind Payee and has no DepartmentalInfo. That
    // leaves two places where an added block could land, before the kept element or behind it, and
    // the check below accepts the first.
    writeFile(QStringLiteral("ed101.xml"),
              "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
              "<ED101 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"17\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
              "PaytKind=\"4\" Sum=\"250000\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">"
              "<AccDoc AccDocNo=\"123\" AccDocDate=\"2024-03-04\"/>"
              "<Payer PersonalAcc=\"40702810000000000001\" INN=\"7701000001\"><Name>A</Name>"
              "<Bank BIC=\"044525225\" CorrespAcc=\"30101810400000000225\"/></Payer>"
              "<Payee PersonalAcc=\"40702810900000000002\" INN=\"7702000002\"><Name>B</Name>"
              "<Bank BIC=\"044525545\" CorrespAcc=\"30101810300000000545\"/></Payee>"
              "<SettlementCondition ConditionCode=\"ERCP\"><RCPSchemeParameters BeginProcessingDate=\"2024-03-05\" "
              "EndProcessingDate=\"2024-03-06\"/></SettlementCondition>"
              "<Purpose>P</Purpose></ED101>");
    const QString saved = root + QStringLiteral("saved.xml");
    // Setting one property of DepartmentalInfo is enough to bring the block into being; makeXML
    // then has to find its place among the elements read from the file. The other parts of the
    // block stay unset and are not written.
    const ToolRun r = script(QStringLiteral("  E := CreateOleObject('Paxel.ED101');\n  E.FormatVer := '2017.4.2';\n"
                                            "  F := E.LoadFromFile('%1');\n  F.DepartmentalInfo.DrawerStatus := '01';\n"
                                            "  F.makeXML;\n  F.SaveToFile('%2');")
                                 .arg(root + QStringLiteral("ed101.xml"), saved));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = rtl::Cp1251ToString(f.readAll());
    // The piece runs from the end of Payee to Purpose, so it fixes the neighbours on both sides:
    // the new block directly behind Payee, the kept element whole, and Purpose still after it.
    EXPECT_TRUE(
        text.contains(QStringLiteral("</Payee><DepartmentalInfo DrawerStatus=\"01\"/><SettlementCondition "
                                     "ConditionCode=\"ERCP\"><RCPSchemeParameters BeginProcessingDate=\"2024-03-05\" "
                                     "EndProcessingDate=\"2024-03-06\"/></SettlementCondition><Purpose>P</Purpose>")))
        << text.toStdString();
}

// A time in UTC comes back as the file wrote it, also the hour the clocks
// went back (21:30Z and 22:30Z of that night are both 01:30 in Moscow), and
// so does a copy a script makes of it in a new object.
TEST_F(PaxelProgram, AUtcTimeComesBackAsWrittenInEveryZone) {
    // In Moscow this instant is 01:30 at four hours ahead of UTC, and an hour later it is 01:30
    // again at three hours ahead. An object that held just the local time could not tell the two
    // apart and might write 22:30Z.
    writeFile(QStringLiteral("ed999.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                           "<ED999 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2014-10-25\" "
                                           "EDAuthor=\"4525545000\" CreationDateTime=\"2014-10-25T21:30:00Z\"/>");
    // The repeated hour falls in Moscow alone. The other zones put the same instant at 21:30, at
    // 17:30 in New York and at 03:15 of the next day in Kathmandu, so a wrong sign, a lost date or
    // an offset cut to whole hours would show as well.
    for (const QString& tz : {QStringLiteral("Europe/Moscow"), QStringLiteral("UTC"),
                              QStringLiteral("America/New_York"), QStringLiteral("Asia/Kathmandu")}) {
        SCOPED_TRACE(tz.toStdString());
        const QString saved = root + QStringLiteral("saved.xml"), copied = root + QStringLiteral("copied.xml");
        // Both files are removed before each zone, or a file left by the zone before could pass
        // for this one's.
        QFile::remove(saved);
        QFile::remove(copied);
        // read and saved again; copied by the script into a new object and saved
        const ToolRun r = script(QStringLiteral("  E := CreateOleObject('Paxel.ED999');\n  E.FormatVer := '2017.4.2';\n"
                                                "  F := E.LoadFromFile('%1');\n  F.makeXML;\n  F.SaveToFile('%2');\n"
                                                "  E := CreateOleObject('Paxel.ED999');\n  E.EDNo := 2;\n"
                                                "  E.EDDate := F.EDDate;\n  E.EDAuthor := F.EDAuthor;\n"
                                                "  E.CreationDateTime := F.CreationDateTime;\n  E.makeXML;\n"
                                                "  E.SaveToFile('%3');")
                                     .arg(root + QStringLiteral("ed999.xml"), saved, copied),
                                 tz);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // The first file comes from the object that read the time, the second from a new object
        // that got it through a script's assignment, where the value has to carry enough to find
        // the right instant again. Just the attribute is looked for, since the files differ
        // elsewhere: the copy has EDNo 2.
        for (const QString& file : {saved, copied}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
            const QString text = rtl::Cp1251ToString(f.readAll());
            EXPECT_TRUE(text.contains(QStringLiteral("CreationDateTime=\"2014-10-25T21:30:00Z\"")))
                << text.toStdString();
        }
    }
}

// ED205's control time is a date and time on the local clock, as the script
// sets and reads it: at the albums' versions it is written as the UTC instant
// it names, and one read from a file is seen on the local clock.
TEST_F(PaxelProgram, AControlTimeIsTheLocalClocksInEveryZone) {
    // This file serves the reading half of the test: its time is fixed in UTC, and the script
    // shows what it is on the local clock.
    writeFile(QStringLiteral("ed205.xml"), "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                           "<ED205 xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2024-03-05\" "
                                           "EDAuthor=\"4525545000\" StatusStateCode=\"03\" "
                                           "CtrlTime=\"2024-03-05T10:00:00Z\"/>");
    // The same two times go through each zone. In Kathmandu, 5:45 ahead, 13:14:15 is written as
    // 07:29:15Z and 10:00:00Z is seen as 15:45:00. In New York, five hours behind on this date
    // because summer time has not begun, they become 18:14:15Z and 05:00:00.
    const struct {
        const char* zone;
        const char* written; // 2024-03-05 13:14:15 there, in UTC
        const char* seen;    // 10:00:00Z there
    } zones[] = {{"Europe/Moscow", "2024-03-05T10:14:15Z", "2024-03-05 13:00:00"},
                 {"UTC", "2024-03-05T13:14:15Z", "2024-03-05 10:00:00"},
                 {"America/New_York", "2024-03-05T18:14:15Z", "2024-03-05 05:00:00"},
                 {"Asia/Kathmandu", "2024-03-05T07:29:15Z", "2024-03-05 15:45:00"}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        // One script goes both ways: E gets a local time and shows the XML made from it, then F is
        // read from the file and shows its time. The word 'seen' in front marks the second result,
        // so it cannot be taken for a time inside the XML printed before it.
        const ToolRun r = script(QStringLiteral("  E := CreateOleObject('Paxel.ED205');\n  E.FormatVer := '2017.4.2';\n"
                                                "  E.EDNo := 1;\n  E.EDDate := EncodeDate(2024, 3, 5);\n"
                                                "  E.EDAuthor := '4525545000';\n  E.StatusStateCode := '03';\n"
                                                "  E.EDRefID.EDNo := 1;\n  E.EDRefID.EDDate := E.EDDate;\n"
                                                "  E.EDRefID.EDAuthor := E.EDAuthor;\n"
                                                "  E.CtrlTime := EncodeDateTime(2024, 3, 5, 13, 14, 15, 0);\n"
                                                "  E.makeXML;\n  ShowMessage(E.XMLText);\n"
                                                "  F := E.LoadFromFile('%1');\n"
                                                "  ShowMessage('seen ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', "
                                                "F.CtrlTime));")
                                     .arg(root + QStringLiteral("ed205.xml")),
                                 QString::fromLatin1(z.zone));
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // written has its Z inside the quotes, so a local time put out without conversion fails in
        // the zones away from UTC, and one without its zone mark fails in UTC too.
        EXPECT_TRUE(r.out.contains(QStringLiteral("CtrlTime=\"%1\"").arg(QLatin1String(z.written))))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("seen %1").arg(QLatin1String(z.seen)))) << r.out.toStdString();
    }
}

// A time of day is written as the object holds it, whatever date it carries
// and whatever the zone: a packet's creation time a script sets from a date
// and time, a statement's UTC end time. A new ED205 holds the local date and
// time it was made and writes its time of day.
TEST_F(PaxelProgram, ATimeOfDayIsWrittenAsHeldInEveryZone) {
    // Two of the zones are not whole hours from UTC: St John's is 3:30 behind and Kathmandu 5:45
    // ahead. A conversion made by mistake would change the minutes there as well as the hour. UTC
    // is the zone where such a mistake would not show.
    for (const QString& tz : {QStringLiteral("Europe/Moscow"), QStringLiteral("America/St_Johns"),
                              QStringLiteral("Asia/Kathmandu"), QStringLiteral("UTC")}) {
        SCOPED_TRACE(tz.toStdString());
        // The value 45000.25 is a day number with a quarter of a day, 0.25 * 24 = 6 hours, so
        // 06:00:00 is to be written and the day dropped. For the ED205 the clock is read into F
        // before the object is created and again after its XML was made, all shown on one line.
        const ToolRun r =
            script(QStringLiteral("  E := CreateOleObject('Paxel.PacketEID');\n  E.EDCreationTime := 45000.25;\n"
                                  "  E.makeXML;\n  ShowMessage(E.XMLText);\n"
                                  "  E := CreateOleObject('Paxel.PacketESID');\n"
                                  "  E.EDCreationTime := EncodeDateTime(2024, 3, 5, 14, 5, 9, 0);\n"
                                  "  E.makeXML;\n  ShowMessage(E.XMLText);\n"
                                  "  E := CreateOleObject('Paxel.ED211');\n  E.FormatVer := '2.1.0';\n"
                                  "  E.EndTime := EncodeDateTime(2024, 3, 5, 15, 0, 0, 0);\n"
                                  "  E.makeXML;\n  ShowMessage(E.XMLText);\n"
                                  "  F := FormatDateTime('hh:nn:ss', Now);\n  E := CreateOleObject('Paxel.ED205');\n"
                                  "  E.FormatVer := '2.1.0';\n  E.makeXML;\n"
                                  "  ShowMessage(F + ' ' + E.XMLText + ' ' + FormatDateTime('hh:nn:ss', Now));"),
                   tz);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // The three fixed times differ from each other, so each check can be met just by its own
        // message although all of them are in the same output.
        EXPECT_TRUE(r.out.contains(QStringLiteral("EDCreationTime=\"06:00:00\""))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("EDCreationTime=\"14:05:09\""))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("EndTime=\"15:00:00\""))) << r.out.toStdString();
        // (the local clock read before and after the ED205 was made)
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d) <ED205[^>]* CtrlTime=\"([^\"]*)\"[^\\n]* "
                                              "(\\d\\d:\\d\\d:\\d\\d)"))
                .match(r.out);
        // The groups are empty when nothing matched, and three empty strings would be equal to
        // each other. The test therefore has to stop here.
        ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
        // The second may change while the script works: with 10:00:00 before and 10:00:01 after,
        // the object may hold either. Comparing with both ends allows for one such step, and a
        // time in UTC or with a date in front would match neither in a zone away from UTC.
        EXPECT_TRUE(m.captured(2) == m.captured(1) || m.captured(2) == m.captured(3)) << r.out.toStdString();
    }
}

} // namespace
