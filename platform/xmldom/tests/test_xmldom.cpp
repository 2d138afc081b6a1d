#include "xmldom/XmlDom.h"
#include "xmldom/XmlInterop.h"
#include "xmldom/XmlDomRaw.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace xmldom;

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

QString data(const char* name) { return QStringLiteral(QIM_TEST_DATA "/") + QLatin1String(name); }

Document parse(const QString& text) {
    Document doc;
    EXPECT_TRUE(doc.loadXML(text)) << doc.parseError().reason.toStdString();
    return doc;
}

// Two loads of one text ended alike: the same error where it failed.
void expectSameError(const Document& expected, const Document& actual) {
    const ParseError a = expected.parseError(), b = actual.parseError();
    EXPECT_EQ(b.errorCode, a.errorCode);
    EXPECT_EQ(b.reason, a.reason);
    EXPECT_EQ(b.line, a.line);
    EXPECT_EQ(b.linepos, a.linepos);
    EXPECT_EQ(b.srcText, a.srcText);
}

// Writes the golden file when QIM_UPDATE_GOLDEN is set, compares otherwise.
void expectGolden(const QByteArray& actual, const char* name) {
    if (qEnvironmentVariableIsSet("QIM_UPDATE_GOLDEN")) {
        QFile f(data(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(actual);
        return;
    }
    QByteArray expected = readFile(data(name));
    ASSERT_FALSE(expected.isEmpty()) << name;
    EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name;
}

} // namespace

// A server reply: parse, edit in place, serialise; attribute order, CDATA,
// comments and PIs survive; bytes equal the golden file.
TEST(XmlDom, ServerReplyRoundTrip) {
    Document doc;
    ASSERT_TRUE(doc.load(data("reply.xml"))) << doc.parseError().reason.toStdString();
    Node root = doc.documentElement();
    EXPECT_EQ(root.nodeName(), "EXCHQUERY");
    NodeList rows = root.selectNodes("ROW");
    ASSERT_EQ(rows.length(), 2);
    EXPECT_EQ(rows.item(0).getAttribute("NAME"), QString::fromUtf8("Платёжное поручение & \"сопр.\""));
    Node message = root.selectSingleNode("MESSAGE");
    ASSERT_FALSE(message.isNull());
    EXPECT_EQ(message.firstChild().nodeType(), NODE_CDATA_SECTION);
    EXPECT_EQ(message.text(), QString::fromUtf8("QIM-0042 Ошибка <тест> & \"кавычки\""));

    rows.item(0).setAttribute("SUM", "200.00"); // in place
    rows.item(1).setAttribute("STATE", "1");    // appended last
    rows.item(1).setAttribute("DOC_DATE", "2026-12-15");
    Node comment = root.selectSingleNode("comment()");
    ASSERT_FALSE(comment.isNull());
    root.removeChild(comment);
    Node row = doc.createElement("ROW");
    row.setAttribute("ID", "3");
    row.setAttribute("NAME", QString::fromUtf8("Новая <строка>\tс табуляцией"));
    row.appendChild(doc.createCDATASection("x ]]> y"));
    root.appendChild(row);

    expectGolden(doc.saveBytes(), "reply.golden.xml");
    // xml shows the declaration without its encoding; top-level nodes end in CR LF.
    QByteArray xml = doc.xml().toUtf8();
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\"?>\r\n<EXCHQUERY action=\"runquery\""))
        << xml.left(80).toStdString();
    EXPECT_TRUE(xml.endsWith("</EXCHQUERY>\r\n"));
    // An element's xml has no declaration and no line break.
    EXPECT_EQ(rows.item(1).xml(),
              QString::fromUtf8("<ROW ID=\"2\" NAME=\"Заявка\" SUM=\"0\" DOC_DATE=\"2026-12-15\" STATE=\"1\"/>"));

    // The written text parses back to the same serialisation.
    Document again;
    ASSERT_TRUE(again.loadXML(doc.xml()));
    EXPECT_EQ(again.xml(), doc.xml());
}

// A windows-1251 configuration file: read with its declared encoding,
// edited, saved back in windows-1251.
TEST(XmlDom, ConfigFileInCp1251) {
    Document doc;
    ASSERT_TRUE(doc.load(data("config.cfg"))) << doc.parseError().reason.toStdString();
    Node first = doc.firstChild();
    EXPECT_EQ(first.nodeType(), NODE_PROCESSING_INSTRUCTION);
    EXPECT_EQ(first.nodeName(), "xml");
    EXPECT_EQ(first.nodeValue(), "version=\"1.0\" encoding=\"windows-1251\"");
    Node root = doc.documentElement();
    EXPECT_EQ(root.getAttribute("name"), QString::fromUtf8("Выгрузка ПП"));
    Node flag = root.selectSingleNode(QString::fromUtf8("PARAMS/PARAM[@caption='Выгружать подписи']"));
    ASSERT_FALSE(flag.isNull());
    flag.setAttribute("value", QString::fromUtf8("Нет"));
    flag.setAttribute("hint", QString::fromUtf8("Знак ≠ не входит в кодовую страницу"));
    root.selectSingleNode("SCRIPT").firstChild().setNodeValue(QString::fromUtf8("begin\n  ShowMessage('Пока');\nend."));

    QTemporaryDir dir;
    QString out = dir.filePath("out.cfg");
    doc.save(out);
    QByteArray bytes = readFile(out);
    // a write that fails raises with the reason and the name (a full device here)
    const QString full = dir.filePath("full.cfg");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    try {
        doc.save(full);
        ADD_FAILURE() << "no error";
    } catch (const DomError& e) { EXPECT_EQ(e.message(), rtl::FileWriteErrorText(full, ENOSPC)); }
    EXPECT_EQ(bytes, doc.saveBytes());
    expectGolden(bytes, "config.golden.cfg");
    EXPECT_TRUE(bytes.contains("&#8800;")); // the not-equal sign as a character reference

    Document back;
    ASSERT_TRUE(back.load(out));
    EXPECT_EQ(back.documentElement().selectSingleNode("PARAMS/PARAM[2]").getAttribute("hint"),
              QString::fromUtf8("Знак ≠ не входит в кодовую страницу"));
}

