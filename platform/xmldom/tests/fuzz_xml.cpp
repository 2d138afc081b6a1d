// libFuzzer target: parse arbitrary bytes with the DOM facade, serialise,
// walk the tree, and check that what we write parses again to the same text.
#include "xmldom/XmlDom.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    xmldom::Document doc;
    bool ok = (size % 2) ? doc.loadBytes(bytes) : doc.loadXML(QString::fromUtf8(bytes));
    if (!ok) {
        (void)doc.parseError();
        return 0;
    }
    QString text = doc.xml();
    // Walk every node and attribute.
    xmldom::NodeList all = doc.selectNodes("//node() | //@*");
    for (xmldom::Node n : all) {
        (void)n.nodeName();
        (void)n.nodeValue();
        (void)n.text();
        (void)n.xml();
        xmldom::NamedNodeMap attrs = n.attributes();
        for (int i = 0; i < attrs.length(); ++i) (void)attrs.item(i).xml();
    }
    xmldom::Node root = doc.documentElement();
    if (!root.isNull()) {
        xmldom::Node copy = root.cloneNode(true);
        if (copy.xml() != root.xml()) std::abort();
    }
    try {
        (void)doc.saveBytes();
    } catch (const xmldom::DomError&) {}
    // What we wrote must read back and serialise identically.
    xmldom::Document again;
    if (!again.loadXML(text)) std::abort();
    if (again.xml() != text) std::abort();
    return 0;
}
