// The quick reader of plain documents against libxml2's parser: for every
// document it takes, the tree must be the parser's, field by field; the
// documents it leaves must load (or fail) exactly as the parser has them.
#include "TreeDiff.h"
#include "xmldom/XmlDom.h"
#include "xmldom/XmlDomRaw.h"
#include "xmldom/XmlPlainReader.h"

#include <gtest/gtest.h>

using namespace xmldom;

namespace {

// One input with the expected decision of the reader for each way of loading. The flags say who
// builds the tree, not whether the load succeeds: "doctype" is false for both and yet is a
// document for the parser to load.
struct Case {
    const char* name;
    QByteArray input;
    bool quickText;  // the reader takes it through loadXML
    bool quickBytes; // ... and through loadBytes
};

QByteArray repeat(const QByteArray& s, int n) {
    QByteArray r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::vector<Case> cases() {
    const QByteArray wideText = repeat(QByteArray("строка текста\n"), 30);
    return {
        {"reply", R"(<EXCHQUERY><ROW A="1" B="x &amp; y" C="&#1055;&#x440;" D=""/><ROW A="2" B='в "кавычках"'/></EXCHQUERY>)", true, true},
        {"references", "<a t=\"&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x10FFFF;&#38;lt;\">&lt;b&gt; &#38;amp; &#x41;&#x1F600;</a>", true, true},
        {"attribute whitespace", "<a v=\"x\ty\nz\" w=\"&#9;&#10;&#13;\" e=''\n  f = \"1\"\n/>", true, true},
        {"cdata", "<a><![CDATA[x]]><![CDATA[]]><![CDATA[y]]> <![CDATA[z]]>t<![CDATA[<&>\n]]><!--c--><![CDATA[w]]></a>", true, true},
        {"comments", "<!--top-->\n<a><!-- in\n -->x<!---->y</a>\n<!--end-->\n", true, true},
        {"empty elements", "<a><b/><c></c><d><e /></d ></a>", true, true},
        {"blank text", "<a>\n  <b> </b>\n\t<c>&#32;</c><d>&#10;x</d>\n</a>\n", true, true},
        {"wide text", "<a>" + wideText + "<b>ascii first\n" + wideText + "&amp;</b>" + repeat("ж", 200) + "\n</a>", true, true},
        {"declaration", "\xEF\xBB\xBF<?xml version='1.0' encoding=\"UTF-8\" standalone='no'?>\n<a/>", true, true},
        {"declaration utf8 lower", "<?xml version=\"1.0\" encoding=\"utf8\"?><a/>", true, true},
        {"declared code page", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>т</a>", true, false},
        {"wide names", "<док атр=\"з\" b·c='1'><Élément/>т</док>", true, true},
        {"brackets", "<a>]] &gt; ]>] ]]&gt;</a>", true, true},
        {"lines", "\n\n<r\n>" + repeat("<row n='1'\n v='a&#9;b'>line\n</row>\n<x/>txt\n", 20) + "</r>", true, true},
        {"wide text filled at a line end", "<a>" + repeat("ж", 149) + "x\ny</a>", true, true},
        {"many lines", "<a>" + repeat("\n", 70000) + "<b v='1'\n w='&amp;'>x<!--c-->" + repeat("\n", 3) + "</b>\n</a>", true, true},
        // Left to the parser.
        {"doctype", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false, false},
        {"pi", "<a><?pi x?></a>", false, false},
        {"namespaces", "<a xmlns=\"u\" xmlns:p=\"v\"><p:b p:c=\"1\"/></a>", false, false},
        {"xml space", "<a xml:space=\"preserve\"> <b> </b></a>", false, false},
        {"carriage return", "<a v='1\r\n2'>\r\nx\r</a>", false, false},
        {"deep", repeat("<d>", 210) + repeat("</d>", 210), false, false},
        {"version 1.1", "<?xml version=\"1.1\"?><a/>", false, false},
        {"utf16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", true, false},
        // Errors: the parser's message and position.
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", false, false},
        {"bad utf8", "<a>\xFF</a>", true, false}, // a text has U+FFFD there
        {"undefined entity", "<a>&nbsp;</a>", false, false},
        {"mismatch", "<a>\n<b></c></a>", false, false},
        {"cdata end in text", "<a>x]]>y</a>", false, false},
        {"truncated", "<a><b>", false, false},
        {"bad char ref", "<a>&#0;</a>", false, false},
        {"text after root", "<a/>x", false, false},
        {"no blank between attributes", "<a x='1'y='2'/>", false, false},
        {"lt in attribute", "<a x='<'/>", false, false},
        {"empty", "", false, false},
    };
}

// Prepares the bytes for calling the reader directly. Text goes through QString as it does for
// loadXML, so the byte FF of "bad utf8" turns into a valid U+FFFD and the reader can take it; in
// bytes mode it stays invalid. A byte order mark is removed for text, but left for the reader in
// bytes mode.
QByteArray quickInput(const QByteArray& input, bool asText) {
    if (!asText) return input;
    QString s = QString::fromUtf8(input);
    if (s.startsWith(QChar(0xFEFF))) s.remove(0, 1);
    return s.toUtf8();
}

} // namespace

// Runs each case as text and as bytes, with blanks dropped and kept. Each run first asks the
// reader directly whether it takes the input, then loads the input with the reader on and off and
// compares the results.
TEST(XmlPlainReader, BuildsTheParsersTreeOrLeavesTheDocument) {
    for (const Case& c : cases()) {
        for (const bool asText : {true, false}) {
            for (const bool keepBlanks : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (asText ? " (text" : " (bytes") +
                             (keepBlanks ? ", blanks kept)" : ")"));
                const QByteArray in = quickInput(c.input, asText);
                // Comparing loads alone could not show who built a tree: a reader that declined
                // everything would match the parser every time. This direct call pins the
                // decision, which is expected to be the same for both blank settings.
                xmlDocPtr direct = detail::readPlainDocument(in.constData(), in.size(), asText, QString(), keepBlanks);
                EXPECT_EQ(direct != nullptr, asText ? c.quickText : c.quickBytes);
                // The returned document belongs to the caller, and a null result means the reader
                // left the input to the parser.
                if (direct) xmlFreeDoc(direct);

                auto load = [&](Document& doc) {
                    doc.setPreserveWhiteSpace(keepBlanks);
                    // The bytes path also gets an address containing a space, so the comparison
                    // covers documents loaded with a base address.
                    return asText ? doc.loadXML(QString::fromUtf8(c.input))
                                  : doc.loadBytes(c.input, QStringLiteral("file:///tmp/a b.xml"));
                };
                Document quick, parsed;
                const bool quickOk = load(quick);
                // The switch outlives this scope, so the reader is turned on again before the
                // ASSERT below. A fatal assertion returns from the test at once and would
                // otherwise leave the reader off for later tests.
                detail::setPlainReaderEnabled(false);
                const bool parsedOk = load(parsed);
                detail::setPlainReaderEnabled(true);
                ASSERT_EQ(quickOk, parsedOk);
                // With no tree to compare, the error has to agree in code, wording, position and
                // source text.
                if (!quickOk) {
                    const ParseError a = quick.parseError(), b = parsed.parseError();
                    EXPECT_EQ(a.errorCode, b.errorCode);
                    EXPECT_EQ(a.reason, b.reason);
                    EXPECT_EQ(a.line, b.line);
                    EXPECT_EQ(a.linepos, b.linepos);
                    EXPECT_EQ(a.filepos, b.filepos);
                    EXPECT_EQ(a.srcText, b.srcText);
                    continue;
                }
                // TreeDiff gives an empty string for equal trees and otherwise a description,
                // which the failure message then shows.
                EXPECT_EQ(xmldom::testing::TreeDiff::of(rawDoc(quick), rawDoc(parsed)), "");
                EXPECT_EQ(quick.xml(), parsed.xml());
            }
        }
    }
}

// What the tree says, beyond being the parser's: references decoded,
// whitespace in attribute values normalised unless written as references,
// blank text dropped unless kept, the declaration kept as the first node.
TEST(XmlPlainReader, ValuesAsTheDomShowsThem) {
    // In v the tab and the newline are written literally; in w the same characters, and a carriage
    // return, are written as references.
    const QByteArray text = "<?xml version=\"1.0\"?><a v=\"x\ty\nz\" w=\"&#9;&#10;&#13;\">"
                            " <b>&lt;&#x416;&gt;</b> <![CDATA[q]]><![CDATA[r]]></a>";
    // Confirms that the reader takes this input, since otherwise the checks below would be testing
    // the parser's values.
    xmlDocPtr direct = detail::readPlainDocument(text.constData(), text.size(), true, QString(), false);
    ASSERT_NE(direct, nullptr) << "left to the parser";
    xmlFreeDoc(direct);
    Document doc;
    ASSERT_TRUE(doc.loadXML(QString::fromUtf8(text)));
    EXPECT_EQ(doc.firstChild().nodeName(), "xml");
    Node a = doc.documentElement();
    // Each literal whitespace character becomes one space, while the characters written as
    // references in w survive unchanged.
    EXPECT_EQ(a.getAttribute("v"), "x y z");
    EXPECT_EQ(a.getAttribute("w"), "\t\n\r");
    // The two children are b and a single CDATA node: the blanks before and after b are dropped,
    // and the adjacent sections q and r are joined into "qr".
    EXPECT_EQ(a.childNodes().length(), 2);
    EXPECT_EQ(a.firstChild().text(), QString::fromUtf8("<Ж>"));
    EXPECT_EQ(a.lastChild().nodeValue(), "qr");
}
