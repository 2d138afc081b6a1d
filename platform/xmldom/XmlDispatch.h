#pragma once
// Late-bound objects of the DOM facade: documents, nodes, node lists,
// attribute maps and parse errors reached by member name (case-insensitive),
// as scripts and automation objects use the classic COM XML DOM.
//
// - The same node always gives the same object while that object lives, so
//   two reads of one node compare equal.
// - A node object keeps its document alive: it may outlive every variable
//   that held the document.
// - Objects are olecom::ComObject instances, so GetIDOfName/InvokeByID give
//   a fast path and failures reach the caller as EOleError with the DOM's
//   text.
// - Class factories for the DOM's ProgIDs ("Msxml2.DOMDocument", ...) are
//   put in olecom's process table when this library is loaded;
//   RegisterDomClasses() does it again on demand (idempotent).

#include "xmldom/XmlDom.h"

#include "rtl/Variant.h"

#include <QStringList>

namespace xmldom {

// The dispatch object of a node or a document (a document handle gives the
// document object). A null node gives an unassigned dispatch reference.
rtl::Variant NodeToVariant(const Node& node);
inline rtl::Variant DocumentToVariant(const Document& doc) { return NodeToVariant(doc); }

// The node behind a DOM object of this library; a null node for Empty,
// Null, an unassigned reference or any other kind of value or object.
Node NodeFromDispatch(rtl::IDispatchLike* obj);
Node NodeFromVariant(const rtl::Variant& v);
// The document behind a document object; a null document otherwise.
Document DocumentFromVariant(const rtl::Variant& v);

// The dispatch object of a parse or validation error (errorCode, reason,
// srcText, url, line, linepos, filepos).
rtl::Variant ParseErrorToVariant(const ParseError& error);

// A new, empty document object (what the class factories make).
rtl::Variant NewDocumentObject();

// ProgIDs served by this library.
QStringList DomProgIDs();
// Puts the class factories of DomProgIDs() into olecom's process table.
void RegisterDomClasses();

} // namespace xmldom
