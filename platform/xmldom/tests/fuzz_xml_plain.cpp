// libFuzzer target: for any input the quick reader either leaves the
// document to the parser or builds exactly the tree the parser builds; a
// document it leaves fails or loads as the parser alone has it.
#include "TreeDiff.h"
#include "xmldom/XmlDom.h"
#include "xmldom/XmlDomRaw.h"
#include "xmldom/XmlPlainReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses loadXML or loadBytes and the blank handling.
    const bool asText = data[0] & 1;
    const bool keepBlanks = data[0] & 2;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString text = QString::fromUtf8(bytes);
    auto load = [&](xmldom::Document& doc) {
        doc.setPreserveWhiteSpace(keepBlanks);
        return asText ? doc.loadXML(text) : doc.loadBytes(bytes);
    };
    xmldom::Document quick, parsed;
    const bool quickOk = load(quick);
    xmldom::detail::setPlainReaderEnabled(false);
    const bool parsedOk = load(parsed);
    xmldom::detail::setPlainReaderEnabled(true);
    if (quickOk != parsedOk) std::abort();
    if (!quickOk) {
        const xmldom::ParseError a = quick.parseError(), b = parsed.parseError();
        if (a.errorCode != b.errorCode || a.reason != b.reason || a.line != b.line || a.linepos != b.linepos ||
            a.filepos != b.filepos || a.srcText != b.srcText)
            std::abort();
        return 0;
    }
    const std::string diff = xmldom::testing::TreeDiff::of(xmldom::rawDoc(quick), xmldom::rawDoc(parsed));
    if (!diff.empty()) {
        std::fprintf(stderr, "trees differ: %s\n", diff.c_str());
        std::abort();
    }
    if (quick.xml() != parsed.xml()) std::abort();
    return 0;
}
