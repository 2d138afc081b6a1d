#pragma once
// A quick reader for plain documents (elements, attributes, text, CDATA,
// comments, an XML declaration): it builds the very tree libxml2's parser
// builds for them, at a fraction of the cost. Anything else it leaves to the
// parser, which then reads the document from its start, so that every error
// and everything the parser does for the rarer constructs stays its own.

#include "xmldom/XmlDomRaw.h"

namespace xmldom::detail {

// The tree of a whole document given as UTF-8 bytes, or nullptr when the
// reader leaves the document to the parser. fromText: the bytes are a text
// converted by loadXML (its declared encoding ignored); otherwise they are
// loadBytes' bytes, read only when they are UTF-8 by every sign. Blank text
// nodes are left out unless keepBlanks. Throws std::bad_alloc.
// shareDict: the new document keeps its names in this dictionary (taking a
// reference) rather than in one of its own.
xmlDocPtr readPlainDocument(const char* data, qsizetype size, bool fromText, const QString& url, bool keepBlanks,
                            xmlDictPtr shareDict = nullptr);

// Tests compare the reader with the parser by turning it off (this thread).
void setPlainReaderEnabled(bool on);
bool plainReaderEnabled();

} // namespace xmldom::detail
