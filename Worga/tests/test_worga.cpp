// The plan-exchange utilities: Base64 and gzip against base64(1) and
// gzip(1), the CSV reader, file names, server error kinds and the planning
// terms from the server stand-in.
#include "Worga/CompressionUtils.h"
#include "Worga/Un_PlanExchUtils.h"
#include "Worga/Un_WorgaRtti.h"
#include "QimLib/tests/ScriptFixture.h"
#include "QimLib/tests/SessionFixture.h"

#include "QimLib/Kandri.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace worga;

namespace {
// Feeds input to an external tool on its stdin and returns its stdout, so the tests can compare
// against independent implementations. The exit code check is an EXPECT because gtest's ASSERT
// macros can only be used in functions returning void; after a failure the output is still
// returned and the caller's own comparison runs too.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    // Closing the channel gives the child its end of input. Without it base64 and gzip would go on
    // waiting for more bytes until the 30 second limit.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// 37 is odd, so every run of 256 consecutive bytes holds each byte value once. The length 1000
// leaves a remainder of 1 when divided by 3, so Base64 of this data also ends in padding.
QByteArray binary() {
    QByteArray b;
    for (int i = 0; i < 1000; ++i) b += char((i * 37) % 256); // zero bytes included
    return b;
}

rtl::TStringList lines(std::initializer_list<const char*> items) {
    rtl::TStringList l;
    for (const char* s : items) l.Add(QString::fromUtf8(s));
    return l;
}
} // namespace

TEST(Worga, Base64IsMimeAndMatchesBase64Tool) {
    const QByteArray data = binary();
    const QString ours = Base64Encode(data);
    // MIME lines: 76 characters, CR LF after every full line
    const QStringList parts = ours.split(QStringLiteral("\r\n"));
    // 1000 bytes give 1336 Base64 characters, that is 17 full lines of 76 and a last one of 44.
    EXPECT_EQ(parts.first().size(), 76);
    QString plain = ours;
    plain.remove(QStringLiteral("\r\n"));
    // -w0 makes the tool write a single unbroken line, which is why our line breaks are removed
    // before comparing.
    EXPECT_EQ(plain.toLatin1(), run(QStringLiteral("base64"), {QStringLiteral("-w0")}, data));
    // the tool decodes ours (line breaks ignored) and we decode the tool's (with its own breaks)
    EXPECT_EQ(run(QStringLiteral("base64"), {QStringLiteral("-d"), QStringLiteral("-i")}, ours.toLatin1()), data);
    // Without options the tool breaks its lines with a bare LF, so the decoder has to accept that
    // as well as CR LF.
    EXPECT_EQ(Base64Decode(QString::fromLatin1(run(QStringLiteral("base64"), {}, data))), data);
    // a length that is a multiple of 76 ends with a line break too; characters outside the alphabet are skipped
    EXPECT_EQ(Base64Encode(QByteArray(57, 'x')), QString(QByteArray(57, 'x').toBase64()) + QStringLiteral("\r\n"));
    // With the star, CR, LF and exclamation mark skipped, QUJD is left: one group of four
    // characters, hence three bytes.
    EXPECT_EQ(Base64Decode(QStringLiteral("QU*JD\r\n!")), QByteArray("ABC"));
    EXPECT_TRUE(Base64Encode(QByteArray()).isEmpty());
}

TEST(Worga, GzipMatchesGzipTool) {
    const QByteArray data = binary().repeated(20);
    const QByteArray gz = GzipBytes(data);
    // 18 bytes is a 10-byte header plus the 8-byte trailer. Being an ASSERT, it also protects the
    // indexing from the end further down.
    ASSERT_GE(gz.size(), 18);
    // header: magic, deflate, no flags, time 0, extra flags 0, system 0
    EXPECT_EQ(gz.left(10), QByteArray::fromHex("1f8b0800000000000000"));
    // The compressed bytes are not compared with the tool's, since two deflate compressors may
    // pack the same data differently. Instead each side unpacks what the other packed.
    EXPECT_EQ(run(QStringLiteral("gzip"), {QStringLiteral("-dc")}, gz), data);
    EXPECT_EQ(GunzipBytes(run(QStringLiteral("gzip"), {QStringLiteral("-c")}, data)), data);
    // a named stream (optional header fields) reads too
    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("named.txt"));
    QFile f(named);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // Given a file argument, gzip writes named.txt.gz beside the source and stores the name in the
    // header, unlike the piped calls above. -k keeps the source, and nothing useful arrives on
    // stdout.
    run(QStringLiteral("gzip"), {QStringLiteral("-k"), named}, QByteArray());
    QFile g(named + QStringLiteral(".gz"));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(GunzipBytes(g.readAll()), data);
    // corrupt and cut streams fail with zlib's text
    QByteArray bad = gz;
    // The trailer is four bytes of CRC followed by four of length, so size - 6 falls on the third
    // CRC byte. The deflate data stays intact, and only checking the trailer can reveal the
    // change.
    bad[bad.size() - 6] = char(bad[bad.size() - 6] ^ 0x55); // the CRC
    EXPECT_THROW(GunzipBytes(bad), rtl::Exception);
    EXPECT_THROW(GunzipBytes(gz.left(gz.size() / 2)), rtl::Exception);
    EXPECT_THROW(GunzipBytes(QByteArray("not gzip at all, not at all")), rtl::Exception);
}

