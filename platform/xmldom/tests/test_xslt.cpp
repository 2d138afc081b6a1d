/*
 * Runs XSLT stylesheets through transformNode and transformNodeToObject and checks both what comes
 * out and what a stylesheet is kept from reaching. The tests build stylesheets as text on a shared
 * opening tag, then either parse them from memory or write them to a temporary folder and load
 * them from there. That difference matters: the in-memory stylesheets here are refused every
 * outside file, while a loaded one may read inside its own folder. Refusals are expected as
 * DomError, and the tests also look at the result text, the disk or a local listener to see that
 * nothing got through.
 */
#include "xmldom/XmlXslt.h"

#include "XsltSandboxFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace xmldom;

namespace {

// The whitespace setting has to come before loadXML, because it governs how the text is parsed. A
// parse failure is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that
// returns a value; the test then goes on with whatever document is left.
Document parse(const QString& text, bool keepBlanks = true) {
    Document d;
    d.setPreserveWhiteSpace(keepBlanks);
    EXPECT_TRUE(d.loadXML(text)) << d.parseError().reason.toStdString();
    return d;
}

// Leaves the stylesheet element open, so each use must append its body and the closing tag. The
// exsl prefix is declared as an extension prefix so that exsl:document is taken as an instruction
// to write a file and not as an element to copy to the output.
const QString kHead =
    QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                   "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">");

} // namespace

TEST(Xslt, TextXmlAndForcedEncoding) {
    const Document src = parse(QStringLiteral("<?xml version=\"1.0\"?><a><b>один</b><b>2</b></a>"), false);
    const Document text =
        parse(kHead + QStringLiteral("<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                     "<xsl:for-each select=\"//b\"><xsl:value-of select=\".\"/>"
                                     "<xsl:text>&#10;</xsl:text></xsl:for-each></xsl:template></xsl:stylesheet>"));
    // The loop visits both b elements and adds a newline after each, giving "один\n2\n". Naming an
    // encoding changes nothing here, because the result is a QString and text output carries no
    // XML declaration.
    EXPECT_EQ(transformNode(src, text), QStringLiteral("один\n2\n"));
    EXPECT_EQ(transformNode(src, text, QStringLiteral("windows-1251")), QStringLiteral("один\n2\n"));

    const Document xml =
        parse(kHead + QStringLiteral("<xsl:output method=\"xml\" encoding=\"UTF-8\"/><xsl:template match=\"/\">"
                                     "<r n=\"{count(//b)}\"/></xsl:template></xsl:stylesheet>"));
    // The encoding passed by the caller wins over the UTF-8 in xsl:output, and it shows in the
    // declaration. count(//b) is 2 for this source.
    EXPECT_EQ(transformNode(src, xml, QStringLiteral("windows-1251")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<r n=\"2\"/>\n"));
    const Document obj = transformNodeToObject(src, xml);
    EXPECT_EQ(obj.documentElement().getAttribute(QStringLiteral("n")), QStringLiteral("2"));
    // A node other than the document is transformed as a document of its own.
    EXPECT_EQ(transformNode(src.documentElement().firstChild(), text), QStringLiteral("один\n"));
}

TEST(Xslt, NoFilesNoNetworkAndClearErrors) {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.xml"));
    {
        // The inner block ends the life of f, which closes the file and puts its text on disk
        // before any stylesheet tries to read it.
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<s>hidden</s>");
    }
    const QString target = dir.filePath(QStringLiteral("out.txt"));
    const Document src = parse(QStringLiteral("<a/>"));
    // Each entry is only the body of a stylesheet. Together they try reading by plain path, by
    // file URL and over HTTP, writing a file, and pulling in another stylesheet by include and by
    // import.
    const QString attempts[] = {
        QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('%1')\"/></xsl:template>")
            .arg(secret),
        QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('file://%1')\"/></xsl:template>")
            .arg(secret),
        QStringLiteral(
            "<xsl:template match=\"/\"><xsl:copy-of select=\"document('http://127.0.0.1:9/x')\"/></xsl:template>"),
        QStringLiteral(
            "<xsl:template match=\"/\"><exsl:document href=\"%1\" method=\"text\">x</exsl:document></xsl:template>")
            .arg(target),
        QStringLiteral("<xsl:include href=\"%1\"/>").arg(secret),
        QStringLiteral("<xsl:import href=\"http://127.0.0.1:9/x.xsl\"/>"),
    };
    for (const QString& body : attempts) {
        const Document xsl = parse(kHead + body + QStringLiteral("</xsl:stylesheet>"));
        QString result;
        // When the call throws, the assignment never happens and result stays empty. The next
        // check therefore matters when the call returns after all: it tells whether the file's
        // text came out too.
        EXPECT_THROW(result = transformNode(src, xsl), DomError) << body.toStdString();
        EXPECT_FALSE(result.contains(QStringLiteral("hidden")));
    }
    EXPECT_FALSE(QFile::exists(target));

    // document('') names the stylesheet itself and needs no file.
    const Document self = parse(kHead + QStringLiteral("<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                                       "<xsl:value-of select=\"count(document('')//xsl:template)\"/>"
                                                       "</xsl:template></xsl:stylesheet>"));
    // The stylesheet holds a single xsl:template, so counting them in document('') gives 1.
    EXPECT_EQ(transformNode(src, self), QStringLiteral("1"));

    const Document broken = parse(kHead + QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"((\"/>"
                                                         "</xsl:template></xsl:stylesheet>"));
    // Written as try and catch instead of EXPECT_THROW because the message itself is examined.
    // FAIL returns from the test, so it is reached only if the broken expression "((" was
    // accepted.
    try {
        transformNode(src, broken);
        FAIL() << "no error";
    } catch (const DomError& e) { EXPECT_FALSE(e.message().isEmpty()); }
}