// A damaged document is told in the reader's own words, without the
// parser's English; the parser's text of a damaged file is handed to the log.
TEST(XmlDom, ParseErrorReasonsAreOurOwnAndTheParsersTextIsLogged) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "Документ пуст"},
        {"<a><b></a>", "Закрывающий тег не соответствует открывающему"},
        {"<a x='1' x='2'/>", "Атрибут повторён в элементе"},
        {"<a x=1/>", "Неверно записано значение атрибута"},
        {"<a>&undefined;</a>", "Ссылка на необъявленную сущность"},
        {"<a/><b/>", "Лишние данные после конца документа"},
        {"<a>\n<b>\n</b>\n", "Элемент не закрыт до конца документа"},
        {"<a><p:b/></a>", "Префикс пространства имён не объявлен"},
        {"<a>\x01</a>", "Недопустимый символ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Document doc;
        EXPECT_FALSE(doc.loadXML(QString::fromUtf8(c.text)));
        EXPECT_EQ(doc.parseError().reason.toStdString(), c.reason);
    }

    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/bad.xml");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<a>\n  <b x=1/>\n</a>");
    f.close();
    QStringList logged;
    SetParseFailureLog([&](const QString& line) { logged << line; });
    Document doc;
    EXPECT_FALSE(doc.load(file));
    Document text; // a text in memory is no file: nothing to keep
    EXPECT_FALSE(text.loadXML(QStringLiteral("<a")));
    SetParseFailureLog({});
    EXPECT_EQ(doc.parseError().reason, QStringLiteral("Неверно записано значение атрибута"));
    EXPECT_EQ(doc.parseError().line, 2);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(file + QStringLiteral(": строка 2, позиция "))) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains(QLatin1String("AttValue"))) << logged[0].toStdString();
}

TEST(XmlDom, ParseErrorsCarryLineAndPosition) {
    struct Case {
        const char* text;
        int line;
        int linepos; // 0: only check that it is positive
        const char* srcText;
    } cases[] = {
        {"<a><b></a>", 1, 0, "<a><b></a>"},
        {"<a>\n  <b x='1' x='2'/>\n</a>", 2, 0, "  <b x='1' x='2'/>"},
        {"<a>\n<b>\n</b>\n", 4, 0, nullptr},
        {"", 0, 0, nullptr},
        {"<a>&undefined;</a>", 1, 0, "<a>&undefined;</a>"},
        {"<a>\n\n   <p:b/></a>", 3, 0, "   <p:b/></a>"},
        {"<a/><b/>", 1, 0, "<a/><b/>"},
        {"<?xml version='1.0'?>\n<a attr=noquotes/>", 2, 0, "<a attr=noquotes/>"},
        {"\x01", 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Document doc;
        doc.documentElement();
        EXPECT_FALSE(doc.loadXML(QString::fromUtf8(c.text)));
        ParseError e = doc.parseError();
        EXPECT_NE(e.errorCode, 0);
        EXPECT_FALSE(e.reason.isEmpty());
        if (c.line) { EXPECT_EQ(e.line, c.line); }
        if (c.line) { EXPECT_GT(e.linepos, 0); }
        if (c.srcText) { EXPECT_EQ(e.srcText, QString::fromUtf8(c.srcText)); }
        EXPECT_TRUE(doc.documentElement().isNull());
        EXPECT_FALSE(doc.hasChildNodes());
    }
    // A good load after a bad one clears the error.
    Document doc;
    EXPECT_FALSE(doc.loadXML("<a>"));
    EXPECT_TRUE(doc.loadXML("<a/>"));
    EXPECT_EQ(doc.parseError().errorCode, 0);
    // Missing file.
    EXPECT_FALSE(doc.load(QStringLiteral("/nonexistent/file.xml")));
    EXPECT_NE(doc.parseError().errorCode, 0);
    EXPECT_TRUE(doc.documentElement().isNull());
}

TEST(XmlDom, ExternalEntitiesAndDtdsAreNeverLoaded) {
    QTemporaryDir dir;
    QString secret = dir.filePath("secret.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("TOPSECRET");
    }
    QString dtd = dir.filePath("ext.dtd");
    {
        QFile f(dtd);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<!ATTLIST a injected CDATA \"TOPSECRET\"><!ENTITY e2 \"TOPSECRET\">");
    }
    const QString docs[] = {
        QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://%1\">]><a>&e;</a>").arg(secret),
        QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"%1\">]><a>x&e;y</a>").arg(secret),
        QStringLiteral("<!DOCTYPE a SYSTEM \"%1\"><a/>").arg(dtd),
        QStringLiteral("<!DOCTYPE a [<!ENTITY % p SYSTEM \"%1\"> %p;]><a/>").arg(dtd),
        QStringLiteral("<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]><a>&e;</a>"),
    };
    for (const QString& text : docs) {
        SCOPED_TRACE(text.toStdString());
        Document doc;
        doc.loadXML(text); // may or may not be accepted; must not read the files
        EXPECT_FALSE(doc.xml().contains("TOPSECRET"));
        EXPECT_FALSE(doc.documentElement().text().contains("TOPSECRET"));
        EXPECT_FALSE(doc.documentElement().hasAttribute("injected"));
    }
    // Internal entities stay references: nothing is expanded, the reference
    // is written back as it was.
    Document lol;
    ASSERT_TRUE(
        lol.loadXML("<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\">]><a>&y;&y;</a>"));
    EXPECT_EQ(lol.documentElement().xml(), "<a>&y;&y;</a>");
    EXPECT_EQ(lol.documentElement().text(), "");
    EXPECT_EQ(lol.documentElement().firstChild().nodeType(), NODE_ENTITY_REFERENCE);
}

