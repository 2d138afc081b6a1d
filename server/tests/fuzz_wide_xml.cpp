// libFuzzer target: a text read whole by libxml2, with its wide elements read
// aside, and by the plain one-pass reader must give the same outcome. The
// first two both refuse it with the same reason, or both read the same
// elements with the same attributes in the same order; the plain reader
// either leaves the text to libxml2 or reads exactly what libxml2 reads
// (names, attributes, element children, texts, the serialised root).
#include "server/XmlNode.h"

#include <cstdint>
#include <cstdlib>

namespace {
void flatten(const qimserver::XmlElem& e, QStringList& out) {
    QString line = e.name() + u':';
    for (const auto& [n, v] : e.attrs()) line += n + u'=' + v + u'|';
    line += u'[' + e.cdataText() + u']';
    out << line;
    for (const qimserver::XmlElem& c : e.children()) flatten(c, out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const char*> kWide = {"PARAMDATA", "PARAMTYPE"};
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QString wholeError, asideError;
    const auto whole = qimserver::XmlDoc::parse(text, &wholeError);
    const auto aside = qimserver::XmlDoc::parseWide(text, kWide, &asideError);
    const auto plain = qimserver::XmlDoc::readPlain(text);
    if (bool(whole) != bool(aside)) std::abort();
    if (!whole) {
        if (wholeError != asideError || plain) std::abort();
        return 0;
    }
    QStringList a, b;
    flatten(whole->root(), a);
    flatten(aside->root(), b);
    if (a != b) std::abort();
    if (plain) {
        QStringList c;
        flatten(plain->root(), c);
        if (c != a || plain->root().xml() != whole->root().xml()) std::abort();
    }
    return 0;
}
