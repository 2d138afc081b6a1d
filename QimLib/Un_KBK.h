// Budget classification codes: brings code attributes of XML elements to the
// full length of their code type, with or without the group dots.
#pragma once

#include "xmldom/XmlDom.h"

#include <QString>
#include <functional>

namespace qimlib {

// Runs one SQL text without parameters on the server and returns the reply XML.
using TKBKQuery = std::function<QString(const QString& sqlText)>;

// Replaces the query routine of ReadKBK (the session's RunQuery when none is
// set), for tests.
void SetKBKQuery(TKBKQuery query);

// Loads (or reloads) the code-type table from the server.
void ReadKBK();
// Rewrites the value of one attribute node in place.
void FormatKBKAttribute(xmldom::Node attr, bool formatPoint = false);
// FormatKBKAttribute on every code attribute of the element, in the fixed order.
void FormatKBKElement(xmldom::Node elem, bool formatPoint = false);
// Drops the table (the next formatting call loads it again).
void FreeKBK();

// The code-type mask of a Tree_Mask text ("3252" -> "000.00.00000.00;0", length 12).
QString KBKMaskOfTreeMask(const QString& treeMask, int* length);
// The platform's edit-mask formatter for masks of "0" positions and "." literals.
QString KBKFormatMaskText(const QString& mask, const QString& value);

} // namespace qimlib
