/*
 * Checks the turning of XML into text by XSLT, with a stylesheet file named in XSLFileName or with
 * stylesheet text given to XMLDataParseEx. The tests work on the one object that
 * XMLDocumentsDM_Lock hands out, and XSLFileName stays on it from call to call, so a test sets it
 * before it calls XMLDataParse. Failures are compared by their exception text, in which each
 * processing stage puts its own prefix before the cause.
 */
#include "QimLib/DM_XMLDocuments.h"
#include "TreasuryTestUtil.h"

#include "rtl/CodePage.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

using namespace qimlib;
using namespace treasurytest;

namespace {
// The method name follows this prefix with no separator, as in "...TXMLDocumentsDMXMLDataParse".
const QString P = QStringLiteral("DM_XMLDocumentsTXMLDocumentsDM");
}

TEST(Xslt, RendersTheErrorReportLikeAnIndependentProcessor) {
    TXMLDocumentsDM* dm = XMLDocumentsDM_Lock();
    EXPECT_EQ(XMLDocumentsDM_Lock(), dm);
    dm->XSLFileName = dataPath(QStringLiteral("errors.xsl"));
    const QByteArray report = readBytes(dataPath(QStringLiteral("0002.report.xml")));
    // readBytes gives an empty array for a file it cannot open, so a missing fixture stops the
    // test here.
    ASSERT_FALSE(report.isEmpty());
    const QString out = dm->XMLDataParse(report);
    // After a success the document is closed again; after a failed transformation it stays open,
    // as the next test shows.
    EXPECT_FALSE(dm->XMLDocumentActive());
    EXPECT_TRUE(out.startsWith(QStringLiteral("Протокол проверки файла 0002.ZR1 по схеме ZR_Zayavka.xml\n")))
        << out.toStdString();

    const QString xsltproc = QStandardPaths::findExecutable(QStringLiteral("xsltproc"));
    // The skip leaves the test at this point, but the checks above have already run without the
    // tool.
    if (xsltproc.isEmpty()) GTEST_SKIP() << "xsltproc not installed";
    QProcess p;
    p.start(xsltproc, {dm->XSLFileName, dataPath(QStringLiteral("0002.report.xml"))});
    ASSERT_TRUE(p.waitForFinished(20000));
    // The tool's output is taken as CP1251 bytes and has to be decoded before it can equal the
    // text in out.
    EXPECT_EQ(out, rtl::Cp1251ToString(p.readAllStandardOutput()));
}

TEST(Xslt, FailureTexts) {
    TXMLDocumentsDM* dm = XMLDocumentsDM_Lock();
    // A missing stylesheet file is reported directly, without the nested stage texts seen below.
    dm->XSLFileName = QStringLiteral("/nonexistent/x.xsl");
    EXPECT_EQ(failureText([&] { dm->XMLDataParse("<a/>"); }),
              P + QStringLiteral("XMLDataParseФайл XSLT \"/nonexistent/x.xsl\" не найден"));

    dm->XSLFileName = dataPath(QStringLiteral("fails.xsl"));
    const QString wrapped = failureText([&] { dm->XMLDataParse("<a/>"); });
    const QString file = u'"' + dm->XSLFileName + u'"';
    // The prefixes run from the outermost stage to the innermost: document, stylesheet file,
    // encoding, transformation.
    EXPECT_TRUE(wrapped.startsWith(P + QStringLiteral("XMLDataParseСбой обработки документа XML: ") + P +
                                   QStringLiteral("XMLDataParseСбой загрузки файла XSLT ") + file +
                                   QStringLiteral(": ") + P + QStringLiteral("XMLDataParseСбой установки кодировки: ") +
                                   P + QStringLiteral("XMLDataParseСбой преобразования XSLT(XML): ")))
        << wrapped.toStdString();
    // The original cause has to survive all four wrappings.
    EXPECT_TRUE(wrapped.contains(QStringLiteral("stop here")));
    EXPECT_TRUE(dm->XMLDocumentActive()); // left open after a failure

    dm->XSLFileName = dataPath(QStringLiteral("errors.xsl"));
    EXPECT_TRUE(failureText([&] {
                    dm->XMLDataParse("<a>");
                }).startsWith(P + QStringLiteral("XMLDataParseСбой обработки документа XML: ")));

    // The first argument is the stylesheet text, and blanks and tabs alone count as empty.
    EXPECT_EQ(failureText([&] { dm->XMLDataParseEx(" \t ", "<a/>"); }),
              P + QStringLiteral("XMLDataParseExИсходный XML - пустой"));
    EXPECT_TRUE(failureText([&] { dm->XMLDataParseEx("<xsl:bad", "<a/>"); })
                    .startsWith(P + QStringLiteral("XMLDataParseExСбой обработки документа XML: ") + P +
                                QStringLiteral("XMLDataParseExСбой обработки XSLT: ")));

    // Free drops the shared object, so dm must not be used after it; the next Lock makes a new one
    // without a stylesheet name.
    XMLDocumentsDM_Free();
    TXMLDocumentsDM* fresh = XMLDocumentsDM_Lock();
    EXPECT_TRUE(fresh->XSLFileName.isEmpty());
}

TEST(Xslt, StylesheetTextTransform) {
    const QByteArray xsl = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                           "<xsl:value-of select=\"count(//b)\"/>:<xsl:value-of select=\"//b[2]\"/></xsl:template>"
                           "</xsl:stylesheet>";
    // There are two b elements and the second holds "два", so the template writes 2, a colon and
    // that text.
    EXPECT_EQ(XMLDocumentsDM_Lock()->XMLDataParseEx(xsl, "<a><b>1</b><b>два</b></a>"), QStringLiteral("2:два"));
}

TEST(Xslt, StylesheetsCannotTouchFilesOrNetwork) {
    TXMLDocumentsDM* dm = XMLDocumentsDM_Lock();
    const QString cwd = QDir::currentPath();
    for (const char* name : {"reads-file.xsl", "writes-file.xsl", "includes-file.xsl"}) {
        dm->XSLFileName = dataPath(QString::fromLatin1(name));
        const QString err = failureText([&] { dm->XMLDataParse("<a/>"); });
        // Each stylesheet has to raise; finishing quietly without the file access would fail here.
        EXPECT_FALSE(err.isEmpty()) << name;
    }
    // A relative output name could be resolved against the working folder or the stylesheet's
    // folder, so both are searched.
    EXPECT_FALSE(QFile::exists(cwd + QStringLiteral("/written-by-stylesheet.txt")));
    EXPECT_FALSE(QFile::exists(dataPath(QStringLiteral("written-by-stylesheet.txt"))));
    const QByteArray net = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/\"><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"
                           "</xsl:template></xsl:stylesheet>";
    EXPECT_FALSE(failureText([&] { dm->XMLDataParseEx(net, "<a/>"); }).isEmpty());
}
