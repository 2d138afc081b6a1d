// The DOM's late-bound objects: members by name, arguments, parse errors,
// node identity and lifetime, creation by ProgID.
#include "xmldom/XmlDispatch.h"

#include "olecom/OleCom.h"
#include "rtl/Variant.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace xmldom;
using rtl::Variant;
using rtl::VariantList;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not fit a function
// that returns one. A null object is recorded as a failure and still passed on to the caller.
rtl::IDispatchLike* D(const Variant& o) {
    rtl::IDispatchLike* d = o.ToDispatch();
    EXPECT_NE(d, nullptr);
    return d;
}
Variant call(const Variant& o, const QString& name, VariantList args = {}) {
    return olecom::CallMethod(D(o), name, std::move(args));
}
// The arguments serve indexed properties: get(root, "childNodes", {1}) reads the second child
// directly.
Variant get(const Variant& o, const QString& name, VariantList args = {}) {
    return olecom::GetProperty(D(o), name, std::move(args));
}
void put(const Variant& o, const QString& name, const Variant& value) { olecom::PutProperty(D(o), name, value); }
QString xmlOf(const Variant& o) { return rtl::VarToStr(get(o, "xml")); }
// Tells an object reference that points nowhere from Null and from an unassigned Variant. The
// tests need the difference: a missing node is nil, while a missing attribute value is Null.
bool isNil(const Variant& v) { return v.IsDispatch() && v.ToDispatch() == nullptr; }

Variant newDoc() { return NewDocumentObject(); }

// A parse failure is recorded together with the parser's reason, and the document is returned
// anyway, so the test continues with an empty tree.
Variant parsed(const QString& text) {
    Variant doc = newDoc();
    EXPECT_TRUE(call(doc, "loadXML", {text}).ToBoolean())
        << rtl::VarToStr(get(get(doc, "parseError"), "reason")).toStdString();
    return doc;
}