// loadXML takes text: the encoding its declaration names does not apply.
TEST(XmlDom, LoadXmlIgnoresDeclaredEncoding) {
    for (const char* enc : {"windows-1251", "UTF-16", "koi8-r", "UTF-8"}) {
        SCOPED_TRACE(enc);
        Document doc;
        QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?><a>%2</a>").arg(enc, QString::fromUtf8("Привет"));
        ASSERT_TRUE(doc.loadXML(text)) << doc.parseError().reason.toStdString();
        EXPECT_EQ(doc.documentElement().text(), QString::fromUtf8("Привет"));
    }
    // Bytes in UTF-16 with a BOM are read by load().
    QByteArray utf16("\xFF\xFE", 2);
    QString t = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"ё\"/>");
    utf16.append(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
    Document doc;
    ASSERT_TRUE(doc.loadBytes(utf16)) << doc.parseError().reason.toStdString();
    EXPECT_EQ(doc.documentElement().getAttribute("b"), QString::fromUtf8("ё"));
    EXPECT_EQ(doc.firstChild().nodeValue(), "version=\"1.0\" encoding=\"UTF-16\"");
    Document back;
    ASSERT_TRUE(back.loadBytes(doc.saveBytes()));
    EXPECT_EQ(back.documentElement().getAttribute("b"), QString::fromUtf8("ё"));
}

// Replies can carry text nodes above libxml2's default 10 MB limit; in
// documents that large, entity declarations are refused instead.
TEST(XmlDom, LargeTextNodes) {
    QByteArray big = "<r><![CDATA[" + QByteArray(11000000, 'x') + "]]><t>" + QByteArray(10500000, 'y') + "</t></r>";
    Document doc;
    ASSERT_TRUE(doc.loadBytes(big)) << doc.parseError().reason.toStdString();
    EXPECT_EQ(doc.documentElement().text().size(), 21500000);
    QByteArray entities = "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r a=\"&a;\">" + QByteArray(10500000, 'y') + "</r>";
    EXPECT_FALSE(doc.loadBytes(entities));
    EXPECT_NE(doc.parseError().errorCode, 0);
}

// loadXML hands its text to the parser a slice at a time: the result must be
// that of the same text parsed whole as UTF-8, wherever a slice ends.
TEST(XmlDom, TextLoadsLikeItsUtf8Bytes) {
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    QString reply = QStringLiteral("<r>");
    for (int i = 0; i < 3000; ++i)
        reply += QString::fromUtf8("<ROW A=\"%1\" B=\"Оплата № %1\" C=\"&quot;x&amp;y&quot;\"/>\n").arg(i);
    QList<QPair<QString, QString>> cases = {
        {"byte order mark", QChar(0xFEFF) + QStringLiteral("<a b='1'/>")},
        {"byte order mark, error on line 2", QChar(0xFEFF) + QStringLiteral("<a>\n<b x='1' x='2'/></a>")},
        {"long reply", reply + QStringLiteral("</r>")},
        {"long reply, error at the end", reply + QStringLiteral("<x></r>")},
    };
    // Pairs and lone surrogates on either side of the slice ends (16K units).
    for (int at : {16382, 16383, 16384, 32767}) {
        cases.append({QStringLiteral("pair in text at %1").arg(at),
                      QStringLiteral("<a>") + QString(at - 3, u'x') + pair + QStringLiteral("</a>")});
        cases.append({QStringLiteral("pair in attribute at %1").arg(at),
                      QStringLiteral("<a v='") + QString(at - 6, QChar(0x0436)) + pair + QStringLiteral("'/>")});
        cases.append({QStringLiteral("lone surrogate at %1").arg(at),
                      QStringLiteral("<a>") + QString(at - 3, u'x') + QChar(0xD83D) + QStringLiteral("y</a>")});
    }
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what.toStdString());
        Document fromText, fromBytes;
        const bool ok = fromText.loadXML(text);
        EXPECT_EQ(ok, fromBytes.loadBytes(text.toUtf8()));
        EXPECT_EQ(fromText.xml(), fromBytes.xml());
        expectSameError(fromText, fromBytes);
    }
    // Whether a text is large (limits lifted, entity declarations refused)
    // goes by its size in UTF-8, not by its length.
    struct Size {
        char16_t c; // a character of 2 or 3 bytes in UTF-8
        int blocks; // of 100,000 characters
        bool large;
    } sizes[] = {{0x0416, 34, false}, {0x00E9, 51, true}, {0x4E2D, 34, true}}; // 6.8, 10.2, 10.2 MB
    for (const Size& z : sizes) {
        SCOPED_TRACE(int(z.c));
        QString text = QStringLiteral("<!DOCTYPE r [<!ENTITY a 'x'>]><r>&a;");
        for (int i = 0; i < z.blocks; ++i)
            text += QStringLiteral("<t>") + QString(100000, QChar(z.c)) + QStringLiteral("</t>");
        Document doc;
        EXPECT_EQ(doc.loadXML(text + QStringLiteral("</r>")), !z.large) << doc.parseError().reason.toStdString();
    }
}

