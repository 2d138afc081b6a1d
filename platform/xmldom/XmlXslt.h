#pragma once
// XSLT 1.0 (with EXSLT) over the DOM facade, on libxslt.
//
// Stylesheets run under a security policy: they read files only inside the
// folder the stylesheet was loaded from and the folders below it (document(),
// xsl:include and xsl:import of its siblings; a stylesheet made from a text
// reads no file), write no file, create no folder and reach no network. A
// stylesheet that tries fails with a DomError.

#include "xmldom/XmlDom.h"

#include <QString>

namespace xmldom {

// Transforms source (a document or a node of one) by the stylesheet document
// and returns the serialised result as text. outputEncoding, when given,
// replaces the encoding of the stylesheet's xsl:output (it shows in an XML
// declaration of the result). Throws DomError with libxslt's messages when the
// stylesheet does not compile or the transformation fails.
QString transformNode(const Node& source, const Document& stylesheet, const QString& outputEncoding = QString());

// The same, giving the result as a new document (for results that are XML).
Document transformNodeToObject(const Node& source, const Document& stylesheet);

} // namespace xmldom