// A stylesheet loaded from a file may include, import and read its siblings
// and files below its folder, but nothing outside it: not by "..", not by an
// absolute path, not through a link that leads out.
TEST(Xslt, ReadsOnlyInsideTheStylesheetsOwnFolder) {
    QTemporaryDir dir;
    const QString xslDir = dir.filePath(QStringLiteral("xsl"));
    ASSERT_TRUE(QDir().mkpath(xslDir + QStringLiteral("/common")));
    // A failed ASSERT inside the lambda leaves the lambda and not the test. The file is closed
    // when f goes out of scope, so the text is on disk once the call returns.
    auto write = [](const QString& name, const QString& text) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    write(dir.filePath(QStringLiteral("secret.xml")), QStringLiteral("<s>hidden</s>"));
    write(xslDir + QStringLiteral("/data.xml"), QStringLiteral("<d>sibling</d>"));
    write(xslDir + QStringLiteral("/part.xsl"),
          kHead + QStringLiteral("<xsl:template name=\"part\">part</xsl:template></xsl:stylesheet>"));
    write(xslDir + QStringLiteral("/common/lib.xsl"),
          kHead + QStringLiteral("<xsl:template name=\"lib\">lib</xsl:template></xsl:stylesheet>"));
    write(dir.filePath(QStringLiteral("outside.xsl")),
          kHead + QStringLiteral("<xsl:template name=\"part\">outside</xsl:template></xsl:stylesheet>"));
    // The link's own name lies inside the stylesheet folder but its target lies one level above,
    // so a check of the name alone would let it pass.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("secret.xml")), xslDir + QStringLiteral("/link.xml")));

    const Document src = parse(QStringLiteral("<a/>"));
    // Saves the body under the given name and loads it with load, not loadXML, so that the
    // stylesheet has a folder against which its relative references are resolved. DomError from
    // the transformation passes through to the caller.
    auto run = [&](const QString& name, const QString& body) {
        const QString file = xslDir + QLatin1Char('/') + name;
        // xsl:import must come first: the output element goes after the body
        write(file,
              kHead + body + QStringLiteral("<xsl:output method=\"text\"/>") + QStringLiteral("</xsl:stylesheet>"));
        Document xsl;
        EXPECT_TRUE(xsl.load(file)) << xsl.parseError().reason.toStdString();
        return transformNode(src, xsl);
    };
    // "part" comes from the included sibling, "lib" from the import one folder down and "sibling"
    // from data.xml, joined by the literal dashes.
    EXPECT_EQ(run(QStringLiteral("main.xsl"),
                  QStringLiteral("<xsl:import href=\"common/lib.xsl\"/><xsl:include href=\"part.xsl\"/>"
                                 "<xsl:template match=\"/\"><xsl:call-template name=\"part\"/>-"
                                 "<xsl:call-template name=\"lib\"/>-<xsl:value-of select=\"document('data.xml')\"/>"
                                 "</xsl:template>")),
              QStringLiteral("part-lib-sibling"));

    // The include case never calls the template it would bring in, so the refusal must come from
    // the include itself. The last case names a file with no path at all: writing is refused even
    // where reading is allowed.
    const QString outside[] = {
        QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('../secret.xml')\"/></xsl:template>"),
        QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('%1')\"/></xsl:template>")
            .arg(dir.filePath(QStringLiteral("secret.xml"))),
        QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('link.xml')\"/></xsl:template>"),
        QStringLiteral("<xsl:include href=\"../outside.xsl\"/><xsl:template match=\"/\">x</xsl:template>"),
        QStringLiteral("<xsl:template match=\"/\"><exsl:document href=\"written.txt\" method=\"text\">x</exsl:document>"
                       "</xsl:template>"),
    };
    for (const QString& body : outside) {
        QString result;
        EXPECT_THROW(result = run(QStringLiteral("bad.xsl"), body), DomError) << body.toStdString();
        EXPECT_FALSE(result.contains(QStringLiteral("hidden")));
    }
    EXPECT_FALSE(QFile::exists(xslDir + QStringLiteral("/written.txt")));
}