// A text given as its UTF-8 bytes reads as the text itself: the same tree,
// the same declaration, the same error; bytes that are not UTF-8 read as
// their conversion does (with replacement characters).
TEST(XmlDom, Utf8TextLoadsAsItsText) {
    const struct {
        const char* what;
        QByteArray utf8;
    } cases[] = {
        {"reply", "<EXCHQUERY><ROW ID=\"1\" NAME=\"Бюджет \xF0\x9F\x98\x80\"><![CDATA[ё]]></ROW></EXCHQUERY>"},
        {"declared encoding", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a b=\"Привет\"/>"},
        {"for the parser", "<!-- c --><?pi x?><a>ж<b/>&#x416;</a>"},
        {"byte order mark", "\xEF\xBB\xBF<a>ж</a>"},
        {"stray byte", "<a>x\xFFy</a>"},
        {"overlong form", "<a b=\"\xC0\xAF\"/>"},
        {"surrogate", "<a>\xED\xA0\x80</a>"},
        {"cut sequence", "<a>\xD0</a>"},
        {"not XML", "<a>\n<b>ж</a>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document fromText, fromUtf8;
        const bool ok = fromText.loadXML(QString::fromUtf8(c.utf8));
        EXPECT_EQ(fromUtf8.loadXMLUtf8(c.utf8), ok);
        EXPECT_EQ(fromUtf8.xml(), fromText.xml());
        expectSameError(fromText, fromUtf8);
    }
    // read for a target, the names go to the target's dictionary
    Document dst = parse("<d/>");
    Document reply;
    ASSERT_TRUE(reply.loadXMLUtf8("<EXCHQUERY><ROW ИМЯ=\"ж\"/></EXCHQUERY>", dst.documentElement()));
    EXPECT_EQ(rawDoc(reply)->dict, rawDoc(dst)->dict);
    EXPECT_EQ(reply.documentElement().firstChild().getAttribute(QStringLiteral("ИМЯ")), QStringLiteral("ж"));
}

TEST(XmlDom, WhiteSpaceHandling) {
    const char* text = "<a>\n  <b> x </b>\n  <c xml:space=\"preserve\">  <d/>  </c>\n  <e><![CDATA[  ]]></e>\n</a>";
    Document doc;
    ASSERT_TRUE(doc.loadXML(text));
    EXPECT_EQ(doc.documentElement().xml(),
              "<a><b> x </b><c xml:space=\"preserve\">  <d/>  </c><e><![CDATA[  ]]></e></a>");
    Document keep;
    keep.setPreserveWhiteSpace(true);
    ASSERT_TRUE(keep.loadXML(text));
    EXPECT_EQ(keep.documentElement().xml(), QString::fromUtf8(text));
    EXPECT_EQ(keep.documentElement().childNodes().length(), 7);
    // Blank text written as character references is blank text too.
    Document refs;
    ASSERT_TRUE(refs.loadXML("<a>&#32;<b/>&#x20;&#10;</a>"));
    EXPECT_EQ(refs.documentElement().xml(), "<a><b/></a>");
}

TEST(XmlDom, NodeKindsNamesAndValues) {
    Document doc = parse("<?xml version=\"1.0\"?><!--c--><?pi data?><r xmlns:p=\"urn:p\" a=\"1\"><p:e "
                         "p:x=\"2\">t<![CDATA[d]]></p:e></r>");
    Node r = doc.documentElement();
    Node e = r.firstChild();
    struct Case {
        Node node;
        NodeType type;
        const char* name;
        const char* value; // nullptr: null value
    } cases[] = {
        {doc, NODE_DOCUMENT, "#document", nullptr},
        {doc.firstChild(), NODE_PROCESSING_INSTRUCTION, "xml", "version=\"1.0\""},
        {doc.firstChild().nextSibling(), NODE_COMMENT, "#comment", "c"},
        {doc.firstChild().nextSibling().nextSibling(), NODE_PROCESSING_INSTRUCTION, "pi", "data"},
        {r, NODE_ELEMENT, "r", nullptr},
        {r.attributes().item(0), NODE_ATTRIBUTE, "xmlns:p", "urn:p"},
        {r.attributes().item(1), NODE_ATTRIBUTE, "a", "1"},
        {e, NODE_ELEMENT, "p:e", nullptr},
        {e.getAttributeNode("p:x"), NODE_ATTRIBUTE, "p:x", "2"},
        {e.firstChild(), NODE_TEXT, "#text", "t"},
        {e.lastChild(), NODE_CDATA_SECTION, "#cdata-section", "d"},
        {doc.createDocumentFragment(), NODE_DOCUMENT_FRAGMENT, "#document-fragment", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.node.isNull());
        EXPECT_EQ(c.node.nodeType(), c.type);
        EXPECT_EQ(c.node.nodeName(), QString::fromUtf8(c.name));
        if (c.value)
            EXPECT_EQ(c.node.nodeValue(), QString::fromUtf8(c.value));
        else
            EXPECT_TRUE(c.node.nodeValue().isNull());
    }
    EXPECT_EQ(e.baseName(), "e");
    EXPECT_EQ(e.prefix(), "p");
    EXPECT_EQ(e.namespaceURI(), "urn:p");
    EXPECT_EQ(r.text(), "td");
    EXPECT_EQ(e.parentNode(), r);
    EXPECT_EQ(r.parentNode(), doc);
    EXPECT_EQ(e.ownerDocument(), doc);
    EXPECT_TRUE(doc.ownerDocument().isNull());
    EXPECT_TRUE(r.attributes().item(0).parentNode().isNull());
    EXPECT_EQ(r.attributes().length(), 2);
    EXPECT_EQ(r.attributes().getNamedItem("xmlns:p").text(), "urn:p");
    // An element's xml brings the namespace declarations it needs.
    EXPECT_EQ(e.xml(), "<p:e xmlns:p=\"urn:p\" p:x=\"2\">t<![CDATA[d]]></p:e>");
}

TEST(XmlDom, AttributesKeepOrderAndDistinguishEmpty) {
    Document doc = parse("<r z=\"1\" a=\"\" m=\"3\"/>");
    Node r = doc.documentElement();
    EXPECT_TRUE(r.getAttribute("missing").isNull());
    EXPECT_FALSE(r.attribute("missing").has_value());
    EXPECT_FALSE(r.getAttribute("a").isNull());
    EXPECT_TRUE(r.getAttribute("a").isEmpty());
    EXPECT_TRUE(r.hasAttribute("a"));
    r.setAttribute("a", "2");
    r.setAttribute("b", "");
    r.setAttribute("z", "0");
    EXPECT_EQ(r.xml(), "<r z=\"0\" a=\"2\" m=\"3\" b=\"\"/>");
    r.removeAttribute("a");
    r.removeAttribute("nothing");
    EXPECT_EQ(r.xml(), "<r z=\"0\" m=\"3\" b=\"\"/>");
    Node attr = doc.createAttribute("m");
    attr.setText("new");
    Node old = r.setAttributeNode(attr);
    EXPECT_EQ(old.nodeValue(), "3");
    EXPECT_EQ(r.xml(), "<r z=\"0\" m=\"new\" b=\"\"/>");
    EXPECT_THROW(r.setAttribute("bad name", "x"), DomError);
    EXPECT_THROW(doc.createElement(""), DomError);
    EXPECT_THROW(doc.createElement("1a"), DomError);
    // Special characters survive a round trip through attribute text.
    r.setAttribute("s", "<&>\"'\t\r\n");
    Document back = parse(r.xml());
    EXPECT_EQ(back.documentElement().getAttribute("s"), "<&>\"'\t\r\n");
}

// Bank messages build qualified names without a namespace and declare it
// with a plain attribute; the text must come out exactly as built.
TEST(XmlDom, BuiltNamesAndDeclarationsAsWritten) {
    Document doc;
    doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"windows-1251\""));
    Node root = doc.createElement("ed:ED101");
    doc.appendChild(root);
    root.setAttribute("xmlns:ed", "urn:cbr-ru:ed:v2.0");
    root.setAttribute("EDNo", "1");
    Node child = root.appendChild(doc.createElement("ed:Purpose"));
    child.setText(QString::fromUtf8("Оплата"));
    root.appendChild(doc.createElement("Plain"));
    EXPECT_EQ(root.nodeName(), "ed:ED101");
    EXPECT_EQ(root.baseName(), "ED101");
    EXPECT_EQ(root.prefix(), "ed");
    EXPECT_EQ(root.getAttribute("xmlns:ed"), "urn:cbr-ru:ed:v2.0");
    EXPECT_EQ(doc.xml(),
              QString::fromUtf8("<?xml version=\"1.0\"?>\r\n<ed:ED101 xmlns:ed=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\">"
                                "<ed:Purpose>Оплата</ed:Purpose><Plain/></ed:ED101>\r\n"));
    QByteArray saved = doc.saveBytes();
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"));
    EXPECT_TRUE(saved.contains("\xCE\xEF\xEB\xE0\xF2\xE0")); // "Оплата" in CP1251
    EXPECT_EQ(root.getElementsByTagName("ed:Purpose").length(), 1);
    EXPECT_EQ(doc.getElementsByTagName("*").length(), 3);
    // Re-parsed, the same text binds the namespace for real.
    Document parsed = parse(doc.xml());
    EXPECT_EQ(parsed.documentElement().namespaceURI(), "urn:cbr-ru:ed:v2.0");
    EXPECT_EQ(parsed.xml(), doc.xml());
}