// An automation object of another kind that offers its XML.
class ForeignElement : public olecom::ComObject {
public:
    // The class offers the interface name of a DOM element but has nothing of the DOM behind it;
    // the xml property is its single member.
    QString ProgID() const override { return QStringLiteral("Test.Element"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IXMLDOMElement")}; }
    const olecom::DispatchTable& Table() const override {
        // Returned by reference, so the table must outlive the call; the static is built once, on
        // first use, and serves every instance.
        static const olecom::DispatchTable t = [] {
            olecom::DispatchTable t;
            t.property(QStringLiteral("xml"), -1, [](olecom::ComObject&, VariantList&) {
                // The prefix is declared inside the text itself, so the element can be parsed on
                // its own.
                return Variant(QStringLiteral("<ed:X xmlns:ed=\"urn:e\" a=\"1\"/>"));
            });
            return t;
        }();
        return t;
    }
};

} // namespace

TEST(XmlDispatch, BuildAndReadByName) {
    Variant doc = newDoc();
    // Names are case-insensitive, as scripts write them.
    Variant pi = call(doc, "CREATEPROCESSINGINSTRUCTION", {"xml", "version=\"1.0\" encoding=\"windows-1251\""});
    call(doc, "appendChild", {pi});
    Variant root = call(doc, "createElement", {"EXCHQUERY"});
    // Assigning documentElement places the root in the document, where the processing instruction
    // already stands.
    put(doc, "documentElement", root);
    call(root, "setAttribute", {"ID", 42});
    call(root, "setAttribute", {"NAME", "Запрос"});
    call(root, "setAttribute", {"ID", "43"}); // replaced in place, order kept
    Variant row = call(root, "appendChild", {call(doc, "createElement", {"ROW"})});
    call(row, "appendChild", {call(doc, "createTextNode", {"a<b"})});
    call(root, "appendChild", {call(doc, "createCDATASection", {"x]y"})});
    call(root, "appendChild", {call(doc, "createComment", {" c "})});
    Variant attr = call(doc, "createAttribute", {"KIND"});
    // The value is set while the attribute belongs to no element; setAttributeNode then attaches
    // it after the existing ones.
    put(attr, "value", "1");
    call(root, "setAttributeNode", {attr});

    // ID shows 43 and still comes first. The less-than sign is escaped in the text node, while the
    // CDATA section keeps its characters as they are.
    EXPECT_EQ(xmlOf(root), QStringLiteral("<EXCHQUERY ID=\"43\" NAME=\"Запрос\" KIND=\"1\"><ROW>a&lt;b</ROW>"
                                          "<![CDATA[x]y]]><!-- c --></EXCHQUERY>"));
    // The instruction was created with an encoding, but the xml property returns a string, and its
    // declaration leaves the encoding out. A CR LF separates it from the root.
    EXPECT_TRUE(xmlOf(doc).startsWith(QStringLiteral("<?xml version=\"1.0\"?>\r\n<EXCHQUERY")));

    EXPECT_EQ(get(root, "nodeType").ToInteger(), 1);
    EXPECT_EQ(rtl::VarToStr(get(root, "tagName")), "EXCHQUERY");
    EXPECT_EQ(rtl::VarToStr(get(root, "nodeName")), "EXCHQUERY");
    EXPECT_TRUE(get(root, "nodeValue").IsNull());
    // Joins the text of the row, "a<b", with the CDATA content, "x]y"; the comment adds nothing.
    EXPECT_EQ(rtl::VarToStr(get(root, "text")), "a<bx]y");
    EXPECT_TRUE(call(root, "hasChildNodes").ToBoolean());

    Variant attrs = get(root, "attributes");
    ASSERT_EQ(get(attrs, "length").ToInteger(), 3);
    EXPECT_EQ(rtl::VarToStr(get(call(attrs, "item", {1}), "nodeName")), "NAME");
    EXPECT_EQ(rtl::VarToStr(get(call(attrs, "getNamedItem", {"KIND"}), "text")), "1");
    EXPECT_TRUE(isNil(call(attrs, "getNamedItem", {"NONE"})));
    EXPECT_EQ(rtl::VarToStr(get(get(attrs, "", {0}), "value")), "43"); // default member
    EXPECT_EQ(get(call(attrs, "item", {0}), "nodeType").ToInteger(), 2);

    Variant kids = get(root, "childNodes");
    ASSERT_EQ(get(kids, "length").ToInteger(), 3);
    // The DOM's nodeType numbers for an element, a CDATA section and a comment, in the order the
    // children were appended.
    const int types[] = {1, 4, 8};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(call(kids, "item", {i}), "nodeType").ToInteger(), types[i]) << i;
    // An index one past the end gives nil and raises no error.
    EXPECT_TRUE(isNil(call(kids, "item", {3})));
    // Equal here means the same object, so the indexed property and the list's item method must
    // hand out one object for one node.
    EXPECT_EQ(get(root, "childNodes", {1}), call(kids, "item", {1})); // node.childNodes[1]
    EXPECT_EQ(get(root, "attributes", {2}), call(attrs, "getNamedItem", {"KIND"}));
    EXPECT_EQ(rtl::VarToStr(get(get(row, "firstChild"), "nodeValue")), "a<b");
    EXPECT_EQ(get(get(row, "firstChild"), "nodeType").ToInteger(), 3);
    EXPECT_EQ(rtl::VarToStr(get(get(root, "lastChild"), "data")), " c ");
    EXPECT_EQ(rtl::VarToStr(get(get(row, "nextSibling"), "nodeName")), "#cdata-section");
    EXPECT_TRUE(isNil(get(row, "previousSibling")));
    EXPECT_EQ(rtl::VarToStr(get(get(doc, "firstChild"), "nodeName")), "xml");

    // The live child list sees later changes.
    call(root, "removeChild", {get(root, "lastChild")});
    // kids was fetched when there were three children and is not fetched again.
    EXPECT_EQ(get(kids, "length").ToInteger(), 2);

    // Setting text replaces the children.
    put(row, "text", "new");
    EXPECT_EQ(xmlOf(row), "<ROW>new</ROW>");
    call(root, "removeAttribute", {"KIND"});
    EXPECT_TRUE(get(root, "attributes").ToDispatch() != nullptr);
    EXPECT_EQ(get(get(root, "attributes"), "length").ToInteger(), 2);
    // The row has no attributes, yet as an element it answers with an empty map, not with nil.
    EXPECT_TRUE(isNil(get(row, "attributes")) == false);
    EXPECT_TRUE(isNil(get(get(row, "firstChild"), "attributes"))); // text nodes have none
}

