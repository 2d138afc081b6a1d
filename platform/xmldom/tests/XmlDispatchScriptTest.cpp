// The DOM's objects as Pascal scripts use them: created by ProgID, members
// by name in any case, indexed lists, Null attributes, parse errors, nodes
// that outlive their document variable, documents handed over by the host.
#include "xmldom/XmlDispatch.h"

#include "XsltSandboxFixture.h"

#include "rtl/Variant.h"
#include "script/fsScript.h"

#include <gtest/gtest.h>

using namespace fs;
using rtl::Variant;

namespace {

// The main block is empty, so the work happens in the three routines the test calls by name.
// Member names are spelled in several cases on purpose (createElement, CreateElement,
// SETATTRIBUTE). The literal ends at the first closing parenthesis followed by a double quote, so
// the script text must not contain that pair; its strings use single quotes.
const char* kSource = R"(
function Build(N: Integer): String;
var
  Doc, Root, Row: Variant;
  I: Integer;
begin
  Doc := CreateOleObject('Msxml2.DOMDocument');
  Doc.async := False;
  Root := Doc.createElement('EXCHQUERY');
  Doc.appendChild(Root);
  for I := 1 to N do
  begin
    Row := Doc.CreateElement('ROW');
    Row.setAttribute('ID', I);
    Row.SETATTRIBUTE('NAME', 'Строка ' + IntToStr(I));
    Root.appendChild(Row);
  end;
  Result := Doc.documentElement.xml;
end;

function Check(const Text: String): String;
var
  Doc, Bad, Nodes, First: Variant;
  I: Integer;
  S: String;
begin
  Doc := CreateOleObject('Msxml2.DOMDocument.4.0');
  if not Doc.loadXML(Text) then
  begin
    Result := 'not loaded';
    Exit;
  end;
  Nodes := Doc.documentElement.selectNodes('ROW[@ID > 1]');
  S := IntToStr(Nodes.length);
  for I := 0 to Nodes.length - 1 do
    S := S + ',' + Nodes.item(I).getAttribute('ID');
  First := Doc.documentElement.childNodes[0];
  if First.parentNode = Doc.documentElement then
    S := S + ',same';
  if VarIsNull(First.getAttribute('NONE')) then
    S := S + ',null';
  Bad := CreateOleObject('Microsoft.XMLDOM');
  if not Bad.loadXML('<a>' + #13#10 + '<b></a>') then
    S := S + ',line ' + IntToStr(Bad.parseError.line);
  Doc := Unassigned;
  S := S + ',' + First.xml + ',' + First.ownerDocument.documentElement.nodeName;
  Result := S;
end;

procedure Fill(Doc: Variant);
var
  El: Variant;
begin
  El := Doc.createElement('PARAM');
  El.setAttribute('NAME', 'N1');
  Doc.documentElement.appendChild(El);
end;

begin
end.
)";

} // namespace

TEST(XmlDispatchScript, BuildReadAndHandOver) {
    TfsScript script(fsGlobalUnit());
    script.Lines = QString::fromUtf8(kSource).split(u'\n');
    ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
    script.Execute();

    // The argument 3 gives three rows. ID is set from an Integer and must come out as plain
    // digits.
    const QString built = rtl::VarToStr(script.CallFunction(QStringLiteral("Build"), rtl::VarArrayOf({Variant(3)})));
    EXPECT_EQ(built, QStringLiteral("<EXCHQUERY><ROW ID=\"1\" NAME=\"Строка 1\"/><ROW ID=\"2\" NAME=\"Строка 2\"/>"
                                    "<ROW ID=\"3\" NAME=\"Строка 3\"/></EXCHQUERY>"));

    // Feeds the text made by Build back in, so a failure above usually shows up here too.
    const QString checked =
        rtl::VarToStr(script.CallFunction(QStringLiteral("Check"), rtl::VarArrayOf({Variant(built)})));
    EXPECT_EQ(checked, QStringLiteral("2,2,3,same,null,line 2,<ROW ID=\"1\" NAME=\"Строка 1\"/>,EXCHQUERY"));

    // A document of the host goes to the script as an automation object and
    // comes back changed.
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(QStringLiteral("<PARAMS/>")));
    script.CallFunction(QStringLiteral("Fill"), rtl::VarArrayOf({xmldom::DocumentToVariant(doc)}));
    // Read through the host's own handle, which proves the script worked on this tree and not on a
    // copy.
    EXPECT_EQ(doc.documentElement().xml(), QStringLiteral("<PARAMS><PARAM NAME=\"N1\"/></PARAMS>"));
}

// A script's transformNode keeps the sandbox: documents and stylesheets the stylesheet loads read
// no external entity, no outside DTD and nothing from the network.
TEST(XmlDispatchScript, TransformNodeKeepsTheSandbox) {
    xslttest::LocalListener listener;
    // Without a real port the empty request log checked at the end would prove nothing.
    ASSERT_GT(listener.port(), 0);
    xslttest::SandboxFolder folder(listener.port());
    ASSERT_TRUE(folder.isValid());
    TfsScript script(fsGlobalUnit());
    // Run reports three outcomes as text: "not loaded", "failed: " with the error message, or the
    // result. Turning the exception into text lets the loop below search error messages for leaked
    // content as well.
    script.Lines = QStringLiteral("function Run(const XslFile: String): String;\n"
                                  "var Xml, Xsl: Variant;\n"
                                  "begin\n"
                                  "  Xml := CreateOleObject('Msxml2.DOMDocument');\n"
                                  "  Xml.loadXML('<a/>');\n"
                                  "  Xsl := CreateOleObject('Msxml2.DOMDocument');\n"
                                  "  if not Xsl.load(XslFile) then begin Result := 'not loaded'; Exit; end;\n"
                                  "  try\n"
                                  "    Result := Xml.transformNode(Xsl);\n"
                                  "  except\n"
                                  "    on E: Exception do Result := 'failed: ' + E.Message;\n"
                                  "  end;\n"
                                  "end;\n"
                                  "begin\nend.")
                       .split(u'\n');
    ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
    script.Execute();
    QStringList sheets = folder.stylesheets();
    // Added last, because the check after the loop takes results.last() as the outcome of the
    // permitted stylesheet.
    sheets << folder.allowed();
    QStringList results;
    for (const QString& file : sheets) {
        const QString r = rtl::VarToStr(script.CallFunction(QStringLiteral("Run"), rtl::VarArrayOf({Variant(file)})));
        // A stylesheet that did not load would pass the leak checks without any transformation
        // having run.
        EXPECT_NE(r, QStringLiteral("not loaded")) << file.toStdString();
        for (const QString& mark : xslttest::leakMarks()) EXPECT_FALSE(r.contains(mark)) << r.toStdString();
        results << r;
    }
    // Guards against an empty success: if the sandbox refused everything, the loop would still
    // pass, but this stylesheet would not give its text.
    EXPECT_EQ(results.last(), QStringLiteral("[internal]"));
    // Checked after the whole loop, so it covers the requests of all the stylesheets together.
    EXPECT_EQ(listener.requests(), QByteArray());
}