TEST(XmlDom, TreeEditing) {
    Document doc = parse("<r><a/><b/><c/></r>");
    Node r = doc.documentElement();
    NodeList kids = r.childNodes();
    EXPECT_EQ(kids.length(), 3);
    Node b = kids.item(1);
    EXPECT_EQ(b.nodeName(), "b");
    r.insertBefore(doc.createElement("x"), b);
    EXPECT_EQ(kids.length(), 4);
    EXPECT_EQ(kids.item(1).nodeName(), "x"); // live list sees the change
    EXPECT_EQ(kids.item(2).nodeName(), "b");
    r.appendChild(kids.item(0)); // move a to the end
    EXPECT_EQ(r.xml(), "<r><x/><b/><c/><a/></r>");
    Node removed = r.removeChild(b);
    EXPECT_TRUE(removed.parentNode().isNull());
    EXPECT_EQ(r.xml(), "<r><x/><c/><a/></r>");
    r.replaceChild(removed, r.firstChild());
    EXPECT_EQ(r.xml(), "<r><b/><c/><a/></r>");
    r.insertBefore(doc.createTextNode("t"), Node());
    EXPECT_EQ(r.lastChild().nodeType(), NODE_TEXT);
    r.appendChild(doc.createTextNode("u")); // adjacent text nodes stay apart
    EXPECT_EQ(r.childNodes().length(), 5);

    Node frag = doc.createDocumentFragment();
    frag.appendChild(doc.createElement("f1"));
    frag.appendChild(doc.createElement("f2"));
    r.appendChild(frag);
    EXPECT_EQ(r.xml(), "<r><b/><c/><a/>tu<f1/><f2/></r>");
    EXPECT_FALSE(frag.hasChildNodes());

    Node deep = r.cloneNode(true);
    Node shallow = r.cloneNode(false);
    EXPECT_EQ(deep.xml(), r.xml());
    EXPECT_EQ(shallow.xml(), "<r/>");
    EXPECT_TRUE(deep.parentNode().isNull());
    deep.firstChild().setAttribute("k", "v");
    EXPECT_EQ(r.firstChild().xml(), "<b/>");

    r.firstChild().setText("text");
    EXPECT_EQ(r.firstChild().xml(), "<b>text</b>");

    // Hierarchy rules.
    EXPECT_THROW(r.firstChild().appendChild(r), DomError);
    EXPECT_THROW(r.appendChild(r), DomError);
    EXPECT_THROW(doc.appendChild(doc.createElement("second")), DomError);
    EXPECT_THROW(doc.appendChild(doc.createTextNode("t")), DomError);
    EXPECT_THROW(r.removeChild(doc.createElement("stranger")), DomError);
    EXPECT_THROW(r.insertBefore(doc.createElement("n"), doc.createElement("notachild")), DomError);
    EXPECT_THROW(r.appendChild(doc.createAttribute("a")), DomError);
    EXPECT_THROW(r.firstChild().firstChild().appendChild(doc.createElement("n")), DomError);
}