TEST(XmlDispatch, EditingAndSelection) {
    Variant doc =
        parsed(QStringLiteral("<r xmlns:a=\"urn:a\"><a:i n=\"1\"/><i n=\"2\"><i n=\"3\"/></i><a:i n=\"4\"/></r>"));
    Variant root = get(doc, "documentElement");
    // Matching goes by the name as written, prefix included: "i" finds the elements with n 2 and
    // 3, "a:i" those with 1 and 4. The star, asked of the document, also counts the root and gives
    // 5.
    EXPECT_EQ(get(call(root, "getElementsByTagName", {"i"}), "length").ToInteger(), 2);
    EXPECT_EQ(get(call(doc, "getElementsByTagName", {"a:i"}), "length").ToInteger(), 2);
    EXPECT_EQ(get(call(doc, "getElementsByTagName", {"*"}), "length").ToInteger(), 5);

    call(doc, "setProperty", {"SelectionLanguage", "XPath"});
    // The document writes the prefix a and the query uses x. They meet because both stand for
    // urn:a; XPath compares namespaces, not prefixes.
    call(doc, "setProperty", {"SelectionNamespaces", "xmlns:x='urn:a'"});
    EXPECT_EQ(rtl::VarToStr(call(doc, "getProperty", {"SelectionNamespaces"})), "xmlns:x='urn:a'");
    EXPECT_EQ(rtl::VarToStr(call(doc, "getProperty", {"selectionlanguage"})), "XPath");
    // The path steps to direct children of the root, so it yields the n attributes 1 and 4.
    Variant sel = call(root, "selectNodes", {"x:i/@n"});
    ASSERT_EQ(get(sel, "length").ToInteger(), 2);
    EXPECT_EQ(rtl::VarToStr(get(call(sel, "item", {1}), "text")), "4");
    // Reading item(1) just before did not move the cursor: nextNode still starts at the first
    // entry. At the end it gives nil until reset.
    EXPECT_EQ(rtl::VarToStr(get(call(sel, "nextNode"), "value")), "1");
    EXPECT_EQ(rtl::VarToStr(get(call(sel, "nextNode"), "value")), "4");
    EXPECT_TRUE(isNil(call(sel, "nextNode")));
    call(sel, "reset");
    EXPECT_EQ(rtl::VarToStr(get(call(sel, "nextNode"), "value")), "1");
    Variant three = call(doc, "selectSingleNode", {"//i[@n='3']"});
    EXPECT_EQ(rtl::VarToStr(call(three, "getAttribute", {"n"})), "3");
    EXPECT_TRUE(isNil(call(doc, "selectSingleNode", {"//none"})));
    // A malformed expression raises an error, unlike a valid one that matches nothing, which gives
    // nil above.
    EXPECT_THROW(call(doc, "selectNodes", {"//["}), olecom::EOleError);

    // insertBefore with a missing reference appends; clone, replace, move.
    Variant two = get(three, "parentNode");
    Variant n5 = call(doc, "createElement", {"i"});
    call(n5, "setAttribute", {"n", 5});
    // Three ways a script can say "no reference": unassigned, Null and a nil object. From the
    // second pass on n5 is already in the tree, so appending it again must move it and not
    // duplicate it.
    for (const Variant& ref : {Variant(), Variant::Null(), Variant(static_cast<rtl::IDispatchLike*>(nullptr))}) {
        call(two, "insertBefore", {n5, ref});
        EXPECT_EQ(get(get(two, "lastChild"), "xml"), get(n5, "xml"));
    }
    call(two, "insertBefore", {n5, three});
    // A single element with n 5 is left after four insertions, now ahead of the one with n 3.
    EXPECT_EQ(xmlOf(two), "<i n=\"2\"><i n=\"5\"/><i n=\"3\"/></i>");
    Variant shallow = call(two, "cloneNode", {false});
    EXPECT_EQ(xmlOf(shallow), "<i n=\"2\"/>");
    Variant deep = call(two, "cloneNode", {true});
    EXPECT_EQ(xmlOf(deep), xmlOf(two));
    EXPECT_TRUE(get(deep, "parentNode").ToDispatch() == nullptr);
    // Returns the node taken out, as the same object, while the deep copy takes its place at index
    // 1.
    Variant old = call(root, "replaceChild", {deep, two});
    EXPECT_EQ(old, two);
    EXPECT_TRUE(isNil(get(old, "parentNode")));
    EXPECT_EQ(xmlOf(get(get(root, "childNodes"), "", {1})), xmlOf(two));

    // createNode by kind name or number, with a namespace.
    Variant ed = call(doc, "createNode", {"element", "ed:ED101", "urn:ed"});
    // No declaration was added by hand; the namespace passed to createNode brings the xmlns
    // attribute into the output.
    EXPECT_EQ(xmlOf(ed), "<ed:ED101 xmlns:ed=\"urn:ed\"/>");
    Variant t = call(doc, "createNode", {3, "", ""});
    EXPECT_EQ(get(t, "nodeType").ToInteger(), 3);

    // Nodes of another document are copied in.
    Variant other = parsed(QStringLiteral("<o><p/></o>"));
    Variant copied = call(root, "appendChild", {get(other, "documentElement")});
    // Because the node is copied, the caller has to go on with the returned object: the one passed
    // in stays in its own document, unchanged.
    EXPECT_NE(copied, get(other, "documentElement"));
    EXPECT_EQ(xmlOf(get(other, "documentElement")), "<o><p/></o>");
    EXPECT_EQ(get(copied, "ownerDocument"), doc);

    // An element offered by another kind of automation object.
    olecom::ComPtr<ForeignElement> foreign(new ForeignElement);
    Variant fe = call(root, "appendChild", {foreign.toVariant()});
    // The foreign object has neither nodeName nor getAttribute, so these answers come from an
    // element built out of its xml text.
    EXPECT_EQ(rtl::VarToStr(get(fe, "nodeName")), "ed:X");
    EXPECT_EQ(rtl::VarToStr(call(fe, "getAttribute", {"a"})), "1");
}