TEST(Worga, ZipStringsRoundTrip) {
    const QString text = QStringLiteral("Платёжное поручение № 1");
    const QString packed = Base64EncodeAndZipString(text);
    EXPECT_EQ(Base64DecodeAndUnZipString(packed), text);
    // Fixes the order of the layers: text to code page 1251, then gzip, then Base64. The sample
    // text has only characters which that code page contains, so nothing is lost on the way.
    EXPECT_EQ(GunzipBytes(Base64Decode(packed)), rtl::StringToCp1251(text));
    // Empty input is no gzip stream, yet it yields empty text and not an exception.
    EXPECT_TRUE(Base64DecodeAndUnZipString(QString()).isEmpty());
    // zero bytes survive the way back
    const QString withZero = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(Base64DecodeAndUnZipString(Base64Encode(GzipBytes(rtl::StringToCp1251(withZero)))), withZero);
    EXPECT_EQ(Base64DecodeArray(Base64EncodeArray(binary())), binary());
    EXPECT_EQ(GunzipBytes(ZipString(text)), rtl::StringToCp1251(text));
}

TEST(Worga, FilesInBase64AndNames) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("b.txt"));
    DecodeBase64ToFile(file, Base64Encode(binary()));
    QFile::setPermissions(file, QFileDevice::ReadOwner); // read-only files encode too
    EXPECT_EQ(Base64Decode(EncodeFileToBase64(file)), binary());
    EXPECT_THROW(EncodeFileToBase64(dir.filePath(QStringLiteral("none.txt"))), rtl::EInOutError);
    DecodeBase64ToFile(dir.filePath(QStringLiteral("empty.bin")), QString());
    // QFileInfo also reports size 0 for a missing file; the count of 4 below is what shows that
    // empty.bin was created.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("empty.bin"))).size(), 0);

    // b.txt is taken, so a number starting at 1 goes in before the extension. Once b1.txt exists
    // as well, the next call moves on to 2, while a free name comes back unchanged.
    EXPECT_EQ(GetUniqueFileName(file), dir.filePath(QStringLiteral("b1.txt")));
    // Opening the temporary QFile for writing creates an empty file, and its destructor closes it
    // at the end of the statement.
    QFile(dir.filePath(QStringLiteral("b1.txt"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(GetUniqueFileName(file), dir.filePath(QStringLiteral("b2.txt")));
    EXPECT_EQ(GetUniqueFileName(dir.filePath(QStringLiteral("free.txt"))), dir.filePath(QStringLiteral("free.txt")));
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    QFile(dir.filePath(QStringLiteral("with blank.txt"))).open(QIODevice::WriteOnly);
    rtl::TStringList listed;
    listed.SetCommaText(GetFiles(dir.path()));
    EXPECT_EQ(listed.Count(), 4); // b, b1, empty.bin, "with blank"; not the folder
    EXPECT_GE(listed.IndexOf(dir.path() + QStringLiteral("/with blank.txt")), 0);
    EXPECT_EQ(BoolTo01Str(true), QStringLiteral("1"));
    EXPECT_EQ(BoolTo01Str(false), QStringLiteral("0"));
    const QString guid = CreateGUID();
    // 32 hex digits, four hyphens and two braces.
    EXPECT_EQ(guid.size(), 38);
    EXPECT_EQ(guid, guid.toUpper());
    EXPECT_TRUE(guid.startsWith(u'{'));
}

TEST(Worga, CsvRecordsSpanningLines) {
    rtl::TStringList fields;
    const rtl::TStringList src = lines({"1;\"a", "b\";2"});
    EXPECT_EQ(LoadCSV(src, fields, 0, u'"', u';'), 1);
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(fields[0], QStringLiteral("1"));
    EXPECT_EQ(fields[1], QStringLiteral("ab"));
    EXPECT_EQ(fields[2], QStringLiteral("2"));
    // a line ending in the delimiter; an empty quoted field stays as the two quotes; a doubled quote
    EXPECT_EQ(LoadCSV(lines({"x;\"\";\"say \"\"hi\"\"\";"}), fields, 0, u'"', u';'), 0);
    ASSERT_EQ(fields.Count(), 4);
    EXPECT_EQ(fields[1], QStringLiteral("\"\""));
    EXPECT_EQ(fields[2], QStringLiteral("say \"hi\""));
    EXPECT_EQ(fields[3], QString());
    // the lines run out inside quotes: the field's text is kept whole
    EXPECT_EQ(LoadCSV(lines({"1;\"open"}), fields, 0, u'"', u';'), 0);
    EXPECT_EQ(fields[1], QStringLiteral("open"));
    EXPECT_EQ(LoadCSV(lines({"x;\"12345"}), fields, 0, u'"', u';'), 0);
    EXPECT_EQ(fields[1], QStringLiteral("12345"));
    EXPECT_EQ(LoadCSV(lines({"x;\"a", "b"}), fields, 0, u'"', u';'), 1);
    EXPECT_EQ(fields[1], QStringLiteral("ab"));

    rtl::TStringList csv = lines({"a;b", "c;\"d", "e", "f\";g", "h;i", "j;\"k", "l\""});
    rtl::TStringList delta;
    CorrectCSVList(csv, u'"', u';', &delta);
    ASSERT_EQ(csv.Count(), 4);
    EXPECT_EQ(csv[0], QStringLiteral("a,b"));
    EXPECT_EQ(csv[1], QStringLiteral("c,def,g"));
    // Counting from 1, record number plus shift gives the record's last source line: 2+2=4, 3+2=5,
    // 4+3=7. Record 1 has no shift and gets no entry.
    EXPECT_EQ(delta.CommaText(), QStringLiteral("2=2,3=2,4=3"));
    // By now csv holds the rewritten comma rows, not the original lines, and no delta list is
    // passed.
    EXPECT_THROW(CorrectCSVList(csv, u'"', u';', nullptr), rtl::Exception);
}

TEST(Worga, SpecialServerExceptions) {
    xmldom::Node xml;
    // The message is a four-character code followed directly by XML. The code selects the kind and
    // the parsed root element is handed back in xml, which the calls below share, so their order
    // matters.
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("3048<ERR FIELD=\"NAME\"/>"), xml),
              sseNameFieldsValuesNotExists);
    ASSERT_FALSE(xml.isNull());
    EXPECT_EQ(xml.nodeName(), QStringLiteral("ERR"));
    EXPECT_EQ(xml.getAttribute(QStringLiteral("FIELD")), QStringLiteral("NAME"));
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("3020<A/>"), xml), sseRefValueNotExists);
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("3054<B/>"), xml), sseRecordAlreadyExists);
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("1234<C/>"), xml), sseUnknown);
    EXPECT_EQ(xml.nodeName(), QStringLiteral("B")); // left alone
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("3054 not xml"), xml), sseUnknown);
    // A known code with an unparsable rest clears the node, whereas an unknown code leaves the
    // earlier one in place.
    EXPECT_TRUE(xml.isNull());
    EXPECT_EQ(ProcessSpecialServerException(QStringLiteral("ab"), xml), sseUnknown);
}