TEST(XmlDom, NodesFromAnotherDocumentAreCopied) {
    Document src = parse("<s xmlns:p=\"urn:p\"><p:item a=\"1\">v</p:item></s>");
    Document dst = parse("<d><old/></d>");
    Node item = src.documentElement().firstChild();
    Node inserted = dst.documentElement().replaceChild(item, dst.documentElement().firstChild());
    EXPECT_EQ(inserted.nodeName(), "old");
    EXPECT_EQ(dst.documentElement().xml(), "<d><p:item xmlns:p=\"urn:p\" a=\"1\">v</p:item></d>");
    EXPECT_EQ(src.documentElement().xml(), "<s xmlns:p=\"urn:p\"><p:item a=\"1\">v</p:item></s>");
    EXPECT_EQ(dst.documentElement().firstChild().ownerDocument(), dst);
    // A parsed namespaced node moved out of its declaring element keeps its
    // binding in the output.
    Document doc = parse("<r><x xmlns=\"urn:d\"><y/></x></r>");
    Node y = doc.documentElement().firstChild().firstChild();
    doc.documentElement().appendChild(y);
    EXPECT_EQ(doc.documentElement().xml(), "<r><x xmlns=\"urn:d\"/><y xmlns=\"urn:d\"/></r>");
}

TEST(XmlDom, RootElementsAppendedFromAnotherDocument) {
    const char* reply = "<EXCHQUERY><ROW ID=\"7\" T=\"a&amp;b\"/> <ROW ID=\"8\"><L n=\"1\"/></ROW>"
                        "<p:R xmlns:p=\"urn:p\" p:v=\"x\"/></EXCHQUERY>";
    const QString expected = "<d><k/><ROW ID=\"7\" T=\"a&amp;b\"/><ROW ID=\"8\"><L n=\"1\"/></ROW>"
                             "<p:R xmlns:p=\"urn:p\" p:v=\"x\"/></d>";
    // held nowhere else: moved, and readable after the source is gone
    {
        Document dst = parse("<d><k/></d>");
        Node target = dst.documentElement();
        Document src = parse(reply);
        AppendRootElements(std::move(src), target);
        EXPECT_TRUE(src.isNull());
        EXPECT_EQ(target.xml(), expected);
        EXPECT_EQ(target.lastChild().previousSibling().firstChild().getAttribute("n"), "1");
        EXPECT_EQ(target.childNodes().item(1).ownerDocument(), dst);
    }
    // a handle into the source: copied, the handle still reads the source
    {
        Document dst = parse("<d><k/></d>");
        Node target = dst.documentElement();
        Document src = parse(reply);
        Node held = src.documentElement().firstChild();
        AppendRootElements(Document(src), target);
        EXPECT_EQ(target.xml(), expected);
        src = Document(nullptr);
        EXPECT_EQ(held.getAttribute("T"), "a&b");
        EXPECT_EQ(held.ownerDocument().documentElement().childNodes().length(), 3);
    }
    // read for the target: its names are kept in the target's dictionary,
    // and each side outlives the other (a text the quick reader leaves to
    // the parser keeps a dictionary of its own)
    {
        const QString plainReply = "<EXCHQUERY><ROW ID=\"7\" T=\"a&amp;b\"/><ROW ID=\"8\"><L n=\"1\"/></ROW></EXCHQUERY>";
        Document dst = parse("<d><k/></d>");
        Node target = dst.documentElement();
        Document src, kept, other;
        ASSERT_TRUE(src.loadXMLFor(plainReply, target));
        ASSERT_TRUE(kept.loadXMLFor(plainReply, target));
        ASSERT_TRUE(other.loadXMLFor(reply, target));
        EXPECT_EQ(rawDoc(src)->dict, rawDoc(dst)->dict);
        EXPECT_NE(rawDoc(other)->dict, rawDoc(dst)->dict);
        AppendRootElements(std::move(src), target);
        AppendRootElements(std::move(other), target);
        EXPECT_EQ(target.xml(), "<d><k/><ROW ID=\"7\" T=\"a&amp;b\"/><ROW ID=\"8\"><L n=\"1\"/></ROW><ROW ID=\"7\" "
                                "T=\"a&amp;b\"/><ROW ID=\"8\"><L n=\"1\"/></ROW><p:R xmlns:p=\"urn:p\" p:v=\"x\"/></d>");
        dst = Document(nullptr);
        target = Node();
        EXPECT_EQ(kept.documentElement().firstChild().getAttribute("T"), "a&b");
        Document plain;
        ASSERT_TRUE(plain.loadXMLFor(plainReply, Node()));
        EXPECT_EQ(plain.documentElement().xml(), kept.documentElement().xml());
    }
    // a document whose root holds no elements adds nothing
    Document dst = parse("<d/>");
    Node target = dst.documentElement();
    AppendRootElements(parse("<EXCHQUERY/>"), target);
    AppendRootElements(Document(nullptr), target);
    EXPECT_EQ(target.xml(), "<d/>");
}