TEST(XmlDispatch, AttributesAbsentEmptyAndOptionalArguments) {
    Variant doc = parsed(QStringLiteral("<r e=\"\" v=\"x\"/>"));
    Variant root = get(doc, "documentElement");
    EXPECT_TRUE(call(root, "getAttribute", {"none"}).IsNull());
    // An attribute that is present but empty gives an empty string, which a script can tell from
    // the Null of an absent one.
    EXPECT_TRUE(call(root, "getAttribute", {"e"}).IsString());
    EXPECT_EQ(rtl::VarToStr(call(root, "getAttribute", {"e"})), "");
    EXPECT_TRUE(isNil(call(root, "getAttributeNode", {"none"})));
    EXPECT_EQ(rtl::VarToStr(get(call(root, "getAttributeNode", {"v"}), "name")), "v");
    // Attribute values are stored as text: 1.5 becomes "1.5", true becomes "True" and Null becomes
    // an empty string.
    call(root, "setAttribute", {"d", 1.5});
    call(root, "setAttribute", {"b", true});
    call(root, "setAttribute", {"n", Variant::Null()});
    EXPECT_EQ(xmlOf(root), "<r e=\"\" v=\"x\" d=\"1.5\" b=\"True\" n=\"\"/>");

    // Too few arguments, unknown members, and the DOM's own failures reach
    // the caller as errors with the text.
    EXPECT_THROW(call(root, "setAttribute", {"x"}), olecom::EOleError);
    try {
        call(root, "noSuchMember");
        // Reached only if the call did not throw; without it a missing error would let the test
        // pass unnoticed.
        FAIL();
    } catch (const olecom::EOleError& e) { EXPECT_TRUE(e.Message().contains(QStringLiteral("noSuchMember"))); }
    // Created by the document but never inserted, so it is no child of root and removeChild has to
    // refuse it.
    Variant text = call(doc, "createTextNode", {"t"});
    try {
        call(root, "removeChild", {text});
        FAIL();
    } catch (const olecom::EOleError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The node is not a child of this node."));
    }
    EXPECT_THROW(call(root, "appendChild", {Variant()}), olecom::EOleError);
    // A string is not accepted as a node, even when it holds well-formed XML.
    EXPECT_THROW(call(root, "appendChild", {"<x/>"}), olecom::EOleError);
    // tagName belongs to elements, so asking a text node for it is an error and not an empty
    // answer.
    EXPECT_THROW(get(text, "tagName"), olecom::EOleError);
    // nodeType can be read but not assigned.
    EXPECT_THROW(put(root, "nodeType", 3), olecom::EOleError);

    // Document flags.
    EXPECT_FALSE(get(doc, "preserveWhiteSpace").ToBoolean());
    put(doc, "preserveWhiteSpace", true);
    EXPECT_TRUE(get(doc, "preserveWhiteSpace").ToBoolean());
    put(doc, "async", false);
    EXPECT_FALSE(get(doc, "async").ToBoolean());
    put(doc, "validateOnParse", false);
    EXPECT_FALSE(get(doc, "validateOnParse").ToBoolean());
    put(doc, "resolveExternals", false);
    EXPECT_FALSE(get(doc, "resolveExternals").ToBoolean());
    call(doc, "setProperty", {"ProhibitDTD", true});
    EXPECT_TRUE(call(doc, "getProperty", {"ProhibitDTD"}).ToBoolean());
    EXPECT_THROW(call(doc, "setProperty", {"NoSuchProperty", 1}), olecom::EOleError);
    EXPECT_TRUE(call(doc, "loadXML", {"<r>\n  <a> </a>\n</r>"}).ToBoolean());
    // Depends on preserveWhiteSpace having been set to true above: the line breaks before and
    // after the a element count as text nodes, which makes three children.
    EXPECT_EQ(get(get(get(doc, "documentElement"), "childNodes"), "length").ToInteger(), 3);
}