// The planning terms from the server stand-in, then the plan-exchange names driven by a script.
using PlanTermsTest = SessionTest;

TEST_F(PlanTermsTest, OfAYearFromTheServerAndScripts) {
    // Only rows 1 and 2 should be found for kind 2 in 2025. Row 3 differs in kind, row 4 in year,
    // and row 5 matches row 1 except for its budget and caption.
    server->exec(QStringLiteral("INSERT INTO planterm (id, caption, term_start, term, term_kind, budget_id) VALUES "
                                "(1, 'Январь', '2025-01-01', 1, 2, 10), (2, 'Февраль', '2025-02-01', 2, 2, 10), "
                                "(3, 'Квартал', '2025-01-01', 1, 3, 10), (4, 'Январь', '2024-01-01', 1, 2, 10), "
                                "(5, 'Чужой', '2025-01-01', 1, 2, 11)"));
    loginDemo();
    TTermList terms;
    terms.push_back(std::make_unique<TTermRec>()); // earlier contents stay
    // Returns the number of records added, not the list's size; the new ones follow the existing
    // record, so they start at index 1.
    EXPECT_EQ(GetTermsByYear(2, 2025, terms), 2);
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[1]->Caption, QStringLiteral("Январь"));
    EXPECT_EQ(terms[1]->Start, rtl::EncodeDate(2025, 1, 1));
    EXPECT_EQ(terms[2]->Term, 2);
    EXPECT_EQ(terms[2]->Term_Kind, 2);
    EXPECT_TRUE(terms[2]->Utilize);

    // the same through the script names
    {
        // The enclosing braces destroy this object before the fixture is torn down.
        ScopedClientScripts scripts(RegisterScriptUnits, UnregisterScriptUnits);
        const QString data = QStringLiteral(QIM_SOURCE_DIR "/Worga/tests/data");
        // The script is read from the source tree, while its helpers also get the fixture's
        // temporary directory, where user.log is expected afterwards.
        RunScriptFile(data + QStringLiteral("/planexch.pfs"),
                      [this, &data](fs::TfsScript& s) { AddTestHelpers(s, data, dir.path()); });
        EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("user.log"))));
    }
}