TEST(XmlDom, LookupsFollowEdits) {
    // attributes read in and out of order, around removals and additions
    Document doc = parse("<r><e A=\"1\" B=\"2\" C=\"3\" D=\"4\"/><f B=\"x\"/></r>");
    Node e = doc.documentElement().firstChild();
    Node f = e.nextSibling();
    EXPECT_EQ(e.getAttribute("C"), "3");
    EXPECT_EQ(e.getAttribute("A"), "1");
    EXPECT_EQ(f.getAttribute("B"), "x");
    EXPECT_EQ(e.getAttribute("D"), "4");
    EXPECT_EQ(e.getAttribute("B"), "2");
    e.removeAttribute("C");
    EXPECT_FALSE(e.hasAttribute("C"));
    EXPECT_EQ(e.getAttribute("D"), "4");
    e.setAttribute("C", "5");
    EXPECT_EQ(e.getAttribute("C"), "5");
    EXPECT_EQ(e.xml(), "<e A=\"1\" B=\"2\" D=\"4\" C=\"5\"/>");
    EXPECT_FALSE(f.hasAttribute("A"));
    // a fresh child list each time walks on from where the last one stopped,
    // and starts again once the children change
    Node r = doc.documentElement();
    for (int i = 0; i < 3; ++i) r.appendChild(doc.createElement(QStringLiteral("n%1").arg(i)));
    EXPECT_EQ(r.childNodes().item(3).nodeName(), "n1");
    EXPECT_EQ(r.childNodes().item(4).nodeName(), "n2");
    r.insertBefore(doc.createElement("first"), r.firstChild());
    EXPECT_EQ(r.childNodes().item(4).nodeName(), "n1");
    EXPECT_EQ(r.childNodes().item(0).nodeName(), "first");
    EXPECT_EQ(e.childNodes().item(0).isNull(), true);
    EXPECT_EQ(r.childNodes().item(5).nodeName(), "n2");
    EXPECT_TRUE(r.childNodes().item(6).isNull());
}

TEST(XmlDom, SeveralAttributesSetAsOneByOne) {
    // the same text as setAttribute() one after the other: existing ones in
    // place, new ones last in order, a name given twice set twice, escaping
    const QString row = "<ROW ID=\"1\" A=\"x\" B=\"y\"/>";
    Document one = parse(row), many = parse(row);
    Node a = one.documentElement(), b = many.documentElement();
    a.setAttribute("N", "1");
    a.setAttribute("A", "<&\">");
    a.setAttribute("M", "");
    a.setAttribute("N", "2");
    SetAttributes(b, {{"N", "1"}, {"A", "<&\">"}, {"M", ""}, {"N", "2"}});
    EXPECT_EQ(b.xml(), a.xml());
    EXPECT_EQ(b.xml(), "<ROW ID=\"1\" A=\"&lt;&amp;&quot;&gt;\" B=\"y\" N=\"2\" M=\"\"/>");
    EXPECT_EQ(b.getAttribute("N"), "2");
    // names the quick path does not take go through setAttribute
    SetAttributes(b, {{"p:q", "v"}});
    EXPECT_EQ(b.getAttribute("p:q"), "v");
    EXPECT_THROW(SetAttributes(b, {{"1bad", "v"}}), DomError);
    Document empty = parse("<e/>");
    Node e = empty.documentElement();
    SetAttributes(e, {{"A", "1"}, {"B", "2"}});
    EXPECT_EQ(e.xml(), "<e A=\"1\" B=\"2\"/>");
}

TEST(XmlDom, HandlesOutliveTreeChanges) {
    Document doc = parse("<r><a>1</a></r>");
    Node a = doc.documentElement().firstChild();
    Node r = doc.documentElement();
    doc.documentElement().removeChild(a);
    ASSERT_TRUE(doc.loadXML("<other/>"));
    EXPECT_EQ(a.xml(), "<a>1</a>"); // still readable after a new load
    EXPECT_EQ(r.nodeName(), "r");
    EXPECT_EQ(doc.documentElement().nodeName(), "other");
    doc.documentElement().appendChild(a); // from the old tree: copied in
    EXPECT_EQ(doc.documentElement().xml(), "<other><a>1</a></other>");
    // A node of an older tree removed after a new load is freed safely with
    // the document (run under the sanitizers by the fuzz build).
    {
        Document g;
        ASSERT_TRUE(g.loadXML("<g1><x/></g1>"));
        Node x = g.documentElement().firstChild();
        ASSERT_TRUE(g.loadXML("<g2/>"));
        ASSERT_TRUE(g.loadXML("<g3/>"));
        x.parentNode().removeChild(x);
        EXPECT_EQ(x.xml(), "<x/>");
    }
    Node orphan;
    {
        Document temp = parse("<t><u/></t>");
        orphan = temp.documentElement().firstChild();
    }
    EXPECT_EQ(orphan.nodeName(), "u");
    EXPECT_EQ(orphan.ownerDocument().documentElement().nodeName(), "t");
    // Many create/append cycles stay bounded and valid.
    Document big;
    Node root = big.appendChild(big.createElement("ROOT"));
    for (int i = 0; i < 5000; ++i) {
        Node row = big.createElement("ROW");
        row.setAttribute("N", QString::number(i));
        root.appendChild(row);
        if (i % 3 == 0) root.removeChild(row);
    }
    EXPECT_EQ(root.childNodes().length(), 3333);
}