TEST(XmlDispatch, ParseErrorsAndFiles) {
    Variant doc = newDoc();
    // parseError is an object even before anything was loaded, with code 0.
    EXPECT_EQ(get(get(doc, "parseError"), "errorCode").ToInteger(), 0);
    EXPECT_FALSE(call(doc, "loadXML", {"<a>\n<b></a>"}).ToBoolean());
    Variant err = get(doc, "parseError");
    EXPECT_NE(get(err, "errorCode").ToInteger(), 0);
    EXPECT_FALSE(rtl::VarToStr(get(err, "reason")).isEmpty());
    EXPECT_EQ(get(err, "line").ToInteger(), 2);
    EXPECT_GT(get(err, "linepos").ToInteger(), 0);
    // The source line on which the error was found, without the line before it.
    EXPECT_EQ(rtl::VarToStr(get(err, "srcText")), "<b></a>");
    // A failed load leaves no partial tree behind.
    EXPECT_TRUE(isNil(get(doc, "documentElement")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.xml"));
    // A missing file is reported as a parse error is: load returns false and fills parseError,
    // with no exception.
    EXPECT_FALSE(call(doc, "load", {dir.filePath(QStringLiteral("missing.xml"))}).ToBoolean());
    EXPECT_NE(get(get(doc, "parseError"), "errorCode").ToInteger(), 0);

    // Parsed from a string, so the declared encoding does not affect reading here; it matters for
    // the bytes that save writes.
    Variant src = parsed(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"Да\"/>"));
    call(src, "save", {QString(path).replace(u'/', u'\\')}); // either separator
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // C4 E0 is the two-letter Cyrillic value in windows-1251; in UTF-8 it would take four bytes.
    EXPECT_TRUE(f.readAll().contains("a=\"\xC4\xE0\"")); // written in its declared code page
    EXPECT_TRUE(call(doc, "load", {path}).ToBoolean());
    EXPECT_EQ(get(get(doc, "parseError"), "errorCode").ToInteger(), 0);
    // Reading back has to follow the declaration in the file, since the same bytes are not valid
    // UTF-8.
    EXPECT_EQ(rtl::VarToStr(call(get(doc, "documentElement"), "getAttribute", {"a"})), QStringLiteral("Да"));

    // Saving into another document object.
    Variant target = newDoc();
    call(src, "save", {target});
    EXPECT_EQ(xmlOf(get(target, "documentElement")), QStringLiteral("<r a=\"Да\"/>"));
}

TEST(XmlDispatch, IdentityAndLifetime) {
    Variant doc = parsed(QStringLiteral("<r><a x=\"1\"/><b/></r>"));
    Variant root = get(doc, "documentElement");
    // Compares the raw pointers: asking twice for one node gives one object, which lets scripts
    // compare nodes with "=".
    EXPECT_EQ(root.ToDispatch(), get(doc, "documentElement").ToDispatch());
    Variant a = get(root, "firstChild");
    EXPECT_EQ(a, call(get(root, "childNodes"), "item", {0}));
    // The same node is reached by list, by XPath and by sibling steps, and each way must lead to
    // the same object.
    EXPECT_EQ(a, call(doc, "selectSingleNode", {"/r/a"}));
    EXPECT_EQ(a, get(get(a, "nextSibling"), "previousSibling"));
    EXPECT_EQ(root, get(a, "parentNode"));
    EXPECT_EQ(get(root, "parentNode"), doc);
    EXPECT_EQ(get(a, "ownerDocument"), doc);
    EXPECT_TRUE(get(doc, "ownerDocument").IsDispatch() && get(doc, "ownerDocument").ToDispatch() == nullptr);
    EXPECT_EQ(call(a, "getAttributeNode", {"x"}), call(get(a, "attributes"), "item", {0}));
    EXPECT_NE(a, get(root, "lastChild"));

    // C++ handles and objects map both ways.
    Node na = NodeFromVariant(a);
    EXPECT_EQ(na.nodeName(), "a");
    EXPECT_EQ(NodeToVariant(na), a);
    Document d = DocumentFromVariant(doc);
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(NodeToVariant(d), doc);
    // Conversions of the wrong kind give a null handle and do not throw, so callers have to test
    // isNull.
    EXPECT_TRUE(DocumentFromVariant(a).isNull());
    EXPECT_TRUE(NodeFromVariant(Variant(5)).isNull());
    EXPECT_TRUE(NodeFromVariant(Variant()).isNull());
    EXPECT_TRUE(isNil(NodeToVariant(Node())));

    // A node outlives every variable of its document, and of its tree.
    Variant b = get(root, "lastChild");
    Variant removed = call(root, "removeChild", {a});
    // The C++ handles d and na are dropped along with the script variables; any of them left over
    // could keep the tree alive and make the checks below meaningless.
    doc.Clear();
    root.Clear();
    d = Document(nullptr);
    na = Node();
    EXPECT_EQ(xmlOf(b), "<b/>");
    // With doc cleared, the document is reached again from one of its nodes.
    Variant owner = get(b, "ownerDocument");
    EXPECT_EQ(xmlOf(get(owner, "documentElement")), "<r><b/></r>");
    EXPECT_EQ(xmlOf(removed), "<a x=\"1\"/>");
    // The detached node can still be put back into the tree it came from.
    call(get(owner, "documentElement"), "appendChild", {removed});
    // The xml of a document ends with CR LF; that of an element, as in the checks above, does not.
    EXPECT_EQ(xmlOf(owner), "<r><b/><a x=\"1\"/></r>\r\n");

    // Loading replaces the tree; nodes of the old one stay readable.
    EXPECT_TRUE(call(owner, "loadXML", {"<n/>"}).ToBoolean());
    EXPECT_EQ(xmlOf(b), "<b/>");
    EXPECT_EQ(xmlOf(get(owner, "documentElement")), "<n/>");

    // A document created from C++ keeps its object while one is referenced.
    Document cpp;
    cpp.loadXML(QStringLiteral("<c/>"));
    // The Variant refers to the root element only, yet ownerDocument still works once the C++
    // handle is gone.
    Variant v1 = NodeToVariant(cpp.documentElement());
    cpp = Document(nullptr);
    EXPECT_EQ(xmlOf(get(v1, "ownerDocument")), "<c/>\r\n");
}

TEST(XmlDispatch, FastPathById) {
    Variant doc = parsed(QStringLiteral("<r><a/></r>"));
    rtl::IDispatchLike* d = doc.ToDispatch();
    // Looks a name up once and then calls by number, as a caller in a loop would. An unknown name
    // gives -1, so valid ids are zero or greater.
    const int id = d->GetIDOfName(QStringLiteral("documentElement"));
    ASSERT_GE(id, 0);
    EXPECT_EQ(d->GetIDOfName(QStringLiteral("DOCUMENTELEMENT")), id);
    EXPECT_EQ(d->GetIDOfName(QStringLiteral("nope")), -1);
    VariantList none;
    Variant root = d->InvokeByID(id, rtl::InvokeKind::PropertyGet, none);
    EXPECT_EQ(root, get(doc, "documentElement"));
    rtl::IDispatchLike* r = root.ToDispatch();
    const int append = r->GetIDOfName(QStringLiteral("appendChild"));
    const int create = d->GetIDOfName(QStringLiteral("createElement"));
    for (int i = 0; i < 100; ++i) {
        VariantList ca{Variant(QStringLiteral("row"))};
        VariantList aa{d->InvokeByID(create, rtl::InvokeKind::Method, ca)};
        r->InvokeByID(append, rtl::InvokeKind::Method, aa);
    }
    // One child from the parsed text plus the hundred appended in the loop.
    EXPECT_EQ(get(get(root, "childNodes"), "length").ToInteger(), 101);
    // Node members share one table: the same id on every node object.
    EXPECT_EQ(get(root, "firstChild").ToDispatch()->GetIDOfName(QStringLiteral("appendChild")), append);
}

TEST(XmlDispatch, CreateByProgId) {
    for (const QString& progId : DomProgIDs()) {
        olecom::ComPtr<olecom::ComObject> obj = olecom::CreateOleObject(progId);
        ASSERT_TRUE(obj) << progId.toStdString();
        Variant doc = obj.toVariant();
        EXPECT_TRUE(obj->Supports(QStringLiteral("IXMLDOMDocument")));
        EXPECT_TRUE(call(doc, "loadXML", {"<p/>"}).ToBoolean()) << progId.toStdString();
        EXPECT_EQ(xmlOf(get(doc, "documentElement")), "<p/>");
        // The object created by name is recognised by the C++ side as a DOM document, not just as
        // some automation object.
        EXPECT_FALSE(DocumentFromVariant(doc).isNull());
    }
    // Two creations are two documents.
    Variant a = olecom::CreateOleObject(QStringLiteral("msxml2.domdocument.3.0")).toVariant();
    Variant b = olecom::CreateOleObject(QStringLiteral("Msxml2.DOMDocument.3.0")).toVariant();
    EXPECT_NE(a, b);
    RegisterDomClasses(); // again: harmless
    EXPECT_TRUE(olecom::CreateOleObject(QStringLiteral("Microsoft.XMLDOM")));
    EXPECT_THROW(olecom::CreateOleObject(QStringLiteral("Msxml2.NoSuchThing")), olecom::EOleError);
    Variant el = call(a, "createElement", {"e"});
    // Elements are checked as well: they report their own interface name, although no ProgID
    // created them.
    EXPECT_TRUE(olecom::Query<olecom::ComObject>(el.ToDispatch())->Supports(QStringLiteral("IXMLDOMElement")));
}

TEST(XmlDispatch, TransformNode) {
    Variant src = parsed(QStringLiteral("<r><i n=\"b\"/><i n=\"a\"/></r>"));
    Variant xsl =
        parsed(QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                              "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
                              "<xsl:template match=\"/r\"><s><xsl:for-each select=\"i\"><xsl:sort select=\"@n\"/>"
                              "<xsl:value-of select=\"@n\"/></xsl:for-each></s></xsl:template></xsl:stylesheet>"));
    // The input lists b before a, so "ab" shows that the sort took effect. trimmed() keeps white
    // space around the result out of the comparison.
    EXPECT_EQ(rtl::VarToStr(call(src, "transformNode", {xsl})).trimmed(), "<s>ab</s>");
    // The stylesheet given as its element.
    EXPECT_EQ(rtl::VarToStr(call(src, "transformNode", {get(xsl, "documentElement")})).trimmed(), "<s>ab</s>");
    Variant out = newDoc();
    // The result is delivered into the document passed as the second argument, so out must exist
    // before the call.
    call(src, "transformNodeToObject", {xsl, out});
    EXPECT_EQ(xmlOf(get(out, "documentElement")), "<s>ab</s>");
}
