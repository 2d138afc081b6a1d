#include "xmldom/XmlXslt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace xmldom;

namespace {

Document parse(const QString& text, bool keepBlanks = true) {
    Document d;
    d.setPreserveWhiteSpace(keepBlanks);
    EXPECT_TRUE(d.loadXML(text)) << d.parseError().reason.toStdString();
    return d;
}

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
    EXPECT_EQ(transformNode(src, text), QStringLiteral("один\n2\n"));
    EXPECT_EQ(transformNode(src, text, QStringLiteral("windows-1251")), QStringLiteral("один\n2\n"));

    const Document xml =
        parse(kHead + QStringLiteral("<xsl:output method=\"xml\" encoding=\"UTF-8\"/><xsl:template match=\"/\">"
                                     "<r n=\"{count(//b)}\"/></xsl:template></xsl:stylesheet>"));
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
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<s>hidden</s>");
    }
    const QString target = dir.filePath(QStringLiteral("out.txt"));
    const Document src = parse(QStringLiteral("<a/>"));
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
        EXPECT_THROW(result = transformNode(src, xsl), DomError) << body.toStdString();
        EXPECT_FALSE(result.contains(QStringLiteral("hidden")));
    }
    EXPECT_FALSE(QFile::exists(target));

    // document('') names the stylesheet itself and needs no file.
    const Document self = parse(kHead + QStringLiteral("<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                                       "<xsl:value-of select=\"count(document('')//xsl:template)\"/>"
                                                       "</xsl:template></xsl:stylesheet>"));
    EXPECT_EQ(transformNode(src, self), QStringLiteral("1"));

    const Document broken = parse(kHead + QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"((\"/>"
                                                         "</xsl:template></xsl:stylesheet>"));
    try {
        transformNode(src, broken);
        FAIL() << "no error";
    } catch (const DomError& e) { EXPECT_FALSE(e.message().isEmpty()); }
}