TEST(XmlDom, XPathSelection) {
    Document doc =
        parse("<r xmlns=\"urn:default\" xmlns:q=\"urn:q\"><q:a n=\"1\"/><q:a n=\"2\"><b>x</b></q:a><c n=\"3\"/></r>");
    doc.setProperty("SelectionLanguage", "XPath");
    doc.setProperty("SelectionNamespaces", "xmlns:d='urn:default' xmlns:z=\"urn:q\"");
    EXPECT_EQ(doc.getProperty("SelectionNamespaces"), "xmlns:d='urn:default' xmlns:z=\"urn:q\"");
    EXPECT_EQ(doc.selectNodes("/d:r/z:a").length(), 2);
    EXPECT_EQ(doc.selectNodes("//@n").length(), 3);
    EXPECT_EQ(doc.selectSingleNode("//z:a[@n='2']/d:b").text(), "x");
    Node a2 = doc.selectSingleNode("//z:a[2]");
    EXPECT_EQ(a2.selectSingleNode("@n").nodeValue(), "2");
    EXPECT_EQ(a2.selectSingleNode("..").nodeName(), "r");
    EXPECT_EQ(a2.selectSingleNode("/"), doc);
    EXPECT_TRUE(doc.selectSingleNode("//nothing").isNull());
    EXPECT_EQ(doc.selectNodes("//d:c | //z:a").length(), 3);
    NodeList list = doc.selectNodes("//z:a");
    int seen = 0;
    for (Node n; !(n = list.nextNode()).isNull();) ++seen;
    EXPECT_EQ(seen, 2);
    list.reset();
    EXPECT_FALSE(list.nextNode().isNull());
    EXPECT_THROW(doc.selectNodes("//["), DomError);
    EXPECT_THROW(doc.selectNodes("//undeclared:a"), DomError);
    EXPECT_THROW(doc.selectNodes("count(//z:a)"), DomError);
    EXPECT_THROW(doc.setProperty("SelectionNamespaces", "xmlns:a=noquotes"), DomError);
    EXPECT_THROW(doc.setProperty("NoSuchProperty", "1"), DomError);
}

TEST(XmlDom, RawAccessForPlatformCode) {
    Document doc = parse("<r><a/></r>");
    xmlDocPtr raw = rawDoc(doc);
    ASSERT_NE(raw, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(raw);
    EXPECT_EQ(rawNode(doc.documentElement()), root);
    Node wrapped = wrapNode(doc.docData(), root->children);
    EXPECT_EQ(wrapped.nodeName(), "a");
    Document adopted = adoptDocument(xmlCopyDoc(raw, 1));
    EXPECT_EQ(adopted.documentElement().xml(), "<r><a/></r>");
}

// An independent check: with white space kept, what we write is the same
// document as what we read, as xmllint's canonical form sees it.
TEST(XmlDom, SerialisationMatchesInputCanonically) {
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint not installed";
    auto canonical = [&](const QByteArray& text) {
        QProcess p;
        p.start(xmllint, {"--nonet", "--c14n", "-"});
        p.write(text);
        p.closeWriteChannel();
        p.waitForFinished(10000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    };
    const QByteArray inputs[] = {
        readFile(data("reply.xml")),
        "<?xml version=\"1.0\"?>\n<!-- head -->\n<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" b=\"2\" a=\"1\" p:c=\"3\">\n"
        "  <p:x xmlns:q=\"urn:q\" q:y=\"&lt;&amp;&quot;&#9;&#10;&#13;\">t&#13;\n<![CDATA[<cdata> & "
        "]]]]><![CDATA[>]]></p:x>\n"
        "  <y xmlns=\"\"><z/></y><?pi data?>\n</r>\n<?tail?>",
        "<!DOCTYPE r [<!ENTITY e \"entity text\">]><r>a &e; b<s a=\"&e;\"/></r>",
        "<r xml:space=\"preserve\" xml:lang=\"ru\">  Привет  <e>\t</e></r>",
    };
    for (const QByteArray& in : inputs) {
        SCOPED_TRACE(in.toStdString());
        Document doc;
        doc.setPreserveWhiteSpace(true);
        ASSERT_TRUE(doc.loadBytes(in)) << doc.parseError().reason.toStdString();
        QByteArray ours = doc.saveBytes();
        EXPECT_EQ(canonical(ours).toStdString(), canonical(in).toStdString());
        // An element written alone is a well-formed document of its own (entity
        // references aside: their declarations stay in the DTD).
        if (in.contains("<!ENTITY")) continue;
        Node inner = doc.documentElement().firstChild();
        while (!inner.isNull() && inner.nodeType() != NODE_ELEMENT) inner = inner.nextSibling();
        if (!inner.isNull()) { EXPECT_FALSE(canonical(inner.xmlUtf8()).isEmpty()); }
    }
}