// A stylesheet that another stylesheet includes or imports is code as that
// one is: inside its folder, but writable by others itself or lying in a
// folder others may write, it is refused, by name, with the command that
// mends it; nothing of it runs.
TEST(Xslt, AnIncludedStylesheetOthersCanChangeIsRefused) {
    QTemporaryDir dir;
    const QString xslDir = dir.filePath(QStringLiteral("xsl"));
    ASSERT_TRUE(QDir().mkpath(xslDir + QStringLiteral("/shared")));
    // The mode is set with chmod after closing, because the permissions a file gets on creation
    // depend on the process umask.
    const auto write = [](const QString& name, const QString& text, mode_t mode) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), mode), 0);
    };
    // The word "planted" can reach the result only if this template has run, which makes it the
    // sign that the refusal failed.
    const QString part = kHead + QStringLiteral("<xsl:template name=\"part\">planted</xsl:template></xsl:stylesheet>");
    write(xslDir + QStringLiteral("/open.xsl"), part, 0666);
    // This file's own mode is in order; what makes it changeable is the 0777 folder around it,
    // where others could replace it.
    write(xslDir + QStringLiteral("/shared/part.xsl"), part, 0644);
    ::chmod(QFile::encodeName(xslDir + QStringLiteral("/shared")).constData(), 0777);
    const struct {
        const char* how;
        const char* href;
        const char* faulty; // the file or folder the refusal names
    } cases[] = {
        {"include", "open.xsl", "/open.xsl"},
        {"import", "open.xsl", "/open.xsl"},
        {"include", "shared/part.xsl", "/shared"},
    };
    const Document src = parse(QStringLiteral("<a/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.href);
        const QString main = xslDir + QStringLiteral("/main.xsl");
        // The main stylesheet gets mode 0644, so that a refusal can be put down to the stylesheet
        // it pulls in.
        write(main,
              kHead + QStringLiteral("<xsl:%1 href=\"%2\"/><xsl:output method=\"text\"/>"
                                     "<xsl:template match=\"/\"><xsl:call-template name=\"part\"/></xsl:template>"
                                     "</xsl:stylesheet>")
                          .arg(QLatin1String(c.how), QLatin1String(c.href)),
              0644);
        Document xsl;
        ASSERT_TRUE(xsl.load(main)) << xsl.parseError().reason.toStdString();
        // Both strings live outside the try block so that either outcome can be checked. If
        // nothing is thrown, error stays empty and the check for the path and the command fails.
        QString result, error;
        try {
            result = transformNode(src, xsl);
        } catch (const DomError& e) { error = e.message(); }
        EXPECT_NE(result, QStringLiteral("planted"));
        EXPECT_TRUE(error.contains(xslDir + QLatin1String(c.faulty)) && error.contains(QStringLiteral("chmod go-w")))
            << error.toStdString();
    }
}

// What a stylesheet loads obeys the stylesheet's rules: a document read by document() or a
// stylesheet read by xsl:include, though inside the folder, reads no external entity (inside the
// folder or out), no DTD from outside and nothing from the network. Each such transformation fails
// or leaves the text out; the listener is never asked. An internal entity still reads.
TEST(Xslt, DocumentsAStylesheetLoadsReadNoEntityDtdOrNetwork) {
    xslttest::LocalListener listener;
    ASSERT_GT(listener.port(), 0);
    // The folder takes the listener's port, so the listener has to be running before the folder is
    // made.
    xslttest::SandboxFolder folder(listener.port());
    ASSERT_TRUE(folder.isValid());
    const Document src = parse(QStringLiteral("<a/>"));
    for (const QString& file : folder.stylesheets()) {
        Document xsl;
        ASSERT_TRUE(xsl.load(file)) << xsl.parseError().reason.toStdString();
        QString result;
        // An exception is accepted here and leaves result empty; a normal return is accepted too,
        // as long as none of the marks is in the text.
        try {
            result = transformNode(src, xsl);
        } catch (const DomError&) {
        }
        for (const QString& mark : xslttest::leakMarks())
            EXPECT_FALSE(result.contains(mark)) << QFileInfo(file).fileName().toStdString() << ": "
                                                << result.toStdString();
    }
    // Checked after the loop, so one comparison covers the requests of all the stylesheets run
    // above.
    EXPECT_EQ(listener.requests(), QByteArray());
    Document allowed;
    ASSERT_TRUE(allowed.load(folder.allowed()));
    // The counterpart to the refusals: it would fail if the rules were met simply by turning every
    // entity away.
    EXPECT_EQ(transformNode(src, allowed), QStringLiteral("[internal]"));
}
